/*
 * Serves files, time, events and threads to the cache through the Microsoft C runtime and Win32.
 * Event and thread handles are kernel handles passed on as plain pointers, so EventClose and a
 * successful ThreadJoin must close them. Where a Win32 call stands in for a runtime call, its
 * error is translated to errno, which callers test. Writes, the clock, status rows and the
 * collector step first look for a replacement function, kept in an atomic; status rows otherwise
 * go to the registered window.
 */
#include "Prefetch/CacheSystem.h"

#include <windows.h>
#include <fcntl.h>
#include <direct.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "common/engine/DWLCoreMessages.h"

namespace CacheSys {

namespace {

std::atomic<WriteCall> g_writeCall{nullptr};
std::atomic<ClockCall> g_clock{nullptr};
std::atomic<StatusCall> g_statusCall{nullptr};
std::atomic<StepCall> g_stepCall{nullptr};
std::atomic<HWND> g_window{nullptr};

// Only the errors listed keep their meaning; the rest become EIO. A file held open by another
// program (sharing violation) reads as EACCES, the same as a refused permission.
int ErrnoFromWin32(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        default: return EIO;
    }
}

// Carries both values through the single pointer that a new thread receives. The thread owns it
// once started; ThreadStart deletes it only when no thread came to be.
struct StartRecord {
    ThreadEntry entry;
    void* arg;
};

unsigned __stdcall ThreadTrampoline(void* p) {
    // Copied out and freed before the entry runs, so nothing leaks however long the thread lives.
    StartRecord start = *static_cast<StartRecord*>(p);
    delete static_cast<StartRecord*>(p);
    start.entry(start.arg);
    return 0;
}

}  // namespace

int FileOpen(const char* path, OpenMode mode) {
    switch (mode) {
        case kOpenRead: return _open(path, _O_RDONLY | _O_BINARY);
        case kOpenTruncate: return _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
        case kOpenAppend:
            return _open(path, _O_RDWR | _O_APPEND | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
    }
    errno = EINVAL;
    return -1;
}

int32_t FileRead(int fd, void* data, uint32_t length) { return _read(fd, data, length); }

int32_t FileWrite(int fd, const void* data, uint32_t length) {
    if (WriteCall call = g_writeCall.load()) return call(fd, data, length);
    return _write(fd, data, length);
}

void FileClose(int fd) { _close(fd); }

int PathStat(const char* path, int64_t* size, bool* isDirectory) {
    struct _stat64 st;
    if (_stat64(path, &st) != 0) return -1;
    if (size) *size = st.st_size;
    if (isDirectory) *isDirectory = (st.st_mode & _S_IFDIR) != 0;
    return 0;
}

int DirMake(const char* path) { return _mkdir(path); }
int DirRemove(const char* path) { return _rmdir(path); }
int FileDelete(const char* path) { return _unlink(path); }

int FileReplace(const char* from, const char* to) {
    // The runtime's rename fails on Windows when the target exists, hence this call. Without the
    // flag that allows copying, a move to another volume fails.
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return 0;
    errno = ErrnoFromWin32(GetLastError());
    return -1;
}

bool DirList(const char* directory, DirectoryVisitor visit, void* context) {
    // On Windows "*.*" also matches names without a dot, so directories and files with no
    // extension are listed.
    std::string pattern = std::string(directory) + "/*.*";
    struct __finddata64_t found;
    const intptr_t handle = _findfirst64(pattern.c_str(), &found);
    if (handle == -1) return false;
    do {
        visit(found.name, (found.attrib & _A_SUBDIR) != 0, context);
    } while (_findnext64(handle, &found) == 0);
    _findclose(handle);
    return true;
}

int64_t Now() {
    if (ClockCall call = g_clock.load()) return call();
    return static_cast<int64_t>(time(nullptr));
}

// When an event of this name already exists, the call opens that one, and the manualReset given
// here has no effect.
void* EventCreate(const char* name, bool manualReset) { return CreateEventA(nullptr, manualReset, FALSE, name); }
bool EventSet(void* event) { return event && ::SetEvent(static_cast<HANDLE>(event)); }
bool EventReset(void* event) { return event && ::ResetEvent(static_cast<HANDLE>(event)); }
void EventClose(void* event) {
    if (event) CloseHandle(static_cast<HANDLE>(event));
}

int WaitEither(void* first, void* second, uint32_t timeoutMs) {
    HANDLE handles[2] = {static_cast<HANDLE>(first), static_cast<HANDLE>(second)};
    // With both signalled the lower index is reported, and only that event is reset if it is
    // automatic. A null handle makes the wait fail, which ends in -1.
    const DWORD r = WaitForMultipleObjects(2, handles, FALSE, timeoutMs);
    if (r == WAIT_OBJECT_0) return 0;
    if (r == WAIT_OBJECT_0 + 1) return 1;
    if (r == WAIT_TIMEOUT) return 2;
    return -1;
}

uint32_t LastError() { return GetLastError(); }

void* ThreadStart(ThreadEntry entry, void* arg, uint32_t* threadId) {
    StartRecord* start = new (std::nothrow) StartRecord{entry, arg};
    if (!start) return nullptr;
    unsigned id = 0;
    // _beginthreadex leaves its handle open when the thread ends, unlike _beginthread, so
    // ThreadJoin can wait on it and must close it.
    const uintptr_t handle = _beginthreadex(nullptr, 0, ThreadTrampoline, start, 0, &id);
    if (!handle) {
        delete start;
        return nullptr;
    }
    if (threadId) *threadId = id;
    return reinterpret_cast<void*>(handle);
}

bool ThreadJoin(void* thread, uint32_t timeoutMs) {
    if (!thread) return true;
    // After a time-out the handle stays open and may be joined again.
    if (WaitForSingleObject(static_cast<HANDLE>(thread), timeoutMs) != WAIT_OBJECT_0) return false;
    CloseHandle(static_cast<HANDLE>(thread));
    return true;
}

void SetNotificationWindow(void* window) { g_window.store(static_cast<HWND>(window)); }

void PostStatusRow(uint32_t row) {
    if (StatusCall call = g_statusCall.load()) {
        call(row);
        return;
    }
    // Posting does not wait for the window's thread, so the caller is not held up by a busy
    // client.
    if (HWND window = g_window.load()) PostMessageA(window, WM_DWL_ERROR, static_cast<WPARAM>(row), 0);
}

void SetWriteCall(WriteCall call) { g_writeCall.store(call); }
void SetClock(ClockCall call) { g_clock.store(call); }
void SetStatusCall(StatusCall call) { g_statusCall.store(call); }
void SetCollectorStepCall(StepCall call) { g_stepCall.store(call); }

void CollectorStep() {
    if (StepCall call = g_stepCall.load()) call();
}

}  // namespace CacheSys
