#!/usr/bin/env python3
"""scripts/lib/test-summary on ctest's own reports of a scratch project whose
tests pass, fail, exit with their skip code, are disabled, cannot be started
and time out: a skipped test is named and counted apart, never as passed, and
fails the run, on its own as well; a missing report is a failure, and so is a
run in which no test ran."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from acctest import ROOT  # noqa: E402

TOOL = os.path.join(ROOT, "scripts", "lib", "test-summary")
PROJECT = """\
cmake_minimum_required(VERSION 3.20)
project(scratch NONE)
enable_testing()
add_test(NAME passes COMMAND sh -c "echo fine")
add_test(NAME fails COMMAND sh -c "echo the last words; exit 1")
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


def main():
    work = tempfile.mkdtemp(prefix="test-summary-")
    with open(os.path.join(work, "CMakeLists.txt"), "w") as f:
        f.write(PROJECT.format(missing=os.path.join(work, "no-such-program")))
    build = os.path.join(work, "build")
    r = subprocess.run(["cmake", "-S", work, "-B", build], capture_output=True, text=True, timeout=120)
    check(r.returncode == 0, "the scratch project configures: %s" % r.stderr[-500:])
    report = os.path.join(work, "report.xml")
    r = subprocess.run(["ctest", "--test-dir", build, "-j", "6", "--output-junit", report],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    # ctest's own summary line counts the skipped test among the passed ones.
    line = re.search(r".*tests passed.*", r.stdout)
    check(line is not None and line.group(0) == "40% tests passed, 3 tests failed out of 5",
          "ctest counts the skipped test as passed: %s" % (line.group(0) if line else r.stdout[-300:]))

    code, lines = summary("scratch=" + report)
    check(lines[-1:] == ["1 passed, 3 failed, 2 skipped"], "the counts: %s" % lines)
    check(code == 1, "the run fails: %d" % code)
    named = sorted(lines[:-1])
    check(named == ["failed: scratch/fails (the last words)",
                    "failed: scratch/not_built (not run: Unable to find executable)",
                    "failed: scratch/too_slow",
                    "skipped: scratch/skips (SKIP_RETURN_CODE=77: a tool is missing)",
                    "skipped: scratch/switched_off (disabled)"], "each test named with why: %s" % named)

    # The same report with only the passed, skipped and disabled tests, the latter two as run and passed.
    with open(report) as f:
        text = f.read()
    unfailed = re.sub(r'<testcase name="(fails|not_built|too_slow)".*?</testcase>', "", text, flags=re.S)
    passing = unfailed.replace('status="notrun"', 'status="run"').replace('status="disabled"', 'status="run"')
    clean = os.path.join(work, "clean.xml")
    with open(clean, "w") as f:
        f.write(passing)
    code, lines = summary("one=" + clean, "other=" + clean)
    check((code, lines) == (0, ["6 passed, 0 failed, 0 skipped"]), "all passed: %d %s" % (code, lines))
    code, lines = summary("one=" + clean, "two=" + report.replace("report", "gone"))
    check(code == 1 and lines[-1] == "3 passed, 1 failed, 0 skipped"
          and lines[0].startswith("failed: two: no test report"), "a missing report is a failure: %d %s" % (code, lines))

    # Skips alone, with nothing failed beside them, still fail the run.
    skipping = os.path.join(work, "skipping.xml")
    with open(skipping, "w") as f:
        f.write(unfailed)
    code, lines = summary("one=" + skipping)
    check((code, lines[-1:]) == (1, ["1 passed, 0 failed, 2 skipped"]),
          "skips alone fail the run: %d %s" % (code, lines))

    # A selection that matches nothing: ctest reports no test and ends well; the run fails
    # and says so. A report without tests beside one with passes is a selection that
    # matched in one build only.
    empty = os.path.join(work, "empty.xml")
    r = subprocess.run(["ctest", "--test-dir", build, "-R", "no_such_test", "--output-junit", empty],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    check(r.returncode == 0, "ctest ends well when nothing matched: %d" % r.returncode)
    code, lines = summary("one=" + empty, "two=" + empty)
    check((code, lines) == (1, ["failed: no test ran (none matched the selection, or none was built)",
                                "0 passed, 1 failed, 0 skipped"]), "nothing ran is a failure: %d %s" % (code, lines))
    code, lines = summary("one=" + empty, "two=" + clean)
    check((code, lines) == (0, ["3 passed, 0 failed, 0 skipped"]), "tests of one build only: %d %s" % (code, lines))

    print("%d failures" % len(failures))
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
