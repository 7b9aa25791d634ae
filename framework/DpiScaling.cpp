/*
 * Keeps the process-wide scaling switch in an atomic flag.
 */
#include "framework/DpiScaling.h"

#include <windows.h>

#include <atomic>

namespace {
std::atomic<bool> g_dpiScaling{true};
}

void SetDpiScalingEnabled(bool on) { g_dpiScaling = on; }
bool IsDpiScalingEnabled() { return g_dpiScaling; }

void ApplyDpiMarker(const std::string& dataFolder) {
    // The name is appended as is, so dataFolder must end with a separator.
    if (GetFileAttributesA((dataFolder + "dpidisable.mkr").c_str()) != INVALID_FILE_ATTRIBUTES)
        SetDpiScalingEnabled(false);
}
