"""Runs some tests of a Windows test program under Wine with the prefix set to an
XP-era and to a current Windows version: a copy of the program under its own name
gets the version through Wine's per-program settings, and ACC_EXPECT_WINDOWS
("xp" or "10") tells the tests which one to expect. Every test the filter names
must pass in both, none may be skipped.

    run_on_windows_versions.py PROGRAM GTEST_FILTER TEST_COUNT"""
import os
import shutil
import subprocess
import sys

from acctest import WINE_RUN, program, program_file

name, gtest_filter, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
failures = 0
for version, expect in (("winxp", "xp"), ("win10", "10")):
    copy = "%s_%s" % (name, expect)
    exe = program_file(copy)
    shutil.copyfile(program_file(name), exe)
    subprocess.run([WINE_RUN, "reg", "add", "HKCU\\Software\\Wine\\AppDefaults\\" + os.path.basename(exe), "/v",
                    "Version", "/d", version, "/f"], check=True, capture_output=True, timeout=120)
    env = dict(os.environ, ACC_EXPECT_WINDOWS=expect)
    r = subprocess.run(program(copy) + ["--gtest_filter=" + gtest_filter], env=env, capture_output=True,
                       text=True, timeout=300)
    passed = "[  PASSED  ] %d test" % count
    if r.returncode != 0 or passed not in r.stdout or "SKIPPED" in r.stdout:
        print(r.stdout[-3000:], r.stderr[-2000:])
        failures += 1
    os.remove(exe)
print("%d failures" % failures)
sys.exit(1 if failures else 0)
