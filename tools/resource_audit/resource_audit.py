#!/usr/bin/env python3
"""Lists the resources of a resource library (a PE file) and checks the ids the
program's code uses against it.

  resource_audit.py list LIBRARY
  resource_audit.py check LIBRARY --ids appres_ids.h --controls dialog_controls.txt
                    [--listing OUT] SOURCE_DIR...

The check reads the id names from the ids header (IDS_ strings, IDD_ dialogs,
IDB_ bitmaps, IDI_ icons, IDCUR_ cursors, IDM_ menus, IDR_ other), finds every
such name the sources use, and requires a resource of that kind and number in
the library; every dialog named in the controls file must hold the control ids
listed for it. It reads the PE file itself, so it runs on the build machine.
"""
import argparse
import os
import re
import struct
import sys

RT_CURSOR, RT_BITMAP, RT_ICON, RT_MENU, RT_DIALOG, RT_STRING = 1, 2, 3, 4, 5, 6
RT_GROUP_CURSOR, RT_GROUP_ICON, RT_HTML = 12, 14, 23
KIND_OF_TYPE = {RT_BITMAP: "bitmap", RT_MENU: "menu", RT_DIALOG: "dialog", RT_GROUP_CURSOR: "cursor",
                RT_GROUP_ICON: "icon", RT_HTML: "html"}
KIND_OF_PREFIX = {"IDS_": "string", "IDD_": "dialog", "IDB_": "bitmap", "IDI_": "icon", "IDCUR_": "cursor",
                  "IDM_": "menu", "IDR_": None}


class PE:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + (112 if magic == 0x20B else 96)
        self.rsrc_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            vsize, rva, raw_size, raw = struct.unpack_from("<IIII", data, table + i * 40 + 8)
            self.sections.append((rva, max(vsize, raw_size), raw))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError("address %#x outside the sections" % rva)

    def resources(self):
        """(type, name, bytes) of every resource; types and names are numbers or texts."""
        if not self.rsrc_rva:
            return []
        base = self.offset(self.rsrc_rva)
        out = []

        def entries(at):
            named, numbered = struct.unpack_from("<HH", self.data, base + at + 12)
            for i in range(named + numbered):
                key, target = struct.unpack_from("<II", self.data, base + at + 16 + i * 8)
                if key & 0x80000000:
                    n = struct.unpack_from("<H", self.data, base + (key & 0x7FFFFFFF))[0]
                    start = base + (key & 0x7FFFFFFF) + 2
                    key = self.data[start:start + 2 * n].decode("utf-16-le")
                yield key, target

        for rtype, t in entries(0):
            for name, n in entries(t & 0x7FFFFFFF):
                for _lang, leaf in entries(n & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", self.data, base + (leaf & 0x7FFFFFFF))
                    start = self.offset(rva)
                    out.append((rtype, name, self.data[start:start + size]))
        return out


def string_ids(block_id, data):
    ids, at = [], 0
    for i in range(16):
        n = struct.unpack_from("<H", data, at)[0]
        if n:
            ids.append((block_id - 1) * 16 + i)
        at += 2 + 2 * n
    return ids


def skip_sz_or_ord(data, at):
    if struct.unpack_from("<H", data, at)[0] == 0xFFFF:
        return at + 4
    while struct.unpack_from("<H", data, at)[0] != 0:
        at += 2
    return at + 2


def dialog_controls(data):
    """The control ids of a DIALOG or DIALOGEX template."""
    extended = struct.unpack_from("<HH", data, 0) == (1, 0xFFFF)
    if extended:
        style = struct.unpack_from("<I", data, 12)[0]
        count = struct.unpack_from("<H", data, 16)[0]
        at = 26
    else:
        style = struct.unpack_from("<I", data, 0)[0]
        count = struct.unpack_from("<H", data, 8)[0]
        at = 18
    at = skip_sz_or_ord(data, at)   # menu
    at = skip_sz_or_ord(data, at)   # class
    at = skip_sz_or_ord(data, at)   # title
    if style & 0x40 or style & 0x48:   # DS_SETFONT (DS_SHELLFONT includes it)
        at += 6 if extended else 2
        at = skip_sz_or_ord(data, at)
    ids = []
    for _ in range(count):
        at = (at + 3) & ~3
        if extended:
            ids.append(struct.unpack_from("<i", data, at + 20)[0])
            at += 24
        else:
            ids.append(struct.unpack_from("<h", data, at + 16)[0])
            at += 18
        at = skip_sz_or_ord(data, at)   # class
        at = skip_sz_or_ord(data, at)   # text
        extra = struct.unpack_from("<H", data, at)[0]
        at += 2 + extra
    return ids


def listing(path):
    """{kind: {id: detail}}, detail being the control ids for dialogs."""
    with open(path, "rb") as f:
        pe = PE(f.read())
    found = {"string": {}, "dialog": {}, "bitmap": {}, "icon": {}, "cursor": {}, "menu": {}, "html": {}, "other": {}}
    for rtype, name, data in pe.resources():
        if rtype == RT_STRING:
            for sid in string_ids(name, data):
                found["string"][sid] = None
        elif rtype == RT_DIALOG:
            found["dialog"][name] = dialog_controls(data)
        elif rtype in KIND_OF_TYPE:
            found[KIND_OF_TYPE[rtype]][name] = None
        elif rtype not in (RT_ICON, RT_CURSOR, 16):   # single images and the version block
            found["other"][name] = rtype
    return found


def format_listing(found):
    lines = []
    for kind in sorted(found):
        for rid in sorted(found[kind], key=str):
            detail = found[kind][rid]
            extra = "" if detail is None else " " + " ".join(str(c) for c in detail) if kind == "dialog" else ""
            lines.append("%s %s%s" % (kind, rid, extra))
    return "\n".join(lines) + "\n"


def read_ids(header):
    ids = {}
    for m in re.finditer(r"^#define\s+(ID[A-Z]*_\w+)\s+(\d+)", open(header).read(), re.M):
        ids[m.group(1)] = int(m.group(2))
    return ids


def kind_of(name):
    for prefix, kind in KIND_OF_PREFIX.items():
        if name.startswith(prefix):
            return prefix, kind
    return None, None


def used_names(roots, known, header):
    uses = {}
    pattern = re.compile(r"\b(ID(?:S|D|B|I|CUR|M|R)_\w+)\b")
    for root in roots:
        for folder, _dirs, files in os.walk(root):
            for f in files:
                if not f.endswith((".cpp", ".h", ".c")):
                    continue
                path = os.path.join(folder, f)
                if os.path.abspath(path) == os.path.abspath(header):
                    continue
                for name in pattern.findall(open(path, errors="replace").read()):
                    if name in known:
                        uses.setdefault(name, path)
    return uses


def read_controls(path):
    wanted = {}
    for line in open(path):
        line = line.split("#")[0].split()
        if line:
            wanted[line[0]] = [int(c) for c in line[1:]]
    return wanted


def check(args):
    found = listing(args.library)
    if args.listing:
        with open(args.listing, "w") as f:
            f.write(format_listing(found))
    ids = read_ids(args.ids)
    problems = []
    for name, path in sorted(used_names(args.sources, ids, args.ids).items()):
        prefix, kind = kind_of(name)
        rid = ids[name]
        kinds = [kind] if kind else [k for k in found]
        if not any(rid in found[k] for k in kinds):
            problems.append("%s (%s %d) used in %s is not in the library" % (name, kind or "resource", rid, path))
    for dialog, controls in read_controls(args.controls).items():
        rid = ids[dialog] if dialog in ids else int(dialog)
        if rid not in found["dialog"]:
            problems.append("dialog %s (%d) is not in the library" % (dialog, rid))
            continue
        missing = sorted(set(controls) - set(found["dialog"][rid]))
        if missing:
            problems.append("dialog %s (%d) lacks the controls %s" % (dialog, rid, missing))
    for p in problems:
        print("resource audit: " + p)
    total = sum(len(v) for v in found.values())
    print("resource audit: %d resources, %d problems" % (total, len(problems)))
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("list").add_argument("library")
    c = sub.add_parser("check")
    c.add_argument("library")
    c.add_argument("--ids", required=True)
    c.add_argument("--controls", required=True)
    c.add_argument("--listing")
    c.add_argument("sources", nargs="+")
    args = parser.parse_args()
    if args.command == "list":
        sys.stdout.write(format_listing(listing(args.library)))
        return 0
    return check(args)


if __name__ == "__main__":
    sys.exit(main())
