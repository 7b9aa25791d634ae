// The screen's DPI and the program's scaling switch for the scaling state (Windows build).
#include <windows.h>

#include "framework/DpiScaling.h"

namespace Ui {

bool ReadScreenDpi(int* dpiX, int* dpiY) {
    HDC screen = GetDC(nullptr);
    if (!screen) return false;
    *dpiX = GetDeviceCaps(screen, LOGPIXELSX);
    *dpiY = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return true;
}

bool ScalingSwitchedOn() { return ::IsDpiScalingEnabled(); }

}  // namespace Ui
