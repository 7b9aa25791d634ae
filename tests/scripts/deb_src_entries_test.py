#!/usr/bin/env python3
"""scripts/lib/deb-src-entries on sample apt sources of both formats: the text it
writes, and apt's own reading of input and output side by side (apt-get
indextargets: the same archives, suites and components; apt refuses a source
whose keys disagree between its entries)."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from acctest import ROOT  # noqa: E402

TOOL = os.path.join(ROOT, "scripts", "lib", "deb-src-entries")

INLINE_KEY = """Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mDMEZXXXXXXWCSsGAQQB2kcPAQEHQK1
 -----END PGP PUBLIC KEY BLOCK-----"""

ONE_LINE = """\
# the mirror
deb [arch=amd64 signed-by=/usr/share/keyrings/mirror.gpg] http://mirror.example/debian bookworm main contrib
deb http://mirror.example/debian bookworm-updates main   # trailing comment
deb-src [signed-by=/usr/share/keyrings/mirror.gpg] http://mirror.example/debian bookworm main
#deb http://disabled.example/debian bookworm main
deb [ trusted=yes ] http://local.example/repo ./
deb http://mirror.example/debian bookworm-updates main
"""

DEB822 = """\
Types: deb
URIs: http://a.example/debian http://b.example/debian
Suites: trixie trixie-updates
Components: main non-free-firmware
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

# switched off
Types: deb
Enabled: no
URIs: http://off.example/debian
Suites: trixie
Components: main

Types: deb deb-src
URIs: http://c.example/security
Suites: trixie-security
Components: main
""" + INLINE_KEY + "\n"

EXPECTED = {
    "one-line": """\
Types: deb-src
URIs: http://mirror.example/debian
Suites: bookworm
Components: main contrib
Signed-By: /usr/share/keyrings/mirror.gpg

Types: deb-src
URIs: http://mirror.example/debian
Suites: bookworm-updates
Components: main

Types: deb-src
URIs: http://local.example/repo
Suites: ./
Trusted: yes
""",
    "deb822": """\
Types: deb-src
URIs: http://a.example/debian
Suites: trixie trixie-updates
Components: main non-free-firmware
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://b.example/debian
Suites: trixie trixie-updates
Components: main non-free-firmware
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://c.example/security
Suites: trixie-security
Components: main
""" + INLINE_KEY + "\n",
}

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)


def run_tool(*files):
    return subprocess.run([sys.executable, TOOL, *files], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=30)


def apt_targets(parts, lists):
    """{(type, repo URI, release, component)} as apt reads the files of parts; None when apt refuses them."""
    r = subprocess.run(["apt-get", "indextargets", "--no-release-info", "-o", "Dir::Etc::SourceList=/dev/null",
                        "-o", "Dir::Etc::SourceParts=" + parts, "-o", "Dir::State::Lists=" + lists,
                        "--format", "$(TARGET_OF) $(REPO_URI) $(RELEASE) $(COMPONENT)"],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=30)
    if r.returncode != 0 or "E: " in r.stdout:
        print(r.stdout)
        return None
    return {tuple(line.split()) for line in r.stdout.splitlines() if line.strip()}


def main():
    with tempfile.TemporaryDirectory(prefix="deb-src-") as work:
        lists = os.path.join(work, "lists")
        os.mkdir(lists)
        for name, text, suffix in (("one-line", ONE_LINE, ".list"), ("deb822", DEB822, ".sources")):
            given = os.path.join(work, name, "given" + suffix)
            os.makedirs(os.path.dirname(given))
            with open(given, "w") as f:
                f.write(text)
            r = run_tool(given)
            check(r.returncode == 0 and r.stdout == EXPECTED[name], "%s: output\n%s%s" % (name, r.stdout, r.stderr))

            # apt reads what was given and what was made together: keys must agree, and the
            # archives of the binary entries are exactly those of the source entries made.
            made = os.path.join(work, name, "made.sources")
            with open(made, "w") as f:
                f.write(r.stdout)
            both = apt_targets(os.path.join(work, name), lists)
            check(both is not None, "%s: apt refuses the sources given with those made" % name)
            only_made = os.path.join(work, name + "-made")
            os.mkdir(only_made)
            os.rename(made, os.path.join(only_made, "made.sources"))
            given_targets = apt_targets(os.path.join(work, name), lists) or set()
            made_targets = apt_targets(only_made, lists) or set()
            binaries = {t[1:] for t in given_targets if t[0] == "deb"}
            sources = {t[1:] for t in made_targets if t[0] == "deb-src"}
            check(binaries and binaries == sources and all(t[0] == "deb-src" for t in made_targets),
                  "%s: archives of deb %s, of deb-src made %s" % (name, sorted(binaries), sorted(made_targets)))

        # Nothing to mirror: a failure, not an empty file.
        empty = os.path.join(work, "empty.list")
        with open(empty, "w") as f:
            f.write("deb-src http://mirror.example/debian bookworm main\n# deb http://x.example/ y z\n")
        r = run_tool(empty)
        check(r.returncode == 1 and r.stdout == "", "no deb entry: exit %d, output %r" % (r.returncode, r.stdout))
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
