// What the accelerator component's threads and the accelerator thread hand each
// other: the parameter records (the one in force with its published copy, and a
// log-in's record on its way in), the requests to the accelerator thread's
// window once the thread has made it, and a shutdown asked for before it had.
// The window is reached through one call, so the handover runs without the
// windows in tests.
//
// The record in force belongs to the accelerator thread while it runs (its
// manager changes it without a lock) and to the component while none runs;
// every other thread reads the published copy.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "client/component/ThreadRequests.h"
#include "client/params/AcceleratorParams.h"
#include "client/params/PublishedParams.h"
#include "client/params/RecordInForce.h"

class ThreadHandover {
public:
    explicit ThreadHandover(AskThread ask) : m_ask(ask) {}
    ThreadHandover(const ThreadHandover&) = delete;
    ThreadHandover& operator=(const ThreadHandover&) = delete;

    // ---- the records
    // The record in force: only its owner (see above) reads or changes it.
    RecordInForce& Current() { return m_current; }
    // The copy of the record in force that other threads read.
    const PublishedParams& Published() { return m_current.Published(); }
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
    // True once the thread started since the last Keep has attached its window,
    // within the wait.
    bool WaitAttached(uint32_t milliseconds);
    // A record collected after a log-in waits as the pending one until an
    // enable that goes ahead adopts it, with the user's live settings kept, so
    // the record in force (and what is saved from it) never loses them. The
    // browsers hear the excluded sites again, then the enable is asked for.
    void Enable(const AcceleratorParams& fresh);
    // Enables again: with the log-in's record still waiting, or else the one in force.
    void ReEnable();
    // Asks for the shutdown: through the window now, or, while the thread has
    // none yet, as soon as it attaches one.
    void Stop();
    // The accelerator thread's window, or null while there is none (requests the
    // asker waits for go to it without any lock held: the accelerator thread may
    // need one meanwhile).
    void* Window();
    AskThread Ask() const { return m_ask; }

    // ---- the accelerator thread's side
    // The window exists. A shutdown, or an enable asked for while the thread was
    // starting, is passed on now. True when one was asked for and there is no
    // window to take it: the thread then ends without its loop.
    bool Attach(void* window);
    // The message loop has ended and the last settings are published: requests
    // have nowhere to go any more, and the record in force is the component's.
    void Detach();

private:
    void AskEnable(ThreadRequest request);

    AskThread m_ask;
    // Guards the window and the start's and stop's flags below; the record in
    // force changes hands under it (Detach, then Keep).
    std::mutex m_lock;
    std::condition_variable m_attached;
    RecordInForce m_current;
    IncomingParams m_pending;
    void* m_window = nullptr;
    bool m_everAttached = false;
    bool m_threadRan = false;
    // Between Keep and Attach: a thread is starting and will have a window.
    bool m_starting = false;
    // An enable (or re-enable) asked for while the thread was starting.
    bool m_enableUnheard = false;
    ThreadRequest m_unheardEnable = ThreadRequest::Enable;
    bool m_stopAsked = false;
};
