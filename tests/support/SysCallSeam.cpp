/*
 * Replaces entries of Sys::Calls() with local functions while a guard object lives and puts the
 * saved pointers back in its destructor. The replacements are plain functions without an object,
 * so guards and replacements meet in the file-level variables here. A second guard of the same
 * kind would therefore save the first one's replacement as the original. The two library guards
 * differ: they share one replacement and a stack of filters, so they can nest. Nothing here locks.
 */
#include "support/SysCallSeam.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace TestSupport {
namespace {

int s_allowed = 0;
int s_failures = 0;
Sys::CallTable s_savedAlloc;

// Malloc and Realloc draw on the same allowance. With `allowed` 2, the first two calls of either
// kind go through and the third is counted as a failure, with errno set.
bool TakeAllowance() {
    if (s_allowed > 0) {
        --s_allowed;
        return true;
    }
    ++s_failures;
    errno = ENOMEM;
    return false;
}

std::vector<std::string> s_fileSteps;
Sys::CallTable s_savedFileCalls;
BOOL WINAPI RecordFlush(HANDLE file) {
    s_fileSteps.push_back("flush");
    return s_savedFileCalls.FlushFileBuffers(file);
}
// Records the step before the call, so a move that fails is listed too. "C:\a\b.txt" gives "move
// b.txt"; with no separator, npos + 1 wraps to 0 and the whole target is kept.
BOOL WINAPI RecordMove(LPCSTR from, LPCSTR to, DWORD flags) {
    std::string target = to ? to : "";
    s_fileSteps.push_back("move " + target.substr(target.find_last_of("\\/") + 1));
    return s_savedFileCalls.MoveFileExA(from, to, flags);
}

void* FailingMalloc(size_t size) { return TakeAllowance() ? s_savedAlloc.Malloc(size) : nullptr; }
void* FailingRealloc(void* block, size_t size) { return TakeAllowance() ? s_savedAlloc.Realloc(block, size) : nullptr; }

SYSTEMTIME s_time;
decltype(Sys::CallTable::GetSystemTime) s_savedClock;
void FixedGetSystemTime(LPSYSTEMTIME t) { *t = s_time; }

OSVERSIONINFOEXA s_version;
bool s_extendedAccepted;
decltype(Sys::CallTable::GetVersionExA) s_savedVersion;
BOOL WINAPI FakeGetVersionExA(LPOSVERSIONINFOA info) {
    DWORD size = info->dwOSVersionInfoSize;
    if (size == sizeof(OSVERSIONINFOEXA) && !s_extendedAccepted) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the two known structure sizes are answered, so the copy below stays within both the
    // caller's record and s_version.
    if (size != sizeof(OSVERSIONINFOEXA) && size != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The plain structure is laid out as the start of the extended one, so copying `size` bytes
    // serves either form.
    memcpy(info, &s_version, size);
    // The copy has overwritten the caller's size field with the one from s_version; this puts it
    // back.
    info->dwOSVersionInfoSize = size;
    return TRUE;
}

// Library filters in force, newest last; each names a library and its replacement
// (empty: the load fails).
struct LibraryFilter {
    std::string name;
    std::string replacement;
};
std::vector<LibraryFilter> s_libraryFilters;
decltype(Sys::CallTable::LoadLibraryA) s_savedLoad;
// A bare name in the filter matches that file in any folder, since the program
// loads system libraries by full path.
bool MatchesFilteredName(LPCSTR name, const std::string& filtered) {
    if (!name) return false;
    if (_stricmp(name, filtered.c_str()) == 0) return true;
    // A filter that holds a path has to match the whole name; only a bare one goes on to the file
    // name comparison.
    if (filtered.find_first_of("\\/:") != std::string::npos) return false;
    const char* base = strrchr(name, '\\');
    return base && _stricmp(base + 1, filtered.c_str()) == 0;
}

HMODULE WINAPI FilteredLoadLibraryA(LPCSTR name) {
    // Searched from the newest, so the latest of several filters for one library decides.
    for (auto it = s_libraryFilters.rbegin(); it != s_libraryFilters.rend(); ++it) {
        if (!MatchesFilteredName(name, it->name)) continue;
        if (it->replacement.empty()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        // Goes straight to the saved function, so the replacement's own name is not filtered
        // again.
        return s_savedLoad(it->replacement.c_str());
    }
    return s_savedLoad(name);
}

void PushLibraryFilter(const std::string& name, const std::string& replacement) {
    // Only the first filter saves and replaces the entry. Doing so again would save
    // FilteredLoadLibraryA as the original, and it would then call itself without end.
    if (s_libraryFilters.empty()) {
        s_savedLoad = Sys::Calls().LoadLibraryA;
        Sys::Calls().LoadLibraryA = &FilteredLoadLibraryA;
    }
    s_libraryFilters.push_back({name, replacement});
}

// Removes the newest filter whichever guard is being destroyed, which is why guards must go in
// reverse order. The original entry returns with the last one.
void PopLibraryFilter() {
    s_libraryFilters.pop_back();
    if (s_libraryFilters.empty()) Sys::Calls().LoadLibraryA = s_savedLoad;
}

}  // namespace

AllocationFailure::AllocationFailure(int allowed) {
    s_allowed = allowed;
    s_failures = 0;
    // Copies the whole table before the two entries change, so the replacements can still reach
    // the real functions.
    s_savedAlloc = Sys::Calls();
    Sys::Calls().Malloc = &FailingMalloc;
    Sys::Calls().Realloc = &FailingRealloc;
}

AllocationFailure::~AllocationFailure() {
    // Puts back these two entries, not the whole copy, so replacements made elsewhere in the table
    // meanwhile survive.
    Sys::Calls().Malloc = s_savedAlloc.Malloc;
    Sys::Calls().Realloc = s_savedAlloc.Realloc;
}

int AllocationFailure::Failures() const { return s_failures; }

FileStepRecorder::FileStepRecorder() {
    s_fileSteps.clear();
    s_savedFileCalls = Sys::Calls();
    Sys::Calls().FlushFileBuffers = &RecordFlush;
    Sys::Calls().MoveFileExA = &RecordMove;
}

FileStepRecorder::~FileStepRecorder() {
    Sys::Calls().FlushFileBuffers = s_savedFileCalls.FlushFileBuffers;
    Sys::Calls().MoveFileExA = s_savedFileCalls.MoveFileExA;
}

std::vector<std::string> FileStepRecorder::Steps() const { return s_fileSteps; }

FixedClock::FixedClock(int year, int month, int day, int hour, int minute, int second) {
    // The time is set before the entry is replaced, so the replacement has this time from its
    // first call.
    Set(year, month, day, hour, minute, second);
    s_savedClock = Sys::Calls().GetSystemTime;
    Sys::Calls().GetSystemTime = &FixedGetSystemTime;
}

FixedClock::~FixedClock() { Sys::Calls().GetSystemTime = s_savedClock; }

void FixedClock::Set(int year, int month, int day, int hour, int minute, int second) {
    // Milliseconds and day of the week stay zero, whatever the date.
    SYSTEMTIME t = {};
    t.wYear = WORD(year);
    t.wMonth = WORD(month);
    t.wDay = WORD(day);
    t.wHour = WORD(hour);
    t.wMinute = WORD(minute);
    t.wSecond = WORD(second);
    s_time = t;
}

FakeVersion::FakeVersion(const OSVERSIONINFOEXA& version, bool extendedAccepted) {
    s_version = version;
    s_extendedAccepted = extendedAccepted;
    s_savedVersion = Sys::Calls().GetVersionExA;
    Sys::Calls().GetVersionExA = &FakeGetVersionExA;
}

FakeVersion::~FakeVersion() { Sys::Calls().GetVersionExA = s_savedVersion; }

// The empty replacement is what marks the filter as a failing load.
FailLibraryLoad::FailLibraryLoad(const std::string& name) { PushLibraryFilter(name, std::string()); }

FailLibraryLoad::~FailLibraryLoad() { PopLibraryFilter(); }

RedirectLibraryLoad::RedirectLibraryLoad(const std::string& name, const std::string& replacement) {
    PushLibraryFilter(name, replacement);
}

RedirectLibraryLoad::~RedirectLibraryLoad() { PopLibraryFilter(); }

}  // namespace TestSupport
