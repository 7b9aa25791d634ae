// The operating-system services of the client cache, one function each: the C
// runtime's file and directory calls, a replacing rename, the clock, the
// collector's events and thread, and the status post to the client's window.
// CacheSystem_win.cpp implements them with the CRT and Win32, CacheSystem_posix.cpp
// for the native build. Failures answer -1 (or false) with errno set, as the CRT does.
#pragma once

#include <cstdint>

namespace CacheSys {

// ---------------------------------------------------------------- files

enum OpenMode {
    kOpenRead,      // existing file, reading
    kOpenTruncate,  // writing, created or emptied, read and write permission
    kOpenAppend,    // reading and writing at the end, created when missing
};

// A file descriptor, or -1 with errno set. Never text-mode translated.
int FileOpen(const char* path, OpenMode mode);
// Bytes read or written, -1 with errno set.
int32_t FileRead(int fd, void* data, uint32_t length);
int32_t FileWrite(int fd, const void* data, uint32_t length);
void FileClose(int fd);

// 0 with *size and *isDirectory filled, or -1 with errno set (ENOENT when missing).
int PathStat(const char* path, int64_t* size, bool* isDirectory);
// 0 or -1 with errno set (EEXIST for an existing directory).
int DirMake(const char* path);
int DirRemove(const char* path);
int FileDelete(const char* path);
// Puts `from` in the place of `to` in one step, replacing an existing `to`.
int FileReplace(const char* from, const char* to);

// Calls visit(name, isDirectory, context) for each entry of the directory, "." and
// ".." included; false (errno set) when the directory cannot be listed. The
// directory must not change under the walk: callers delete after listing.
typedef void (*DirectoryVisitor)(const char* name, bool isDirectory, void* context);
bool DirList(const char* directory, DirectoryVisitor visit, void* context);

// ---------------------------------------------------------------- time

// Seconds since 1970, universal time.
int64_t Now();

// ---------------------------------------------------------------- the collector's events and thread

// An event, named when name is not null; null when it cannot be made.
void* EventCreate(const char* name, bool manualReset);
bool EventSet(void* event);
bool EventReset(void* event);
void EventClose(void* event);
// Waits until one of the two events is signalled (the first wins when both are)
// or the time has passed: 0 first, 1 second, 2 time-out, -1 failure.
int WaitEither(void* first, void* second, uint32_t timeoutMs);
// The system's last error code, for log lines.
uint32_t LastError();

typedef void (*ThreadEntry)(void* arg);
// A running thread, or null.
void* ThreadStart(ThreadEntry entry, void* arg, uint32_t* threadId);
// True when the thread ended within the time; the thread is then let go.
bool ThreadJoin(void* thread, uint32_t timeoutMs);

// ---------------------------------------------------------------- status to the client

// The window that receives the engine's status messages; null (the default) posts nothing.
void SetNotificationWindow(void* window);
// Posts message 0x4C4 with the status row to that window.
void PostStatusRow(uint32_t row);

// ---------------------------------------------------------------- test seams

typedef int32_t (*WriteCall)(int fd, const void* data, uint32_t length);
typedef int64_t (*ClockCall)();
typedef void (*StatusCall)(uint32_t row);
typedef void (*StepCall)();
// Null restores the system's call.
void SetWriteCall(WriteCall call);
void SetClock(ClockCall call);
// When set, status rows go here instead of to the window.
void SetStatusCall(StatusCall call);
// Called by the collector before each name of a scan (tests slow a scan down with it).
void SetCollectorStepCall(StepCall call);
void CollectorStep();

}  // namespace CacheSys
