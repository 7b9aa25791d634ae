#!/usr/bin/env python3
"""A driver under ctest ends itself before ctest's time-out: a case handler that swallows
errors does not stop it, and the clean-up in its finally clause runs. Without ctest's
time-out (scripts/run) nothing is armed.

  time_bound_test.py
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# The driver: long waits (short ones when nothing is armed) inside a handler that goes on
# after any error, then its clean-up.
DRIVER = r"""
import sys, time
sys.path.insert(0, %r)
import acctest
armed = acctest.end_before_timeout(margin=2)
print("armed" if armed else "not armed", flush=True)
try:
    for case in range(3):
        try:
            acctest.wait_until(lambda: False, 20 if armed else 0.2)
        except Exception:
            print("swallowed", flush=True)
finally:
    open(sys.argv[1], "w").write("cleaned")
"""


def run(limit):
    with tempfile.TemporaryDirectory() as folder:
        mark = os.path.join(folder, "cleaned")
        env = dict(os.environ)
        env.pop("ACC_TEST_TIMEOUT", None)
        if limit:
            env["ACC_TEST_TIMEOUT"] = str(limit)
        p = subprocess.run([sys.executable, "-c", DRIVER % HERE, mark], env=env, capture_output=True, text=True,
                           timeout=50)
        return p.returncode, p.stdout, p.stderr, os.path.exists(mark)


def main():
    failures = []
    code, out, err, cleaned = run(4)  # ends 2 s in, inside the 20 s wait
    if not (code != 0 and out.split() == ["armed"] and "swallowed" not in out and "TimeUp" in err and cleaned):
        failures.append("under ctest: exit %d, cleaned %s, %r %r" % (code, cleaned, out, err[-300:]))
    code, out, err, cleaned = run(None)  # the waits run out on their own
    if not (code == 0 and out.startswith("not armed") and cleaned):
        failures.append("without ctest: exit %d, cleaned %s, %r %r" % (code, cleaned, out, err[-300:]))
    for f in failures:
        print("FAIL:", f)
    print("%d checks failed" % len(failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
