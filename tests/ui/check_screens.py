#!/usr/bin/env python3
"""Screenshots of the about dialog, a message dialog, the status control's help
while the service is unavailable (two paragraphs, every line whole), the settings
dialog's two pages, the excluded-sites dialog and its refusal of an entry, and the
task-bar notifier under Xvfb with Wine's X11 driver, checked with
ImageMagick: the window's client area is taken from the screen, compared with
the committed reference within a tolerance, and its own features are checked
(the picture at the left, the background colour, text on it). The screenshots
are kept in the build folder (ui-screens/).

Runs itself again inside xvfb-run; the prefix is a copy of the test prefix
with Graphics=x11 (build/wineprefix-x11), made once under a lock."""
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "product"))
from acctest import BIN_DIR, WINDOWS, program, wait_for_file, wine_path, wine_prefix  # noqa: E402
from product import x11_prefix  # noqa: E402  (the prefix's copy with the X11 driver)
SCREENS = os.path.join(os.path.dirname(BIN_DIR), "ui-screens")
REFERENCE = os.path.join(HERE, "screens")
ART = os.path.join(HERE, "..", "..", "resources", "art")
BACKGROUND = "#EFEFEF"
SETTLE_SECONDS = 10


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=60, **kw).stdout


def magick_number(args):
    out = subprocess.run(args, capture_output=True, text=True, timeout=60)
    # compare writes its metric on stderr and exits 1 when the images differ at all
    text = (out.stdout + out.stderr).strip().split()[0]
    return float(text)


def grab(name, rect_file):
    """Takes the screen and crops the published rectangle until the crop has settled: not one
    flat colour, and the same in two takes (Wine's X11 driver puts what the program painted on
    the screen a little later). The crop, its width and height."""
    left, top, right, bottom = map(int, open(rect_file).read().split())
    screen = os.path.join(SCREENS, name + "-screen.png")
    crop = os.path.join(SCREENS, name + ".png")
    previous = os.path.join(SCREENS, name + "-previous.png")
    deadline = time.monotonic() + SETTLE_SECONDS
    while True:
        run(["import", "-window", "root", screen])
        run(["convert", screen, "-crop", f"{right - left}x{bottom - top}+{left}+{top}", "+repage", crop])
        settled = (os.path.exists(previous) and int(run(["identify", "-format", "%k", crop])) > 1
                   and magick_number(["compare", "-metric", "AE", crop, previous, "null:"]) == 0)
        if settled or time.monotonic() > deadline:
            break
        shutil.copyfile(crop, previous)
    if os.path.exists(previous):
        os.remove(previous)
    return crop, right - left, bottom - top


_x11_wine_prefix = []


def x11_wine_prefix():
    """The X11 copy of the project's prefix, made (once) when missing or out of date."""
    if not _x11_wine_prefix:
        _x11_wine_prefix.append(x11_prefix(wine_prefix()))
    return _x11_wine_prefix[0]


def show_and_grab(showcase, args, names):
    """Runs the showcase program (by its name); for each name, once it published SCREENS/name.rect,
    takes the screen and answers with SCREENS/name.done. The crops by name."""
    for name in names:
        for ending in (".rect", ".done"):
            path = os.path.join(SCREENS, name + ending)
            if os.path.exists(path):
                os.remove(path)
    prefix = x11_wine_prefix()
    env = dict(os.environ, ACC_WINEPREFIX=prefix, WINEPREFIX=prefix)
    running = subprocess.Popen(program(showcase) + args,
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    shots = {}
    try:
        for name in names:
            rect_file = os.path.join(SCREENS, name + ".rect")
            if not wait_for_file(rect_file, running):
                running.kill()
                raise SystemExit(f"{name}: never shown: {running.communicate()[0]}")
            shots[name] = grab(name, rect_file)
            open(os.path.join(SCREENS, name + ".done"), "w").close()
        rc = running.wait(timeout=60)
        if rc != 0:
            raise SystemExit(f"{showcase}: ended with {rc}: {running.communicate()[0]}")
    finally:
        if running.poll() is None:
            running.kill()
    return shots


def shoot_all(kinds):
    """Shows the windows one after the other in ui_showcase, takes the screen for
    each; answers {kind: (crop, width, height)} of their client areas."""
    return show_and_grab("ui_showcase", [wine_path(SCREENS)] + kinds, kinds)


def fraction_of_colour(image, colour, geometry=None):
    """Share of the pixels (of the region) within 3% of the colour."""
    args = ["convert", image]
    if geometry:
        args += ["-crop", geometry, "+repage"]
    args += ["-fuzz", "3%", "-fill", "white", "-opaque", colour, "-fill", "black", "+opaque", "white",
             "-colorspace", "gray", "-format", "%[fx:mean]", "info:"]
    return float(run(args))


def dark_pixels(image, geometry):
    out = run(["convert", image, "-crop", geometry, "+repage", "-colorspace", "gray",
               "-threshold", "50%", "-negate", "-format", "%[fx:mean*w*h]", "info:"])
    return float(out)


def compare_with_reference(crop, name, failures):
    reference = os.path.join(REFERENCE, name + ".png")
    if not os.path.exists(reference):
        failures.append(f"{name}: no reference screenshot {reference}")
        return
    ref_size = run(["identify", "-format", "%wx%h", reference])
    size = run(["identify", "-format", "%wx%h", crop])
    if ref_size != size:
        failures.append(f"{name}: {size} instead of the reference's {ref_size}")
        return
    # share of pixels that differ by more than 10%
    differing = magick_number(["compare", "-metric", "AE", "-fuzz", "10%", crop, reference, "null:"])
    w, h = map(int, size.split("x"))
    if differing > 0.02 * w * h:
        failures.append(f"{name}: {differing:.0f} of {w * h} pixels differ from the reference")


def check_part(image, name, part, geometry, failures, share=0.01):
    """The region (WxH+X+Y) of the screenshot against the top-left WxH of a picture
    of the resource library."""
    crop = os.path.join(SCREENS, f"{name}-part.png")
    run(["convert", image, "-crop", geometry, "+repage", crop])
    size = geometry.split("+")[0]
    w, h = map(int, size.split("x"))
    expected = os.path.join(SCREENS, f"{name}-expected.png")
    run(["convert", part, "-crop", size + "+0+0", "+repage", expected])
    differing = magick_number(["compare", "-metric", "AE", "-fuzz", "5%", crop, expected, "null:"])
    if differing > share * w * h:
        failures.append(f"{name}: {os.path.basename(part)} differs in {differing:.0f} pixels")


def check_text_dialog(shot, name, share, failures):
    """A dialog of text on its background colour: mostly that colour (at least the share),
    text in its upper half, and as its reference shows it."""
    image, w, h = shot
    if fraction_of_colour(image, BACKGROUND) < share:
        failures.append(f"{name}: the dialog is not mostly its background colour")
    if dark_pixels(image, f"{w}x{h // 2}+0+0") < 100:
        failures.append(f"{name}: no text in the upper half")
    compare_with_reference(image, name, failures)


def dark_bands(image):
    """How many bands of rows with dark pixels the picture has, from top to bottom."""
    out = run(["convert", image, "-colorspace", "gray", "-threshold", "50%", "-negate", "-scale", "1x!",
               "-depth", "16", "txt:-"])
    bands, inside = 0, False
    for line in out.splitlines()[1:]:
        dark = int(line.split("(")[1].split(",")[0]) > 0
        if dark and not inside:
            bands += 1
        inside = dark
    return bands


def check_text_lines(image, name, expected, failures):
    """Every line of the text is on the screen: as many bands of text as it has lines,
    and the OK button (one band, its sides dark on every row) below them."""
    lines = dark_bands(image) - 1
    if lines != expected:
        failures.append(f"{name}: {lines} lines of text above the button, not {expected}")


LEFT_PICTURE = os.path.join(ART, "..", "ui_base", "left_graphic.bmp")


def check_left_picture(image, name, w, h, failures):
    # the left picture, at 96 DPI its own size, at the top-left of the client area
    check_part(image, name, LEFT_PICTURE, "110x230+0+0", failures)
    if fraction_of_colour(image, BACKGROUND, f"{w - 110}x{h}+110+0") < 0.6:
        failures.append(f"{name}: the area right of the picture is not mostly the dialog colour")
    if h > 230:
        # below it, down to the bottom, the picture goes on in the colour of its last row
        bottom = run(["convert", LEFT_PICTURE, "-crop", "1x1+55+229", "+repage", "-format",
                      "#%[hex:u.p{0,0}]", "info:"]).strip()[:7]
        if fraction_of_colour(image, bottom, f"110x{h - 230}+0+230") < 0.95:
            failures.append(f"{name}: the picture at the left stops before the bottom ({bottom} below it)")


def check():
    os.makedirs(SCREENS, exist_ok=True)
    failures = []
    shots = shoot_all(["about", "message", "unavailable", "settings", "advanced", "exclusions", "refusal",
                       "notifier"])

    about, w, h = shots["about"]
    check_left_picture(about, "about", w, h, failures)
    if dark_pixels(about, f"{w - 110}x40+110+0") < 30:
        failures.append("about: no title text")
    # the OK button is drawn from its blue strip: blue pixels near the bottom
    blue = run(["convert", about, "-crop", f"{w - 110}x{h // 4}+110+{h - h // 4}", "+repage",
                "-fx", "b > 0.4 && r < 0.35 ? 1 : 0", "-format", "%[fx:mean*w*h]", "info:"])
    if float(blue) < 200:
        failures.append("about: no drawn OK button")
    compare_with_reference(about, "about", failures)

    for name in ("message", "unavailable"):
        check_text_dialog(shots[name], name, 0.6, failures)
    check_text_lines(shots["unavailable"][0], "unavailable", 4, failures)

    for page in ("settings", "advanced"):
        image, w, h = shots[page]
        check_left_picture(image, page, w, h, failures)
        if dark_pixels(image, f"{w - 110}x{h // 2}+110+30") < 100:
            failures.append(f"{page}: no text on the page")
        compare_with_reference(image, page, failures)

    # the excluded sites, one added from a pasted address; the refusal of an entry says why
    for name in ("exclusions", "refusal"):
        check_text_dialog(shots[name], name, 0.5, failures)

    notifier, w, h = shots["notifier"]
    if (w, h) != (240, 180):
        failures.append(f"notifier: {w}x{h} instead of its background's 240x180")
    else:
        # the background's top, above the texts, and the first row's picture as drawn
        check_part(notifier, "notifier", os.path.join(ART, "notifier_background.bmp"), "240x7+0+0", failures)
        check_part(notifier, "notifier-row", os.path.join(ART, "notifier_row.bmp"), "18x16+17+112", failures)
        if dark_pixels(notifier, "217x47+13+64") < 50:
            failures.append("notifier: no header text")
        compare_with_reference(notifier, "notifier", failures)

    for f in failures:
        print("FAIL", f)
    print(f"screenshots in {SCREENS}")
    return 1 if failures else 0


def main(script=__file__, inside=check):
    """Runs the script again inside xvfb-run, where inside() takes and checks the screenshots."""
    if not WINDOWS:
        print("Windows configuration only")
        return 0
    if "--inside" in sys.argv:
        try:
            return inside()
        finally:
            env = dict(os.environ, WINEPREFIX=x11_wine_prefix())
            subprocess.run([shutil.which("wineserver") or "/usr/lib/wine/wineserver", "-k"], env=env,
                           capture_output=True, timeout=30)
    x11_wine_prefix()
    return subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1024x768x24", sys.executable,
                           os.path.abspath(script), "--inside"], timeout=240).returncode


if __name__ == "__main__":
    sys.exit(main())
