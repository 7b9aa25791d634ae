// The engine's "now": a monotonic clock in milliseconds since the system
// started (GetTickCount64), which tests replace to drive time-outs and back-offs.
#pragma once

#include <cstdint>

namespace EngineClock {

using Source = uint64_t (*)();

uint64_t NowMilliseconds();
inline int64_t NowSeconds() { return int64_t(NowMilliseconds() / 1000); }
// Null puts the system's clock back.
void SetSource(Source source);

}  // namespace EngineClock
