#!/usr/bin/env python3
"""Benchmark of the assembled engine (scripts/bench engine): the same transfers
direct to a Python origin and through the engine (under Wine) and the stand-in
accelerator server, in one run:
  - a 100 MB download and a 50 MB upload: MB/s, the CPU seconds of the engine's
    process, of Wine's server (every socket call of the engine is a round trip to
    it) and of the stand-in (this Python process, origin included), the rate those
    CPU seconds allow (the busier side's, the engine and Wine's server counted as
    one, since each waits for the other), and the seconds to the first byte;
  - the time a small request gains: 300 requests on one keep-alive connection;
  - 70 concurrent keep-alive connections, 10 requests each: answered "No Compress"
    (the channels alone) and as the stand-in answers by default (Save and
    Process, then Keep: the client's object store at work; the measured answers
    must hold Keeps, or the run fails).
For the small requests and the connections the stand-in answers from memory
(each set is run first to fill the client's store, then to record the answers,
then measured on the recorded answers), so that their figures are the engine's;
the engine's CPU is also shown per request. Ratios are through-engine against
direct. Figures, not pass/fail; but every transfer must bring what the origin sent
(status, size and SHA-256), or the run fails.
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
from accsrv.server import Memo  # noqa: E402  (on the path through harness)

QUICK = "--quick" in sys.argv[1:]
MB = 1024 * 1024
DOWNLOAD, UPLOAD = (4 * MB, 2 * MB) if QUICK else (100 * MB, 50 * MB)
SMALL_REQUESTS = 20 if QUICK else 300
CONNECTIONS, REQUESTS_EACH = (10, 3) if QUICK else (70, 10)


def cpu_of(pid):
    """User + system seconds of a process and its children (the Wine process of the host)."""
    if not pid:
        return 0.0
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


def wineserver_pid():
    """Wine's server of the project's prefix: its working folder is named by the
    prefix's device and inode (other checkouts' prefixes have servers of their own)."""
    prefix = os.environ.get("WINEPREFIX")
    if not prefix:
        return None
    st = os.stat(prefix)
    tail = "server-%x-%x" % (st.st_dev, st.st_ino)
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if (os.readlink("/proc/%s/cwd" % entry).endswith(tail) and
                        open("/proc/%s/comm" % entry).read().startswith("wineserver")):
                    return int(entry)
            except OSError:
                pass
    return None


def self_cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


class Meter:
    """Wall and CPU seconds of one stretch: the engine, Wine's server, the stand-in."""

    def __init__(self, engine, server):
        self.pids = (engine, server)

    def __enter__(self):
        self.start = (time.monotonic(), cpu_of(self.pids[0]), cpu_of(self.pids[1]), self_cpu())
        return self

    def __exit__(self, *exc):
        end = (time.monotonic(), cpu_of(self.pids[0]), cpu_of(self.pids[1]), self_cpu())
        self.wall, self.engine, self.server, self.standin = (b - a for a, b in zip(self.start, end))


def expect(body):
    """What curl() compares an answer with: its size and SHA-256, taken beforehand so
    that the measured stretch holds none of it."""
    return len(body), hashlib.sha256(body).hexdigest()


def curl(proxy, url, expected, *extra):
    """One transfer by curl; exits unless the answer is 200 with the expected body
    (expect()'s size and SHA-256; openssl hashes the answer outside this process, whose
    CPU is counted). Returns the seconds to the first byte."""
    args = ["curl", "-sS", "-f", "--max-time", "600", "-o", "-",
            "-w", "%{stderr}%{http_code} %{size_download} %{time_starttransfer}\n"]
    if proxy:
        args += ["-x", "http://127.0.0.1:%d" % proxy]
    fetch = subprocess.Popen(args + list(extra) + [url], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    hasher = subprocess.Popen(["openssl", "dgst", "-sha256", "-r"], stdin=fetch.stdout, stdout=subprocess.PIPE)
    fetch.stdout.close()
    got = hasher.communicate(timeout=900)[0].split()[0].decode()
    err = fetch.communicate(timeout=60)[1].decode(errors="replace").strip().splitlines()
    status, size, first = (err[-1].split() + ["", "", ""])[:3] if err else ("", "", "")
    length, digest = expected
    if fetch.returncode != 0 or status != "200" or size != str(length) or got != digest:
        raise SystemExit("engine bench: %s %s answered status %s, %s of %d bytes%s (curl exit %d: %s)" % (
            "through the engine" if proxy else "direct", url, status or "none", size or "no", length,
            ", other bytes" if size == str(length) else "", fetch.returncode, " / ".join(err[:-1]) or "-"))
    return float(first)


def latency(proxy, origin, n):
    c = http.client.HTTPConnection("127.0.0.1", proxy or origin.port, timeout=30)
    url = origin.url("/bytes/100") if proxy else "/bytes/100"
    expected = body_of(100)
    wrong = 0
    t = time.monotonic()
    for _ in range(n):
        c.request("GET", url)
        r = c.getresponse()
        wrong += r.read() != expected or r.status != 200
    c.close()
    elapsed = time.monotonic() - t
    if wrong:
        raise SystemExit("engine bench: %d of %d small requests %s came back wrong" % (
            wrong, n, "through the engine" if proxy else "direct"))
    return elapsed / n * 1000


def concurrent(proxy, origin, count, each):
    failures = []

    def one(i):
        try:
            c = http.client.HTTPConnection("127.0.0.1", proxy or origin.port, timeout=60)
            for k in range(each):
                # Each object has a path of its own (the store keys leave queries out).
                path = "/bytes/%d/%d" % (2000 + k, i)
                c.request("GET", origin.url(path) if proxy else path)
                r = c.getresponse()
                if r.read() != body_of(2000 + k, i) or r.status != 200:
                    failures.append("%s (%d)" % (path, r.status))
            c.close()
        except (OSError, http.client.HTTPException) as e:
            failures.append(str(e))
    threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
    t = time.monotonic()
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    if failures:
        raise SystemExit("engine bench: %d requests failed or came back wrong: %s" % (len(failures), failures[:3]))
    return time.monotonic() - t


def metered(engine, server, run):
    """A Meter over run(), with run()'s result."""
    with Meter(engine, server) as m:
        m.result = run()
    return m


def verbs_of(memo):
    """The "X-RQ-1.0" verbs of the answers the memo holds, counted."""
    counts = {}
    for status, reason, headers, data in memo.responses.values():
        directive = next((v.decode() for n, v in headers if n.lower() == b"x-rq-1.0"), "none")
        verb = directive.split("\t")[0]
        counts[verb] = counts.get(verb, 0) + 1
    return counts


def from_memory(standin, run):
    """run() three times: to fill the client's store, to record the stand-in's answers,
    and measured with the stand-in answering from memory; the last one's result, with
    the seconds the stand-in spent on the measured requests (from the read that brought
    each in to its answer) as its `standin_seconds`, and the verbs of the answers it
    replayed, counted, as its `verbs`."""
    run()
    memo = Memo()
    standin.script.memo = memo
    run()
    memo.replaying = True
    try:
        result = run()
        result.standin_seconds = memo.seconds
        result.verbs = verbs_of(memo) if memo.replayed else {}
        return result
    finally:
        standin.script.memo = None
        if memo.missed:
            print("    (the stand-in held %d of %d answers; the rest came from the origin)" % (
                memo.replayed, memo.replayed + memo.missed))


def main():
    work = tempfile.mkdtemp(prefix="engine-bench-")
    origin = Origin()
    standin = StandIn()
    host = Host(work)
    try:
        # The program's own store size: the sets below fit in it without wrapping.
        host.init(standin, loglevel=8, storekb=8192)
        host.ok("startconnect")
        host.wait_message(WM["AUTHENTICATED"])
        port = host.local_port()
        pid, server = engine_pid(work), wineserver_pid()
        upload = os.path.join(work, "upload.bin")
        with open(upload, "wb") as f:
            f.write(body_of(UPLOAD, 9))
        download = expect(body_of(DOWNLOAD))
        # The origin answers an upload with its SHA-256 in hex.
        upload_answer = expect(hashlib.sha256(body_of(UPLOAD, 9)).hexdigest().encode())
        curl(None, origin.url("/bytes/%d" % DOWNLOAD), download)  # the origin makes and keeps its body first

        print("engine benchmark (through the engine under Wine and the stand-in, against direct; load average %.1f)"
              % os.getloadavg()[0])
        for name, size, fn in (
                ("%d MB download" % (DOWNLOAD // MB), DOWNLOAD,
                 lambda p: curl(p, origin.url("/bytes/%d" % DOWNLOAD), download)),
                ("%d MB upload" % (UPLOAD // MB), UPLOAD,
                 # No "Expect: 100-continue": curl would wait a second for an answer first.
                 lambda p: curl(p, origin.url("/sha256"), upload_answer, "-H", "Expect:", "--data-binary",
                                "@" + upload))):
            with Meter(None, None) as direct:
                fn(None)
            with Meter(pid, server) as m:
                first = fn(port)
            mb = size / MB
            busiest = max(m.engine + m.server, m.standin, 1e-6)
            print("  %-15s direct %7.1f MB/s   engine %7.1f MB/s (%.2fx), first byte after %.2f s" % (
                name, mb / direct.wall, mb / m.wall, direct.wall / m.wall, first))
            print("  %-15s CPU: engine %.2f s + Wine's server %.2f s, stand-in+origin %.2f s; they allow %.1f MB/s: "
                  "%.0f%% of it" % ("", m.engine, m.server, m.standin, mb / busiest, 100 * busiest / m.wall))

        d_lat = latency(None, origin, SMALL_REQUESTS)
        m = from_memory(standin, lambda: metered(pid, server, lambda: latency(port, origin, SMALL_REQUESTS)))
        standin_ms = m.standin_seconds / SMALL_REQUESTS * 1000
        print("  small request    direct %7.2f ms      engine %7.2f ms   (added %.2f ms per request; the stand-in, "
              "answering from memory, %.2f ms of it: the engine's share %.2f ms; engine CPU %.2f ms a request)" % (
                  d_lat, m.result, m.result - d_lat, standin_ms, m.result - d_lat - standin_ms,
                  m.engine / SMALL_REQUESTS * 1000))
        d_conc = concurrent(None, origin, CONNECTIONS, REQUESTS_EACH)
        requests = CONNECTIONS * REQUESTS_EACH
        for mode, what in (("No Compress", "channels only"), ("auto", "with the object store")):
            standin.call(setattr, standin.server.script.respond, "mode", mode)
            m = from_memory(standin,
                            lambda: metered(pid, server, lambda: concurrent(port, origin, CONNECTIONS, REQUESTS_EACH)))
            verbs = ", ".join("%d %s" % (n, verb) for verb, n in sorted(m.verbs.items()))
            print("  %d connections x %d requests, %-22s direct %.2f s, engine %.2f s (%.2fx), engine CPU %.2f s "
                  "(%.2f ms a request; Wine's server %.2f ms; answers: %s)" % (
                      CONNECTIONS, REQUESTS_EACH, what + ":", d_conc, m.wall, m.wall / d_conc, m.engine,
                      m.engine / requests * 1000, m.server / requests * 1000, verbs or "none replayed"))
            # The store at work: the client's stored objects answered by Keep.
            if mode == "auto" and not m.verbs.get("Keep"):
                raise SystemExit("engine bench: %s: no answer was a Keep (%s)" % (what, verbs or "none replayed"))
    finally:
        host.quit()
        standin.close()
        origin.close()


if __name__ == "__main__":
    main()
