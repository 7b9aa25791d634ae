// The accelerator thread: the client's working thread. It owns the accelerator
// manager with its facade, the accelerator window and the user interface, and runs
// the one message loop they all live in. The component hands it parameter records
// and steers it with its requests (ThreadRequests.h) to the accelerator window.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>

#include "Shared/SimpleThread.h"
#include "client/accelerator/K4AcceleratorCallback.h"
#include "client/errors/K4Error.h"
#include "client/k4/ThreadHandover.h"

class CK4Component;
class AcceleratorSession;
class StatisticsSource;
struct StatisticsComponentCalls;

class AcceleratorThread : public SimpleMsgThread {
public:
    // The longest StartWithParams waits for the manager to exist.
    static const uint32_t kStartTimeoutMs = 5000;

    AcceleratorThread(HINSTANCE instance, HMODULE resources, CK4Component* component,
                      AcceleratorDataCallback* callback);
    ~AcceleratorThread() override;

    uint32_t Process(void* arg) override;
    // Posts the shutdown message; the loop ends once the manager has shut down.
    void Stop() override;

    // Keeps the record and starts the thread; true once the manager exists.
    bool StartWithParams(const AcceleratorParams& params);
    // After a successful log-in: the record waits to be adopted, then enable.
    void Enable(const AcceleratorParams& params) { m_handover.Enable(params); }
    // Enables again with the record in force.
    void ReEnable() { m_handover.ReEnable(); }
    // How requests reach the thread's window (the component asks its disable and
    // start-up errors through it, without holding what guards this object).
    static AskThread AskCall();
    // The user's excluded sites joined with ";", from the record in force as last published.
    std::string GetUserExclusionText() { return m_handover.UserExclusionText(); }
    // The record in force as last published; after the thread has ended, the
    // manager's last settings, ready to be saved.
    AcceleratorParams GetCurrentParams() { return m_handover.CurrentCopy(); }
    bool HasManager();
    // The debug log's session id to the manager (for the about dialog).
    void SetLocalSessionId(const std::string& id);
    HWND GetWindow() { return HWND(m_handover.Window()); }
    // The statistics thread's view of the manager and of the record in force as
    // published; null without a manager. It must be dropped before this thread is stopped.
    StatisticsSource* NewStatisticsSource(const StatisticsComponentCalls& calls);

private:
    void WarnOldBrowser();

    std::unique_ptr<AcceleratorDataCallback> m_callback;
    ThreadHandover m_handover;
    // Exists while the message loop runs; the component's threads reach it under m_sessionLock.
    std::mutex m_sessionLock;
    AcceleratorSession* m_session = nullptr;
    HINSTANCE m_instance;
    HMODULE m_resourceModule;
    CK4Component* m_component;
};
