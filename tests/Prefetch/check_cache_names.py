#!/usr/bin/env python3
"""The cache names each entry's files by the MD5 of its normalised URL: checked
against md5sum, with the normalisation written again here."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cache_host_driver as host  # noqa: E402

URLS = [
    "http://Example.COM/Path/Page.html",
    "http://example.com:80/Path/Page.html",
    "http://example.com:8080/x?y=1&z=%41",
    "HTTP://a.b",
    "http://A.B/",
    "http://a.b/CaseMatters",
    "http://a.b/casematters",
    "ftp://files.example/readme.txt",
]


def normalise(url):
    slashes = url.find("//")
    start = 0 if slashes < 0 else slashes + 2
    end = url.find("/", start)
    if end < 0:
        end = len(url)
        url += "/"
    host_part = url[:end].upper()
    if len(host_part) >= 3 and host_part.endswith(":80"):
        host_part = host_part[:-3]
    return host_part + url[end:]


def md5sum(text):
    out = subprocess.run(["md5sum"], input=text.encode(), capture_output=True, check=True).stdout
    return out.split()[0].decode().upper()


failures = []
with tempfile.TemporaryDirectory() as folder:
    code, output = host.run("names", host.host_path(folder), *URLS)
    if code != 0:
        print(output)
        sys.exit("cache_host names failed with %d" % code)
    root = os.path.join(folder, "briskcache")
    found = set()
    for sub in os.listdir(root):
        for name in os.listdir(os.path.join(root, sub)):
            found.add(sub + name)
    expected = set()
    for url in URLS:
        n = normalise(url)
        key = md5sum(n)
        for name in (key, key + "_h"):
            expected.add(name)
            path = os.path.join(root, key[:2], name[2:])
            if not os.path.isfile(path):
                failures.append("%s: no file %s" % (url, path))
        with open(os.path.join(root, key[:2], key[2:] + "_h"), "rb") as f:
            text = f.read().decode("latin-1")
        if ("\r\nX-KTL-URL:%s\r\n" % n) not in text:
            failures.append("%s: the header file does not name %s" % (url, n))
    if found != expected:
        failures.append("files %s, expected %s" % (sorted(found), sorted(expected)))
    if len(expected) != 2 * 6:
        failures.append("the URLs should make six entries, not %d" % (len(expected) // 2))

for f in failures:
    print("FAIL:", f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
