// What the accelerator component's threads and the accelerator thread hand each
// other: the parameter records (the one in force and the one most recently
// handed over), the tray window once the thread has made it, and a shutdown
// asked for before it had. The tray window is reached through a call table, so
// the handover runs without the windows in tests.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>

#include "client/params/AcceleratorParams.h"
#include "client/params/RecordInForce.h"

// What the accelerator thread is asked for through its tray window.
enum class TrayRequest { Enable, Shutdown, StartUpError, Disable };

// Posted requests return at once; sent ones once the accelerator thread has
// handled them. A null tray takes nothing.
struct TrayCalls {
    bool (*post)(void* tray, TrayRequest request, uintptr_t wParam, intptr_t lParam);
    intptr_t (*send)(void* tray, TrayRequest request, uintptr_t wParam, intptr_t lParam);
};

class ThreadHandover {
public:
    explicit ThreadHandover(const TrayCalls& calls) : m_calls(calls) {}
    ThreadHandover(const ThreadHandover&) = delete;
    ThreadHandover& operator=(const ThreadHandover&) = delete;

    // ---- the records, read and written under Lock() (the manager's parameter lock)
    ParamsLock& Lock() { return m_lock; }
    AcceleratorParams& Current() { return m_current; }
    // A log-in's record, until an enable that goes ahead adopts it.
    IncomingParams& Pending() { return m_pending; }
    // After the thread has ended it holds the manager's last settings, ready to be saved.
    AcceleratorParams CurrentCopy();
    // The user's excluded sites joined with ";".
    std::string UserExclusionText();

    // ---- the component's side
    // The record a (new) thread starts with. A thread before it left the
    // user's last settings in the record in force: they are carried over.
    void Keep(const AcceleratorParams& params);
    // True once the thread started since the last Keep has attached its tray
    // window, within the wait.
    bool WaitAttached(uint32_t milliseconds);
    // A record collected after a log-in waits as the pending one until an
    // enable that goes ahead adopts it, with the user's live settings kept, so
    // the record in force (and what is saved from it) never loses them. Then
    // the enable request.
    void Enable(const AcceleratorParams& fresh);
    // Enables again: with the log-in's record still waiting, or else the one in force.
    void ReEnable();
    // Asks for the shutdown: through the tray window now, or, while the thread
    // has none yet, by the thread itself as soon as it attaches one.
    void Stop();
    // The tray window, or null while there is none (sent requests go to it
    // without any lock held: the accelerator thread may need one meanwhile).
    void* Tray();
    const TrayCalls& Calls() const { return m_calls; }

    // ---- the accelerator thread's side
    // The tray window exists; exclusions is how the browsers hear the record's
    // excluded sites. A shutdown, or an enable asked for while the thread was
    // starting, is passed on now. True when
    // one was asked for and there is no tray window to take it: the thread then
    // ends without its loop.
    bool Attach(void* tray, std::function<void()> exclusions);
    // The message loop has ended: requests have nowhere to go any more.
    void Detach();

private:
    void AskEnable(intptr_t reEnable);

    TrayCalls m_calls;
    ParamsLock m_lock;
    std::condition_variable_any m_attached;
    AcceleratorParams m_current;
    IncomingParams m_pending;
    void* m_tray = nullptr;
    bool m_everAttached = false;
    bool m_threadRan = false;
    // Between Keep and Attach: a thread is starting and will have a tray window.
    bool m_starting = false;
    // The lParam of an enable asked for while the thread was starting, or -1.
    intptr_t m_enableUnheard = -1;
    bool m_stopAsked = false;
    std::function<void()> m_exclusions;
};
