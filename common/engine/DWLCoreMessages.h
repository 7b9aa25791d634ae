// What the engine tells the client: the window messages it posts to the
// notification window, the error rows of message 0x4C4, and the thread message
// the engine's HTTP thread accepts. Shared by the engine and the client.
#pragma once

#include <cstdint>

enum DWLCoreMessage : uint32_t {
    WM_DWL_CONNECTED = 0x4C0,          // lParam: server information copy
    WM_DWL_AUTHENTICATED = 0x4C1,      // lParam: server information copy
    WM_DWL_DISCONNECTED = 0x4C2,       // wParam: DWLCoreDisconnect
    WM_DWL_ACTIVITY = 0x4C3,           // coalesced: at most one per pass and 250 ms
    WM_DWL_ERROR = 0x4C4,              // wParam: DWLCoreError row; lParam: 0 or server information copy
    WM_DWL_THREAD_ENDED = 0x4C5,
    WM_DWL_CONNECTING = 0x4C6,         // wParam: IPv4 address tried (network order); lParam: copy
    WM_DWL_SERVER_TEXT1 = 0x4C7,       // lParam: server information copy
    WM_DWL_MAIL_DESTINATION = 0x4C8,   // thread message to the HTTP thread: wParam ports, lParam IPv4 (below)
    WM_DWL_SERVER_TEXT2 = 0x4C9,       // lParam: server information copy
    WM_DWL_TUNNEL_LOST = 0x4CA,
    WM_DWL_UPDATE_URL = 0x4CB,         // lParam: server information copy
    WM_DWL_LINE_FAST = 0x4CC,
    WM_DWL_LINE_SLOW = 0x4CD,
    WM_DWL_PCONF_ACCEPTED = 0x4E0,
    WM_DWL_DIAL_REQUEST = 0x4E1,
    WM_DWL_TOKEN_REQUEST = 0x4E2,
};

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
