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
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from acctest import program, wine_path  # noqa: E402
from machine_key import des, string_to_key  # noqa: E402

writer = program("framework_properties_writer")
out = subprocess.run(writer + ["C:\\", "serial"], capture_output=True, text=True, timeout=120)
serial = int(re.search(r"serial=([0-9a-f]{8})", out.stdout).group(1), 16)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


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
    out = subprocess.run(writer + [wine_path(folder)], capture_output=True, text=True, timeout=120)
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
