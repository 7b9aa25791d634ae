// What the accelerator component's threads and the accelerator thread hand each
// other: the parameter records (the one in force, its published copy, and the
// one most recently handed over), the tray window once the thread has made it,
// and a shutdown asked for before it had. The tray window is reached through a
// call table, so the handover runs without the windows in tests.
//
// The record in force belongs to the accelerator thread while it runs (its
// manager changes it without a lock) and to the component while none runs;
// every other thread reads the published copy.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>

#include <mutex>

#include "client/params/AcceleratorParams.h"
#include "client/params/PublishedParams.h"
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

    // ---- the records
    // The record in force: only its owner (see above) touches it.
    AcceleratorParams& Current() { return m_current; }
    // The copy of the record in force that other threads read; its owner
    // publishes each change.
    PublishedParams& Published() { return m_published; }
    // A log-in's record, until an enable that goes ahead adopts it (guarded by its own lock).
    IncomingParams& Pending() { return m_pending; }
    // The record in force as last published; after the thread has ended, the
    // manager's last settings, ready to be saved.
    AcceleratorParams CurrentCopy();
    // The user's excluded sites joined with ";", as last published.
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
    // The tray window exists; exclusions asks the accelerator thread to tell
    // the browsers the record's excluded sites (called on the component's
    // thread: it only posts). A shutdown, or an enable asked for while the
    // thread was starting, is passed on now. True when one was asked for and
    // there is no tray window to take it: the thread then ends without its loop.
    bool Attach(void* tray, std::function<void()> exclusions);
    // The message loop has ended and the last settings are published: requests
    // have nowhere to go any more, and the record in force is the component's.
    void Detach();

private:
    void AskEnable(intptr_t reEnable);

    TrayCalls m_calls;
    // Guards the tray window and the start's and stop's flags below; the
    // record in force changes hands under it (Detach, then Keep).
    std::mutex m_lock;
    std::condition_variable m_attached;
    AcceleratorParams m_current;
    PublishedParams m_published;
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
