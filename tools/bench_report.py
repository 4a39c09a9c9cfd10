#!/usr/bin/env python3
"""Runs every benchmark binary of a build and prints each hot path beside its
baseline from the same run: path, baseline, ratio, goal, and whether it holds.
A pair that could not be measured (its benchmark errored, is missing from the
output, or lacks its counter) counts as missed, with the reason: a check that
did not run cannot pass. Exits 1 when any goal is missed, unless --explore.
Usage: bench_report.py [--explore] BUILD_DIR PAIRS_FILE [FILTER]"""
import json
import os
import re
import subprocess
import sys
import tempfile


def read_pairs(path):
    """The pairs, and the binaries marked `window NAME` that need a display."""
    pairs, windowed = [], set()
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            words = line.split()
            if words[0] == "window" and len(words) == 2:
                windowed.add(words[1])
                continue
            binary, bench, baseline, goal = words
            pairs.append((binary, bench, baseline, None if goal == "-" else float(goal)))
    return pairs, windowed


def benchmark_binaries(build):
    found = {}
    for folder, _, files in os.walk(os.path.join(build, "bench")):
        for name in files:
            full = os.path.join(folder, name)
            if os.access(full, os.X_OK) and not name.endswith((".so", ".a")) and "CMakeFiles" not in folder:
                found[name] = full
    return dict(sorted(found.items()))


def nanoseconds(entry):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[entry.get("time_unit", "ns")]
    return entry["real_time"] * scale


def figure(ns):
    for unit, size in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= size:
            return f"{ns / size:.3g} {unit}"
    return f"{ns:.3g} ns"


def lists_any(path, name_filter):
    listed = subprocess.run([path, "--benchmark_list_tests=true", f"--benchmark_filter={name_filter}"],
                            capture_output=True, text=True)
    return listed.returncode == 0 and listed.stdout.strip() != ""


def environment(windowed):
    """Benchmarks without a window of their own run on SDL's dummy drivers;
    those that need one get the display tools/bench provides."""
    env = dict(os.environ)
    env.setdefault("ZVK_HEADLESS", "1")
    env.setdefault("SDL_AUDIODRIVER", "dummy")
    if windowed:
        if env.get("SDL_VIDEODRIVER") == "dummy":
            del env["SDL_VIDEODRIVER"]
    else:
        env["SDL_VIDEODRIVER"] = "dummy"
    return env


def run(binary, path, name_filter, windowed=False):
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as out:
        out_path = out.name
    args = [path, f"--benchmark_out={out_path}", "--benchmark_out_format=json"]
    if name_filter:
        args.append(f"--benchmark_filter={name_filter}")
    print(f"== {binary}", flush=True)
    status = subprocess.run(args, env=environment(windowed)).returncode
    try:
        with open(out_path) as f:
            text = f.read()
        results = {b["name"]: b for b in json.loads(text)["benchmarks"]} if text.strip() else {}
    except (OSError, ValueError, KeyError):
        results = {}
    os.unlink(out_path)
    if status != 0:
        print(f"{binary} exited with status {status}", file=sys.stderr)
    return results


def errored(entry):
    if entry.get("error_occurred"):
        return entry.get("error_message") or "errored"
    return None


def judge(pair, got):
    """One report row for a pair: (path, baseline, ratio, goal, holds, why)."""
    binary, bench, baseline, goal = pair
    goal_text = "-" if goal is None else (f"<= {goal:g}" if baseline.startswith("counter:") else f"<= {goal:g}x")
    if bench not in got:
        return (f"{binary}: {bench}", "", "-", goal_text, "no", "not in the output")
    why = errored(got[bench])
    if why:
        return (f"{binary}: {bench}", "", "-", goal_text, "no", f"errored: {why}")
    if baseline.startswith("counter:"):
        counter = baseline.split(":", 1)[1]
        value = got[bench].get(counter)
        if value is None:
            return (f"{binary}: {bench} {counter}", "", "-", goal_text, "no", "no such counter")
        holds = "-" if goal is None else ("yes" if value <= goal else "no")
        return (f"{binary}: {bench} {counter}", "", f"{value:.4g}", goal_text, holds, "")
    if baseline not in got:
        return (f"{binary}: {bench}", baseline, "-", goal_text, "no", "baseline not in the output")
    why = errored(got[baseline])
    if why:
        return (f"{binary}: {bench}", baseline, "-", goal_text, "no", f"baseline errored: {why}")
    ratio = nanoseconds(got[bench]) / nanoseconds(got[baseline])
    holds = "-" if goal is None else ("yes" if ratio <= goal else "no")
    return (f"{binary}: {bench} ({figure(nanoseconds(got[bench]))})",
            f"{baseline} ({figure(nanoseconds(got[baseline]))})", f"{ratio:.2f}x", goal_text, holds, "")


def main(argv):
    explore = "--explore" in argv
    argv = [a for a in argv if a != "--explore"]
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build, pairs_file = argv[0], argv[1]
    wanted = re.compile(argv[2]) if len(argv) > 2 else None
    pairs, windowed = read_pairs(pairs_file)
    if wanted:
        pairs = [p for p in pairs if wanted.search(p[1]) or wanted.search(p[0])]
    binaries = benchmark_binaries(build)
    results = {}
    for binary, path in binaries.items():
        name_filter = None
        if wanted:
            # A path's baseline always runs beside it, so its ratio has both halves.
            names = {p[1] for p in pairs if p[0] == binary}
            names |= {p[2] for p in pairs if p[0] == binary and not p[2].startswith("counter:")}
            parts = [re.escape(n.split("/")[0]) for n in names]
            if not wanted.search(binary):
                parts.append(wanted.pattern)
            if not parts:
                continue
            name_filter = "|".join(parts)
            if not lists_any(path, name_filter):
                continue
        results[binary] = run(binary, path, name_filter, binary in windowed)

    rows = [("path", "baseline", "ratio", "goal", "holds", "why")]
    rows += [judge(pair, results.get(pair[0], {})) for pair in pairs]
    missed = [r for r in rows[1:] if r[4] == "no"]
    widths = [max(len(r[i]) for r in rows) for i in range(6)]
    print()
    for r in rows:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())
    print(f"\n{len(missed)} goal(s) missed" if missed else "\nevery goal holds")
    return 1 if missed and not explore else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
