// A component's own work queue with its thread. Broadcasts arrive on whatever
// thread sent them; the component only posts the work here, and the queue's
// thread runs every item in the order of posting, one at a time, without holding
// the queue's lock (so an item may post more items).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "Shared/Sync/Lockable.h"
#include "framework/RComEvent.h"

// Receives the work items of a component's queue.
class IRComEventQCallback {
public:
    virtual void Invoke(void* arg) = 0;

protected:
    ~IRComEventQCallback() = default;
};

class RComEventQ {
public:
    typedef void (*Function)(void* arg);
    // The longest StopAndDelete waits for the thread to end.
    static const uint32_t kStopTimeoutMs = 60000;

    // Callback-object form: the objects' Invoke runs at thread start and end with their arguments.
    RComEventQ(IRComEventQCallback* startObject, void* startArgument, IRComEventQCallback* stopObject,
               void* stopArgument);
    // Function form.
    RComEventQ(Function startFunction, void* startArgument, Function stopFunction, void* stopArgument);
    virtual ~RComEventQ();
    RComEventQ(const RComEventQ&) = delete;
    RComEventQ& operator=(const RComEventQ&) = delete;

    // Creates the auto-reset wake event and the thread; true only when both exist.
    bool Start();
    // Appends one item (a function, a callback object, or both) and wakes the thread;
    // false when the item could not be allocated or the thread not woken.
    bool Post(Function function, void* argument, IRComEventQCallback* object);
    bool PostFunction(Function function, void* argument) { return Post(function, argument, nullptr); }
    bool PostToCallback(IRComEventQCallback* object, void* argument) { return Post(nullptr, argument, object); }
    // Runs every pending item (queue thread only).
    void Dispatch();
    // Stops the thread (items it reaches in its last pass still run) and deletes the queue.
    // The wait is bounded: when the thread has not ended within kStopTimeoutMs, or when
    // called on the queue's own thread, the queue is told to stop but is not deleted
    // (it is left to the process, never freed under a running thread) and the result is false.
    bool StopAndDelete();

    uint32_t GetThreadId() const { return m_threadId; }
    void SetStopTimeout(uint32_t ms) { m_stopTimeoutMs = ms; }

private:
    struct Node {
        IRComEventQCallback* object;
        Function function;
        void* argument;
        Node* next;
    };
    static unsigned __stdcall ThreadProc(void* self);
    void Run();

    uint32_t m_stopTimeoutMs = kStopTimeoutMs;
    std::atomic<uint32_t> m_quit{0};
    void* m_thread = nullptr;
    uint32_t m_threadId = 0;
    void* m_wakeEvent = nullptr;
    Sync::CriticalSection m_lock;
    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    Function m_startFunction = nullptr;
    Function m_stopFunction = nullptr;
    void* m_startArgument = nullptr;
    void* m_stopArgument = nullptr;
    IRComEventQCallback* m_startObject = nullptr;
    IRComEventQCallback* m_stopObject = nullptr;
};

// The work item the built-in components queue: the handler (a member function of
// the component, bound to it), an optional heap copy of a text (the sender's
// component name for event 6) and an optional copy of the event. The component's
// IRComEventQCallback::Invoke calls RComEventQTask::Run with the item; the handler
// releases the item when it is done.
struct RComEventQTask {
    typedef std::function<void(RComEventQTask*)> Handler;

    // Null when out of memory. text may be null.
    static RComEventQTask* Create(Handler handler, const char* text = nullptr, const RComEvent* event = nullptr);
    // Frees the text; with bit 0 of flags set, the item too.
    static void Release(RComEventQTask* item, uint32_t flags);
    // Calls the handler with the item (for IRComEventQCallback::Invoke, whose argument it is).
    static void Run(void* item);
    // Queues work that gets a copy of the text (or null) on the queue's thread and
    // releases its item itself; false when it could not be queued.
    static bool Post(RComEventQ* queue, IRComEventQCallback* object, std::function<void(const char*)> work,
                     const char* text = nullptr);

    char* text = nullptr;
    Handler handler;
    bool hasEvent = false;
    RComEvent event{};
};
