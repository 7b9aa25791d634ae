// A program that crashes on purpose, with the crash handler installed: the
// driver check_crash_handler.py runs it (also as a copy named like the browser)
// and reads the record it leaves.
//   crash_program MODE [--opt INDEX VALUE] [--cust KEY VALUE] [--wer LIMIT] [--list]
//   MODE: av (access violation two calls deep), thread (an exception leaves a thread),
//         filter (the filter called once with a made-up exception; prints its result),
//         nocontext (the same without a context record)
// Prints "pid N", "record PATH", "settings PATH" before it crashes.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "framework/CrashHandler.h"

extern "C" {
__attribute__((noinline)) void CrashTestAccessViolation(volatile int* target) { *target = 0x5A; }

__attribute__((noinline)) int CrashTestOuter(volatile int* target) {
    CrashTestAccessViolation(target);
    return *target;
}

__attribute__((noinline)) void CrashTestThrow() { throw std::runtime_error("escaped from the thread"); }
}

namespace {

LRESULT CALLBACK WindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

// A focused window whose title the record must clean.
void MakeFocusedWindow() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "CrashTestWindow";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, wc.lpszClassName, "Save & Exit", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100,
                                  100, nullptr, nullptr, wc.hInstance, nullptr);
    SetFocus(window);
    printf("focus %d\n", GetFocus() == window && window ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string mode = argv[1];
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    namespace ch = ktl_crashhandler;
    ch::Initialize(path);
    ch::SetCrashDialog(nullptr, nullptr, MB_ICONHAND | MB_TOPMOST, false);
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--opt" && i + 2 < argc) {
            ch::SetOption(atoi(argv[i + 1]), atoi(argv[i + 2]));
            i += 2;
        } else if (a == "--cust" && i + 2 < argc) {
            ch::SetCustomerValue(argv[i + 1], argv[i + 2]);
            i += 2;
        } else if (a == "--wer" && i + 1 < argc) {
            ch::SetWerHandoff(true);
            ch::SetWerCrashCountMax(atoi(argv[++i]));
        }
    }
    ch::SetUserId("tester");
    ch::Install();
    printf("pid %lu\nrecord %s\nsettings %s\n", GetCurrentProcessId(), ch::GetCrashRecordPath(), ch::GetSettingsPath());
    fflush(stdout);

    volatile int* nowhere = nullptr;
    if (mode == "av") {
        MakeFocusedWindow();
        fflush(stdout);
        return CrashTestOuter(nowhere);
    }
    if (mode == "thread") {
        std::thread worker([] { CrashTestThrow(); });
        worker.join();
        return 0;
    }
    if (mode == "filter" || mode == "nocontext") {
        CONTEXT context;
        RtlCaptureContext(&context);
        EXCEPTION_RECORD record = {};
        record.ExceptionCode = 0xE0000001;
        record.ExceptionAddress = reinterpret_cast<void*>(context.Rip);
        EXCEPTION_POINTERS pointers = {&record, mode == "filter" ? &context : nullptr};
        printf("filter %ld\n", ch::CrashFilter(&pointers));
        return 0;
    }
    return 2;
}
