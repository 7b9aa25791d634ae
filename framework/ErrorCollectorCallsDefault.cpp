// Until the error collector is built: a collector that never runs.
#include "framework/ErrorCollectorCalls.h"

namespace {
bool Start(const ErrorCollectorSetup&) { return false; }
void Stop() {}
bool Submit(const ErrorHelper*) { return false; }
void SetOnline(bool) {}
void SetPeriod(uint32_t) {}
void SendNow() {}
}  // namespace

const ErrorCollectorCalls& GetErrorCollectorCalls() {
    static const ErrorCollectorCalls calls = {Start, Stop, Submit, SetOnline, SetPeriod, SendNow};
    return calls;
}
