// The showcase programs' side of a screenshot: they publish the screen
// rectangle of what is shown, then keep it up until the script says it has
// taken the screen (a "done" file appears).
#pragma once

#include <windows.h>

#include <fstream>
#include <string>

#include "support/TestSupport.h"

namespace UiTest {

// "left top right bottom" in screen coordinates, written whole (through a temporary file).
inline void PublishRect(const std::string& file, const RECT& r) {
    {
        std::ofstream out(file + ".tmp");
        out << r.left << " " << r.top << " " << r.right << " " << r.bottom << "\n";
    }
    MoveFileExA((file + ".tmp").c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// Runs this thread's messages until the file exists; false after timeoutMs.
inline bool WaitForFile(const std::string& file, unsigned timeoutMs = 60000) {
    for (ULONGLONG end = GetTickCount64() + timeoutMs; GetTickCount64() < end;) {
        if (TestSupport::FileExists(file)) return true;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
    return false;
}

}  // namespace UiTest
