"""A simulated dial-up line on loopback: a TCP forwarder whose two directions each
carry RATE bytes a second, shared by every connection through it, and deliver
each byte DELAY seconds after it left (propagation overlaps the next bytes).

Connections take turns a packet at a time, so one large transfer does not hold
the line while another waits. The line keeps a timeline of what it carried."""
import asyncio
import time

RATE = 7000          # bytes a second, each way (56 kbit/s)
DELAY = 0.075        # one-way seconds
PACKET = 512         # bytes a connection sends at one turn


class Direction:
    def __init__(self, rate):
        self.rate = rate
        self.free_at = 0.0
        self.bytes = 0
        self.busy = []   # (start, end) of each packet on the wire

    def book(self, n, now):
        start = max(now, self.free_at)
        self.free_at = start + n / self.rate
        self.bytes += n
        self.busy.append((start, self.free_at))
        return self.free_at

    def reset(self):
        self.bytes = 0
        self.busy = []


class ModemLine:
    def __init__(self, target_host, target_port, rate=RATE, delay=DELAY):
        self.target = (target_host, target_port)
        self.delay = delay
        self.up = Direction(rate)      # towards the target
        self.down = Direction(rate)    # back from it
        self.server = None

    async def start(self):
        self.server = await asyncio.start_server(self._accept, "127.0.0.1", 0)
        return self.server.sockets[0].getsockname()[1]

    async def close(self):
        self.server.close()
        await self.server.wait_closed()

    def reset(self):
        self.up.reset()
        self.down.reset()

    async def _accept(self, reader, writer):
        try:
            treader, twriter = await asyncio.open_connection(*self.target)
        except OSError:
            writer.close()
            return
        await asyncio.gather(self._carry(reader, twriter, self.up), self._carry(treader, writer, self.down),
                             return_exceptions=True)
        writer.close()
        twriter.close()

    async def _carry(self, reader, writer, direction):
        loop = asyncio.get_running_loop()
        arrivals = []
        try:
            while True:
                data = await reader.read(PACKET)
                if not data:
                    break
                sent = direction.book(len(data), time.monotonic())
                arrival = sent + self.delay
                loop.call_at(loop.time() + (arrival - time.monotonic()), _deliver, writer, data)
                arrivals.append(arrival)
                # Read the next packet only when this one is on the wire: the line's queue
                # stays short and the connections take turns.
                wait = sent - time.monotonic() - PACKET / direction.rate
                if wait > 0:
                    await asyncio.sleep(wait)
        finally:
            last = arrivals[-1] if arrivals else 0
            wait = last - time.monotonic() + 0.01
            if wait > 0:
                await asyncio.sleep(wait)
            try:
                writer.write_eof()
            except (OSError, RuntimeError):
                writer.close()


def _deliver(writer, data):
    if not writer.is_closing():
        writer.write(data)

