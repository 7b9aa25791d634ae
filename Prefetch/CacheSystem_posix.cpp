/*
 * Serves files, time, events and threads to the cache through POSIX calls and the C++ thread
 * library. Events are heap records whose state sits under one process-wide lock; EventSet changes
 * the state and wakes the waiters, and WaitEither rechecks its two events after each wake. A
 * thread handle is a record that outlives the thread: ThreadStart creates it and a successful
 * ThreadJoin frees it. Writes, the clock, status rows and the collector step first look for a
 * replacement function, held in atomics so that it can be changed while other threads run.
 */
#include "Prefetch/CacheSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>

namespace CacheSys {

namespace {

std::atomic<WriteCall> g_writeCall{nullptr};
std::atomic<ClockCall> g_clock{nullptr};
std::atomic<StatusCall> g_statusCall{nullptr};
std::atomic<StepCall> g_stepCall{nullptr};

// Events of the native build live in this process only; one lock and one condition
// serve them all, which is plenty for the collector's two.
std::mutex g_eventLock;
std::condition_variable g_eventSignal;

// Both flags are read and written under g_eventLock once the event is in use. EventClose takes no
// lock, so no thread may still wait on the event or set it by then.
struct Event {
    bool manualReset;
    bool signalled;
};

// The end flag and its condition exist because std::thread::join has no time limit; ThreadJoin
// waits on them instead.
struct Thread {
    std::thread thread;
    std::mutex lock;
    std::condition_variable endSignal;
    bool ended = false;
};

// Call with g_eventLock held. An automatic event is cleared by the waiter that takes it, so one
// EventSet releases one wait; a manual one stays signalled until EventReset.
bool TakeIfSignalled(Event* e) {
    if (!e->signalled) return false;
    if (!e->manualReset) e->signalled = false;
    return true;
}

}  // namespace

int FileOpen(const char* path, OpenMode mode) {
    switch (mode) {
        case kOpenRead: return open(path, O_RDONLY);
        case kOpenTruncate: return open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        case kOpenAppend: return open(path, O_RDWR | O_APPEND | O_CREAT, 0600);
    }
    errno = EINVAL;
    return -1;
}

int32_t FileRead(int fd, void* data, uint32_t length) {
    // One call may return less than asked for a large file: loop like the CRT's whole read.
    uint32_t done = 0;
    while (done < length) {
        const ssize_t n = read(fd, static_cast<char*>(data) + done, length - done);
        // An error after some bytes have arrived answers the count so far: 4096 bytes and then an
        // error give 4096. Only an error before the first byte gives -1.
        if (n < 0) return done ? static_cast<int32_t>(done) : -1;
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
}

int32_t FileWrite(int fd, const void* data, uint32_t length) {
    if (WriteCall call = g_writeCall.load()) return call(fd, data, length);
    uint32_t done = 0;
    while (done < length) {
        const ssize_t n = write(fd, static_cast<const char*>(data) + done, length - done);
        if (n <= 0) return done ? static_cast<int32_t>(done) : -1;
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
}

void FileClose(int fd) { close(fd); }

int PathStat(const char* path, int64_t* size, bool* isDirectory) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    if (size) *size = st.st_size;
    if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
    return 0;
}

int DirMake(const char* path) { return mkdir(path, 0700); }
int DirRemove(const char* path) { return rmdir(path); }
int FileDelete(const char* path) { return unlink(path); }
int FileReplace(const char* from, const char* to) { return rename(from, to); }

bool DirList(const char* directory, DirectoryVisitor visit, void* context) {
    DIR* dir = opendir(directory);
    if (!dir) return false;
    while (struct dirent* e = readdir(dir)) {
        bool isDirectory = e->d_type == DT_DIR;
        // Some file systems do not report the type in the entry, so it is asked for by path; a
        // failed stat counts as "not a directory".
        if (e->d_type == DT_UNKNOWN) {
            char path[4096];
            snprintf(path, sizeof path, "%s/%s", directory, e->d_name);
            struct stat st;
            isDirectory = stat(path, &st) == 0 && S_ISDIR(st.st_mode);
        }
        visit(e->d_name, isDirectory, context);
    }
    closedir(dir);
    return true;
}

int64_t Now() {
    if (ClockCall call = g_clock.load()) return call();
    return static_cast<int64_t>(time(nullptr));
}

// The name is dropped, so two calls with the same name make two separate events.
void* EventCreate(const char*, bool manualReset) { return new (std::nothrow) Event{manualReset, false}; }

bool EventSet(void* event) {
    if (!event) return false;
    {
        std::lock_guard<std::mutex> hold(g_eventLock);
        static_cast<Event*>(event)->signalled = true;
    }
    g_eventSignal.notify_all();
    return true;
}

bool EventReset(void* event) {
    if (!event) return false;
    std::lock_guard<std::mutex> hold(g_eventLock);
    static_cast<Event*>(event)->signalled = false;
    return true;
}

void EventClose(void* event) { delete static_cast<Event*>(event); }

int WaitEither(void* first, void* second, uint32_t timeoutMs) {
    Event* a = static_cast<Event*>(first);
    Event* b = static_cast<Event*>(second);
    if (!a || !b) return -1;
    std::unique_lock<std::mutex> hold(g_eventLock);
    // The deadline is fixed once, so wake-ups meant for other events do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (TakeIfSignalled(a)) return 0;
        if (TakeIfSignalled(b)) return 1;
        if (g_eventSignal.wait_until(hold, deadline) == std::cv_status::timeout) {
            // An event may be set just as the time runs out; this last look lets it win over the
            // time-out.
            if (TakeIfSignalled(a)) return 0;
            if (TakeIfSignalled(b)) return 1;
            return 2;
        }
    }
}

uint32_t LastError() { return static_cast<uint32_t>(errno); }

void* ThreadStart(ThreadEntry entry, void* arg, uint32_t* threadId) {
    Thread* t = new (std::nothrow) Thread;
    if (!t) return nullptr;
    try {
        // The new thread may run before this assignment is finished, so its code touches the lock,
        // the flag and the condition, but not t->thread.
        t->thread = std::thread([t, entry, arg] {
            entry(arg);
            std::lock_guard<std::mutex> hold(t->lock);
            t->ended = true;
            t->endSignal.notify_all();
        });
    } catch (...) {
        delete t;
        return nullptr;
    }
    if (threadId) *threadId = static_cast<uint32_t>(std::hash<std::thread::id>()(t->thread.get_id()));
    return t;
}

bool ThreadJoin(void* thread, uint32_t timeoutMs) {
    Thread* t = static_cast<Thread*>(thread);
    if (!t) return true;
    {
        std::unique_lock<std::mutex> hold(t->lock);
        // On a time-out the record stays alive, since the running thread still uses it; the caller
        // may join again later.
        if (!t->endSignal.wait_for(hold, std::chrono::milliseconds(timeoutMs), [t] { return t->ended; }))
            return false;
    }
    // The flag is set while the thread is still inside its last lines. Joining waits until it has
    // left them, and only then may the record with its lock be deleted.
    t->thread.join();
    delete t;
    return true;
}

void SetNotificationWindow(void*) {}

void PostStatusRow(uint32_t row) {
    if (StatusCall call = g_statusCall.load()) call(row);
}

void SetWriteCall(WriteCall call) { g_writeCall.store(call); }
void SetClock(ClockCall call) { g_clock.store(call); }
void SetStatusCall(StatusCall call) { g_statusCall.store(call); }
void SetCollectorStepCall(StepCall call) { g_stepCall.store(call); }

void CollectorStep() {
    if (StepCall call = g_stepCall.load()) call();
}

}  // namespace CacheSys
