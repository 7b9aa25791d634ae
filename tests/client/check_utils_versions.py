"""Runs the utilities' system checks under Wine with the prefix set to an XP-era
and to a current Windows version: a copy of the test program under its own name
gets the version through Wine's per-program settings."""
import os
import shutil
import subprocess
import sys

bin_dir, wine_run = sys.argv[1], os.environ["ACC_WINE_RUN"]
failures = 0
for name, version, expect in (("client_utils_xp.exe", "winxp", "xp"), ("client_utils_win10.exe", "win10", "10")):
    exe = os.path.join(bin_dir, name)
    shutil.copyfile(os.path.join(bin_dir, "client_utils_test.exe"), exe)
    subprocess.run([wine_run, "reg", "add", "HKCU\\Software\\Wine\\AppDefaults\\" + name, "/v", "Version",
                    "/d", version, "/f"], check=True, capture_output=True, timeout=120)
    env = dict(os.environ, ACC_EXPECT_WINDOWS=expect)
    r = subprocess.run([wine_run, exe, "--gtest_filter=K4UtilsOnThisSystem.*"], env=env, capture_output=True,
                       text=True, timeout=300)
    if r.returncode != 0 or "[  PASSED  ] 1 test" not in r.stdout or "SKIPPED" in r.stdout:
        print(r.stdout[-3000:], r.stderr[-2000:])
        failures += 1
    os.remove(exe)
print("%d failures" % failures)
sys.exit(1 if failures else 0)
