// The dialer's commands (relayed by the executive's IPC listener) and the
// engine's Solvane-only requests as the Solvane accelerator manager hears them.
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
    virtual void OnUsernameAndPassword(uintptr_t wParam, intptr_t lParam) = 0;
    // lParam above 0 turns the redirection of the dialer's commands on.
    virtual void OnHijackMessage(uintptr_t wParam, intptr_t lParam) = 0;
    virtual void OnLANStarted() = 0;
    virtual void OnNewToken() = 0;
    virtual void OnClockDialTimeout() = 0;
};
