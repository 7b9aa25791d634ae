"""Holds the XML escaper and tag reader against Python's own XML parser.

Escaping: every value, escaped and put between two tags, must parse (xml.etree)
back to the value itself; our own unescaping must agree. Reading: documents that
ElementTree writes (entities in text and attributes, values holding "/" and ">"),
enumerated by our reader, must give ElementTree's element names, texts and
attributes.
"""
import os
import random
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

tool = sys.argv[1]
rnd = random.Random(1133)
ALPHABET = list("ab xyz019/=;:.,\t") + ["&", "<", ">", "'", '"', "]]>", "]]", "]", "<![CDATA[", "&amp;", "\u00e9", "\u20ac"]


def random_text(max_parts):
    return "".join(rnd.choice(ALPHABET) for _ in range(rnd.randint(0, max_parts)))


def run(mode, data):
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, "in"), os.path.join(d, "out")
        with open(src, "wb") as f:
            f.write(data)
        subprocess.run([tool, mode, src, dst], check=True, timeout=60)
        with open(dst, "rb") as f:
            return f.read().decode("ascii").splitlines()


def unhex(s):
    return b"" if s == "=" else bytes.fromhex(s)


failures = 0


def check(ok, what):
    global failures
    if not ok:
        failures += 1
        print("FAIL:", what)


# Escaping.
values = ["", "plain", "]]>", "a]]>b]]>", "x]]", "]]]>", "<![CDATA[x]]>", "&&", "'\"<>"]
values += [random_text(12) for _ in range(2000)]
lines = run("escape", b"".join((v.encode("utf-8").hex() or "=").encode() + b"\n" for v in values))
check(len(lines) == len(values), "one escaped line per value")
for value, line in zip(values, lines):
    escaped, unescaped = (unhex(x) for x in line.split(" "))
    try:
        parsed = ET.fromstring(b"<a>" + escaped + b"</a>").text or ""
    except ET.ParseError as e:
        check(False, "%r escaped as %r does not parse: %s" % (value, escaped, e))
        continue
    check(parsed == value, "%r escaped as %r parses as %r" % (value, escaped, parsed))
    check(unescaped.decode("utf-8") == value, "%r unescapes as %r" % (value, unescaped))

# Reading documents that ElementTree wrote, all in one run of the tool.
cases = []
for round_ in range(300):
    root = ET.Element("props")
    expected = []
    for i in range(rnd.randint(0, 8)):
        name = rnd.choice(["a", "b", "data", "item", "k4", "p_q"])
        child = ET.SubElement(root, name)
        attributes = {}
        for attr in ("code", "msg", "x"):
            if rnd.random() < 0.4:
                attributes[attr] = random_text(6).replace("\t", " ")
                child.set(attr, attributes[attr])
        text = random_text(8).strip("\r\n")
        if rnd.random() < 0.2:
            ET.SubElement(child, "grand").text = "g"   # children are skipped with their parent
            text = None
        elif text:
            child.text = text
        expected.append((name, text, attributes))
    cases.append((ET.tostring(root, encoding="utf-8", xml_declaration=rnd.random() < 0.5), expected))

lines = run("read", b"\0".join(doc for doc, _ in cases))
results, current = [], []
for line in lines:
    if line == ".":
        results.append(current)
        current = []
    else:
        current.append(line)
check(len(results) == len(cases), "one result per document")
for round_, ((document, expected), got) in enumerate(zip(cases, results)):
    check(len(got) == len(expected), "round %d: %d children read, %d written\n%s" % (round_, len(got), len(expected), document))
    for (name, text, attributes), line in zip(expected, got):
        fields = line.split("\t")
        check(fields[0] == name, "round %d: name %r for %r" % (round_, fields[0], name))
        if text is not None:
            value = "" if fields[1] == "-" else unhex(fields[1]).decode("utf-8")
            check(value == text, "round %d: text %r for %r\n%s" % (round_, value, text, document))
        for attr, field in zip(("code", "msg", "x"), fields[2:]):
            want = attributes.get(attr)
            have = None if field == "-" else unhex(field).decode("utf-8")
            check(have == want, "round %d: attribute %s %r for %r\n%s" % (round_, attr, have, want, document))
    if failures > 20:
        break

print("xml python check: %d failures" % failures)
sys.exit(1 if failures else 0)
