#!/usr/bin/env python3
"""The system's main job on this machine (scripts/run): the stand-in accelerator
server, forwarding every request to the origin it names, and the engine in its
test host under Wine, listening as an HTTP proxy on 127.0.0.1:7900 (or the next
free port above it). Runs until Ctrl-C or SIGTERM.

  run_engine.py BUILD_DIR
"""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wait_file(path, proc, what, timeout=60):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if proc.poll() is not None or time.monotonic() > deadline:
            sys.exit("scripts/run: %s did not start" % what)
        time.sleep(0.05)
    return int(open(path).read())


def main(build):
    work = tempfile.mkdtemp(prefix="accel-run-")
    env = dict(os.environ, ACC_BIN_DIR=os.path.join(build, "bin"),
               ACC_SERVER_SETTINGS=os.path.join(build, "generated", "accel_server_settings.json"))
    server_port_file = os.path.join(work, "server.port")
    server = subprocess.Popen([sys.executable, os.path.join(ROOT, "tools", "accel_server", "accel_server.py"),
                               "--port-file", server_port_file, "--capture", os.path.join(work, "capture.jsonl")],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, env=env,
                              start_new_session=True)  # Ctrl-C is ours to handle
    server_port = wait_file(server_port_file, server, "the stand-in accelerator server")

    control_file = os.path.join(work, "control.port")
    messages = os.path.join(work, "messages.jsonl")
    host = subprocess.Popen([os.path.join(ROOT, "scripts", "lib", "wine-run"),
                             os.path.join(build, "bin", "engine_host.exe"), winpath(control_file),
                             winpath(messages)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                            start_new_session=True)
    control = socket.create_connection(("127.0.0.1", wait_file(control_file, host, "the engine host")), timeout=60)
    reader = control.makefile("rb")

    def cmd(line):
        control.sendall(line.encode() + b"\n")
        return reader.readline().decode().strip()

    def stop(*_):
        try:
            cmd("quit")
        except OSError:
            pass
        try:
            host.wait(30)
        except subprocess.TimeoutExpired:
            host.kill()
        server.stdin.close()
        server.wait(10)
        print("\nstopped.", flush=True)
        sys.exit(0)

    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGTERM, stop)

    store = os.path.join(work, "dwl.db")
    reply = cmd("init user=demo password=demo host=127.0.0.1 port=%d localport=7900 store=%s storekb=4096 "
                "loglevel=4 connecttimeout=5 handshake=30" % (server_port, winpath(store)))
    if not reply.startswith("OK"):
        print("scripts/run: the engine refused its configuration (%s)" % reply)
        stop()
    # A taken port makes the engine end with row 21 and keep the next free port for
    # its next start.
    for _ in range(3):
        if cmd("startconnect").startswith("OK"):
            break
    else:
        print("scripts/run: the engine did not start")
        stop()
    port = int(cmd("localport").split()[1])
    deadline = time.monotonic() + 30
    connected = False
    while time.monotonic() < deadline and not connected:
        if os.path.exists(messages):
            with open(messages) as f:
                connected = any(json.loads(l)["msg"] == 0x4C1 for l in f if l.strip())
        time.sleep(0.1)
    print("""
The accelerator is running: the engine (under Wine) listens as an HTTP proxy on
127.0.0.1:%d and carries every request through its tunnel to the stand-in
accelerator server (127.0.0.1:%d), which fetches it from the origin it names.
Tunnel %s.

Use it:
  curl -x http://127.0.0.1:%d http://example.org/
  (no Internet here? serve a folder:  python3 -m http.server 8000
   then  curl -x http://127.0.0.1:%d http://127.0.0.1:8000/)
or set a browser's HTTP proxy to 127.0.0.1, port %d.

Stop it with Ctrl-C (or: kill %d). Messages of the engine: %s
""" % (port, server_port, "up" if connected else "not up yet", port, port, port, os.getpid(), messages), flush=True)
    while host.poll() is None and server.poll() is None:
        time.sleep(0.5)
    print("scripts/run: %s ended" % ("the engine host" if host.poll() is not None else "the stand-in server"))
    stop()


if __name__ == "__main__":
    main(sys.argv[1])
