// Stand-in of the provider's launcher: hands the program its start the way the
// launcher does (an inheritable file mapping holding the 1180-byte block, an
// inheritable event, the three "|" tokens on the command line), answers the
// program's message boxes, and reports what happened in a status file.
//
//   launcher.exe [options]
//     --exe PATH          program to start (default: k4exec.exe beside the launcher)
//     --code TEXT         first token (default: the build's launcher access code)
//     --args TEXT         the whole command line tail instead of the tokens
//     --extra TEXT        appended after the tokens (e.g. -nocrashdialogs)
//     --block-handle N    second token instead of the mapping's handle
//     --size N --magic N  the block's first two words (default 1180, 0x01137239)
//     --flags N           the block's flags (default 0)
//     --title TEXT        the main window title
//     --props TEXT        the property text ("name=value;...")
//     --no-event          no third token
//     --die-when FILE     the process the program watches ends once FILE exists
//     --watch CMDLINE     the process the program watches (and whose IPC it hears) is
//                         this command, e.g. the dialer stand-in; ended with the program
//     --status FILE       written at the end: "exit=N", "event=0|1" (whether the program
//                         set the launcher's event), then "box=caption|text" per box; when
//                         the launcher itself fails, "error=what (Windows error)" instead
//     --timeout MS        longest wait for the program (default 60000)
// The launcher's exit code is the program's, or 101 to 103 when the launcher failed.
#include <BuildSettings.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/MessageBoxWatcher.h"

namespace {

const uint32_t kBlockSize = 1180;

struct Options {
    std::string exe, code, args, extra, blockHandle, title, props, dieWhen, watch, status;
    bool useArgs = false, noEvent = false;
    uint32_t size = kBlockSize, magic = 0x01137239, flags = 0, timeoutMs = 60000;
};

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The process whose end the program sees as the launcher's: it waits for the file.
int RunPresence(const std::string& file) {
    while (!FileExists(file)) Sleep(20);
    return 0;
}

std::string OwnFolder() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s = path;
    return s.substr(0, s.find_last_of('\\'));
}

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

// The report goes to the status file (when named) and to the output.
void Report(const std::string& status, const std::string& report) {
    if (!status.empty()) {
        FILE* f = fopen(status.c_str(), "wb");
        if (f) {
            fputs(report.c_str(), f);
            fclose(f);
        } else {
            fprintf(stderr, "launcher: cannot write %s (errno %d)\n", status.c_str(), errno);
        }
    }
    fputs(report.c_str(), stdout);
}

// The launcher's own failure: the driver finds it in the status file like any end.
int Fail(const std::string& status, int code, const std::string& what) {
    Report(status, "error=" + what + " (" + std::to_string(GetLastError()) + ")\n");
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    o.exe = OwnFolder() + "\\k4exec.exe";
    o.code = ACC_LAUNCHER_ACCESS_CODE;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--presence") return RunPresence(next());
        if (a == "--exe") o.exe = next();
        else if (a == "--code") o.code = next();
        else if (a == "--args") { o.args = next(); o.useArgs = true; }
        else if (a == "--extra") o.extra = next();
        else if (a == "--block-handle") o.blockHandle = next();
        else if (a == "--size") o.size = uint32_t(strtoul(next().c_str(), nullptr, 0));
        else if (a == "--magic") o.magic = uint32_t(strtoul(next().c_str(), nullptr, 0));
        else if (a == "--flags") o.flags = uint32_t(strtoul(next().c_str(), nullptr, 0));
        else if (a == "--title") o.title = next();
        else if (a == "--props") o.props = next();
        else if (a == "--no-event") o.noEvent = true;
        else if (a == "--die-when") o.dieWhen = next();
        else if (a == "--watch") o.watch = next();
        else if (a == "--status") o.status = next();
        else if (a == "--timeout") o.timeoutMs = uint32_t(strtoul(next().c_str(), nullptr, 0));
        else { fprintf(stderr, "launcher: unknown option %s\n", a.c_str()); return 100; }
    }

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0, kBlockSize, nullptr);
    HANDLE event = CreateEventA(&inherit, FALSE, FALSE, nullptr);
    unsigned char* block = mapping ? static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
    if (!block || !event) return Fail(o.status, 101, "no mapping or event");

    // The process the program watches: this one, one that ends on demand, or the given command.
    DWORD watchedId = GetCurrentProcessId();
    PROCESS_INFORMATION presence{};
    if (!o.dieWhen.empty() || !o.watch.empty()) {
        std::string line = !o.watch.empty() ? o.watch
                                            : "\"" + OwnFolder() + "\\launcher.exe\" --presence \"" + o.dieWhen + "\"";
        STARTUPINFOA si{};
        si.cb = sizeof si;
        if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &presence))
            return Fail(o.status, 102, "cannot start the presence process");
        watchedId = presence.dwProcessId;
    }

    // The block, little-endian.
    memset(block, 0, kBlockSize);
    memcpy(block + 0, &o.size, 4);
    memcpy(block + 4, &o.magic, 4);
    memcpy(block + 12, &watchedId, 4);
    memcpy(block + 24, &o.flags, 4);
    strncpy(reinterpret_cast<char*>(block + 28), o.title.c_str(), 127);
    strncpy(reinterpret_cast<char*>(block + 156), o.props.c_str(), 1023);

    char tokens[128];
    snprintf(tokens, sizeof tokens, "%s|%s", o.code.c_str(),
             o.blockHandle.empty() ? std::to_string(uintptr_t(mapping)).c_str() : o.blockHandle.c_str());
    std::string tail = o.useArgs ? o.args : std::string(tokens);
    if (!o.useArgs && !o.noEvent) tail += "|" + std::to_string(uintptr_t(event));
    if (!o.extra.empty()) tail += " " + o.extra;
    std::string line = "\"" + o.exe + "\" " + tail;

    STARTUPINFOA si{};
        si.cb = sizeof si;
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &child))
        return Fail(o.status, 103, "cannot start " + o.exe);
    DWORD exitCode = 0;
    std::string report;
    {
        TestSupport::MessageBoxWatcher boxes(IDOK, child.dwProcessId);
        if (WaitForSingleObject(child.hProcess, o.timeoutMs) != WAIT_OBJECT_0) {
            TerminateProcess(child.hProcess, 124);
            WaitForSingleObject(child.hProcess, 5000);
            report += "timeout=1\n";
        }
        GetExitCodeProcess(child.hProcess, &exitCode);
        for (const TestSupport::SeenBox& box : boxes.Seen())
            report += "box=" + OneLine(box.caption) + "|" + OneLine(box.text) + "\n";
    }
    bool signalled = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    Report(o.status, "exit=" + std::to_string(exitCode) + "\nevent=" + (signalled ? "1" : "0") + "\n" + report);
    if (presence.hProcess) {
        TerminateProcess(presence.hProcess, 0);
        CloseHandle(presence.hProcess);
        CloseHandle(presence.hThread);
    }
    return int(exitCode);
}
