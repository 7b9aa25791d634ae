"""A tunnel channel opened with OpenIP: its bytes are relayed to the destination
the client named (the intercepted mail server), and the destination's bytes come
back on the channel. Channel B and C data arrive already decompressed."""
import asyncio
import socket


class RelayChannel:
    def __init__(self, session, channel_id, opened_by):
        self.session = session
        self.id = channel_id
        self.opened_by = opened_by
        self.received = bytearray()
        self.client_xoff = False
        self.flow = asyncio.Event()
        self.flow.set()
        self.closed = False
        self._pending = bytearray()
        self._writer = None
        self._task = asyncio.ensure_future(self._run())

    def on_data(self, data):
        self.received += data
        if self._writer is not None:
            self._writer.write(bytes(data))
        else:
            self._pending += data

    def on_cds(self, cds_id, data):
        self.on_data(data)

    def on_close(self, reason):
        self.closed = True
        self._task.cancel()
        if self._writer is not None:
            self._writer.close()

    def on_xoff(self):
        self.client_xoff = True
        self.flow.clear()

    def on_xon(self):
        self.client_xoff = False
        self.flow.set()

    async def _run(self):
        ip = self.opened_by.get("ip") or "127.0.0.1"
        port = self.opened_by.get("port", 0)
        try:
            reader, writer = await asyncio.open_connection(ip, port, family=socket.AF_INET)
        except OSError as e:
            self.session.server.capture.add(event="relay failed", channel=self.id, reason=str(e))
            self.closed = True
            self.session.close_channel(self.id)
            return
        self._writer = writer
        if self._pending:
            writer.write(bytes(self._pending))
            self._pending.clear()
        try:
            while not self.closed:
                data = await reader.read(65536)
                if not data:
                    break
                for i in range(0, len(data), self.session.MAX_DATA):
                    await self.flow.wait()
                    self.session.send_data(self.id, data[i:i + self.session.MAX_DATA])
                await self.session.drain()
        except asyncio.CancelledError:
            return
        except OSError:
            pass
        writer.close()
        if not self.closed:
            self.closed = True
            self.session.close_channel(self.id)
