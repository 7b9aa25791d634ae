#!/usr/bin/env python3
"""Runs one Windows test program under Wine beside the stand-in transaction
server, whose control port it gets in ACC_TXN_CONTROL; fails when the program
fails or the server met a malformed request."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "transaction_server"))
from acctest import program  # noqa: E402
from txnserver import ControlServer, TransactionServer  # noqa: E402

key, name = sys.argv[1], sys.argv[2]
server = TransactionServer(key)
control = ControlServer(server)
env = dict(os.environ, ACC_TXN_CONTROL=str(control.port))
try:
    result = subprocess.run(program(name) + sys.argv[3:], env=env, timeout=280)
finally:
    server.close()
sys.exit(result.returncode)
