#!/usr/bin/env python3
"""Runs the built program the way a player does and checks what it does.

Usage: program_runs.py ZVK ROM_WRITER CASE

Each case gets a fresh temporary HOME and working folder; runs that open the
window get a virtual X server of their own, sized as the case needs. Every
run is bounded by a time-out. The cases live in program/cases, one file per
area, and the harness they share in program/harness.
"""
import sys

import program.cases  # noqa: F401 (registers every case)
from program.harness.base import CASES, Failure
from program.harness.sandbox import Sandbox


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in CASES:
        print(__doc__ + "\ncases: " + " ".join(sorted(CASES)), file=sys.stderr)
        return 2
    name = sys.argv[3]
    box = Sandbox(sys.argv[1], sys.argv[2], shipped=CASES[name].shipped)
    try:
        CASES[name].run(box)
    except Failure as f:
        print(f"FAILED {name}: {f}", file=sys.stderr)
        return 1
    finally:
        box.close()
    print(f"ok {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
