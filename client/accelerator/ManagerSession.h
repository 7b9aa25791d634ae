// What a session decides beside the settings: the dialer's dial-on-demand and
// clock-dial switches (as the start-up record has them, until the dialer says
// otherwise) and a clock-dial session's picture quality. A record coming into
// force never changes them; what the engine uses is worked out from the record
// and the session in one place (EngineImageQuality). The statistics thread
// reads the switches; a session's end may come on the prefetch engine's
// thread. Portable.
#pragma once

#include <atomic>
#include <cstdint>

struct SessionState {
    std::atomic<bool> dialOnDemand{false};
    std::atomic<bool> clockDial{false};
    // A clock-dial session fetches its pictures at full quality until it ends.
    std::atomic<bool> fullQuality{false};
    // A session asked for full quality in this run: each end of a session gives
    // the engine the quality in force again.
    std::atomic<bool> qualityTaken{false};
};

// The quality a clock-dial session asks for its pictures.
const int32_t kSessionImageQuality = 5;

// The picture quality the engine asks for: the session's while it runs, else the one in force.
inline uint32_t EngineImageQuality(int32_t inForce, const SessionState& session) {
    return uint32_t(session.fullQuality ? kSessionImageQuality : inForce);
}
