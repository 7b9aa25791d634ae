#!/usr/bin/env python3
"""The log-in's home page through the product: the user's Internet Explorer start
page, set in the prefix with Wine's reg, reaches the stand-in transaction server in
the AUTH request. The request is read with xml.etree; its home page must be Python's
own escaping of the system's canonical form of that page (read with canonical_url,
a separate program): each of "|^;<>&" as "%" and two lower-case hexadecimal digits,
cut before the field's 1023 characters (four kept spare) would be passed, never in
the middle of an escape. The program's log names the page without its password or
its query.

  product_login_test.py
"""
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from acctest import BIN_DIR, ROOT, program  # noqa: E402

BUILD = os.path.dirname(BIN_DIR)
sys.path.insert(0, os.path.join(ROOT, "tests", "client"))
sys.path.insert(0, os.path.join(ROOT, "tests", "common", "engine"))
sys.path.insert(0, os.path.join(ROOT, "tools", "product"))
from harness import Checks  # noqa: E402
from product import Product  # noqa: E402
from wine_registry import parse_values, wine  # noqa: E402

MAIN = r"HKCU\Software\Microsoft\Internet Explorer\Main"
# Every separator, a password before the host, a query, and enough after them that the field runs out.
PAGE = "http://joe:PASS1@example.com/a|b^c;d<e>f&g?sid=SECRET2&x=1;" + "y;" * 400
FIELD, SPARE = 1023, 4


def start_page():
    code, out = wine("reg", "query", MAIN, "/v", "Start Page")
    values = parse_values(out) if code == 0 else None
    return values.get("Start Page", (None, None))[1] if values else None


def set_start_page(page):
    if page is None:
        return wine("reg", "delete", MAIN, "/v", "Start Page", "/f")[0] == 0
    return wine("reg", "add", MAIN, "/v", "Start Page", "/t", "REG_SZ", "/d", page, "/f")[0] == 0


def canonical(url):
    r = subprocess.run(program("canonical_url") + [url], capture_output=True, timeout=120)
    if r.returncode != 0:
        raise RuntimeError("canonical_url failed: %r" % r.stderr)
    return r.stdout.decode("latin-1")


def escaped(text):
    """Python's escaping of the field: whole escapes only, stopped at the field's end."""
    out, used = [], SPARE
    for ch in text:
        piece = "%%%02x" % ord(ch) if ch in "|^;<>&" else ch
        if used + len(piece) > FIELD:
            break
        out.append(piece)
        used += len(piece)
    return "".join(out)


def sent_home_page(c, p):
    records = p.txn.wait_records(1, timeout=180)
    auth = [r for r in records if r.code == "AUTH"]
    c.check(bool(auth), "the program sent AUTH: %s" % [r.code for r in records])
    request = ET.fromstring(auth[0].plain.strip().encode("latin-1"))
    sent = request.findtext("request/body/data/user_homepage_url")
    want = escaped(canonical(PAGE))
    c.check(sent == want, "the home page is the escaped canonical page:\n sent %r\n want %r" % (sent, want))
    c.check(len(want) + SPARE <= FIELD and len(want) + SPARE > FIELD - 3,
            "the page ran into the field's end (%d characters)" % len(want))
    c.check(not re.search(r"[|^;<>&]", sent or ""), "no separator stands unescaped")
    c.check(p.wait_log("encoded home page url to: ", 60), "the encoded page is logged")
    log = p.dblog()
    shown = re.findall(r"RCOM_pm: home page url:\s+(\S*)", log)
    c.check(shown and shown[0].startswith("http://***@example.com/a"), "the page's log line: %s" % shown)
    c.check("PASS1" not in log and "SECRET2" not in log, "neither the password nor the query is logged")


def main():
    c = Checks()
    before = start_page()
    p = Product(BUILD)
    try:
        if not c.check(set_start_page(PAGE) and start_page() == PAGE, "the start page is set: %r" % start_page()):
            return c.finish()
        p.start(properties={"k4allowlanmode": "1"})
        c.run("the AUTH request's home page", sent_home_page, c, p)
        status = p.stop(60)
        c.check(status["exit"] == 0, "the program ended cleanly: %s" % status)
    finally:
        p.close()
        c.check(set_start_page(before) and start_page() == before, "the prefix's start page is back")
    if c.failures:
        print(p.report(6000))
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
