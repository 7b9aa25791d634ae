// Stands in for a program outside the accelerator's process: finds the tray
// window (the handle given, else by its class) and posts it every message that acts on the manager,
// the text messages with made-up string pointers. Exit code: how many it posted.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
    HWND tray = argc > 1 ? reinterpret_cast<HWND>(std::strtoull(argv[1], nullptr, 16))
                         : FindWindowA("TRWCN___Class", nullptr);
    if (!tray) return 0;
    int posted = 0;
    for (UINT message = 2259; message <= 2262; ++message) posted += PostMessageA(tray, message, 0, 1) ? 1 : 0;
    for (UINT message = 3024; message <= 3032; ++message)
        posted += PostMessageA(tray, message, 0x10000, 7) ? 1 : 0;
    // The numbers a real in-process text letter would carry.
    for (WPARAM number = 1; number <= 4; ++number) posted += PostMessageA(tray, 3032, number, 0) ? 1 : 0;
    return posted;
}
