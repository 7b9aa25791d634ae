// What the engine and the e-mail interceptor report to the accelerator manager,
// as one list. They post window messages (DWLCoreMessages.h, and the one below)
// to the accelerator window, which turns each into its event here and hands it
// to the manager on the accelerator thread. Portable.
#pragma once

#include <cstdint>

#include "common/engine/DWLCoreMessages.h"

// The e-mail interceptor's installer, left running by the wait, has ended (the
// client posts it to its own accelerator window).
const uint32_t WM_K4_MAIL_INSTALL_ENDED = 0x4F0;

// Each event with the message that brings it (0: no message does).
#define ACC_ENGINE_EVENTS(X)                        \
    X(Connected, WM_DWL_CONNECTED)                  \
    X(Authenticated, WM_DWL_AUTHENTICATED)          \
    X(Disconnected, WM_DWL_DISCONNECTED)            \
    X(Activity, WM_DWL_ACTIVITY)                    \
    X(Error, WM_DWL_ERROR)                          \
    X(RateExceeded, 0)                              \
    X(ShuttingDown, WM_DWL_THREAD_ENDED)            \
    X(Connecting, WM_DWL_CONNECTING)                \
    X(MailDestination, WM_DWL_MAIL_DESTINATION)     \
    X(BriskEnabled, WM_DWL_PCONF_ACCEPTED)          \
    X(MailInstallEnded, WM_K4_MAIL_INSTALL_ENDED)

struct EngineEvent {
#define ACC_ENGINE_EVENT_KIND(name, message) name,
    enum Kind { ACC_ENGINE_EVENTS(ACC_ENGINE_EVENT_KIND) };
#undef ACC_ENGINE_EVENT_KIND

    Kind kind;
    // Disconnected: the reason; Error: the row; Connecting: the server's IPv4
    // address (network order); MailDestination: the ports (network order).
    uintptr_t wParam = 0;
    // MailDestination: the IPv4 address.
    intptr_t lParam = 0;
};

// The event a window message brings; false for any other message.
bool EngineEventOf(uint32_t message, uintptr_t wParam, intptr_t lParam, EngineEvent* event);
