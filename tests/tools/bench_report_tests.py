#!/usr/bin/env python3
"""The benchmark report over stand-in benchmark binaries: each writes the
JSON Google Benchmark would, so every way a pair can fail to be measured is
shown without building or timing anything. Usage: bench_report_tests.py REPORT"""
import json
import os
import stat
import subprocess
import sys
import tempfile
import textwrap
import unittest

REPORT = sys.argv.pop(1) if len(sys.argv) > 1 else None


def entry(name, ns, **extra):
    return dict({"name": name, "real_time": ns, "time_unit": "ns"}, **extra)


class BenchReport(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.build = self.folder.name
        os.makedirs(os.path.join(self.build, "bench"))
        self.pairs = os.path.join(self.build, "pairs.txt")

    def tearDown(self):
        self.folder.cleanup()

    def binary(self, name, benchmarks, status=0):
        """A stand-in that writes `benchmarks` to --benchmark_out and records
        the video driver it was given beside itself."""
        path = os.path.join(self.build, "bench", name)
        with open(path, "w") as f:
            f.write(textwrap.dedent(f"""\
                #!{sys.executable}
                import json, os, sys
                out = [a.split("=", 1)[1] for a in sys.argv if a.startswith("--benchmark_out=")]
                if out:
                    with open(out[0], "w") as f:
                        json.dump({{"benchmarks": {benchmarks!r}}}, f)
                with open(__file__ + ".video", "w") as f:
                    f.write(os.environ.get("SDL_VIDEODRIVER", "<unset>"))
                sys.exit({status})
                """))
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        return path

    def report(self, pairs, *extra):
        with open(self.pairs, "w") as f:
            f.write(pairs)
        env = dict(os.environ, SDL_VIDEODRIVER="dummy")
        return subprocess.run([sys.executable, REPORT, *extra, self.build, self.pairs],
                              capture_output=True, text=True, env=env)

    def row(self, out, path):
        lines = [line for line in out.splitlines() if line.startswith(path)]
        self.assertEqual(len(lines), 1, out)
        return lines[0]

    def test_a_pair_within_its_goal_holds_and_the_run_passes(self):
        self.binary("fast_bench", [entry("BM_Path", 150), entry("BM_Floor", 100)])
        done = self.report("fast_bench BM_Path BM_Floor 2\n")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("1.50x", self.row(done.stdout, "fast_bench: BM_Path"))
        self.assertIn("every goal holds", done.stdout)

    def test_pairs_that_could_not_be_measured_are_missed_with_their_reason(self):
        self.binary("odd_bench", [
            entry("BM_Errored", 0, error_occurred=True, error_message="no Vulkan window"),
            entry("BM_Floor", 100),
            entry("BM_NoCounter", 100),
            entry("BM_Slow", 900),
            entry("BM_OverFloor", 100),
            entry("BM_FloorErrored", 0, error_occurred=True, error_message="no device"),
        ])
        cases = [
            ("odd_bench BM_Errored BM_Floor 2", "odd_bench: BM_Errored", "errored: no Vulkan window"),
            ("odd_bench BM_Absent BM_Floor 2", "odd_bench: BM_Absent", "not in the output"),
            ("odd_bench BM_NoCounter counter:mean_ms 16.7", "odd_bench: BM_NoCounter", "no such counter"),
            ("odd_bench BM_Slow BM_Floor 2", "odd_bench: BM_Slow", "9.00x"),
            ("odd_bench BM_OverFloor BM_FloorErrored 2", "odd_bench: BM_OverFloor", "baseline errored: no device"),
            ("odd_bench BM_OverFloor BM_Gone -", "odd_bench: BM_OverFloor", "baseline not in the output"),
            ("gone_bench BM_Path BM_Floor 2", "gone_bench: BM_Path", "not in the output"),
        ]
        for pair, path, why in cases:
            with self.subTest(pair=pair):
                done = self.report(pair + "\n")
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                row = self.row(done.stdout, path)
                self.assertIn(why, row)
                self.assertRegex(row, r"\bno\b")
                self.assertIn("1 goal(s) missed", done.stdout)

    def test_explore_reports_misses_without_failing(self):
        self.binary("slow_bench", [entry("BM_Path", 900), entry("BM_Floor", 100)])
        done = self.report("slow_bench BM_Path BM_Floor 2\n", "--explore")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("1 goal(s) missed", done.stdout)

    def test_only_binaries_marked_window_leave_the_dummy_video_driver(self):
        drawn = self.binary("frame_bench", [entry("BM_Frame", 10, mean_ms=5.0)])
        plain = self.binary("plain_bench", [entry("BM_Path", 10), entry("BM_Floor", 10)])
        done = self.report("window frame_bench\n"
                           "frame_bench BM_Frame counter:mean_ms 16.7\n"
                           "plain_bench BM_Path BM_Floor 2\n")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with open(drawn + ".video") as f:
            self.assertEqual(f.read(), "<unset>")
        with open(plain + ".video") as f:
            self.assertEqual(f.read(), "dummy")


if __name__ == "__main__":
    unittest.main(verbosity=2)
