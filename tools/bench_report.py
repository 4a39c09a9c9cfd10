#!/usr/bin/env python3
"""Runs every benchmark binary of a build and prints each hot path beside its
baseline from the same run: path, baseline, ratio, goal, and whether it holds.
Usage: bench_report.py BUILD_DIR PAIRS_FILE [FILTER]"""
import json
import os
import re
import subprocess
import sys
import tempfile


def read_pairs(path):
    pairs = []
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                binary, bench, baseline, goal = line.split()
                pairs.append((binary, bench, baseline, None if goal == "-" else float(goal)))
    return pairs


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


def run(binary, path, name_filter):
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as out:
        out_path = out.name
    args = [path, f"--benchmark_out={out_path}", "--benchmark_out_format=json"]
    if name_filter:
        args.append(f"--benchmark_filter={name_filter}")
    print(f"== {binary}", flush=True)
    status = subprocess.run(args).returncode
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


def main():
    build, pairs_file = sys.argv[1], sys.argv[2]
    wanted = re.compile(sys.argv[3]) if len(sys.argv) > 3 else None
    pairs = read_pairs(pairs_file)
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
        results[binary] = run(binary, path, name_filter)

    rows = [("path", "baseline", "ratio", "goal", "holds")]
    failures = 0
    for binary, bench, baseline, goal in pairs:
        got = results.get(binary, {})
        if bench not in got:
            rows.append((f"{binary}: {bench}", "not run", "-", "-", "-"))
            continue
        if baseline.startswith("counter:"):
            counter = baseline.split(":", 1)[1]
            value = got[bench].get(counter)
            shown = "-" if value is None else f"{value:.4g}"
            holds = "-" if goal is None or value is None else ("yes" if value <= goal else "no")
            rows.append((f"{binary}: {bench} {counter}", "", shown, "-" if goal is None else f"<= {goal:g}", holds))
        elif baseline not in got:
            rows.append((f"{binary}: {bench}", f"{baseline} not run", "-", "-", "-"))
            continue
        else:
            ratio = nanoseconds(got[bench]) / nanoseconds(got[baseline])
            holds = "-" if goal is None else ("yes" if ratio <= goal else "no")
            rows.append((f"{binary}: {bench} ({figure(nanoseconds(got[bench]))})",
                         f"{baseline} ({figure(nanoseconds(got[baseline]))})", f"{ratio:.2f}x",
                         "-" if goal is None else f"<= {goal:g}x", holds))
        if rows[-1][4] == "no":
            failures += 1
    widths = [max(len(r[i]) for r in rows) for i in range(5)]
    print()
    for r in rows:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())
    print(f"\n{failures} goal(s) missed" if failures else "\nevery goal holds")


if __name__ == "__main__":
    main()
