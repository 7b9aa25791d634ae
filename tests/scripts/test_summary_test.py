#!/usr/bin/env python3
"""scripts/lib/test-summary on small JUnit reports of its own (tests/scripts/data/
test-summary/, laid out as ctest writes them): tests that pass, fail, exit with
their skip code, are disabled, cannot be started and time out. A skipped test is
named and counted apart, never as passed, and fails the run, on its own as well; a
missing or unreadable report is a failure, and so is a run in which no test ran.

The reports stand in for ctest's: the same six tests, run by ctest in a scratch
project, must read as the fixture reads (each test's outcome, not ctest's wording)."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from acctest import ROOT  # noqa: E402

TOOL = os.path.join(ROOT, "scripts", "lib", "test-summary")
DATA = os.path.join(ROOT, "tests", "scripts", "data", "test-summary")
NO_TEST = "failed: no test ran (none matched the selection, or none was built)"

# (what, reports as LABEL=FILE, exit code, the lines printed; a line ending in "..."
# is matched by its start)
CASES = [
    ("each outcome named with why, skips counted apart", ["scratch=mixed.xml"], 1,
     ["failed: scratch/fails (the last words)",
      "failed: scratch/not_built (not run: Unable to find executable)",
      "failed: scratch/too_slow",
      "skipped: scratch/skips (SKIP_RETURN_CODE=77: a tool is missing)",
      "skipped: scratch/switched_off (disabled)",
      "1 passed, 3 failed, 2 skipped"]),
    ("all passed, two builds", ["one=passing.xml", "other=passing.xml"], 0,
     ["6 passed, 0 failed, 0 skipped"]),
    ("skips alone fail the run", ["one=skipping.xml"], 1,
     ["skipped: one/skips (SKIP_RETURN_CODE=77: a tool is missing)",
      "skipped: one/switched_off (disabled)",
      "1 passed, 0 failed, 2 skipped"]),
    ("a missing report is a failure", ["one=passing.xml", "two=gone.xml"], 1,
     ["failed: two: no test report ...", "3 passed, 1 failed, 0 skipped"]),
    ("a report cut short is a failure", ["one=cut-short.xml", "two=passing.xml"], 1,
     ["failed: one: no test report ...", "3 passed, 1 failed, 0 skipped"]),
    ("a selection that matched nothing fails", ["one=empty.xml", "two=empty.xml"], 1,
     [NO_TEST, "0 passed, 1 failed, 0 skipped"]),
    ("tests of one build only pass", ["one=empty.xml", "two=passing.xml"], 0,
     ["3 passed, 0 failed, 0 skipped"]),
]

# The tests of mixed.xml, for ctest to run.
PROJECT = """\
cmake_minimum_required(VERSION 3.20)
project(scratch NONE)
enable_testing()
add_test(NAME passes COMMAND sh -c "echo fine")
add_test(NAME fails COMMAND sh -c "echo the first words; echo the last words; exit 1")
add_test(NAME skips COMMAND sh -c "echo a tool is missing; exit 77")
set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME switched_off COMMAND sh -c "exit 0")
set_tests_properties(switched_off PROPERTIES DISABLED TRUE)
add_test(NAME not_built COMMAND {missing})
add_test(NAME too_slow COMMAND sleep 30)
set_tests_properties(too_slow PROPERTIES TIMEOUT 1)
"""

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def summary(*reports):
    r = subprocess.run([sys.executable, TOOL] + list(reports), capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout.splitlines()


def matches(lines, expected):
    return len(lines) == len(expected) and all(
        line.startswith(e[:-3]) if e.endswith("...") else line == e for line, e in zip(lines, expected))


def outcomes(lines):
    """Each named test's kind and name, without why, and the counts."""
    return sorted(re.sub(r" \(.*\)$", "", line) for line in lines)


def main():
    for what, reports, code, expected in CASES:
        got_code, lines = summary(*(label + "=" + os.path.join(DATA, name)
                                    for label, _, name in (r.partition("=") for r in reports)))
        check(got_code == code and matches(lines, expected), "%s: %d %s" % (what, got_code, lines))

    work = tempfile.mkdtemp(prefix="test-summary-")
    with open(os.path.join(work, "CMakeLists.txt"), "w") as f:
        f.write(PROJECT.format(missing=os.path.join(work, "no-such-program")))
    build = os.path.join(work, "build")
    r = subprocess.run(["cmake", "-S", work, "-B", build], capture_output=True, text=True, timeout=120)
    check(r.returncode == 0, "the scratch project configures: %s" % r.stderr[-500:])
    report = os.path.join(work, "report.xml")
    subprocess.run(["ctest", "--test-dir", build, "-j", "6", "--output-junit", report],
                   stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    real = summary("scratch=" + report)
    fixture = summary("scratch=" + os.path.join(DATA, "mixed.xml"))
    check(real[0] == fixture[0] and outcomes(real[1]) == outcomes(fixture[1]),
          "ctest's own report of the same tests reads as the fixture: %s" % (real,))

    print("%d failures" % len(failures))
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
