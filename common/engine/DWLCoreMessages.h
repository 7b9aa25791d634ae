// What the engine tells the client: the window messages it posts to the
// notification window, the error rows of message 0x4C4, and the thread message
// the engine's HTTP thread accepts. Shared by the engine and the client.
#pragma once

#include <cstdint>

// The engine's messages, each once: X(name, number, what lParam carries). ServerInfo:
// 0 or a copy of the engine's server information, which the receiver frees
// (DWLCore_ReleaseServerInfo); the engine attaches a copy to these alone. Plain: no
// server information (0, or the value the row names). The client's window, the
// engine and the engine's test host all read this list.
#define DWL_CORE_MESSAGES(X)                                                                                  \
    X(WM_DWL_CONNECTED, 0x4C0, ServerInfo)                                                                    \
    X(WM_DWL_AUTHENTICATED, 0x4C1, ServerInfo)                                                                \
    X(WM_DWL_DISCONNECTED, 0x4C2, Plain)      /* wParam: DWLCoreDisconnect */                                 \
    X(WM_DWL_ACTIVITY, 0x4C3, Plain)          /* coalesced: at most one per pass and 250 ms */                \
    X(WM_DWL_ERROR, 0x4C4, ServerInfo)        /* wParam: DWLCoreError row */                                  \
    X(WM_DWL_THREAD_ENDED, 0x4C5, Plain)                                                                      \
    X(WM_DWL_CONNECTING, 0x4C6, ServerInfo)   /* wParam: IPv4 address tried (network order) */                \
    X(WM_DWL_SERVER_TEXT1, 0x4C7, ServerInfo)                                                                 \
    /* thread message to the HTTP thread: wParam ports, lParam IPv4 (below) */                                \
    X(WM_DWL_MAIL_DESTINATION, 0x4C8, Plain)                                                                  \
    X(WM_DWL_SERVER_TEXT2, 0x4C9, ServerInfo)                                                                 \
    X(WM_DWL_TUNNEL_LOST, 0x4CA, Plain)                                                                       \
    X(WM_DWL_UPDATE_URL, 0x4CB, ServerInfo)                                                                   \
    X(WM_DWL_LINE_FAST, 0x4CC, Plain)                                                                         \
    X(WM_DWL_LINE_SLOW, 0x4CD, Plain)                                                                         \
    X(WM_DWL_PCONF_ACCEPTED, 0x4E0, Plain)                                                                    \
    X(WM_DWL_DIAL_REQUEST, 0x4E1, Plain)                                                                      \
    X(WM_DWL_TOKEN_REQUEST, 0x4E2, Plain)

enum DWLCoreMessage : uint32_t {
#define DWL_CORE_MESSAGE_NUMBER(name, number, lParam) name = number,
    DWL_CORE_MESSAGES(DWL_CORE_MESSAGE_NUMBER)
#undef DWL_CORE_MESSAGE_NUMBER
};

enum class DWLCoreLParam { ServerInfo, Plain };

// True for the engine's messages of the list.
constexpr bool IsDWLCoreMessage(uint32_t message) {
#define DWL_CORE_MESSAGE_IS(name, number, lParam) if (message == number) return true;
    DWL_CORE_MESSAGES(DWL_CORE_MESSAGE_IS)
#undef DWL_CORE_MESSAGE_IS
    return false;
}

// True when the list says the message carries the server information.
constexpr bool DWLCoreCarriesServerInfo(uint32_t message) {
#define DWL_CORE_MESSAGE_INFO(name, number, lParam) \
    if (message == number) return DWLCoreLParam::lParam == DWLCoreLParam::ServerInfo;
    DWL_CORE_MESSAGES(DWL_CORE_MESSAGE_INFO)
#undef DWL_CORE_MESSAGE_INFO
    return false;
}

// wParam of 0x4C2: why the tunnel went down.
enum DWLCoreDisconnect : uint32_t {
    DWLD_ErrorState = 0,             // the tunnel handler entered its error state
    DWLD_UpstreamNotResponding = 18, // the server's upstream proxy did not respond
    DWLD_UserLimit = 22,             // the concurrent user limit was exceeded
};

// Rows of the client's error table that the engine reports in 0x4C4.
enum DWLCoreError : uint32_t {
    DWLE_Internal = 0,
    DWLE_NoLocalPort = 4,
    DWLE_Pop3Listener = 5,
    DWLE_SmtpListener = 6,
    DWLE_NoServerAddress = 7,
    DWLE_MajorVersion = 9,
    DWLE_MinorVersion = 10,
    DWLE_AddressRefused = 11,
    DWLE_Authentication = 12,
    DWLE_SessionLimit = 13,
    DWLE_HandshakeTimeout = 14,
    DWLE_Unrecognised = 15,
    DWLE_ContentLibrary = 16,
    DWLE_ServerResources = 17,
    DWLE_TunnelDead = 19,
    DWLE_CreateFailed = 20,
    DWLE_PortRaised = 21,
    DWLE_IdleClosed = 23,
    DWLE_PConfFailed = 24,
    DWLE_ClientCache = 25,
    DWLE_PrefetchChannel = 27,
    DWLE_NoPrefetch = 28,
};

// Internal status codes of the tunnel handler (ClientTunnelHandler::PostStatus
// maps them to the messages above).
enum TunnelStatus : uint32_t {
    TS_Authenticated = 0,
    TS_Connected = 1,
    TS_Connecting = 2,
    TS_Activity = 4,
    TS_NoServerAddress = 13,
    TS_AuthFailed = 14,
    TS_ErrorState = 15,
    TS_MinorVersion = 16,
    TS_MajorVersion = 17,
    TS_AddressRefused = 18,
    TS_Unrecognised = 19,
    TS_ServerResources = 20,
    TS_UpstreamNotResponding = 21,
    TS_HandshakeTimeout = 22,
    TS_TunnelDead = 23,
    TS_SessionLimit = 24,
    TS_UpdateUrl = 27,
    TS_ServerText1 = 28,
    TS_ServerText2 = 29,
    TS_TunnelLost = 30,
    TS_LineFast = 33,
    TS_LineSlow = 34,
    TS_UserLimit = 100,
    TS_IdleClosed = 101,
    TS_PConfFailed = 102,
    TS_PConfAccepted = 103,
    TS_NoPrefetch = 104,
    TS_PrefetchChannel = 105,
    TS_DialRequest = 106,
    TS_TokenRequest = 107,
};

// wParam of 0x4C8: the destination port in its low 16 bits and, in the next 16, the
// source port of the intercepted connection as the engine's listener sees it (its
// peer's port), which ties the destination to that one connection. Both in network
// order; lParam is the destination's IPv4 address in network order.
inline uintptr_t MailDestinationWParam(uint16_t destinationPort, uint16_t sourcePort) {
    return uintptr_t(destinationPort) | (uintptr_t(sourcePort) << 16);
}
inline uint16_t MailDestinationPort(uintptr_t wParam) { return uint16_t(wParam & 0xFFFF); }
inline uint16_t MailSourcePort(uintptr_t wParam) { return uint16_t((wParam >> 16) & 0xFFFF); }
