// Log calls of the HTTP grammar and framing classes.
// Until the engine's log router is in the tree this is a small sink of our own:
// the engine build discards the lines, tests may install a capture.
#pragma once

#include <cstdint>

using HttpLogSink = void (*)(int level, const char* source, int line, const char* text);

// Installs a receiver for formatted lines (null: discard). Engine thread only.
void SetHttpLogSink(HttpLogSink sink);

void HttpLog(int level, const char* source, int line, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

#define HTTP_LOG(level, source, ...) HttpLog((level), (source), __LINE__, __VA_ARGS__)

// A NUL-terminated copy of at most `limit` bytes of a range, for log texts:
// the bytes we log are never terminated and may be of any length.
class BoundedLogText {
public:
    BoundedLogText(const void* data, int64_t length, int64_t limit = 512);
    ~BoundedLogText();
    BoundedLogText(const BoundedLogText&) = delete;
    BoundedLogText& operator=(const BoundedLogText&) = delete;
    const char* c_str() const { return m_text ? m_text : ""; }

private:
    char* m_text = nullptr;
};
