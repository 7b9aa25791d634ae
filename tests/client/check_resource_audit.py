"""The resource audit finds what is missing: a used id the library lacks, an id of
the wrong kind, and a dialog without a control it must hold; and it passes the
library as built."""
import os
import subprocess
import sys
import tempfile

audit, library, ids, controls = sys.argv[1:5]
failures = 0


def run(header, control_file, source_text):
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "use.cpp"), "w") as f:
            f.write(source_text)
        r = subprocess.run([sys.executable, audit, "check", library, "--ids", header, "--controls", control_file, d],
                           capture_output=True, text=True, timeout=60)
        return r.returncode, r.stdout


def expect(name, result, code, fragment):
    global failures
    rc, out = result
    if rc != code or fragment not in out:
        print("%s: exit %d, output:\n%s" % (name, rc, out))
        failures += 1


with tempfile.TemporaryDirectory() as d:
    header = os.path.join(d, "ids.h")
    with open(header, "w") as f:
        f.write(open(ids).read())
        f.write("#define IDS_NOT_THERE 9999\n#define IDB_BRAND_AS_BITMAP 2013\n#define IDD_NO_SUCH_DIALOG 9998\n")
    no_controls = os.path.join(d, "none.txt")
    open(no_controls, "w").close()
    strict = os.path.join(d, "strict.txt")
    with open(strict, "w") as f:
        f.write("IDD_TOOLBAR 1 2 10001 4242\n")

    expect("all present", run(header, controls, "LoadString(m, IDS_BRAND_NAME);"), 0, "0 problems")
    expect("missing string", run(header, no_controls, "x = IDS_NOT_THERE;"), 1, "IDS_NOT_THERE (string 9999)")
    expect("wrong kind", run(header, no_controls, "LoadBitmap(m, IDB_BRAND_AS_BITMAP);"), 1,
           "IDB_BRAND_AS_BITMAP (bitmap 2013)")
    expect("missing dialog", run(header, no_controls, "DialogBox(IDD_NO_SUCH_DIALOG);"), 1, "dialog 9998")
    expect("missing control", run(header, strict, ""), 1, "lacks the controls [4242]")

print("%d failures" % failures)
sys.exit(1 if failures else 0)
