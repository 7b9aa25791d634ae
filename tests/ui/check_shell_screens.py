#!/usr/bin/env python3
"""Screenshots of the toolbar in each look, of its status's tip and of the
tray's menu under Xvfb with Wine's X11 driver, checked with ImageMagick: each is
compared with its committed reference within a tolerance, and the toolbar's own
pictures are found on screen (its grip from the background picture, the
speedometer frame of the look from the speedometer strip). Shares its set-up
with check_screens.py; the screenshots are kept in the build folder
(ui-screens/)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_screens as screens  # noqa: E402

ART = os.path.join(screens.HERE, "..", "..", "resources", "art")
# look -> speedometer frame it shows
LOOKS = {"authenticated": 0, "disabled": 11, "unavailable": 12, "connecting": 11, "prefetch": 11, "connected": 0}
SPEEDOMETER = (16, 4, 22)  # left, top and size of the needle's square at 96 DPI


def series(kind, names):
    """Runs the showcase on the kind; the crops of its pictures by name."""
    return screens.show_and_grab("ui_showcase", [screens.wine_path(screens.SCREENS), kind], names)


def differing_pixels(image, geometry, picture, picture_geometry):
    """Pixels of the image's region that differ by more than 5% from the picture's region."""
    a = os.path.join(screens.SCREENS, "part-a.png")
    b = os.path.join(screens.SCREENS, "part-b.png")
    screens.run(["convert", image, "-crop", geometry, "+repage", a])
    screens.run(["convert", picture, "-crop", picture_geometry, "+repage", b])
    return screens.magick_number(["compare", "-metric", "AE", "-fuzz", "5%", a, b, "null:"])


def check():
    os.makedirs(screens.SCREENS, exist_ok=True)
    failures = []
    background = os.path.join(ART, "toolbar_background.bmp")
    width, height = map(int, screens.run(["identify", "-format", "%w %h", background]).split())

    shots = series("toolbar", ["toolbar-" + look for look in LOOKS])
    for look, frame in LOOKS.items():
        name = "toolbar-" + look
        crop, w, h = shots[name]
        if (w, h) != (width, height):
            failures.append(f"{name}: {w}x{h} instead of the background picture's {width}x{height}")
            continue
        # the grip is the background picture as it is (its cut corners aside)
        grip = f"12x{h - 6}+0+3"
        if differing_pixels(crop, grip, background, grip) > 0:
            failures.append(f"{name}: the grip is not the background picture")
        left, top, size = SPEEDOMETER
        if differing_pixels(crop, f"{size}x{size}+{left}+{top}", os.path.join(ART, "toolbar_speedometer.bmp"),
                            f"{size}x{size}+0+{size * frame}") > 0.02 * size * size:
            failures.append(f"{name}: the speedometer does not show frame {frame}")
        screens.compare_with_reference(crop, name, failures)

    menu, w, h = series("traymenu", ["traymenu"])["traymenu"]
    if screens.dark_pixels(menu, f"{w}x{h}+0+0") < 300:
        failures.append("traymenu: no item texts")
    screens.compare_with_reference(menu, "traymenu", failures)

    # the authenticated toolbar with the mouse on its status: the tip below it has text
    tip, w, h = series("statustip", ["statustip"])["statustip"]
    if h <= height + 4:
        failures.append(f"statustip: no tip below the toolbar ({w}x{h})")
    else:
        grip = f"12x{height - 6}+0+3"
        if differing_pixels(tip, grip, background, grip) > 0:
            failures.append("statustip: the toolbar is not at the picture's top-left")
        if screens.dark_pixels(tip, f"{w}x{h - height}+0+{height}") < 100:
            failures.append("statustip: no text in the tip")
        screens.compare_with_reference(tip, "statustip", failures)

    for f in failures:
        print("FAIL", f)
    print(f"screenshots in {screens.SCREENS}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(screens.main(__file__, check))
