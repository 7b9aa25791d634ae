"""The framework's machine key made by a DES we did not write: python3-cryptography's
DES (single DES as three equal keys) and the classic DES string-to-key."""
import warnings

warnings.simplefilter("ignore")
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402


def des(key, iv, data, encrypt):
    c = Cipher(algorithms.TripleDES(key * 3), modes.CBC(iv))
    op = c.encryptor() if encrypt else c.decryptor()
    return op.update(data) + op.finalize()


def odd_parity(key):
    return bytes((b & 0xFE) | (bin(b & 0xFE).count("1") % 2 == 0) for b in key)


def string_to_key(text):
    key = bytearray(8)
    for i, c in enumerate(text):
        if i % 16 < 8:
            key[i % 8] ^= (c << 1) & 0xFF
        else:
            j = ((c << 4) & 0xF0) | ((c >> 4) & 0x0F)
            j = ((j << 2) & 0xCC) | ((j >> 2) & 0x33)
            j = ((j << 1) & 0xAA) | ((j >> 1) & 0x55)
            key[7 - (i % 8)] ^= j
    key = odd_parity(bytes(key))
    padded = text + b"\0" * (-len(text) % 8)
    checksum = des(key, key, padded, True)[-8:]
    return odd_parity(checksum)


def machine_key(serial):
    """The key of a volume serial (its signed decimal text)."""
    signed = serial - (1 << 32) if serial >= 1 << 31 else serial
    return string_to_key(str(signed).encode())
