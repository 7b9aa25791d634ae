"""The values the server shares with the client's build (handshake constants...).

The build writes them to a small JSON file (generated/accel_server_settings.json
in the build folder); numbers may be written in hex ("0x...").
"""
import json
import os


class Settings:
    def __init__(self, values):
        self.values = dict(values)
        self.hello_constant = self.u32("hello_constant")
        self.helloack_constant = self.u32("helloack_constant")

    def u32(self, name):
        v = self.values[name]
        return int(v, 0) if isinstance(v, str) else int(v)

    @classmethod
    def load(cls, path=None):
        if path is None:
            path = os.environ.get("ACC_SERVER_SETTINGS")
        if path is None:
            path = os.path.join(os.environ["ACC_BIN_DIR"], "..", "generated", "accel_server_settings.json")
        with open(path) as f:
            return cls(json.load(f))
