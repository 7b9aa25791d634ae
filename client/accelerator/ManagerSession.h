// What a session decides beside the settings: the dialer's dial-on-demand and
// clock-dial switches (in the dialer's mode, as the start-up record has them
// until the dialer says otherwise; the plain mode has neither) and a clock-dial
// session's picture quality. A record coming into force never changes them;
// what the engine uses is worked out from the record and the session in one
// place each (EngineImageQuality, EngineBrisk). The statistics thread reads the
// switches; a session's end may come on the prefetch engine's thread. Portable.
#pragma once

#include <atomic>
#include <cstdint>

#include "client/accelerator/FeatureStatus.h"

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

// Clock dial browses the cache offline, which needs Brisk: while it is on, Brisk
// is on where the server allows it and only the user turned it off.
inline bool BriskForClockDial(int32_t briskStatus, const SessionState& session) {
    return session.clockDial && briskStatus == BS_ServerOnUserOff;
}

// Brisk as the engine runs it: on by the user's and the server's switches, or
// for clock dial. The user's switch stays as the user left it.
inline bool EngineBrisk(int32_t briskStatus, const SessionState& session) {
    return briskStatus == BS_On || BriskForClockDial(briskStatus, session);
}
