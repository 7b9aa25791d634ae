// A benchmark's figures count only when its work was done: each program checks what
// the work it timed gave, and ends non-zero when a check failed, whatever the figures.
#pragma once

#include <cstdarg>
#include <cstdio>

inline int& BenchFailures() {
    static int failures = 0;
    return failures;
}

// False, with the printf-style description on stderr, when ok is not.
__attribute__((format(printf, 2, 3))) inline bool BenchCheck(bool ok, const char* what, ...) {
    if (ok) return true;
    std::va_list args;
    va_start(args, what);
    std::fputs("benchmark check failed: ", stderr);
    std::vfprintf(stderr, what, args);
    std::fputc('\n', stderr);
    va_end(args);
    ++BenchFailures();
    return false;
}

// The program's exit code: 1 once any check failed.
inline int BenchExitCode() { return BenchFailures() ? 1 : 0; }
