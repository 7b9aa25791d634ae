// What the engine and the e-mail interceptor report to the accelerator manager,
// as one list: every message of theirs the client reads. They post window
// messages (DWLCoreMessages.h, and the one below) to the accelerator window,
// which turns each into its event here and hands it to the manager on the
// accelerator thread; the window frees the server information a message carries
// once it was handled. Portable.
#pragma once

#include <cstdint>

#include "common/engine/DWLCoreMessages.h"

// The client's own notices, posted to its own accelerator window: the e-mail
// interceptor's installer, left running by the wait, has ended; a clock-dial
// session's prefetch engine has ended (its thread's last act).
const uint32_t WM_K4_MAIL_INSTALL_ENDED = 0x4F0;
const uint32_t WM_K4_PREFETCH_ENDED = 0x4F2;

// Each event: X(event, message (0: no message brings it), whose it is, whose
// message it is). Whose it is: Manager, the manager's in both modes; Dialer, the
// dialer's mode's (the plain mode has no dialer to hear it); Nobody, read only to
// free what it carries. Whose message: Engine, one of the engine's messages, whose
// lParam carries what their list (DWLCoreMessages.h) says, a copy of the server
// information or none; Client, one the client posts to its own window, carrying
// none.
#define ACC_ENGINE_EVENTS(X)                                                                                  \
    /* The tunnel is up. */                                                                                   \
    X(Connected, WM_DWL_CONNECTED, Manager, Engine)                                                           \
    /* The server accepted the log-in. */                                                                     \
    X(Authenticated, WM_DWL_AUTHENTICATED, Manager, Engine)                                                   \
    /* The tunnel went down; wParam: why (DWLCoreDisconnect). */                                              \
    X(Disconnected, WM_DWL_DISCONNECTED, Manager, Engine)                                                     \
    /* Traffic passed (at most one per pass and 250 ms). */                                                   \
    X(Activity, WM_DWL_ACTIVITY, Manager, Engine)                                                             \
    /* wParam: the error's row (DWLCoreError); lParam: 0 or the server information. */                        \
    X(Error, WM_DWL_ERROR, Manager, Engine)                                                                   \
    /* The server's rate notice: no message brings it. */                                                     \
    X(RateExceeded, 0, Manager, Engine)                                                                       \
    /* The engine's HTTP thread has ended. */                                                                 \
    X(ShuttingDown, WM_DWL_THREAD_ENDED, Manager, Engine)                                                     \
    /* wParam: the server's IPv4 address tried (network order). */                                            \
    X(Connecting, WM_DWL_CONNECTING, Manager, Engine)                                                         \
    /* An intercepted mail connection; wParam: its ports, lParam: its IPv4 address (network order). */        \
    X(MailDestination, WM_DWL_MAIL_DESTINATION, Manager, Engine)                                              \
    /* The server took the picture settings: Brisk is enabled. */                                             \
    X(BriskEnabled, WM_DWL_PCONF_ACCEPTED, Manager, Engine)                                                   \
    /* The e-mail interceptor's installer has ended. */                                                       \
    X(MailInstallEnded, WM_K4_MAIL_INSTALL_ENDED, Manager, Client)                                            \
    /* A browser's request found no line: the dialer is to dial. */                                           \
    X(DialRequest, WM_DWL_DIAL_REQUEST, Dialer, Engine)                                                       \
    /* The server wants a new token: the component logs in again. */                                         \
    X(TokenRequest, WM_DWL_TOKEN_REQUEST, Dialer, Engine)                                                     \
    /* A clock-dial session's prefetch engine has ended. */                                                   \
    X(PrefetchEnded, WM_K4_PREFETCH_ENDED, Dialer, Client)                                                    \
    /* The server's texts and update address: nothing shows them. */                                          \
    X(ServerText1, WM_DWL_SERVER_TEXT1, Nobody, Engine)                                                       \
    X(ServerText2, WM_DWL_SERVER_TEXT2, Nobody, Engine)                                                       \
    X(UpdateUrl, WM_DWL_UPDATE_URL, Nobody, Engine)                                                           \
    /* The tunnel was lost and the line's speed changed: nothing acts on them. */                             \
    X(TunnelLost, WM_DWL_TUNNEL_LOST, Nobody, Engine)                                                         \
    X(LineFast, WM_DWL_LINE_FAST, Nobody, Engine)                                                             \
    X(LineSlow, WM_DWL_LINE_SLOW, Nobody, Engine)

struct EngineEvent {
#define ACC_ENGINE_EVENT_KIND(name, message, whose, by) name,
    enum Kind { ACC_ENGINE_EVENTS(ACC_ENGINE_EVENT_KIND) };
#undef ACC_ENGINE_EVENT_KIND
    enum Whose { Manager, Dialer, Nobody };
    enum By { Engine, Client };

    Kind kind;
    // As the list says of the event.
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// The event a window message brings; false for any other message.
bool EngineEventOf(uint32_t message, uintptr_t wParam, intptr_t lParam, EngineEvent* event);
// Whose the event is.
EngineEvent::Whose WhoseIs(EngineEvent::Kind kind);
// True when the message's lParam, where not 0, is a copy of the engine's server
// information, which its receiver frees: an engine's message its list says carries one.
bool CarriesServerInfo(uint32_t message);
