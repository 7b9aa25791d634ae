#!/usr/bin/env python3
"""The engine's life and its session: stop and start three times, a taken local
port (row 21, then the raised port at the next start), a second HTTP thread in
another process, Solvane-mode session events (connection status, close tunnel,
authentication failed, the token exchange, dial on demand), the mail listeners
on ports of their own with the destination posted as thread message 0x4C8
(the tunneled POP3 proxy, its commands through channel B).

  engine_session_test.py
"""
import os
import socket
import socketserver
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import raw_get, read_response, PASSWORD, USER, WM, Checks, EngineRig, Host, close_rig, body_of, curl, free_port, wire  # noqa: E402


def stop_start(rig, c):
    rig.fresh()
    for i in range(3):
        rig.host.set_mark()
        rig.host.ok("startconnect")
        rig.running = True
        rig.host.wait_message(WM["AUTHENTICATED"])
        port = rig.host.local_port()
        rc, body, err = curl(port, rig.origin.url("/bytes/%d" % (100 + i)))
        c.check(rc == 0 and body == body_of(100 + i, 0), "browsing after start %d: %s" % (i + 1, err))
        reply = rig.host.ok("stop")
        rig.running = False
        rig.host.wait_message(WM["THREAD_ENDED"])
    c.check(rig.host.cmd("stop").startswith("ERR"), "a stop while stopped is refused")
    c.check(rig.host.cmd("shutdown").startswith("OK"), "shutdown after the last stop")
    rig.initialised = False


def taken_port(rig, c):
    port = free_port()
    holder = socket.socket()
    holder.bind(("127.0.0.1", port))
    holder.listen(1)
    try:
        rig.fresh(localport=port)
        reply = rig.host.cmd("startconnect")
        c.check(reply.startswith("ERR"), "a start on a taken port ends before its loop: %s" % reply)
        rig.host.wait_message(WM["ERROR"], 21)
        rig.host.wait_message(WM["THREAD_ENDED"])
        c.check(rig.host.local_port() == port + 1, "the raised port is kept for the next start")
        rig.host.set_mark()
        rig.host.ok("startconnect")
        rig.running = True
        rig.host.wait_message(WM["AUTHENTICATED"])
        rc, body, err = curl(port + 1, rig.origin.url("/bytes/321"))
        c.check(rc == 0 and body == body_of(321, 0), "the next start listens on the raised port: %s" % err)
        c.check(not [m for m in rig.host.new_messages() if m["msg"] == WM["ERROR"]], "no row at the second start")
    finally:
        holder.close()


def second_thread(rig, c):
    rig.fresh()
    rig.host.ok("startconnect")
    rig.running = True
    rig.host.wait_message(WM["AUTHENTICATED"])
    other = Host(tempfile.mkdtemp(prefix="engine-second-"))
    try:
        other.init(rig.standin)
        reply = other.cmd("start")
        c.check(reply.startswith("ERR"), "a second HTTP thread ends at once: %s" % reply)
        other.wait_message(WM["THREAD_ENDED"])
        kinds = [m["msg"] for m in other.messages()]
        c.check(kinds == [WM["THREAD_ENDED"]], "the second thread posts 0x4C5 only: %s" % kinds)
    finally:
        other.quit()


def solvane(rig, c):
    s = rig.standin
    rig.fresh(solvane=1)
    rig.host.ok("session 0 0 1 0 0 0 0 0")      # connection not established yet
    rig.host.ok("start")
    rig.running = True
    rig.host.ok("session 0 0 1 1 0 0 0 0")      # connection made: event 3 connects
    rig.host.wait_message(WM["AUTHENTICATED"])
    closes = len(s.incoming("CloseTunnel"))
    rig.host.ok("session 0 0 1 1 1 0 0 0")      # the user closes the tunnel
    s.wait_for(lambda: len(s.incoming("CloseTunnel")) > closes, 10, "CloseTunnel from the engine")
    c.check(s.incoming("CloseTunnel")[-1]["reason"] == wire.CT_USER_CLOSED, "close-tunnel event sends reason 6")
    rig.host.set_mark()
    rig.host.ok("session 0 0 1 1 0 0 0 0")      # open again
    rig.host.wait_message(WM["AUTHENTICATED"])
    # The server asks for the token; the client's authentication success sends it.
    tokens = len(s.incoming("UpdateToken"))
    s.inject(wire.update_token())
    rig.host.wait_message(WM["TOKEN_REQUEST"])
    rig.host.ok("password n3w-token")
    rig.host.ok("session 0 0 0 1 0 0 0 0")
    rig.host.ok("session 0 0 1 1 0 0 0 0")
    s.wait_for(lambda: len(s.incoming("UpdateToken")) > tokens, 10, "UpdateToken from the engine")
    t = s.incoming("UpdateToken")[-1]
    c.check(t["user"] == USER.encode() and t["password"] == "<9 bytes>", "token carries the credentials: %s" % t)
    closes = len(s.incoming("CloseTunnel"))
    rig.host.ok("session 0 0 2 1 0 0 0 0")      # authentication failed
    s.wait_for(lambda: len(s.incoming("CloseTunnel")) > closes, 10, "CloseTunnel after failed authentication")
    c.check(s.incoming("CloseTunnel")[-1]["reason"] == wire.CT_AUTH_FAILED, "failed authentication sends reason 5")


def dial_on_demand(rig, c):
    rig.fresh(solvane=1)
    rig.host.ok("session 1 0 1 0 0 0 0 0")      # dial on demand, no connection
    rig.host.ok("start")
    rig.running = True
    port = rig.host.local_port()
    a = socket.create_connection(("127.0.0.1", port), timeout=10)
    rig.host.wait_message(WM["DIAL_REQUEST"])
    b = socket.create_connection(("127.0.0.1", port), timeout=10)
    time.sleep(1.5)
    dials = [m for m in rig.host.new_messages() if m["msg"] == WM["DIAL_REQUEST"]]
    c.check(len(dials) == 1, "one dial request for two connections: %d" % len(dials))
    # More browsers than the waiting list holds: the rest wait in the listener's backlog.
    more = [socket.create_connection(("127.0.0.1", port), timeout=20) for _ in range(68)]
    waiting = [a, b] + more
    for i, s in enumerate(waiting):
        s.sendall(raw_get(rig.origin, "/bytes/%d?seed=%d" % (64 + i, i)))
    time.sleep(0.5)
    # The dial succeeds: every waiting browser connection is served through the new tunnel.
    rig.host.ok("session 1 0 1 1 0 0 0 0")
    rig.host.wait_message(WM["AUTHENTICATED"])
    served = 0
    for i, s in enumerate(waiting):
        try:
            status, body = read_response(s, timeout=20)
            served += status == 200 and body == body_of(64 + i, i)
        except OSError:
            pass
        s.close()
    c.check(served == len(waiting), "%d of %d connections accepted before the dial served once connected" % (
        served, len(waiting)))


class MailServer(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


class MailHandler(socketserver.StreamRequestHandler):
    def handle(self):
        self.wfile.write(b"+OK stand-in mail ready\r\n")
        for line in self.rfile:
            self.wfile.write(b"+OK " + line)
            if line.strip().upper() == b"QUIT":
                return


def mail(rig, c):
    server = MailServer(("127.0.0.2", 0), MailHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    mail_port = server.server_address[1]
    pop3, smtp = free_port(), free_port()
    try:
        rig.fresh(email=1, pop3=pop3, smtp=smtp)
        rig.host.ok("startconnect")
        rig.running = True
        rig.host.wait_message(WM["AUTHENTICATED"])
        # A destination posted while no mail connection waits, for a connection that never
        # comes, and one naming another connection: neither steers this one to the dead server.
        with socket.socket() as closed:
            closed.bind(("127.0.0.2", 0))
            dead = closed.getsockname()[1]
        rig.host.ok("mail %d 127.0.0.2 0" % dead)
        time.sleep(0.2)
        s = socket.create_connection(("127.0.0.1", pop3), timeout=15)
        time.sleep(0.2)
        rig.host.ok("mail %d 127.0.0.2 %d" % (dead, s.getsockname()[1] ^ 1))
        time.sleep(0.2)
        rig.host.ok("mail %d 127.0.0.2 %d" % (mail_port, s.getsockname()[1]))
        f = s.makefile("rb")
        greeting = f.readline()
        s.sendall(b"USER alice\r\n")
        echo = f.readline()
        c.check(greeting == b"+OK stand-in mail ready\r\n" and echo == b"+OK USER alice\r\n",
                "POP3 through the tunnel to the posted destination: %r %r" % (greeting, echo))
        opens = rig.standin.incoming("OpenIP")
        c.check(opens and opens[-1]["kind"] == wire.KIND_POP3 and opens[-1]["ip"] == "127.0.0.2" and
                opens[-1]["port"] == mail_port, "OpenIP names the destination: %s" % opens[-1:])
        s.close()
        b = [r for r in rig.standin.capture if r.get("event") == "cds" and r["cds_id"] == 1]
        c.check(any(b"USER alice" in r["plain"] for r in b), "POP3 commands travel through channel B")
        # A mail server that cannot be reached: the client reads the failure line.
        s = socket.create_connection(("127.0.0.1", pop3), timeout=15)
        time.sleep(0.2)
        rig.host.ok("mail %d 127.0.0.2 %d" % (dead, s.getsockname()[1]))
        line = s.makefile("rb").readline()
        c.check(line == b"-ERR Failed to connect to POP3 server at 127.0.0.2:%d\r\n" % dead,
                "failure line of an unreachable mail server: %r" % line)
        s.close()
        # A mail connection whose destination never comes is closed after ten seconds:
        # the destinations posted before served their own connections only.
        t = time.monotonic()
        lonely = socket.create_connection(("127.0.0.1", smtp), timeout=30)
        closed = lonely.recv(16) == b""
        took = time.monotonic() - t
        c.check(closed and 9 <= took <= 14, "SMTP connection without a destination closed after %.1f s" % took)
        lonely.close()
    finally:
        server.shutdown()
        server.server_close()
    # A taken POP3 port: row 5; the SMTP listener still opens.
    rig.fresh(email=1, pop3=pop3, smtp=smtp)
    holder = socket.socket()
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    holder.bind(("127.0.0.1", pop3))
    holder.listen(1)
    try:
        rig.host.ok("startconnect")
        rig.running = True
        rig.host.wait_message(WM["ERROR"], 5)
        with socket.create_connection(("127.0.0.1", smtp), timeout=5):
            pass
    finally:
        holder.close()


def main():
    checks = Checks()
    rig = EngineRig("engine-session-")
    try:
        checks.run("stop and start three times", stop_start, rig, checks)
        checks.run("taken local port", taken_port, rig, checks)
        checks.run("second HTTP thread", second_thread, rig, checks)
        checks.run("Solvane session events", solvane, rig, checks)
        checks.run("dial on demand", dial_on_demand, rig, checks)
        checks.run("mail listeners", mail, rig, checks)
    finally:
        close_rig(rig, checks)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
