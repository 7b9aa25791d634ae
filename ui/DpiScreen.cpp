// The screen's DPI for the scaling state (Windows build).
#include <windows.h>

namespace Ui {

bool ReadScreenDpi(int* dpiX, int* dpiY) {
    HDC screen = GetDC(nullptr);
    if (!screen) return false;
    *dpiX = GetDeviceCaps(screen, LOGPIXELSX);
    *dpiY = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return true;
}

}  // namespace Ui
