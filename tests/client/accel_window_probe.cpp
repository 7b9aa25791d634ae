// Posts window messages to the program's accelerator window ("ACWCN___Class"),
// as the engine and the e-mail interceptor do, from another process.
//   accel_window_probe.exe MESSAGE:WPARAM[:LPARAM] ...   (numbers in C notation)
// Exit code 0 when the window was found and every message posted.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    HWND window = nullptr;
    for (int i = 0; i < 100 && !window; ++i) {
        window = FindWindowA("ACWCN___Class", nullptr);
        if (!window) Sleep(100);
    }
    if (!window) {
        std::fprintf(stderr, "probe: no accelerator window\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        char* rest = argv[i];
        unsigned long message = std::strtoul(rest, &rest, 0);
        unsigned long long wParam = *rest == ':' ? std::strtoull(rest + 1, &rest, 0) : 0;
        unsigned long long lParam = *rest == ':' ? std::strtoull(rest + 1, &rest, 0) : 0;
        if (!PostMessageA(window, UINT(message), WPARAM(wParam), LPARAM(lParam))) {
            std::fprintf(stderr, "probe: post of %s failed (%lu)\n", argv[i], GetLastError());
            return 3;
        }
    }
    return 0;
}
