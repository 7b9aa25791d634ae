// Log calls of the HTTP grammar and framing classes go to the engine's log router.
#pragma once

#include <cstdint>

#include "common/core/LogRouter.h"
#include "common/core/StringFunctions.h"

#define HTTP_LOG(level, source, ...) ENGINE_LOG_TAG(level, source, __VA_ARGS__)

// Byte ranges from the wire reach the log through a bounded copy: they carry no
// terminator of their own and may be of any length.
constexpr uint32_t kMaxLoggedBytes = 512;

inline uint32_t LoggedLength(int64_t length) {
    if (length < 0) return 0;
    return length > kMaxLoggedBytes ? kMaxLoggedBytes : static_cast<uint32_t>(length);
}

// A NUL-terminated, bounded copy of a byte range for one log line.
class LogText {
public:
    LogText(const void* data, int64_t length) : m_copy(static_cast<const char*>(data), LoggedLength(length)) {}
    const char* c_str() const { return m_copy.c_str() ? m_copy.c_str() : ""; }

private:
    ScratchString m_copy;
};
