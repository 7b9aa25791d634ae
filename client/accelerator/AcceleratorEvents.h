// What the engine and the e-mail interceptor report to the accelerator manager.
// They post window messages (DWLCoreMessages.h, and the one below) to the
// accelerator window, which hands each one to DispatchEngineMessage on the
// accelerator thread.
#pragma once

#include <cstdint>

#include "common/engine/DWLCoreMessages.h"

// The e-mail interceptor's installer, left running by the wait, has ended (the
// client posts it to its own accelerator window).
const uint32_t WM_K4_MAIL_INSTALL_ENDED = 0x4F0;
// The component handed over a log-in's record (the client posts it to its own
// accelerator window, so that the manager's thread does the work).
const uint32_t WM_K4_EXCLUSIONS_ASKED = 0x4F1;

class AcceleratorEvents {
public:
    virtual ~AcceleratorEvents() = default;
    virtual void OnConnected() = 0;                                        // WM_DWL_CONNECTED
    virtual void OnAuthenticated() = 0;                                    // WM_DWL_AUTHENTICATED
    virtual void OnDisconnected(uint32_t reason, intptr_t lParam) = 0;     // WM_DWL_DISCONNECTED
    virtual void OnActivity() = 0;                                         // WM_DWL_ACTIVITY
    virtual void OnError(uint32_t row) = 0;                                // WM_DWL_ERROR
    virtual void OnRateExceeded() = 0;                                     // no message leads here
    virtual void OnShuttingDown() = 0;                                     // WM_DWL_THREAD_ENDED
    virtual void OnConnecting(uint32_t networkAddress) = 0;                // WM_DWL_CONNECTING
    virtual void OnMailDestination(uintptr_t ports, uint32_t address) = 0;  // WM_DWL_MAIL_DESTINATION
    virtual void OnBriskEnabled() = 0;                                     // WM_DWL_PCONF_ACCEPTED
    virtual void OnMailInstallEnded() = 0;                                 // WM_K4_MAIL_INSTALL_ENDED
    virtual void OnExclusionsAsked() = 0;                                  // WM_K4_EXCLUSIONS_ASKED
};

// Calls the handler of an engine message; false for a message that is not one
// of the events above (the window answers 1 either way). A null events pointer
// takes the message and calls nothing.
bool DispatchEngineMessage(AcceleratorEvents* events, uint32_t message, uintptr_t wParam, intptr_t lParam);
