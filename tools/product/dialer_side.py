"""The provider's dialer beside the product: the dialer stand-in
(tools/dialer_standin) started by the launcher as the process the program
watches, so the program's IPC listener hears it, and driven line by line from
here through two pipes. The program is started in the dialer-driven mode.

  dialer = DialerSide(product)                         # before product.start
  product.start(**dialer.start_options())
  dialer.ask("open " + dialer.channel("rcomexec"))     # -> "opened"
  dialer.send(KTLIPC_CONN_RAS_STARTED)                 # -> "posted N"
  dialer.expect(KTLIPC_CONN_RAS_STARTED_ACK, 10000)    # -> True when it came
  dialer.close()                                       # the dialer ends: so does the program

The steps the dialer's tests share (hand_over_log_in, start_clock_dial, hang_up)
take the test's checks (c.check(ok, what)).
"""
import os
import select
import time

from product import USER, winpath

# The dialer's IPC commands, by their ids on the wire.
KTLIPC_CONN_RAS_STARTED = 21
KTLIPC_CONN_RAS_USER = 22
KTLIPC_CONN_LAN = 23
KTLIPC_SET_USERNAME_PW = 24
KTLIPC_CONN_RAS_DISCONNECT = 26
KTLIPC_DOD_ON = 27
KTLIPC_CONN_RAS_CLOCK = 29
KTLIPC_ISP_CLOCKDIAL_COMPLETE = 30
KTLIPC_CLOCKDIAL_ON = 31
# The client's answers.
KTLIPC_CONN_RAS_DISCONNECTED = 33
KTLIPC_DOD_DIAL = 34
KTLIPC_ACCEL_CLOCKDIAL_COMPLETE = 35
KTLIPC_CONN_RAS_STARTED_ACK = 44

# The password the dialer hands over with the user's name.
DIALER_PASSWORD = "dialer-password"


class DialerSide:
    def __init__(self, product):
        self.product = product
        # The brand names the data folder and the IPC channels alike.
        self.brand = os.path.basename(os.path.dirname(product.data))
        self.commands = os.path.join(product.work, "dialer.in")
        self.answers = os.path.join(product.work, "dialer.out")
        for path in (self.commands, self.answers):
            if os.path.exists(path):  # a dialer of the product's earlier start
                os.remove(path)
            os.mkfifo(path)
        # Read-write ends: opening never waits for the other side, and the dialer
        # sees the end of its commands only when close() lets go of them.
        self._in = os.open(self.commands, os.O_RDWR)
        self._out = os.open(self.answers, os.O_RDWR)
        self._buffer = b""

    def channel(self, suffix):
        return self.brand + "_" + suffix

    def start_options(self):
        """Product.start arguments: the dialer-driven mode, a dial-up connection
        type, and the dialer stand-in as the launcher's watched process."""
        exe = os.path.join(self.product.bin, "dialer_standin.exe")
        return {"extra": "-solvane", "launcher_props": "conntype=202;",
                "watch": '"%s" --in %s --out %s' % (winpath(exe), winpath(self.commands), winpath(self.answers))}

    def ask(self, command, timeout=30):
        """One command; its answer line, or None when none came within timeout seconds."""
        os.write(self._in, (command + "\n").encode())
        end = time.monotonic() + timeout
        while b"\n" not in self._buffer:
            ready, _, _ = select.select([self._out], [], [], max(0.0, end - time.monotonic()))
            if not ready:
                return None
            self._buffer += os.read(self._out, 4096)
        line, self._buffer = self._buffer.split(b"\n", 1)
        return line.decode("latin-1").rstrip("\r")

    def send(self, command):
        """Posts one of the dialer's commands; the answer line ("posted N")."""
        return self.ask("send %d" % command)

    def expect(self, command, ms):
        """Waits up to ms for the program's command; True when it came."""
        return self.ask("expect %d %d" % (command, ms), ms / 1000 + 30) == "got %d" % command

    def close(self):
        if self._in is not None:
            self.ask("quit", 30)
            os.close(self._in)
            os.close(self._out)
            self._in = None


def hand_over_log_in(c, d):
    """The dialer reaches the client, reports its line coming up and hands over the log-in data."""
    c.check(d.ask("open " + d.channel("rcomexec")) == "opened", "the dialer's endpoint is open")
    client = d.channel("KTL_Internal_AcceleratorClient_IPC_Window")
    c.check(d.ask("await %s 60000" % client, 90) == "present " + client, "the client's endpoint appeared")
    c.check(d.send(KTLIPC_CONN_RAS_STARTED).startswith("posted")
            and d.expect(KTLIPC_CONN_RAS_STARTED_ACK, 10000), "the client acknowledges RAS started")
    c.check(d.ask("text %d %s;%s" % (KTLIPC_SET_USERNAME_PW, USER, DIALER_PASSWORD)).startswith("posted"),
            "the log-in data is handed over")


def start_clock_dial(c, d):
    """The clock dial on and the line up for a clock-dial session."""
    c.check(d.send(KTLIPC_CLOCKDIAL_ON).startswith("posted"), "the clock dial is on")
    c.check(d.send(KTLIPC_CONN_RAS_CLOCK).startswith("posted"), "the line is up for a clock-dial session")


def hang_up(c, p, d):
    """The clock-dial session over, the line down and the stand-in accelerator server gone."""
    c.check(d.send(KTLIPC_ISP_CLOCKDIAL_COMPLETE).startswith("posted"), "the clock-dial session is complete")
    c.check(d.send(KTLIPC_CONN_RAS_DISCONNECT).startswith("posted")
            and d.expect(KTLIPC_CONN_RAS_DISCONNECTED, 10000), "the client reports the hang-up")
    for proc in p.servers:
        proc.stdin.close()
        proc.wait(30)
