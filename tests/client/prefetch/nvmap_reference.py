"""A reference reading of the NVMAP manifest, written from the wire rules
alone, as the oracle for the C++ parser. Texts are bytes decoded as Latin-1."""
import re

TAIL = ". The prefetch manifest could not be parsed. The prefetch sessions fails."
NOT_NVMAP = "not an NVMAP" + TAIL
UNEXPECTED = "unexpected record type" + TAIL

SCHEMA = {
    "cookie": [("name", True, ""), ("value", True, ""), ("domains", True, ""),
               ("prefetch_only", False, "true"), ("path", False, ""), ("expires", False, "")],
    "url": [("url", True, ""), ("content-type", False, "text/html"), ("required", False, "false"),
            ("url_type", False, "download")],
    "header": [("name", True, ""), ("value", True, "")],
    "notification": [("type", True, ""), ("url", False, "")],
    "mailbox_status": [("new_messages", True, "")],
}


def trim(s):
    return s.strip(" \t\r\n")


def pairs_of(record):
    out = []
    for token in record.split(";"):
        if "^" not in token:
            continue
        key, value = token.split("^", 1)
        key, value = trim(key), trim(value)
        if key and value:
            out.append((key, value))
    return out


def first(pairs, key):
    for k, v in pairs:
        if k == key:
            return v
    return None


def atoi(s):
    m = re.match(r"[ \t\n\v\f\r]*([+-]?)([0-9]*)", s)
    n = int(m.group(2)) if m.group(2) else 0
    n = -n if m.group(1) == "-" else n
    return max(-2**31, min(2**31 - 1, n))


def redact(record):
    """Every value masked but a leading record type ("t^..."); a token that is no pair,
    unless blank, masked whole."""
    tokens = []
    for i, token in enumerate(record.split(";")):
        key, caret, _ = token.partition("^")
        if not caret:
            tokens.append(token if not trim(token) else "***")
        elif i == 0 and trim(key) == "t":
            tokens.append(token)
        else:
            tokens.append(key + "^***")
    return ";".join(tokens)


def parse(text):
    """(ok, calls) with calls as lists of texts, flags as "0"/"1"."""
    calls = []
    m = re.search(r"[A-Za-z]", text)
    if not m:
        return True, calls
    records = [trim(r) for r in text[m.start():].split("|")]
    for record in [r for r in records if r]:
        pairs = pairs_of(record)
        if not pairs:
            calls.append(["error", redact(record), NOT_NVMAP])
            return False, calls
        kind = pairs[0][1]
        if kind not in SCHEMA:
            calls.append(["error", redact(record), UNEXPECTED])
            return False, calls
        values = []
        for name, required, default in SCHEMA[kind]:
            v = first(pairs, name)
            if v is None and required:
                calls.append(["error", redact(record),
                              "Could not find required field [%s] for record type : %s%s" % (name, kind, TAIL)])
                return False, calls
            values.append(default if v is None else v)
        flag = lambda b: "1" if b else "0"  # noqa: E731
        if kind == "cookie":
            domains = [trim(d) for d in values[2].split(",") if trim(d)]
            calls.append(["cookie", values[0], values[1], ",".join(domains), flag(values[3] == "true"),
                          values[4], values[5]])
        elif kind == "url":
            calls.append(["url", values[0], values[1], flag(values[2] == "true"), flag(values[3] == "root")])
        elif kind == "header":
            calls.append(["header", values[0], values[1]])
        elif kind == "notification":
            calls.append(["notification", values[0], values[1]])
        else:
            calls.append(["mailbox_status", str(atoi(values[0]))])
    return True, calls
