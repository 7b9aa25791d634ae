#!/usr/bin/env python3
"""The crash handler end to end: framework_crash_program crashes under Wine (as
itself and as a copy named like the browser); the record it leaves is read here,
its frames resolved to function names with binutils' nm (not our code), and
"except.ini" read with Python's configparser."""
import configparser
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from acctest import call_tool, program_file, wine_prefix  # noqa: E402

prefix = wine_prefix()
program = program_file("framework_crash_program")
browser = program_file("iexplore")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def unix_path(windows_path):
    drive, rest = windows_path[0].lower(), windows_path[3:]
    return os.path.join(prefix, "drive_%s" % drive, *rest.split("\\"))


def run(exe, *args):
    _, out = call_tool(exe, *args, timeout=120)
    values = {}
    for line in out.splitlines():
        key, _, value = line.partition(" ")
        values[key] = value.strip()
    return values


def settings():
    ini = configparser.ConfigParser(interpolation=None)
    ini.optionxform = str
    ini.read(settings_path)
    return ini


def attributes(record, element):
    """The attributes of every element of that name: a list of dicts."""
    found = []
    for m in re.finditer(r"<%s\s([^<>]*?)/>" % element, record):
        found.append(dict(re.findall(r'(\w+)="([^"]*)"', m.group(1))))
    return found


def function_names(exe):
    """(address, name) of the program's functions, from nm, sorted."""
    nm = subprocess.run(["x86_64-w64-mingw32-nm", exe], capture_output=True, text=True, check=True).stdout
    symbols = []
    for line in nm.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "tT":
            symbols.append((int(parts[0], 16), parts[2]))
    return sorted(symbols)


def image_base(exe):
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], capture_output=True, text=True, check=True).stdout
    return int(re.search(r"ImageBase\s+([0-9a-fA-F]+)", dump).group(1), 16)


def resolve(frames, exe):
    symbols = function_names(exe)
    base = image_base(exe)
    names = []
    for f in frames:
        if f.get("nam", "").lower() != os.path.basename(exe).lower():
            continue
        address = base + int(f["lin"], 16) - int(f["mla"], 16)
        best = None
        for start, name in symbols:
            if start <= address:
                best = name
            else:
                break
        names.append(best)
    return names


def remove(path):
    if path and os.path.exists(path):
        os.remove(path)


# A first run that only fixes the paths (no record: the filter is never reached).
first = run(program, "filter")
settings_path = unix_path(first["settings"])
remove(unix_path(first["record"]))
remove(settings_path)

# Without "except.ini" the defaults are written once; a section with keys is left alone.
out = run(program, "filter", "--wer", "2")
ini = settings()
check(ini.has_section("CRASH_PROPS"), "CRASH_PROPS written")
if ini.has_section("CRASH_PROPS"):
    expected = {"ktl_crashlog_mode": "1", "log_module_list": "0", "ie_ktlmod_stk": "1", "ie_ktlmod_ip": "0",
                "ie_3pmod_ip": "0", "ie_always": "0", "ie_mol_log": "5", "ie_num_stack_entries": "-1"}
    check(dict(ini["CRASH_PROPS"]) == expected, "defaults %s" % dict(ini["CRASH_PROPS"]))
remove(unix_path(out["record"]))

# The hand-off count with limit 2: quiet, quiet, then on to error reporting; the count starts again.
ini["CRASH_PROPS"]["ktl_crashlog_mode"] = "0"   # no records for these
ini["WER_PROPS"] = {"CrashCount": "0"}
with open(settings_path, "w") as f:
    ini.write(f, space_around_delimiters=False)
results = []
for _ in range(4):
    out = run(program, "filter", "--wer", "2")
    results.append((out.get("filter"), settings()["WER_PROPS"]["CrashCount"]))
    check(not os.path.exists(unix_path(out["record"])), "crashlog mode 0 written in the file: no record")
check(results == [("1", "1"), ("1", "2"), ("0", "0"), ("1", "1")], "hand-off sequence %s" % results)
check(settings()["CRASH_PROPS"]["ie_mol_log"] == "5", "a section with keys keeps its values")

# The access violation: a correctly named record with the exception, our frames, env, wns and flags.
remove(settings_path)
out = run(program, "av", "--cust", "clv", "1.2.3", "--opt", "1", "1")
record_path = unix_path(out["record"])
check(re.fullmatch(r"ktl_crash_\d{14}_%s\.xml" % out["pid"], os.path.basename(record_path)),
      "record name %s" % record_path)
record = open(record_path, encoding="latin-1").read() if os.path.exists(record_path) else ""
check(record.startswith("<gpf  > "), "starts with the gpf container")
check("\n" not in record, "one line")
check(record.rstrip().endswith("</gpf>"), "ends with gpf")
exc = attributes(record, "exc")
check(len(exc) == 1 and exc[0].get("ecode") == "0XC0000005", "exception code %s" % exc)
names = resolve(attributes(record, "fnm"), program)
check(names[:2] == ["CrashTestAccessViolation", "CrashTestOuter"], "frames %s" % names)
check("main" in names, "main on the stack %s" % names)
env = attributes(record, "env")
check(len(env) == 1 and env[0].get("pid") == "%#X" % int(out["pid"]) and env[0].get("uid") == "tester"
      and env[0].get("k4v") == "uinitialized" and re.fullmatch(r"\d{4}:\d\d:\d\d", env[0].get("dat", "")),
      "env %s" % env)
cenv = re.search(r"<cenv\s([^<>]*)/>", record)
check(cenv and 'clv="1.2.3"' in cenv.group(1), "customer values %s" % (cenv and cenv.group(1)))
check("<wns  > " in record and " </wns> " in record, "wns container")
check(out.get("focus") == "1", "the program's window has the focus")
windows = attributes(record, "win")
check(windows and windows[0].get("ttl") == "Save _ Exit" and windows[0].get("cla") == "CrashTestWindow",
      "focused window %s" % windows)
modules = attributes(record, "mod")
own = [m for m in modules if m.get("mph", "").lower().endswith("framework_crash_program.exe")]
check(own and own[0].get("mdc") == "corvanta test tools" and own[0].get("mdv") == "1.2.3.4", "module list %s" % own)
flags = re.findall(r'<flag\s+name="(\w+)" value="(-?\d+)"', record)
check([n for n, _ in flags] == ["ktl_crashlog_mode", "log_module_list", "ie_ktlmod_stk", "ie_ktlmod_ip",
                                "ie_3pmod_ip", "ie_num_stack_entries", "ie_always", "ie_mol_log"],
      "crash flags %s" % flags)
check(("log_module_list", "1") in flags, "flags show the options in force")
remove(record_path)

# An exception that leaves a thread reaches the handler through std::terminate.
remove(settings_path)
out = run(program, "thread")
record_path = unix_path(out["record"])
record = open(record_path, encoding="latin-1").read() if os.path.exists(record_path) else ""
exc = attributes(record, "exc")
check(len(exc) == 1 and exc[0].get("ecode") == "0XE06D7363", "thread exception %s" % exc)
check("<mol" not in record, "no module list with log_module_list 0")
remove(record_path)

# Without a context record the writer's own frame stands first and is left out.
remove(settings_path)
out = run(program, "nocontext")
record_path = unix_path(out["record"])
record = open(record_path, encoding="latin-1").read() if os.path.exists(record_path) else ""
names = resolve(attributes(record, "fnm"), program)
check(names and "CrashFilter" in names[0] and not any("WriteCrashRecord" in n for n in names),
      "no-context frames %s" % names)
check("main" in names, "no-context stack reaches main %s" % names)
remove(record_path)

# Inside the browser: the own company's module on the stack keeps the record, its customer section
# is the module's own; with options 2 to 5 all 0 no record is written.
shutil.copyfile(program, browser)
try:
    remove(settings_path)
    out = run(browser, "av", "--cust", "clv", "9.9")
    record_path = unix_path(out["record"])
    check(os.path.exists(record_path), "browser copy keeps its record")
    check(settings().has_section("CUST_ENV-iexplore.exe"), "per-module customer section")
    record = open(record_path, encoding="latin-1").read() if os.path.exists(record_path) else ""
    check('clv="9.9"' in record, "browser customer values")
    remove(record_path)

    remove(settings_path)
    out = run(browser, "av", "--opt", "2", "0")
    check(not os.path.exists(unix_path(out["record"])), "no record with options 2 to 5 all 0")
finally:
    remove(browser)
    remove(settings_path)

print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
