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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from acctest import call_tool, own_process, program_file, wait_for_file, wine_path  # noqa: E402
from wine_registry import USER_VALUES, import_values, snapshot  # noqa: E402

TOOL = program_file("browser_tool")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# The user's own settings, as Internet Explorer's dialog leaves them, and no saved copy;
# the prefix's own come back at the end (other tests' WinInet clients take them).
prefix_own, _ = snapshot()
check(import_values(USER_VALUES), "the user's values imported")
user, saved = snapshot()
check(user.get("ProxyServer") == ("REG_SZ", "http=user.example:8080") and saved is None,
      "the user's settings were set: %s %s" % (user, saved))
port = free_port()
exclusions = ["a.example", "*.b.example"]

code, out = call_tool(TOOL, "cycle", port, *exclusions, timeout=120)
check(code == 0, "enable, disable, exit: %d %s" % (code, out))
now, saved = snapshot()
check(now == user, "after enable, disable, exit the user's values are back: %s" % now)
check(saved is None, "no saved copy is left after a disable")

with tempfile.TemporaryDirectory() as folder:
    ready = os.path.join(folder, "ready")
    with open(os.path.join(folder, "out.txt"), "wb") as out, open(os.devnull) as null:
        command, env = own_process("browser_tool")
        p = subprocess.Popen(command + ["hold", str(port), wine_path(ready)] + exclusions,
                             env=env, stdin=null, stdout=out, stderr=subprocess.STDOUT)
        check(wait_for_file(ready, p), "the client enabled twice (exit %s)" % p.poll())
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

code, out = call_tool(TOOL, "restore", timeout=120)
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
    code, out = call_tool(TOOL, "ffupdate", wine_path(folder) + "\\", "45.0.*", timeout=120)
    check(code == 0, "install.rdf updated: %s" % out)
    new = open(rdf, "rb").read()
    check(new == RDF.replace(b"<em:maxVersion>3.0.*<", b"<em:maxVersion>45.0.*<"),
          "install.rdf differs only between the tags: %r" % new)
    lint = subprocess.run(["xmllint", "--noout", rdf], capture_output=True, text=True)
    check(lint.returncode == 0, "xmllint accepts the updated install.rdf: %s" % lint.stderr)
    check(not os.path.exists(rdf + ".tmp"), "no temporary file is left")

check(import_values(prefix_own), "the prefix's values imported")
now, _ = snapshot()
check(now == prefix_own, "the prefix's own settings are back: %s" % now)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
