// Another process on the desktop: posts one message to a window by its handle.
//     window_poster HWND MESSAGE WPARAM LPARAM     (numbers, decimal or 0x hex)
// Exit code 0 when the message was posted.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: window_poster HWND MESSAGE WPARAM LPARAM\n");
        return 2;
    }
    auto number = [](const char* text) { return _strtoui64(text, nullptr, 0); };
    HWND window = reinterpret_cast<HWND>(uintptr_t(number(argv[1])));
    if (!PostMessageA(window, UINT(number(argv[2])), WPARAM(number(argv[3])), LPARAM(number(argv[4])))) {
        fprintf(stderr, "PostMessageA failed: %lu\n", GetLastError());
        return 1;
    }
    return 0;
}
