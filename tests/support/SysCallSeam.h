// Fault injection through the foundation library's system-call table, and an
// injectable clock for texts that carry times.
//
//     TestSupport::ScopedSysCall fail(Sys::Calls().CreateMutexA,
//         +[](LPSECURITY_ATTRIBUTES, BOOL, LPCSTR) -> HANDLE { SetLastError(5); return nullptr; });
#pragma once

#include <string>
#include <vector>

#include "Shared/Sys/SystemCalls.h"

namespace TestSupport {

// Replaces one entry of Sys::Calls() for the life of the object.
template <class Fn>
class ScopedSysCall {
public:
    ScopedSysCall(Fn& slot, Fn replacement) : m_slot(slot), m_saved(slot) { m_slot = replacement; }
    ~ScopedSysCall() { m_slot = m_saved; }
    ScopedSysCall(const ScopedSysCall&) = delete;
    ScopedSysCall& operator=(const ScopedSysCall&) = delete;

private:
    Fn& m_slot;
    Fn m_saved;
};

// Crt::Malloc and Crt::Realloc fail (null, errno ENOMEM) once `allowed` calls have
// succeeded, for the life of the object. One at a time.
class AllocationFailure {
public:
    explicit AllocationFailure(int allowed = 0);
    ~AllocationFailure();
    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;
    int Failures() const;
};

// Win32::GetSystemTime answers this universal time for the life of the object. One at a time.
class FixedClock {
public:
    FixedClock(int year, int month, int day, int hour, int minute, int second);
    ~FixedClock();
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;
    void Set(int year, int month, int day, int hour, int minute, int second);
};

// Win32::GetVersionExA answers this record (the extended fields only when the caller
// asks with the extended size and `extendedAccepted`). One at a time.
class FakeVersion {
public:
    explicit FakeVersion(const OSVERSIONINFOEXA& version, bool extendedAccepted = true);
    ~FakeVersion();
    FakeVersion(const FakeVersion&) = delete;
    FakeVersion& operator=(const FakeVersion&) = delete;
};

// Win32::LoadLibraryA fails (ERROR_MOD_NOT_FOUND) for this library name, case-insensitively,
// and loads every other one. Nests with the other library filters (destroy in reverse order).
class FailLibraryLoad {
public:
    explicit FailLibraryLoad(const std::string& name);
    ~FailLibraryLoad();
    FailLibraryLoad(const FailLibraryLoad&) = delete;
    FailLibraryLoad& operator=(const FailLibraryLoad&) = delete;
};

// Win32::LoadLibraryA loads `replacement` when asked for `name`. Nests with the other
// library filters (destroy in reverse order).
class RedirectLibraryLoad {
public:
    RedirectLibraryLoad(const std::string& name, const std::string& replacement);
    ~RedirectLibraryLoad();
    RedirectLibraryLoad(const RedirectLibraryLoad&) = delete;
    RedirectLibraryLoad& operator=(const RedirectLibraryLoad&) = delete;
};

// Records, for its life, the flushes and moves of files in order, as "flush" and
// "move NAME" (the target's file name); the calls still happen. One at a time.
class FileStepRecorder {
public:
    FileStepRecorder();
    ~FileStepRecorder();
    FileStepRecorder(const FileStepRecorder&) = delete;
    FileStepRecorder& operator=(const FileStepRecorder&) = delete;
    std::vector<std::string> Steps() const;
};

}  // namespace TestSupport
