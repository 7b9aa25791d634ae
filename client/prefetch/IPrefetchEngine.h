// The prefetch engine as its users see it: a session runs, stops, and reports
// its counts. Light: no <windows.h>.
#pragma once

#include <cstdint>

#include "client/prefetch/PrefetchSession.h"

class IPrefetchEngine {
public:
    virtual ~IPrefetchEngine() = default;
    virtual bool Run() = 0;
    virtual void Stop() = 0;
    virtual int32_t GetNewMessageCount() = 0;
    virtual uint32_t GetStatus(PrefetchStatus& out) = 0;
};
