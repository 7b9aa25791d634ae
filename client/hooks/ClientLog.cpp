/*
 * Passes each debug-log line to one replaceable sink, held in an atomic pointer so that it can be
 * swapped while other threads log.
 */
#include "client/hooks/ClientLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

std::atomic<ClientLogSink> g_sink{nullptr};

}  // namespace

void ClientLog(const char* text, const char* argument) {
    // The pointer is read once: a swap to null after the test cannot affect this call.
    if (ClientLogSink sink = g_sink) sink(text ? text : "", argument && *argument ? argument : nullptr);
}

void ClientLog(const std::string& text, const std::string& argument) {
    ClientLog(text.c_str(), argument.c_str());
}

void ClientLogF(const char* format, ...) {
    char line[1025];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    ClientLog(line, nullptr);
}

ClientLogSink SetClientLogSink(ClientLogSink sink) { return g_sink.exchange(sink); }
