/*
 * Answers the current milliseconds from a replaceable source, or from the platform while none is
 * set.
 */
#include "common/net/EngineClock.h"

#include "common/core/Platform.h"

namespace EngineClock {

static Source g_source = nullptr;

uint64_t NowMilliseconds() { return g_source ? g_source() : Platform::MillisecondsSinceStart(); }

void SetSource(Source source) { g_source = source; }

}  // namespace EngineClock
