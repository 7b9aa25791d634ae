"""Internet Explorer's proxy values in the project's Wine prefix, read with
Wine's own `reg` tool and written with its `regedit`, for the Linux-side checks."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from acctest import wine_environment, wine_path  # noqa: E402

IE = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
SAVED = r"HKCU\SOFTWARE\Corvanta\UserBrowserSettings_LAN"
MANAGED = ("ProxyEnable", "ProxyServer", "ProxyOverride", "AutoConfigURL")
# A user's own settings, as Internet Explorer's dialog leaves them.
USER_VALUES = {"ProxyEnable": ("REG_DWORD", "0x1"), "ProxyServer": ("REG_SZ", "http=user.example:8080"),
               "ProxyOverride": ("REG_SZ", "*.corp.example;<local>"),
               "AutoConfigURL": ("REG_SZ", "http://pac.example/proxy.pac")}


WINE, ENV = wine_environment()


def wine(*args, timeout=120):
    with tempfile.TemporaryFile() as out, open(os.devnull) as null:
        p = subprocess.run([WINE] + list(args), env=ENV, stdin=null, stdout=out, stderr=subprocess.STDOUT,
                           timeout=timeout)
        out.seek(0)
        return p.returncode, out.read().decode(errors="replace")


def parse_values(text):
    """{name: (type, text)} of one `reg query` listing; None when it names no key."""
    if "HKEY_" not in text:
        return None
    values = {}
    for line in text.splitlines():
        parts = line.strip().split("    ")
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            values[parts[0]] = (parts[1], parts[2] if len(parts) > 2 else "")
    return values


def snapshot():
    """(the managed Internet Explorer values, the saved copy's values or None), in one Wine start."""
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "snapshot.bat")
        with open(script, "w", newline="\r\n") as f:
            f.write('@reg query "%s"\n@echo =====\n@reg query "%s"\n' % (IE, SAVED))
        code, out = wine("cmd", "/c", wine_path(script))
    ie, _, saved = out.partition("=====")
    listed = parse_values(ie)
    # The settings key always exists: a listing without it is a failed read, not a user without values.
    if listed is None:
        raise RuntimeError("reg query of Internet Explorer's settings failed (exit %d): %r" % (code, out))
    managed = {k: v for k, v in listed.items() if k in MANAGED}
    return managed, parse_values(saved)


def import_values(values):
    """Sets the managed values of the settings key (a missing one is deleted) and drops the saved copy;
    true when regedit took them."""
    lines = ["REGEDIT4", "", "[-%s]" % SAVED.replace("HKCU", "HKEY_CURRENT_USER"), "",
             "[%s]" % IE.replace("HKCU", "HKEY_CURRENT_USER")]
    for name in MANAGED:
        kind, data = values.get(name, (None, None))
        if kind == "REG_DWORD":
            lines.append('"%s"=dword:%08x' % (name, int(data, 16)))
        elif kind == "REG_SZ":
            lines.append('"%s"="%s"' % (name, data))
        else:
            lines.append('"%s"=-' % name)
    with tempfile.TemporaryDirectory() as folder:
        reg_file = os.path.join(folder, "values.reg")
        with open(reg_file, "w") as f:
            f.write("\n".join(lines) + "\n")
        code, out = wine("regedit", "/s", wine_path(reg_file))
        return code == 0


def put_back(values, attempts=3):
    """import_values, then the settings read back: true once they are the values and no
    saved copy is left. For a test's clean-up, which later tests depend on."""
    for _ in range(attempts):
        if import_values(values) and snapshot() == (values, None):
            return True
    return False
