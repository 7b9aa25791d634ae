// The dialer's events as the Solvane manager hears them: one operation per
// message the executive's IPC listener posts to the Solvane accelerator window,
// and the engine's two requests of the dialer (a dial, a new token), which reach
// it through the manager (EngineEvents.h).
#pragma once

#include <cstdint>

class SolvaneAcceleratorEvents {
public:
    virtual ~SolvaneAcceleratorEvents() = default;
    virtual void OnDialRequest() = 0;
    virtual void OnRasStarted() = 0;
    virtual void OnRasUser() = 0;
    virtual void OnRasDisconnect() = 0;
    virtual void OnRasFailed() = 0;
    virtual void OnRasClock() = 0;
    virtual void OnClockDialComplete() = 0;
    virtual void OnDodOn() = 0;
    virtual void OnDodOff() = 0;
    virtual void OnClockDialOn() = 0;
    virtual void OnClockDialOff() = 0;
    virtual void OnISPshutDownRequest() = 0;
    virtual void OnUsernameAndPassword() = 0;
    virtual void OnHijackMessage(uintptr_t wParam, intptr_t lParam) = 0;
    virtual void OnLANStarted() = 0;
    virtual void OnNewToken() = 0;
    virtual void OnClockDialTimeout() = 0;
};

// Calls the operation the listener's message stands for; false for any other message.
bool DispatchSolvaneMessage(SolvaneAcceleratorEvents& events, uint32_t message, uintptr_t wParam, intptr_t lParam);
