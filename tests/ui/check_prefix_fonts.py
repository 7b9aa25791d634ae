#!/usr/bin/env python3
"""The fonts a program of the project's Wine prefix sees are the project's own,
whatever else the machine has: every family the system enumerates comes from a
file in the folders scripts/lib/fonts.conf lists (their families as fontconfig's
fc-scan reads them from the files) or is one of the prefix's replacement names,
and each face the windows name is drawn from the file meant for it. Without that
the screenshots change with the machine's font packages."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from acctest import ROOT, WINDOWS, program  # noqa: E402

LIBERATION = "/usr/share/fonts/truetype/liberation/"
# face the windows ask for -> the file it must come from
FACES = {
    "MS Shell Dlg": LIBERATION + "LiberationSans-Regular.ttf",   # every dialog (substituted by "Tahoma")
    "Tahoma": LIBERATION + "LiberationSans-Regular.ttf",         # menus
    "Arial": LIBERATION + "LiberationSans-Regular.ttf",          # notifier, status texts
    "Arial Bold": LIBERATION + "LiberationSans-Bold.ttf",        # drawn buttons
    "Courier New": LIBERATION + "LiberationMono-Regular.ttf",    # code in HTML texts
}
# the prefix's replacement names (scripts/setup)
REPLACEMENTS = {"Tahoma", "MS Sans Serif", "Arial", "Courier New", "Times New Roman"}


def project_folders():
    text = open(os.path.join(ROOT, "scripts", "lib", "fonts.conf")).read()
    return re.findall(r"<dir>([^<]+)</dir>", text)


def families_in(folder):
    """Every name fontconfig reads for the fonts in the folder (all languages)."""
    out = subprocess.run(["fc-scan", "--format", "%{family}\n", folder], capture_output=True, text=True,
                         timeout=120, check=True).stdout
    return {name for line in out.splitlines() for name in line.split(",") if name}


def unix_path(windows_path):
    """\\??\\Z:\\usr\\share\\x.ttf -> /usr/share/x.ttf"""
    path = re.sub(r"^\\\?\?\\", "", windows_path)
    return path[2:].replace("\\", "/") if path[:2].upper() == "Z:" else path


def main():
    if not WINDOWS:
        print("Windows configuration only")
        return 0
    failures = []
    r = subprocess.run(program("font_probe") + list(FACES), capture_output=True, text=True, timeout=180)
    if r.returncode != 0:
        print("font_probe failed (%d): %s %s" % (r.returncode, r.stdout, r.stderr))
        return 1
    seen = {line[len("family "):] for line in r.stdout.splitlines() if line.startswith("family ")}
    faces = dict(line[len("face "):].split("|", 1) for line in r.stdout.splitlines() if line.startswith("face "))

    allowed = set(REPLACEMENTS)
    for folder in project_folders():
        allowed |= families_in(folder)
    # vertical forms of a family ("@Name") count as the family
    foreign = sorted(f for f in seen if f.lstrip("@") not in allowed)
    if foreign:
        failures.append("families from outside the project's fonts: %s" % ", ".join(foreign))
    if not seen:
        failures.append("no font families at all")

    for face, expected in FACES.items():
        chosen, _, path = faces.get(face, "||").partition("|")
        if unix_path(path) != expected:
            failures.append("%s is drawn with %s from %s, not from %s" % (face, chosen, path, expected))

    for f in failures:
        print("FAIL", f)
    print("families:", ", ".join(sorted(seen)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
