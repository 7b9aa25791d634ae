#!/usr/bin/env python3
"""Benchmark of the assembled engine (scripts/bench engine): the same transfers
direct to a Python origin and through the engine (under Wine) and the stand-in
accelerator server, in one run:
  - a 100 MB download and a 50 MB upload: MB/s, and CPU seconds of the engine's
    process and of the stand-in (this Python process, origin included);
  - the latency a small request gains: 300 requests on one keep-alive connection;
  - 70 concurrent keep-alive connections, 10 requests each: answered "No Compress"
    (the channels alone) and as the stand-in answers by default (Save and
    Process, then Keep: the client's object store at work).
Ratios are through-engine against direct. Figures, not pass/fail.
--quick: the same on a 4 MB download, a 2 MB upload, 20 small requests and 10
connections of 3 requests."""
import hashlib
import http.client
import os
import resource
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import WM, Host, Origin, StandIn, body_of  # noqa: E402


def cpu_of(pid):
    """User + system seconds of a process and its children (the Wine process of the host)."""
    total = 0.0
    tick = os.sysconf("SC_CLK_TCK")
    for p in [pid] + children(pid):
        try:
            fields = open("/proc/%d/stat" % p).read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / tick
        except OSError:
            pass
    return total


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = open("/proc/%s/stat" % entry).read().rsplit(")", 1)[1].split()
                if int(stat[1]) == pid:
                    out.append(int(entry))
                    out += children(int(entry))
            except OSError:
                pass
    return out


def engine_pid(work):
    """The engine host of this run: other engine hosts (other test runs on the machine)
    name other work folders."""
    mine = os.path.basename(work)
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                line = open("/proc/%s/cmdline" % entry).read()
                if "engine_host.exe" in line and mine in line:
                    return int(entry)
            except OSError:
                pass
    return None


def self_cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def curl(proxy, url, *extra):
    args = ["curl", "-sS", "-o", "/dev/null", "-w", "%{size_download} %{size_upload} %{time_starttransfer}"]
    if proxy:
        args += ["-x", "http://127.0.0.1:%d" % proxy]
    r = subprocess.run(args + list(extra) + [url], stdout=subprocess.PIPE, check=True)
    return r.stdout.decode()


def timed(fn, pid):
    """Seconds, engine CPU, stand-in CPU, and the seconds until the first byte of the answer."""
    engine0, mine0, t0 = cpu_of(pid) if pid else 0.0, self_cpu(), time.monotonic()
    out = fn()
    first = float(out.split()[2])
    return time.monotonic() - t0, (cpu_of(pid) if pid else 0.0) - engine0, self_cpu() - mine0, first


def latency(proxy, origin, n=300):
    c = http.client.HTTPConnection("127.0.0.1", proxy or origin.port, timeout=30)
    url = origin.url("/bytes/100") if proxy else "/bytes/100"
    t = time.monotonic()
    for _ in range(n):
        c.request("GET", url)
        c.getresponse().read()
    c.close()
    return (time.monotonic() - t) / n * 1000


def concurrent(proxy, origin, count=70, each=10):
    def one(i):
        c = http.client.HTTPConnection("127.0.0.1", proxy or origin.port, timeout=60)
        for k in range(each):
            path = "/bytes/%d?seed=%d" % (2000 + k, i)
            c.request("GET", origin.url(path) if proxy else path)
            c.getresponse().read()
        c.close()
    threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
    t = time.monotonic()
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    return time.monotonic() - t


QUICK = "--quick" in sys.argv[1:]
MB = 1024 * 1024
DOWNLOAD, UPLOAD = (4 * MB, 2 * MB) if QUICK else (100 * MB, 50 * MB)
SMALL_REQUESTS = 20 if QUICK else 300
CONNECTIONS, REQUESTS_EACH = (10, 3) if QUICK else (70, 10)


def main():
    work = tempfile.mkdtemp(prefix="engine-bench-")
    origin = Origin()
    standin = StandIn()
    host = Host(work)
    try:
        host.init(standin, loglevel=8)
        host.ok("startconnect")
        host.wait_message(WM["AUTHENTICATED"])
        port = host.local_port()
        pid = engine_pid(work)
        big = DOWNLOAD
        upload = os.path.join(work, "upload.bin")
        with open(upload, "wb") as f:
            f.write(body_of(UPLOAD, 9))
        curl(None, origin.url("/bytes/%d" % big))  # the origin makes and keeps its body first

        print("engine benchmark (through the engine under Wine and the stand-in, against direct)")
        rows = []
        for name, fn in (
                ("%d MB download" % (DOWNLOAD // MB), lambda p: curl(p, origin.url("/bytes/%d" % big))),
                ("%d MB upload" % (UPLOAD // MB),
                 # No "Expect: 100-continue": curl would wait a second for an answer first.
                 lambda p: curl(p, origin.url("/sha256"), "-H", "Expect:", "--data-binary", "@" + upload))):
            d_time, _, d_mine, _ = timed(lambda: fn(None), None)
            e_time, e_cpu, e_mine, e_first = timed(lambda: fn(port), pid)
            mb = (DOWNLOAD if "download" in name else UPLOAD) / MB
            rows.append((name, mb / d_time, mb / e_time, e_cpu, e_mine))
            # The stand-in codes a whole body before it sends any of it: the first byte's
            # wait is the server's, the rest the transfer through the engine.
            print("  %-16s direct %7.1f MB/s   engine %7.1f MB/s  (%.2fx, first byte after %.1f s)   engine CPU %.2f s, "
                  "stand-in+origin CPU %.2f s"
                  % (name, mb / d_time, mb / e_time, (mb / e_time) / (mb / d_time), e_first, e_cpu, e_mine))
        d_lat = latency(None, origin, SMALL_REQUESTS)
        e_lat = latency(port, origin, SMALL_REQUESTS)
        print("  small request    direct %7.2f ms      engine %7.2f ms   (added %.2f ms per request)" % (
            d_lat, e_lat, e_lat - d_lat))
        d_conc = concurrent(None, origin, CONNECTIONS, REQUESTS_EACH)
        for mode, what in (("No Compress", "channels only"), ("auto", "with the object store")):
            standin.call(setattr, standin.server.script.respond, "mode", mode)
            e0 = cpu_of(pid)
            e_conc = concurrent(port, origin, CONNECTIONS, REQUESTS_EACH)
            print("  %d connections x %d requests, %-22s direct %.2f s, engine %.2f s (%.2fx), engine CPU %.2f s"
                  % (CONNECTIONS, REQUESTS_EACH, what + ":", d_conc, e_conc, e_conc / d_conc, cpu_of(pid) - e0))
    finally:
        host.quit()
        standin.close()
        origin.close()


if __name__ == "__main__":
    main()
