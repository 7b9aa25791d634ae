#!/usr/bin/env python3
"""The property store file read and written with a cipher we did not write:
python3-cryptography's DES (single DES as three equal keys), CBC with a zero
vector and pad bytes, under the machine key made from drive C:'s serial
by the classic DES string-to-key.

The test prefix's serial is asked of the writer program."""
import os
import re
import subprocess
import sys
import tempfile
import warnings

warnings.simplefilter("ignore")
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402

bin_dir = os.environ["ACC_BIN_DIR"]
wine_run = os.environ["ACC_WINE_RUN"]
exe = os.path.join(bin_dir, "framework_properties_writer.exe")
out = subprocess.run([wine_run, exe, "C:\\", "serial"], capture_output=True, text=True, timeout=120)
serial = int(re.search(r"serial=([0-9a-f]{8})", out.stdout).group(1), 16)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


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


signed = serial - (1 << 32) if serial >= 1 << 31 else serial
key = string_to_key(str(signed).encode())
zero_iv = bytes(8)


def encipher(plain):
    pad = 8 - len(plain) % 8
    return des(key, zero_iv, plain + bytes([pad]) * pad, True)


def decipher(data):
    plain = des(key, zero_iv, data, False)
    pad = plain[-1]
    check(1 <= pad <= 8 and plain[-pad:] == bytes([pad]) * pad, "pad bytes")
    return plain[:-pad]


with tempfile.TemporaryDirectory() as folder:
    with open(os.path.join(folder, "prop.enc"), "wb") as f:
        f.write(encipher(b"# written by the driver\n<frompython>x &amp; y</frompython>\n<keep v=\"1\"/>\n"))
    winfolder = "Z:" + os.path.abspath(folder).replace("/", "\\")
    out = subprocess.run([wine_run, exe, winfolder], capture_output=True, text=True, timeout=120)
    print(out.stdout, out.stderr)
    check(out.returncode == 0, f"exit code {out.returncode}")
    check("load=1 frompython=[x & y]" in out.stdout, "the driver's file was read")
    with open(os.path.join(folder, "prop.enc"), "rb") as f:
        data = f.read()
    check(len(data) % 8 == 0 and len(data) > 0, "whole blocks")
    plain = decipher(data)
    text, _, zeros = plain.partition(b"\0")
    lines = text.decode("latin-1").split("\n")
    check(lines[-1] == "", "the text ends with a line break")
    lines = lines[:-1]
    print(lines)
    check(lines[0] == "<frompython><![CDATA[x & y]]></frompython>", "slot order, the value escaped")
    check(lines[1] == "<keep>1</keep>", "attribute value")
    check(lines[2] == "<usrid>abc</usrid>", "plain value")
    check(lines[3] == "<big>4000000000</big>", "unsigned value")
    m = re.fullmatch(r"<tricky>(.*)</tricky>", lines[4])
    check(m is not None and "".join(re.findall(r"<!\[CDATA\[(.*?)\]\]>", m.group(1))) == "a<b>&]]>c",
          "escaped value in CDATA sections")
    check(len(lines) == 5, "five properties")
    check(zeros == b"\0" * (5 - 1), "one zero byte per property")
    check(not os.path.exists(os.path.join(folder, "prop.enc.new")), "no new file left over")

print("failures:", len(failures))
sys.exit(1 if failures else 0)
