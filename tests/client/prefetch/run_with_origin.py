#!/usr/bin/env python3
"""Runs one of the Windows prefetch test programs under Wine against the
scripted origin (prefetch_server.py), whose port reaches it as ACC_PF_PORT.
The program asks the origin for its record of requests at /__requests.
For the downloader's tests the record left over is checked here too: every
request carried the downloader's user agent and the header block."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from acctest import program  # noqa: E402
from prefetch_server import Origin  # noqa: E402

name = sys.argv[1]
with Origin() as origin:
    env = dict(os.environ, ACC_PF_PORT=str(origin.port))
    out = subprocess.run(program(name) + sys.argv[2:], env=env, capture_output=True, text=True, timeout=240)
    print(out.stdout[-30000:], out.stderr[-5000:])
    failures = []
    if name.startswith("wininet_downloader_test"):
        requests = [(p, dict(h)) for p, h in origin.take_requests()]
        agents = {h.get("user-agent") for _, h in requests}
        if agents != {"Mozilla/4.0 (compatible; )"}:
            failures.append("user agents seen: %r" % agents)
        marked = [h for p, h in requests if p == "/ok?headers"]
        if len(marked) != 1 or marked[0].get("x-prefetch") != "yes" or "secret" in marked[0].get("cookie", ""):
            failures.append("header block: %r" % marked)
    for f in failures:
        print("FAIL:", f)
sys.exit(out.returncode or (1 if failures else 0))
