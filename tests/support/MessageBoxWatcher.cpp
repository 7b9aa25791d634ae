#include "support/MessageBoxWatcher.h"

#include <windows.h>
#include <chrono>
#include <cstring>

namespace TestSupport {

namespace {
constexpr int kMessageBoxText = 0xFFFF;  // the id of a message box's static text
}  // namespace

MessageBoxWatcher::MessageBoxWatcher(int button, unsigned long processId)
    : m_button(button), m_processId(processId ? processId : GetCurrentProcessId()), m_thread([this] { Run(); }) {}

MessageBoxWatcher::~MessageBoxWatcher() {
    m_stop = true;
    m_thread.join();
}

std::vector<SeenBox> MessageBoxWatcher::Seen() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_seen;
}

bool MessageBoxWatcher::WaitForBoxes(size_t count, unsigned timeoutMs) const {
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return m_seen.size() >= count; });
}

void MessageBoxWatcher::Run() {
    // Polls: a box may appear on any thread at any time, and no notification
    // reaches us for windows of other threads under every driver.
    while (!m_stop) {
        Scan();
        Sleep(5);
    }
}

void MessageBoxWatcher::Scan() {
    struct Search {
        DWORD processId;
        std::vector<HWND> boxes;
    } search{m_processId, {}};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* search = reinterpret_cast<Search*>(param);
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            char cls[16] = {};
            // Only message boxes: the program's own dialogs (its toolbar, its settings) are
            // "#32770" too, and an OK posted to them is a click on their button 1.
            if (pid == search->processId && GetClassNameA(window, cls, sizeof cls) && strcmp(cls, "#32770") == 0 &&
                IsWindowVisible(window) && GetDlgItem(window, kMessageBoxText))
                search->boxes.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    std::vector<HWND>& boxes = search.boxes;

    std::lock_guard<std::mutex> hold(m_mutex);
    std::set<void*> present(boxes.begin(), boxes.end());
    for (auto it = m_answered.begin(); it != m_answered.end();) {   // closed boxes may lend their handle to new ones
        it = present.count(*it) ? std::next(it) : m_answered.erase(it);
    }
    for (HWND box : boxes) {
        if (m_answered.count(box)) continue;
        char caption[1024] = {};
        char text[4096] = {};
        GetWindowTextA(box, caption, sizeof caption);
        GetDlgItemTextA(box, kMessageBoxText, text, sizeof text);
        m_seen.push_back({caption, text});
        m_answered.insert(box);
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(m_button, BN_CLICKED), 0);
        m_changed.notify_all();
    }
}

}  // namespace TestSupport
