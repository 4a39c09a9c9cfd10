#!/usr/bin/env python3
"""ZVK_JOBS as tools/run and tools/test take it: a value that is no count of
jobs ends the script at once with one line naming it, before anything is
installed or built (cmake would answer it with nothing but its usage text).
Usage: job_count_tests.py TOOLS_FOLDER"""
import os
import subprocess
import sys
import unittest

TOOLS = sys.argv.pop(1) if len(sys.argv) > 1 else None


class JobCount(unittest.TestCase):
    def test_a_value_that_is_no_count_of_jobs_is_refused_in_one_line(self):
        for script in ("run", "test"):
            for value in ("0", "-1", "abc", "2x", "10000", " 3"):
                with self.subTest(script=script, value=value):
                    r = subprocess.run([os.path.join(TOOLS, script)], env=dict(os.environ, ZVK_JOBS=value),
                                       capture_output=True, text=True, timeout=30)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertEqual(r.stdout, "")
                    self.assertEqual(r.stderr, f"tools/{script}: ZVK_JOBS must be a whole number of jobs from 1 to "
                                               f"9999, not \"{value}\"\n")


if __name__ == "__main__":
    unittest.main()
