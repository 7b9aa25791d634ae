// Answers message boxes headless. A watcher thread finds the message boxes
// (the "#32770" windows holding a box's text) of one process, records their
// caption and text and presses a button. Works under Wine's null graphics driver.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

struct SeenBox {
    std::string caption;
    std::string text;
};

class MessageBoxWatcher {
public:
    // button: the command id to press (IDOK 1, IDCANCEL 2, IDYES 6, IDNO 7...);
    // processId: whose boxes (0: this process's).
    explicit MessageBoxWatcher(int button = 1, unsigned long processId = 0);
    ~MessageBoxWatcher();
    MessageBoxWatcher(const MessageBoxWatcher&) = delete;
    MessageBoxWatcher& operator=(const MessageBoxWatcher&) = delete;

    std::vector<SeenBox> Seen() const;
    // True once at least count boxes were answered, false after timeoutMs.
    bool WaitForBoxes(size_t count, unsigned timeoutMs) const;

private:
    void Run();
    void Scan();

    int m_button;
    unsigned long m_processId;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<SeenBox> m_seen;
    std::set<void*> m_answered;
    std::thread m_thread;
};

}  // namespace TestSupport
