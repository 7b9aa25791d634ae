// The dialer session's state as the engine is told it: the session's, never a
// stored setting. The dialer's mode keeps it on the accelerator thread; its
// operations and the dialer's events both move it.
#pragma once

#include <cstdint>

struct DialerSession {
    uint8_t closeTunnel = 0;
    int32_t authStatus = 0;
    int32_t connectionStatus = 0;
};
