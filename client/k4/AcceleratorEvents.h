// The engine's reports as the accelerator manager hears them: one operation per
// message the engine (and the e-mail interceptor) posts to the accelerator window.
#pragma once

#include <cstdint>

class AcceleratorEvents {
public:
    virtual ~AcceleratorEvents() = default;
    virtual void OnConnected() = 0;
    virtual void OnAuthenticated() = 0;
    virtual void OnDisconnected(uint32_t reason, intptr_t lParam) = 0;
    virtual void OnActivity() = 0;
    virtual void OnError(uint32_t row) = 0;
    // No message leads here.
    virtual void OnRateExceeded() = 0;
    virtual void OnShuttingDown() = 0;
    // The server's IPv4 address in network byte order.
    virtual void OnConnecting(uint32_t address) = 0;
    // Port in network byte order (with the source port above it), IPv4 address.
    virtual void OnMailDestination(uintptr_t port, intptr_t address) = 0;
    virtual void OnBriskEnabled() = 0;
};
