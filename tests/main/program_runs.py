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


def case_netplay_blind_loop(box):
    """A stranger that never reads asks to join every 20 ms from a loopback
    address of its own, and every 0.9 s leaves and asks again with a new
    nonce, from before the joiner starts until it is in: the joiner gets the
    host's one free seat all the same (the time is reported), and both end
    normally."""
    log_path = os.path.join(box.root, "blind-loop-peer.log")
    loops, joined = [], {}

    def joiner_port(port):
        with open(log_path, "w") as log:
            loops.append(subprocess.Popen([os.environ["ZVK_BLIND_LOOP_PEER"], str(port)], stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=log))
        end = time.monotonic() + STEP_TIMEOUT
        while time.monotonic() < end and loops[0].poll() is None:
            with open(log_path) as log:
                if "[LOOP] left and asked again" in log.read():
                    return port
            time.sleep(0.05)
        check(False, f"the stranger loops before the joiner starts: {open(log_path).read()}")

    def during(host, joiner):
        started = time.monotonic()
        line = joiner.wait_for("[NET] player 2 of 2, input delay", step())
        joined["seconds"] = time.monotonic() - started
        still = loops[0].poll() is None
        loops[0].terminate()
        print(f"joined {joined['seconds']:.1f} s after the joiner's start", file=sys.stderr)
        check(line, f"the joiner gets in beside the loop:\n{joiner.log()}\n--- host:\n{host.log()}")
        check(still, f"the loop lasted until the joiner was in: {open(log_path).read()}")

    try:
        netplay_through(box, joiner_port=joiner_port, during=during)
    finally:
        for loop in loops:
            loop.kill()
            loop.wait(30)


CASES["netplay_blind_loop"] = case_netplay_blind_loop

if __name__ == "__main__":
    sys.exit(main())
