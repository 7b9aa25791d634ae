#!/usr/bin/env python3
"""The user's own proxy settings survive the client, checked from outside with
Wine's own `reg` tool: enable and disable, exit, a second enable, a kill -9 and
the clean-up at the next start. Then the Firefox extension's install.rdf
rewritten by the client, checked with xmllint and byte for byte."""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.environ["ACC_SOURCE_ROOT"]
BIN_DIR = os.environ["ACC_BIN_DIR"]
TOOL = os.path.join(BIN_DIR, "browser_tool.exe")
IE = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
SAVED = r"HKCU\SOFTWARE\Corvanta\UserBrowserSettings_LAN"
MANAGED = ("ProxyEnable", "ProxyServer", "ProxyOverride", "AutoConfigURL")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def wine_environment():
    out = subprocess.run(
        ["bash", "-c", 'source "$1/scripts/lib/common.sh"; printf "%s\\n%s\\n" "$ACC_WINE" "$ACC_WINEPREFIX"', "_",
         ROOT], check=True, capture_output=True, text=True).stdout.split("\n")
    return out[0], dict(os.environ, WINEPREFIX=out[1], WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")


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
        code, out = wine("cmd", "/c", "Z:" + script.replace("/", "\\"))
    ie, _, saved = out.partition("=====")
    managed = {k: v for k, v in (parse_values(ie) or {}).items() if k in MANAGED}
    return managed, parse_values(saved)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def import_values(values):
    """Sets the managed values of the settings key (a missing one is deleted) and drops the saved copy."""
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
        code, out = wine("regedit", "/s", "Z:" + reg_file.replace("/", "\\"))
        check(code == 0, "values imported: %s" % out)


# The user's own settings, as Internet Explorer's dialog leaves them, and no saved copy;
# the prefix's own come back at the end (other tests' WinInet clients take them).
prefix_own, _ = snapshot()
import_values({"ProxyEnable": ("REG_DWORD", "0x1"), "ProxyServer": ("REG_SZ", "http=user.example:8080"),
               "ProxyOverride": ("REG_SZ", "*.corp.example;<local>"),
               "AutoConfigURL": ("REG_SZ", "http://pac.example/proxy.pac")})
user, saved = snapshot()
check(user.get("ProxyServer") == ("REG_SZ", "http=user.example:8080") and saved is None,
      "the user's settings were set: %s %s" % (user, saved))
port = free_port()
exclusions = ["a.example", "*.b.example"]

code, out = wine(TOOL, "cycle", str(port), *exclusions)
check(code == 0, "enable, disable, exit: %d %s" % (code, out))
now, saved = snapshot()
check(now == user, "after enable, disable, exit the user's values are back: %s" % now)
check(saved is None, "no saved copy is left after a disable")

with tempfile.TemporaryDirectory() as folder:
    ready = os.path.join(folder, "ready")
    with open(os.path.join(folder, "out.txt"), "wb") as out, open(os.devnull) as null:
        p = subprocess.Popen([WINE, TOOL, "hold", str(port), "Z:" + ready.replace("/", "\\")] + exclusions,
                             env=ENV, stdin=null, stdout=out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 60
        while not os.path.exists(ready) and p.poll() is None and time.monotonic() < deadline:
            time.sleep(0.1)
        check(os.path.exists(ready), "the client enabled twice (exit %s)" % p.poll())
        os.kill(p.pid, signal.SIGKILL)
        p.wait(timeout=60)
ours, saved = snapshot()
check(ours.get("ProxyEnable") == ("REG_DWORD", "0x1"), "ours: proxy on: %s" % ours)
check(ours.get("ProxyServer") == ("REG_SZ", "http=127.0.0.1:%d" % port), "ours: the local proxy: %s" % ours)
check(ours.get("ProxyOverride") == ("REG_SZ", "a.example;*.b.example;<local>"),
      "ours: the exclusions and <local>: %s" % ours)
check("AutoConfigURL" not in ours, "ours: no automatic configuration: %s" % ours)
saved = saved or {}
check(saved.get("HTTPProxyAddress") == ("REG_SZ", "http=user.example:8080"),
      "after a second enable and a kill -9 the saved copy is the user's: %s" % saved)
check(saved.get("HTTPProxyExclusionList") == ("REG_SZ", "*.corp.example;<local>"), "saved bypass: %s" % saved)

code, out = wine(TOOL, "restore")
check(code == 0, "restore at the next start: %d %s" % (code, out))
now, saved = snapshot()
check(now == user, "the next start put back the user's exact values: %s" % now)
check(saved is None, "the leftover copy is gone after the restore")

# Firefox: install.rdf rewritten with only the maximum version replaced.
RDF = b"""<?xml version="1.0"?>
<RDF xmlns="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:em="http://www.mozilla.org/2004/em-rdf#">
  <Description about="urn:mozilla:install-manifest">
    <em:id>accelerator@example</em:id>
    <em:version>2.1.7</em:version>
    <em:targetApplication>
      <Description>
        <em:id>{ec8030f7-c20a-464f-9b0e-13a3a9e97384}</em:id>
        <em:minVersion>1.5</em:minVersion>
        <em:maxVersion>3.0.*</em:maxVersion>
      </Description>
    </em:targetApplication>
  </Description>
</RDF>
"""
with tempfile.TemporaryDirectory() as folder:
    extension = os.path.join(folder, "Firefox", "Accelerator")
    os.makedirs(extension)
    rdf = os.path.join(extension, "install.rdf")
    with open(rdf, "wb") as f:
        f.write(RDF)
    data_folder = "Z:" + folder.replace("/", "\\") + "\\"
    code, out = wine(TOOL, "ffupdate", data_folder, "45.0.*")
    check(code == 0, "install.rdf updated: %s" % out)
    new = open(rdf, "rb").read()
    check(new == RDF.replace(b"<em:maxVersion>3.0.*<", b"<em:maxVersion>45.0.*<"),
          "install.rdf differs only between the tags: %r" % new)
    lint = subprocess.run(["xmllint", "--noout", rdf], capture_output=True, text=True)
    check(lint.returncode == 0, "xmllint accepts the updated install.rdf: %s" % lint.stderr)
    check(not os.path.exists(rdf + ".tmp"), "no temporary file is left")

import_values(prefix_own)
now, _ = snapshot()
check(now == prefix_own, "the prefix's own settings are back: %s" % now)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
