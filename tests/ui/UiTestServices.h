// The user interface's services for the Windows tests: the resource library
// beside the test, a launcher that records what it is asked to open, a fixed
// build identifier and file version.
#pragma once

#include <windows.h>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "ui/UiServices.h"

namespace UiTest {

inline std::vector<std::string>& Launched() {
    static std::vector<std::string> launched;
    return launched;
}

inline bool RecordLaunch(const std::string& address) {
    Launched().push_back(address);
    return true;
}

inline std::string FixedBuildId() { return "20120628A"; }

inline bool FixedVersion(const char*, DWORD* ms, DWORD* ls) {
    *ms = MAKELONG(2, 4);  // 4.2
    *ls = MAKELONG(7, 1);  // 1.7
    return true;
}

// Loads appres.dll once and installs the services; the resource module, null when missing.
inline HINSTANCE UseTestServices() {
    static HINSTANCE resources = LoadLibraryA((TestSupport::ExeFolder() + "\\appres.dll").c_str());
    Ui::Services().resources = resources;
    Ui::Services().launchUrl = &RecordLaunch;
    Ui::Services().buildId = &FixedBuildId;
    Ui::Services().fileVersion = &FixedVersion;
    Launched().clear();
    return resources;
}

inline std::string ResString(UINT id) {
    char text[2048] = {};
    LoadStringA(Ui::Services().resources, id, text, sizeof text);
    return text;
}

// A plain top-level window to hold test controls; its posted messages stay in the queue.
class HostWindow {
public:
    HostWindow() {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "UiTestHost";
        RegisterClassA(&wc);
        m_window = CreateWindowExA(0, "UiTestHost", "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300,
                                   nullptr, nullptr, wc.hInstance, nullptr);
    }
    ~HostWindow() { DestroyWindow(m_window); }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    HWND Get() const { return m_window; }
    // A child control of the class with the id.
    HWND AddChild(const char* className, UINT_PTR id, DWORD style, const char* text = "", int w = 80, int h = 24) {
        return CreateWindowExA(0, className, text, WS_CHILD | WS_VISIBLE | style, 10, 10, w, h, m_window,
                               reinterpret_cast<HMENU>(id), GetModuleHandleA(nullptr), nullptr);
    }

private:
    HWND m_window = nullptr;
};

}  // namespace UiTest
