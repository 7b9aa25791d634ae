/*
 * Runs posted work on one thread, in posting order. Post links a node at the tail under the lock
 * and signals the wake event; Run wakes, and Dispatch empties the list, dropping the lock around
 * each call. The start callbacks run on that thread before the first item, the stop callbacks
 * after the last pass. RComEventQTask wraps a handler with its own copies of the text and the
 * event record, so the poster's originals need not outlive the post.
 */
#include "framework/RComEventQ.h"

#include <cstring>
#include <new>

#include "Shared/Sys/SystemCalls.h"

RComEventQ::RComEventQ(IRComEventQCallback* startObject, void* startArgument, IRComEventQCallback* stopObject,
                       void* stopArgument)
    : m_startArgument(startArgument), m_stopArgument(stopArgument), m_startObject(startObject),
      m_stopObject(stopObject) {}

RComEventQ::RComEventQ(Function startFunction, void* startArgument, Function stopFunction, void* stopArgument)
    : m_startFunction(startFunction), m_stopFunction(stopFunction), m_startArgument(startArgument),
      m_stopArgument(stopArgument) {}

RComEventQ::~RComEventQ() {
    // Items that no thread reached: their nodes go, their arguments belong to the posters.
    while (m_head) {
        Node* next = m_head->next;
        delete m_head;
        m_head = next;
    }
    if (m_wakeEvent) Win32::CloseHandle(m_wakeEvent);
    if (m_thread) Win32::CloseHandle(m_thread);
}

bool RComEventQ::Start() {
    if (m_thread) return true;
    // An event left by an earlier Start whose thread could not be created is used again.
    if (!m_wakeEvent) m_wakeEvent = Win32::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!m_wakeEvent) return false;
    unsigned id = 0;
    m_thread = reinterpret_cast<void*>(Crt::BeginThreadEx(nullptr, 0, &ThreadProc, this, 0, &id));
    if (!m_thread) return false;
    m_threadId = id;
    return true;
}

bool RComEventQ::Post(Function function, void* argument, IRComEventQCallback* object) {
    Node* node = new (std::nothrow) Node{object, function, argument, nullptr};
    if (!node) return false;
    {
        Sync::ScopedLock hold(m_lock);
        if (m_tail) m_tail->next = node;
        else m_head = node;
        m_tail = node;
    }
    return m_wakeEvent && Win32::SetEvent(m_wakeEvent) != FALSE;
}

void RComEventQ::Dispatch() {
    Sync::ScopedLock hold(m_lock);
    while (m_head) {
        Node* node = m_head;
        if (node->function) {
            // The lock is free during the call, so the item and other threads can post meanwhile;
            // the node itself stays at the head of the list.
            Sync::ScopedUnlock release(m_lock);
            node->function(node->argument);
        }
        if (node->object) {
            Sync::ScopedUnlock release(m_lock);
            node->object->Invoke(node->argument);
        }
        // The link is read only now, because a Post made while the item ran may have appended to
        // this very node.
        m_head = node->next;
        if (!m_head) m_tail = nullptr;
        delete node;
    }
    m_tail = nullptr;
}

unsigned __stdcall RComEventQ::ThreadProc(void* self) {
    static_cast<RComEventQ*>(self)->Run();
    return 0;
}

void RComEventQ::Run() {
    if (m_startFunction) m_startFunction(m_startArgument);
    if (m_startObject) m_startObject->Invoke(m_startArgument);
    // Several posts can collapse into one signal of the auto-reset event, which is why each wake
    // drains the whole list. A post that lands between the drain and the wait leaves the event
    // set, so the wait returns at once.
    while (!m_quit.load()) {
        Win32::WaitForSingleObject(m_wakeEvent, INFINITE);   // the thread's own idle wait
        Dispatch();
    }
    Dispatch();   // what was posted before the stop and after the last pass
    if (m_stopFunction) m_stopFunction(m_stopArgument);
    if (m_stopObject) m_stopObject->Invoke(m_stopArgument);
}

bool RComEventQ::StopAndDelete() {
    if (m_thread) {
        // The flag is set before the signal, so the thread finds it when it wakes.
        m_quit.store(1);
        if (m_wakeEvent) Win32::SetEvent(m_wakeEvent);
        // A queue cannot wait for itself; one whose thread does not end in time stays alive.
        if (GetCurrentThreadId() == m_threadId) return false;
        if (Win32::WaitForSingleObject(m_thread, m_stopTimeoutMs) != WAIT_OBJECT_0) return false;
    }
    // The queue must have been allocated with new. One that was never started comes straight here.
    delete this;
    return true;
}

RComEventQTask* RComEventQTask::Create(Handler handler, const char* text, const RComEvent* event) {
    RComEventQTask* item = new (std::nothrow) RComEventQTask;
    if (!item) return nullptr;
    item->handler = std::move(handler);
    if (text) {
        size_t n = strlen(text);
        item->text = new (std::nothrow) char[n + 1];
        if (!item->text) {
            delete item;
            return nullptr;
        }
        memcpy(item->text, text, n + 1);
    }
    if (event) {
        item->hasEvent = true;
        item->event = *event;
    }
    return item;
}

// Clearing the pointer lets a caller free the text first with flags 0 and the item later with
// flags 1 without freeing the text twice.
void RComEventQTask::Release(RComEventQTask* item, uint32_t flags) {
    if (!item) return;
    delete[] item->text;
    item->text = nullptr;
    if (flags & 1) delete item;
}

void RComEventQTask::Run(void* item) {
    RComEventQTask* task = static_cast<RComEventQTask*>(item);
    if (!task || !task->handler) return;
    // The handler releases the item it runs on: keep the callable off the item.
    Handler handler = std::move(task->handler);
    handler(task);
}

bool RComEventQTask::Post(RComEventQ* queue, IRComEventQCallback* object, std::function<void(const char*)> work,
                          const char* text) {
    if (!queue) return false;
    RComEventQTask* task = Create(
        [work](RComEventQTask* item) {
            // The text belongs to the item, so the item is released only after the work has
            // returned.
            work(item->text);
            Release(item, 1);
        },
        text);
    if (!task) return false;
    // After a successful post the queue's thread may already have run and deleted the task, so it
    // is not touched again.
    if (queue->PostToCallback(object, task)) return true;
    Release(task, 1);
    return false;
}
