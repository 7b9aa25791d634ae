"""Headless Chromium driven over its DevTools pipe (fds 3 and 4, messages ended by
NUL), so a test sees what the browser itself received: every response with its
status and body, failed loads, and the page's own state.

  with Chromium(proxy_port=7900) as browser:
      page = browser.load("http://127.0.0.1:8000/page.html", timeout=120)
      page.responses   # {url: {"status", "mime", "body"}} of every resource
      page.failed      # [(url, error text)] of loads that failed
      browser.evaluate("document.images.length")

Every wait has a time-out."""
import base64
import fcntl
import json
import os
import select
import shutil
import subprocess
import tempfile
import time


def chromium_path():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    raise RuntimeError("chromium is not installed (scripts/setup installs it)")


class Page:
    def __init__(self):
        self.responses = {}
        self.failed = []


class Chromium:
    def __init__(self, proxy_port=None):
        self.profile = tempfile.mkdtemp(prefix="chromium-profile-")
        args = [chromium_path(), "--headless", "--no-sandbox", "--disable-gpu", "--remote-debugging-pipe",
                "--user-data-dir=" + self.profile, "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-extensions", "--disk-cache-size=1",
                "about:blank"]
        if proxy_port:
            # Loopback too: the test's origins live on 127.0.0.1.
            args[1:1] = ["--proxy-server=http://127.0.0.1:%d" % proxy_port, "--proxy-bypass-list=<-loopback>"]
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()

        def child_fds():
            # Above the two first, so that placing one never closes the other.
            high = [fcntl.fcntl(fd, fcntl.F_DUPFD, 10) for fd in (to_browser_r, from_browser_w)]
            os.dup2(high[0], 3)
            os.dup2(high[1], 4)

        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, preexec_fn=child_fds,
                                     pass_fds=(3, 4), start_new_session=True)  # kept past the child's fd clean-up
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._buffer = b""
        self._next_id = 0
        self._events = []
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        for domain in ("Page", "Network", "Runtime"):
            self.call(domain + ".enable", session=self.session)

    # ---- the pipe

    def _send(self, message):
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self._to_browser, data):]

    def _receive(self, deadline):
        while b"\0" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self._from_browser], [], [], left)[0]:
                raise TimeoutError("no message from Chromium in time")
            chunk = os.read(self._from_browser, 1 << 20)
            if not chunk:
                raise RuntimeError("Chromium closed its pipe")
            self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, session=None, timeout=60, **params):
        self._next_id += 1
        ident = self._next_id
        message = {"id": ident, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        self._send(message)
        deadline = time.monotonic() + timeout
        while True:
            reply = self._receive(deadline)
            if reply.get("id") == ident:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            if "method" in reply:
                self._events.append(reply)

    def _event(self, deadline):
        if self._events:
            return self._events.pop(0)
        while True:
            message = self._receive(deadline)
            if "method" in message:
                return message

    # ---- pages

    def load(self, url, timeout=120):
        """Navigates to url and waits for its load event and every request it made
        to end; the page's resources as the browser received them."""
        page = Page()
        pending = {}   # request id -> url
        done = {}      # request id -> response record
        loaded = False
        self._events = []
        self.call("Page.navigate", session=self.session, url=url)
        deadline = time.monotonic() + timeout
        while not loaded or pending:
            event = self._event(deadline)
            method, params = event["method"], event.get("params", {})
            if method == "Network.requestWillBeSent":
                pending[params["requestId"]] = params["request"]["url"]
            elif method == "Network.responseReceived":
                r = params["response"]
                done[params["requestId"]] = {"url": r["url"], "status": r["status"], "mime": r["mimeType"]}
            elif method == "Network.loadingFinished":
                rid = params["requestId"]
                if rid in pending and rid in done:
                    body = self.call("Network.getResponseBody", session=self.session, requestId=rid)
                    data = body["body"]
                    done[rid]["body"] = base64.b64decode(data) if body["base64Encoded"] else data.encode()
                    page.responses[done[rid]["url"]] = done[rid]
                pending.pop(rid, None)
            elif method == "Network.loadingFailed":
                page.failed.append((pending.pop(params["requestId"], "?"), params.get("errorText")))
            elif method == "Page.loadEventFired":
                loaded = True
        return page

    def evaluate(self, expression, timeout=30):
        result = self.call("Runtime.evaluate", session=self.session, timeout=timeout, expression=expression,
                           returnByValue=True, awaitPromise=True)
        return result.get("result", {}).get("value")

    def close(self):
        try:
            self._send({"id": 0, "method": "Browser.close", "params": {}})
        except OSError:
            pass
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, 9)
            self.proc.wait(10)
        for fd in (self._to_browser, self._from_browser):
            os.close(fd)
        shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
