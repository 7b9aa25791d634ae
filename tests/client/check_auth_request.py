"""Holds the AUTH request against Python's own XML parser: every request built
from the fixtures parses, and each element gives back the value it was built
from, markup characters and "]]>" included; absent values give their
replacements."""
import subprocess
import sys
import xml.etree.ElementTree as ET

tool = sys.argv[1]

TEXTS = ["globalid", "k4aver", "k4atype", "usrpwd", "rblookup", "exclulst", "genmchid", "appVer", "qzbldnum",
         "qzips", "mdmname", "conmode", "sessiontype", "user_homepage_url", "user_computer_time", "osversion",
         "ieversion", "ffversion", "defbrowser", "ffextversion"]
NO_DATA = {"globalid", "k4aver", "k4atype", "rblookup", "exclulst", "appVer", "qzbldnum", "qzips"}
ORDER = ["k4authcntr", "k4aver", "k4atype", "usrpwd", "rblookup", "exclulst", "genmchid", "mchid", "appVer",
         "qzbldnum", "qzips", "pbusts", "mdmname", "conmode", "sessiontype", "user_homepage_url",
         "user_computer_time", "osversion", "ieversion", "ffversion", "defbrowser", "ffextversion"]

MARKUP = 'a&b<c>d"e\'f]]>g]]h'
FIXTURES = [
    {"usrpwd": "secret"},
    {"usrpwd": "pw", "usrnum": "123456789012", "globalid": "{G-1}", "genmchid": "no", "mchid": "-7",
     "k4aver": "4.2", "k4atype": "PX", "exclulst": "a.example;b.example", "appVer": "3.1", "qzbldnum": "77",
     "qzips": "sx1.example:80;sx2.example:8080", "pbusts": "0", "mdmname": "Stand-in Modem 56k",
     "conmode": "DIAL", "sessiontype": "K", "user_homepage_url": "http://start.example/?a=1&b=2",
     "user_computer_time": "20261216151617", "osversion": "5.1.2600.3.0", "ieversion": "6.0",
     "ffversion": "3.6.28.0", "defbrowser": "iexplore.exe", "ffextversion": "1.0.4", "k4authcntr": "42"},
    dict({name: MARKUP for name in TEXTS}, conmode="LAN"),
    {"usrpwd": "x]]>y", "mdmname": "]]>]]>", "user_homepage_url": "http://e.example/<script>&amp;"},
    {"usrpwd": ""},
]

failures = 0


def check(case):
    global failures
    stdin = "".join("%s %s\n" % (k, v.encode("latin-1").hex() or "=") for k, v in case.items())
    out = subprocess.run([tool], input=stdin.encode(), capture_output=True, check=True, timeout=60).stdout
    status, _, request = out.partition(b"\n")
    if status != b"2":
        print("status %s for %r" % (status, case))
        failures += 1
        return
    if not request.endswith(b"</requests>\r\n"):
        print("request does not end in CR LF:", request[-20:])
        failures += 1
    root = ET.fromstring(request.decode("latin-1"))
    data = root.find("request/body/data")
    names = [child.tag for child in data]
    if names != ORDER:
        print("element order", names)
        failures += 1
    request_el = root.find("request")
    if request_el.get("transcode") != "AUTH" or request_el.get("id") != "0":
        print("request attributes", request_el.attrib)
        failures += 1
    got = {child.tag: (child.text or "") for child in data}
    got["globalid"] = root.findtext("globalid") or ""
    got["usrnum"] = root.findtext("usrnum")
    for name in TEXTS:
        want = case.get(name, "No Data" if name in NO_DATA else "")
        if got[name] != want:
            print("%s: got %r, want %r" % (name, got[name], want))
            failures += 1
    for name, default in (("usrnum", "0"), ("mchid", "0"), ("pbusts", "1"), ("k4authcntr", "1")):
        if got[name] != case.get(name, default):
            print("%s: got %r" % (name, got[name]))
            failures += 1


for fixture in FIXTURES:
    check(fixture)

# Without a password there is no request.
out = subprocess.run([tool], input=b"", capture_output=True, check=True, timeout=60).stdout
if out != b"14\n":
    print("no password gave", out)
    failures += 1

print("%d cases, %d failures" % (len(FIXTURES) + 1, failures))
sys.exit(1 if failures else 0)
