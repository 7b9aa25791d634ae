// What reaches the accelerator manager through its thread's accelerator window:
// the engine's (and the e-mail interceptor's) events and the accelerator
// component's requests, each already turned from its window message into one
// value of its list. Portable.
#pragma once

#include <cstdint>

#include "client/accelerator/EngineEvents.h"
#include "client/component/ThreadRequests.h"

class ManagerChannels {
public:
    virtual ~ManagerChannels() = default;
    virtual void OnEngineEvent(const EngineEvent& event) = 0;
    // value: a start-up error's row.
    virtual void OnThreadRequest(ThreadRequest request, int32_t value) = 0;
};
