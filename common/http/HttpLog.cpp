/*
 * Formats log messages for one replaceable sink and makes bounded, terminated copies of raw bytes.
 */
#include "common/http/HttpLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
HttpLogSink g_sink = nullptr;
}

void SetHttpLogSink(HttpLogSink sink) { g_sink = sink; }

void HttpLog(int level, const char* source, int line, const char* format, ...) {
    if (!g_sink) return;
    // Longer messages are cut to 2047 characters. The sink receives a pointer into this stack
    // buffer, so it must copy whatever it keeps after returning.
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_sink(level, source, line, text);
}

BoundedLogText::BoundedLogText(const void* data, int64_t length, int64_t limit) {
    if (length < 0) length = 0;
    if (length > limit) length = limit;
    m_text = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (!m_text) return;
    if (length > 0 && data) memcpy(m_text, data, static_cast<size_t>(length));
    m_text[length] = 0;
}

BoundedLogText::~BoundedLogText() { free(m_text); }
