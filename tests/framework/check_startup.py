#!/usr/bin/env python3
"""The program's start under Wine, from the launcher stand-in: every start-up
exit code with its box, the conversion mode's files read back with the openssl
command line, shutdown when the launcher goes, and a component that never
answers the shutdown request."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from acctest import BIN_DIR, ROOT, program, wait_until, wine_path as win, wine_prefix  # noqa: E402
from machine_key import machine_key  # noqa: E402

data = os.path.join(wine_prefix(), "drive_c", "ProgramData", "Driftwell", "Accelerator")
# The launcher's status files: a folder of this run's own, which nothing else in the
# prefix writes or clears, unlike the program's data folder.
reports = tempfile.mkdtemp(prefix="startup-status-")
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        failures.append(what)


def strings():
    """The exit boxes' texts as the resource script gives them."""
    text = open(os.path.join(ROOT, "resources", "appres.rc"), encoding="latin-1").read()
    return dict(re.findall(r'(IDS_EXIT_\w+) "([^"]*)"', text))


TEXTS = strings()
SETTINGS = dict(re.findall(r'#define ACC_(\w+) "([^"]*)"',
                           open(os.path.join(BIN_DIR, "..", "generated", "BuildSettings.h")).read()))
LAUNCHER_CODE = SETTINGS["LAUNCHER_ACCESS_CODE"]
CONVERSION_CODE = SETTINGS["CONVERSION_ACCESS_CODE"]
out = subprocess.run(program("framework_properties_writer") + ["C:\\", "serial"], capture_output=True, text=True,
                     timeout=120)
KEY = machine_key(int(re.search(r"serial=([0-9a-f]{8})", out.stdout).group(1), 16)).hex()


def openssl(data_bytes, decrypt):
    args = ["openssl", "enc", "-des-cbc", "-K", KEY, "-iv", "0" * 16, "-provider", "legacy", "-provider", "default"]
    r = subprocess.run(args + (["-d"] if decrypt else []), input=data_bytes, capture_output=True, timeout=30)
    return r.stdout if r.returncode == 0 else None


def write(name, content):
    path = os.path.join(data, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


def read(name):
    try:
        with open(os.path.join(data, name), "rb") as f:
            return f.read()
    except OSError:
        return None


def configure(lines):
    write("btcfg2.enc", openssl("".join(line + "\r\n" for line in lines).encode(), False))


def launch(*args, background=False, status="status.txt"):
    status_path = os.path.join(reports, status)
    if os.path.exists(status_path):
        os.remove(status_path)
    cmd = program("launcher") + ["--status", win(status_path), "--timeout", "60000"] + list(args)
    if background:
        return subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    r = subprocess.run(cmd, capture_output=True, text=True, errors="replace", timeout=120)
    return parse(status, r.returncode, r.stdout + r.stderr)


def parse(status, returncode, output=""):
    """The launcher's status file; without one, its exit code and output say why."""
    try:
        text = open(os.path.join(reports, status), encoding="latin-1").read()
    except OSError:
        return {"exit": None, "boxes": [], "rc": returncode, "output": output.strip()[-2000:]}
    m = re.search(r"^exit=(\d+)", text, re.M)
    event = re.search(r"^event=(\d)", text, re.M)
    error = re.search(r"^error=(.*)$", text, re.M)
    return {"exit": int(m.group(1)) if m else None, "boxes": re.findall(r"^box=(.*)$", text, re.M),
            "event": event.group(1) == "1" if event else None, "rc": returncode,
            "error": error.group(1) if error else None}


def wait_for(name, needle, seconds):
    return wait_until(lambda: needle in (read(name) or b""), seconds)


def expect_box(result, code, key, extra=""):
    check(result["exit"] == code, f"exit code {code}: {result}")
    want = f"Driftwell Accelerator|{TEXTS[key]}    Error Code: {code:02d}{extra}"
    check(result["boxes"] == [want], f"box of {code}: {result['boxes']}")


# A clean data folder.
def clean():
    os.makedirs(data, exist_ok=True)
    for folder, _, files in os.walk(data):
        for name in files:
            os.remove(os.path.join(folder, name))


clean()

# The conversion mode: every .ins becomes a .enc that deciphers to it; no box.
inputs = {"btstrap": b"bootstrap text\r\n", "btcfg": b"name=a.dll\r\n", "prop": b"<debug>0</debug>\n",
          "staging/propU": b"<usrid>u1</usrid>\n"}
for name, content in inputs.items():
    write(name + ".ins", content)
r = launch("--args", "-x " + CONVERSION_CODE)
check(r["exit"] == 18 and r["boxes"] == [], f"conversion ends with 18 and no box: {r}")
for name, content in inputs.items():
    enc = read(name + ".enc")
    check(enc is not None and openssl(enc, True) == content, f"{name}.enc deciphers to {name}.ins")
    check(read(name + ".ins") is None, f"{name}.ins deleted")

# The launcher's own failure reaches its status file like any end.
r = launch("--exe", win(os.path.join(reports, "missing.exe")))
check(r["rc"] == 103 and (r["error"] or "").startswith("cannot start "), f"a launcher failure is reported: {r}")

# The exit codes of a start that cannot go on.
r = launch("--args", "")
check(r["exit"] == 21 and r["boxes"] == [], f"empty command line: 21 without a box: {r}")
r = launch("--code", "NotTheCode1")
check(r["exit"] == 11 and r["boxes"] == [], f"another first token: 11 without a box: {r}")
expect_box(launch("--args", LAUNCHER_CODE), 13, "IDS_EXIT_BLOCK_TEXT")
expect_box(launch("--magic", "0x01137238"), 13, "IDS_EXIT_BLOCK_TEXT")
expect_box(launch("--block-handle", "987654"), 12, "IDS_EXIT_MAPPING_TEXT", "-6")
expect_box(launch(), 15, "IDS_EXIT_CONFIG_TEXT")   # no configuration yet
# The launcher's crash test request: the start ends by its uncaught exception
# before the configuration check, so neither 15 nor an exit box.
r = launch("--flags", "0x40", "--extra", "-nocrashdialogs")
check(r["exit"] == 0xE0000040 and r["boxes"] == [], f"flag 0x40 crashes the start: {r}")
configure(["# nothing to load", "name=missing.dll,type=library"])
expect_box(launch(), 16, "IDS_EXIT_COMPONENTS_TEXT")

# A full start in Solvane mode: the launcher's end brings event 5, every 7 and
# exit 0; a second instance meanwhile ends with 2.
clean()
configure(["name=k4exec.exe,type=component,idname=RCOM_tm", "name=k4exec.exe,type=component,idname=RCOM_k4"])
gone = os.path.join(data, "gone.flag")
first = launch("--die-when", win(gone), "--flags", "1", "--extra", "-solvane", background=True, status="first.txt")
check(wait_for("dblog.txt", b"RCOM_kernel: broadcasting event 6", 60), "the first instance started")
expect_box(launch(), 2, "IDS_EXIT_INSTANCE_TEXT")
t0 = time.monotonic()
write("gone.flag", b"")
first.wait(timeout=60)
r = parse("first.txt", first.returncode)
check(r["exit"] == 0 and r["boxes"] == [], f"the launcher's end: exit 0, no box: {r}")
# The dialer listener's first target, the main window, sets the launcher's event.
check(r["event"] is True, f"Solvane mode sets the launcher's event: {r}")
log = (read("dblog.txt") or b"").decode("latin-1")
check("RCOM_kernel: broadcasting event 5" in log, "event 5 from the kernel")
check("RCOM_tm: broadcasting event 7" in log and "RCOM_k4: broadcasting event 7" in log, "every component sent 7")
print("shutdown took %.1f s" % (time.monotonic() - t0))
klog = (read("klog.log") or b"").decode("latin-1")
check("Executive/kernel shutting down with exit code 0, and OS error 0" in klog, "the kernel log's last lines")
os.remove(gone)

# The launcher's properties, the properties manager, and a component that never
# answers the shutdown request: the process still ends within the bound.
configure(["name=k4exec.exe,type=component,idname=RCOM_pm", "name=k4exec.exe,type=component,idname=RCOM_k4",
           "name=framework_test_components.dll,type=component,idname=TEST_a"])
write("prop.enc", openssl(b"<debug>0</debug>\n", False))
stuck = launch("--die-when", win(gone), "--flags", "1", "--props",
               "conntype=202;usrid=(null);authtoken_bob.smith=t-1;", background=True, status="stuck.txt")
check(wait_for("dblog.txt", b"RCOM_kernel: broadcasting event 202", 60), "conntype 202 broadcast from the kernel")
t0 = time.monotonic()
write("gone.flag", b"")
stuck.wait(timeout=60)
took = time.monotonic() - t0
r = parse("stuck.txt", stuck.returncode)
check(r["exit"] == 0, f"exit 0 after the bound: {r}")
check(r["event"] is False, f"without -solvane nothing sets the launcher's event: {r}")
check(took < 40, "ended within the bound (%.1f s)" % took)
klog = (read("klog.log") or b"").decode("latin-1")
check("TEST_a never answered the shutdown request" in klog, "the silent component is named")
# The shutdown request comes while the accelerator component may still be starting.
for name in ("RCOM_pm", "RCOM_k4"):
    check(name + " never answered" not in klog, f"{name}, which answered, is not named")
props = openssl(read("prop.enc") or b"", True) or b""
check(b"<conntype>202</conntype>" in props, "conntype stored")
check(b"usrid" not in props, "a value holding (null) is not stored")
# A per-user name with the user id as it stands: stored as the file's reader would read it back.
check(b"<authtoken_bob_2esmith>t-1</authtoken_bob_2esmith>" in props, "a hand-over name with a dot is stored mapped")
os.remove(gone)
shutil.rmtree(reports, ignore_errors=True)

print("failures:", len(failures))
sys.exit(1 if failures else 0)
