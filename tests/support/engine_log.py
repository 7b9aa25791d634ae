"""The engine log ("dwl.lg") read with a cipher we did not write (python3-cryptography's
Blowfish): each line is Base64 of one record; deciphered, 16 prefix bytes, the text, its
NUL and zero fill. The key comes from the build settings' unwrap pieces and records and
the user's name.

  log = EngineLogCipher(pieces, material_record, iv_record)   # or from_build_settings(header)
  log.lines(path, user)  # -> the texts, prefix and all
"""
import base64
import hashlib
import re
import struct
import warnings

warnings.simplefilter("ignore")
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402


def bf_cbc_decrypt(key, iv, data):
    d = Cipher(algorithms.Blowfish(key), modes.CBC(iv)).decryptor()
    return d.update(data) + d.finalize()


class EngineLogCipher:
    def __init__(self, pieces, material_record, iv_record):
        # The unwrap key and IV from the six pieces, each least significant byte first.
        raw = b"".join(struct.pack("<I", p) for p in pieces)
        unwrap_key, unwrap_iv = raw[:16], raw[16:]
        material = bf_cbc_decrypt(unwrap_key, unwrap_iv, base64.b64decode(material_record))[16:]
        self.material = material[: material.index(b"\0")]
        self.iv = bf_cbc_decrypt(unwrap_key, unwrap_iv, base64.b64decode(iv_record))[16:24]

    @classmethod
    def from_build_settings(cls, header_text):
        """From the text of the generated BuildSettings.h."""
        pieces = [int(re.search(r"#define ACC_LOG_UNWRAP_PIECE%d (0x[0-9A-Fa-f]+)u" % i, header_text).group(1), 16)
                  for i in range(1, 7)]
        material = re.search(r'#define ACC_LOG_KEY_MATERIAL "([^"]*)"', header_text).group(1)
        iv = re.search(r'#define ACC_LOG_KEY_TEXT "([^"]*)"', header_text).group(1)
        return cls(pieces, material, iv)

    def key(self, user):
        return hashlib.md5((user.encode() + self.material).upper()).digest()

    def records(self, path, user):
        """Each line's record deciphered (16 prefix bytes, the text, NUL, zero fill); none
        for a missing file. A line still being written is left for the next read."""
        try:
            with open(path, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return []
        complete = data.split(b"\n")[:-1]
        return [bf_cbc_decrypt(self.key(user), self.iv, base64.b64decode(t.strip(), validate=True))
                for t in complete if t.strip()]

    def lines(self, path, user):
        return [record[16:].partition(b"\0")[0].decode("latin-1") for record in self.records(path, user)]
