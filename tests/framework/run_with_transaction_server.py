#!/usr/bin/env python3
"""Runs one Windows test program under Wine beside the stand-in transaction
server, whose control port it gets in ACC_TXN_CONTROL; fails when the program
fails or the server met a malformed request."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.environ["ACC_SOURCE_ROOT"], "tools", "transaction_server"))
from txnserver import ControlServer, TransactionServer  # noqa: E402

key, program = sys.argv[1], sys.argv[2]
server = TransactionServer(key)
control = ControlServer(server)
env = dict(os.environ, ACC_TXN_CONTROL=str(control.port))
try:
    result = subprocess.run([os.environ["ACC_WINE_RUN"], os.path.join(os.environ["ACC_BIN_DIR"], program)]
                            + sys.argv[3:], env=env, timeout=280)
finally:
    server.close()
sys.exit(result.returncode)
