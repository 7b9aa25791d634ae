// How the machine is connected: the executive's connection state, and the value
// of the "conntype" property, which the client writes when a connection comes up.
#pragma once

#include <cstdint>

enum ConnectionState : uint32_t {
    kConnectedDialUp = 202,
    kConnectedLan = 203,
    kNotConnected = 8000,
};
