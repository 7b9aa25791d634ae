#!/usr/bin/env python3
"""Runs the statistics thread's Windows test beside the stand-in transaction
server, then reads every ASTT request the server saw with Python's XML parser:
each must be well formed and carry the 43 report elements in their order."""
import os
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "transaction_server"))
from acctest import program  # noqa: E402
from txnserver import ControlServer, TransactionServer  # noqa: E402

ELEMENTS = ("txto txta grpho grpha othro othra dwnso dwnsa upso upsa sesndur uexclulst uexclulsta imgqlty "
            "status qzip qzadr mchid k4aver k4atype tbarste workdur offdur errdur sesnido chhits chmiss chmxsize "
            "chcursize dnldbytes dnldtime cnctspd bhoDisabled adblksts lsp_registered user_popsmtp_enabled "
            "brisksts dodstatus clockdialsession clockdialenabled solvaneenabled defbrowser ffextdis").split()
assert len(ELEMENTS) == 43

key, name = sys.argv[1], sys.argv[2]
server = TransactionServer(key)
# Each test resets the server: keep what it saw before.
seen = []
plain_reset = server.reset


def keeping_reset():
    with server.lock:
        seen.extend(server.records)
    plain_reset()


server.reset = keeping_reset
control = ControlServer(server)
env = dict(os.environ, ACC_TXN_CONTROL=str(control.port))
try:
    result = subprocess.run(program(name), env=env, timeout=280)
finally:
    server.close()
if result.returncode:
    sys.exit(result.returncode)

with server.lock:
    records = seen + server.records
astt = [r for r in records if r.code == "ASTT"]
if len(astt) < 5:
    sys.exit("only %d ASTT requests reached the server" % len(astt))
for r in astt:
    root = ElementTree.fromstring(r.plain.strip().encode("latin-1"))
    request = root.find("request")
    data = root.find("request/body/data")
    if root.tag != "requests" or request is None or data is None:
        sys.exit("request without its frame: %r" % r.plain)
    if request.get("transcode") != "ASTT" or request.get("type") not in ("u", "p"):
        sys.exit("request attributes %r" % request.attrib)
    names = [child.tag for child in data]
    if names != ELEMENTS:
        sys.exit("elements %r" % names)
    if root.findtext("globalid") != "a<b&c":
        sys.exit("globalid %r" % root.findtext("globalid"))
print("%d ASTT requests, each with the 43 elements" % len(astt))
