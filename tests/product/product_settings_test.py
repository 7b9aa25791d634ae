#!/usr/bin/env python3
"""Settings changed in the settings dialog take effect in the running program,
without a restart. The launcher stand-in starts k4exec.exe under Wine beside the
stand-in servers (tools/product); a small Windows program (ui_probe.exe) works
the program's windows as a user does: a click on the tray icon, "Settings..."
in its menu (the stand-in accelerator server locked the video level: its slider
is greyed, the audio one is not), the pages switched with Ctrl+Tab and Ctrl+PgUp
pressed while the dialog runs, the image quality slider to "fastest", a site
added in the excluded sites dialog, the Brisk cache switched off, OK. Then, from
outside:

- the browsers' bypass list (Wine's `reg`) holds the site and its sub-domains;
- a JPEG fetched through the program after the change was asked at the lowest
  image quality (the stand-in accelerator server's record of the request) and
  came back re-encoded (djpeg: other pixels), where the one fetched before came
  back pixel for pixel;
- the engine told the server the Brisk cache is off (the stand-in's record of
  the client's PConf packet, brisk 0, after the change), and the program's log
  has the advanced page's line for it;
- every request carried the engine's request settings as the program set them
  (the stand-in reads the header by its table and refuses a value off it): the
  pop-up blocker row on (the user had chosen it) and rows 5 and 6 set by the
  engine's set-up, before the change and after it;
- at the program's exit the user's new settings are saved in its property store.

  product_settings_test.py
"""
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from acctest import BIN_DIR, ROOT, json_lines, program, wait_until  # noqa: E402

BUILD = os.path.dirname(BIN_DIR)
sys.path.insert(0, os.path.join(ROOT, "tests", "client"))
sys.path.insert(0, os.path.join(ROOT, "tests", "common", "engine"))
sys.path.insert(0, os.path.join(ROOT, "tools", "product"))
from harness import Checks, Origin, djpeg, photo  # noqa: E402
from product import USER, Product  # noqa: E402
from wine_registry import put_back, snapshot  # noqa: E402

SITE = "Excluded.Example"          # stored trimmed and in lower case
STORED_SITE = "excluded.example"
FASTEST = 2                        # the slider's position for image quality 0
# The user's own settings are kept under the user's name.
MINE = {name: name + "_" + USER for name in ("k4imagequality", "uexclulst", "brisk_userenabled")}
PROPERTIES = {"k4defimagequality": "5", "brisk_serverenabled": "1", MINE["brisk_userenabled"]: "1",
              "adblk_userselection_" + USER: "1"}
# The request settings rows every request carries then: the pop-up blocker (row 1)
# and the two rows the engine's set-up sets (5 and 6) differ from the defaults 1;0;0;0;0;0;0.
REQUEST_SETTINGS = [1, 1, 0, 0, 0, 1, 1]
VIDEO_LOCKED = "1,0"               # the server's V5 acknowledgement: video locked, audio free
# What the engine asks the server for at image qualities 5 and 0.
OPTIMIZER = {5: "69,69", 0: "5,4"}


def fetch(port, url):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({"http": "http://127.0.0.1:%d" % port}))
    with opener.open(url, timeout=60) as r:
        return r.status, r.read()


def optimizer_of(capture, origin, name):
    asked = [r for r in json_lines(capture) if r.get("event") == "request" and r.get("target") == origin.url(name)]
    return asked[-1]["acceleration"].get("x-imageoptimizer") if asked else None


def request_settings(capture, origin, name):
    """The rows of the request settings the stand-in read from the request for name."""
    asked = [r for r in json_lines(capture) if r.get("event") == "request" and r.get("target") == origin.url(name)]
    return asked[-1].get("settings") if asked else None


def pconfs(capture):
    return [r.get("brisk") for r in json_lines(capture) if r.get("dir") == "in" and r.get("name") == "PConf"]


def v5_acks(capture):
    return [(r["first"], r["second"]) for r in json_lines(capture) if r.get("dir") == "out" and r.get(
        "name") == "V5SettingsAck"]


def picture(c, port, origin, name, work):
    """The picture as the program delivered it: (its pixels, the origin's pixels)."""
    status, body = fetch(port, origin.url(name))
    c.check(status == 200, "%s arrived with 200: %s" % (name, status))
    code, pixels = djpeg(body, work)
    c.check(code == 0, "%s decodes (%d bytes)" % (name, len(body)))
    return pixels, djpeg(origin.files[name[len("/file/"):]][1], work)[1]


def settings(c, p, origin, capture, work):
    port = p.wait_proxy(120)
    if not c.check(port is not None, "the program pointed the browsers at its proxy"):
        return
    # The picture's answer follows the acknowledgement on the tunnel: the program has read the locks.
    acks = wait_until(lambda: v5_acks(capture), 60)
    c.check(acks == [(1, 0)], "the server sent its video lock: %s" % acks)
    got, want = picture(c, port, origin, "/file/before.jpg", work)
    c.check(got == want, "before the change the picture comes pixel for pixel")
    c.check(optimizer_of(capture, origin, "/file/before.jpg") == OPTIMIZER[5],
            "before the change the engine asks for full image quality: %s" % optimizer_of(
                capture, origin, "/file/before.jpg"))
    c.check(request_settings(capture, origin, "/file/before.jpg") == REQUEST_SETTINGS,
            "the request carried the program's request settings: %s" % request_settings(
                capture, origin, "/file/before.jpg"))
    sent_before = len(pconfs(capture))

    probe = subprocess.run(program("ui_probe") + ["settings", str(FASTEST), " %s " % SITE, "1"],
                           env=p.env, capture_output=True, text=True, timeout=180)
    if not c.check(probe.returncode == 0, "the settings dialog was worked through (%d): %s" % (
            probe.returncode, probe.stderr.strip())):
        return
    c.check(probe.stdout.split() == ["video", "0", "audio", "1"],
            "the server's video lock greys the video slider, not the audio one: %s" % probe.stdout.strip())

    def bypass():
        return snapshot()[0].get("ProxyOverride", ("", ""))[1].split(";")

    entries = wait_until(lambda: STORED_SITE in bypass() and bypass(), 60, step=0.5) or bypass()
    c.check(STORED_SITE in entries and "*." + STORED_SITE in entries,
            "the browsers bypass the new site and its sub-domains: %s" % entries)

    got, want = picture(c, port, origin, "/file/after.jpg", work)
    c.check(optimizer_of(capture, origin, "/file/after.jpg") == OPTIMIZER[0],
            "after the change the engine asks for the lowest image quality: %s" % optimizer_of(
                capture, origin, "/file/after.jpg"))
    c.check(got and got != want, "after the change the picture comes re-encoded")
    c.check(request_settings(capture, origin, "/file/after.jpg") == REQUEST_SETTINGS,
            "after the change the request settings are as before: %s" % request_settings(
                capture, origin, "/file/after.jpg"))
    refused = [r for r in json_lines(capture) if r.get("event") == "refused request"]
    c.check(not refused, "the stand-in refused no request settings: %s" % refused)

    sent = wait_until(lambda: pconfs(capture)[sent_before:], 60, step=0.2)
    c.check(sent and sent[-1] == 0, "the engine told the server the Brisk cache is off: %s (all: %s)" % (
        sent, pconfs(capture)))
    c.check(p.wait_log("CAdvancedSettingsDlg::OnEnableBrisk - Brisk DISABLED", 10),
            "the advanced page's change is in the program's log")


def main():
    c = Checks()
    origin = Origin()
    jpeg = photo(320, 240, 3)
    origin.files.update({"before.jpg": ("image/jpeg", jpeg), "after.jpg": ("image/jpeg", jpeg)})
    work = tempfile.mkdtemp(prefix="product-settings-")
    capture = os.path.join(work, "capture.jsonl")
    prefix_own, _ = snapshot()
    p = Product(BUILD)
    try:
        server = p.start_accel_server(capture=capture, v5_locks=VIDEO_LOCKED)
        p.start(qzips="127.0.0.1:%d" % server, properties=PROPERTIES)
        c.run("settings dialog", settings, c, p, origin, capture, work)
        status = p.stop(60)
        c.check(status["exit"] == 0 and not status["timeout"], "the program ended cleanly: %s" % status)
        saved = {name: p.properties().get(key) for name, key in MINE.items()}
        c.check(saved["k4imagequality"] == "0" and STORED_SITE in (saved["uexclulst"] or "").split(";")
                and saved["brisk_userenabled"] == "0", "the new settings are saved at exit: %s" % saved)
    finally:
        p.close()
        origin.close()
        shutil.rmtree(work, ignore_errors=True)
        c.check(put_back(prefix_own), "the prefix's own settings are back: %s" % (snapshot(),))
    if c.failures:
        print(p.report(4000))
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
