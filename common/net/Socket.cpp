/*
 * Wraps one Winsock handle, its local and remote IPv4 addresses and a status set by connects,
 * reads and writes. Listen and Bind prepare a local address and then bind to it; Connect,
 * ConnectToHost and Reconnect open a handle and finish in ConnectToRemote. Recv and Send work on
 * buffers through RecvRaw and SendRaw, which report the bytes to the accounting and close the
 * handle on a lasting failure. One object can serve several connections in turn, because opening a
 * new handle closes the one it still holds.
 */
#include "common/net/Socket.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/core/Buffer.h"
#include "common/core/LogRouter.h"
#include "common/net/NetInstrumentation.h"

namespace {

// Keeps WSAStartup and WSACleanup paired one to one: repeated WsaStartup calls count once, so a
// single WsaCleanup ends Winsock use for all sockets.
bool g_wsaStarted = false;
char g_lastErrorText[64];

// Dotted text of an IPv4 address held in network order.
struct AddressText {
    explicit AddressText(const sockaddr_in& a) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&a.sin_addr.s_addr);
        snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    }
    char text[16];
};

int Port(const sockaddr_in& a) { return ntohs(a.sin_port); }
unsigned long long Number(SOCKET s) { return static_cast<unsigned long long>(s); }

int32_t DefaultProtocol(int32_t type, int32_t protocol) {
    if (protocol != -1) return protocol;
    if (type == SOCK_STREAM) return IPPROTO_TCP;
    if (type == SOCK_DGRAM) return IPPROTO_UDP;
    ENGINE_LOG(kLogTrace, "defaulting to protocol number 0");
    return 0;
}

// inet_addr of a dotted text, or the first address gethostbyname gives.
bool LookUp(const char* host, in_addr* out) {
    if (!host) return false;
    unsigned long a = inet_addr(host);
    if (a != INADDR_NONE) {
        out->s_addr = a;
        return true;
    }
    hostent* h = gethostbyname(host);
    // Other address families are refused because exactly four bytes are copied into the in_addr.
    if (!h || h->h_addrtype != AF_INET || !h->h_addr_list || !h->h_addr_list[0]) return false;
    memcpy(&out->s_addr, h->h_addr_list[0], 4);
    return true;
}

}  // namespace

bool Socket::WsaStartup() {
    if (g_wsaStarted) return true;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        ENGINE_LOG(kLogTrace, "Failed to load WinSock 2.2");
        return false;
    }
    g_wsaStarted = true;
    ENGINE_LOG(kLogTrace, "Loaded WinSock %d.%d", LOBYTE(data.wVersion), HIBYTE(data.wVersion));
    return true;
}

void Socket::WsaCleanup() {
    if (g_wsaStarted) WSACleanup();
    g_wsaStarted = false;
}

// Reads the error at the moment of the call, so it must come before another Winsock call can
// replace it. The text sits in one shared buffer that the next call overwrites.
const char* Socket::LastErrorText() {
    snprintf(g_lastErrorText, sizeof g_lastErrorText, "[Winsock Error Code=%d]", WSAGetLastError());
    return g_lastErrorText;
}

Socket::Socket() {
    memset(&m_local, 0, sizeof m_local);
    memset(&m_remote, 0, sizeof m_remote);
    InstrumentSocketCreated(this);
}

Socket::~Socket() {
    // Closed while the accounting record is still registered; the record goes last.
    Disconnect();
    InstrumentSocketDestroyed(this);
}

// Codes that mean "not yet" or "already done" map to SS_Success, so a nonblocking call that would
// have to wait does not count as a failure and its handle stays open. Callers that get a negative
// count must look at m_status to tell the two apart.
void Socket::MapLastError() {
    switch (WSAGetLastError()) {
    case WSAEINTR: case WSAEWOULDBLOCK: case WSAEINPROGRESS: case WSAEALREADY: case WSAEISCONN:
        m_status = SS_Success;
        break;
    case WSAEMSGSIZE:
        m_status = SS_MessageTooLarge;
        break;
    case WSAENETUNREACH: case WSAEHOSTUNREACH:
        m_status = SS_Unreachable;
        break;
    case WSAETIMEDOUT:
        m_status = SS_TimedOut;
        break;
    case WSAECONNREFUSED:
        m_status = SS_Refused;
        break;
    default:
        m_status = SS_OtherFailure;
    }
}

bool Socket::SetNonBlocking() {
    m_nonBlocking = true;
    u_long on = 1;
    if (ioctlsocket(m_handle, FIONBIO, &on) != 0) {
        ENGINE_LOG(kLogError, "Failed to make socket nonblocking: %s", LastErrorText());
        MapLastError();
        m_nonBlocking = false;
    }
    return m_nonBlocking;
}

bool Socket::EnableKeepAlive() {
    BOOL on = TRUE;
    if (setsockopt(m_handle, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
        ENGINE_LOG(kLogError, "Failed to enable TCP Keep-Alive on socket: %s", LastErrorText());
        MapLastError();
        return false;
    }
    return true;
}

// A socket object is reused across connections: a handle still open when a new
// one is made would leak.
void Socket::CloseQuietly() {
    if (m_handle != INVALID_SOCKET) closesocket(m_handle);
    m_handle = INVALID_SOCKET;
}

// Hands domain and protocol to socket() as given: -1 is not replaced by a default here, and
// keep-alive is not switched on, unlike in OpenStream.
bool Socket::Create(bool nonBlocking, int32_t domain, int32_t type, int32_t protocol) {
    m_type = type;
    m_protocol = protocol;
    CloseQuietly();
    m_handle = socket(domain, type, protocol);
    if (m_handle == INVALID_SOCKET) {
        ENGINE_LOG(kLogError, "Failed to create socket: %s", LastErrorText());
        return false;
    }
    m_nonBlocking = false;
    if (nonBlocking && !SetNonBlocking()) return false;
    ENGINE_LOG(kLogTrace, "created socket with domain=%d, type=%d, protocol=%d (socket #%llu)", domain, type, protocol,
               Number(m_handle));
    return true;
}

// If a step after socket() fails, the handle stays in m_handle, and the next open, Disconnect or
// the destructor closes it.
bool Socket::OpenStream(int32_t type, int32_t protocol, bool nonBlocking) {
    m_type = type;
    m_protocol = DefaultProtocol(type, protocol);
    CloseQuietly();
    m_handle = socket(AF_INET, m_type, m_protocol);
    if (m_handle == INVALID_SOCKET) {
        ENGINE_LOG(kLogError, "Failed to create socket: %s", LastErrorText());
        MapLastError();
        return false;
    }
    m_nonBlocking = false;
    if (nonBlocking && !SetNonBlocking()) return false;
    return EnableKeepAlive();
}

// Must run before BindLocal, which uses the address, type and protocol stored here. A null address
// or one starting with '*' means all interfaces; anything else has to be dotted text, since names
// are not looked up.
bool Socket::PrepareLocalAddress(uint16_t port, const char* bindAddress, int32_t type, int32_t protocol) {
    memset(&m_local, 0, sizeof m_local);
    m_local.sin_family = AF_INET;
    m_type = type;
    m_protocol = DefaultProtocol(type, protocol);
    if (!bindAddress || bindAddress[0] == '*') {
        m_local.sin_addr.s_addr = htonl(INADDR_ANY);
    } else {
        m_local.sin_addr.s_addr = inet_addr(bindAddress);
        if (m_local.sin_addr.s_addr == INADDR_NONE) {
            ENGINE_LOG(kLogTrace, "Supplied bind IP address not valid: %s", bindAddress);
            return false;
        }
    }
    m_local.sin_port = htons(port);
    return true;
}

// Creates the socket and binds it to the prepared local address. Exclusive
// address use keeps any other program from binding the same port beside it.
bool Socket::BindLocal(int32_t type, int32_t protocol) {
    CloseQuietly();
    // Uses the members rather than the parameters, because protocol may still be -1 there while
    // m_protocol already holds the default.
    m_handle = socket(AF_INET, m_type, m_protocol);
    if (m_handle == INVALID_SOCKET) {
        ENGINE_LOG(kLogError, "Failed to create socket: %s", LastErrorText());
        return false;
    }
    BOOL on = TRUE;
    // Has to be set before bind to take effect.
    if (setsockopt(m_handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
        ENGINE_LOG(kLogError, "Failed to reserve address for socket: %s", LastErrorText());
        m_status = SS_OtherFailure;
        Close();
        return false;
    }
    if (bind(m_handle, reinterpret_cast<const sockaddr*>(&m_local), sizeof m_local) != 0) {
        AddressText a(m_local);
        ENGINE_LOG(kLogError, "Failed to bind socket to address %s:%d: %s", a.text, Port(m_local), LastErrorText());
        m_status = SS_OtherFailure;
        Close();
        return false;
    }
    // An ephemeral port (0) becomes the one the system chose.
    int len = sizeof m_local;
    getsockname(m_handle, reinterpret_cast<sockaddr*>(&m_local), &len);
    return true;
}

bool Socket::Listen(uint16_t port, const char* bindAddress, bool nonBlocking, int32_t backlog, int32_t type,
                    int32_t protocol) {
    if (!PrepareLocalAddress(port, bindAddress, type, protocol) || !BindLocal(type, protocol)) return false;
    if (listen(m_handle, backlog) != 0) {
        ENGINE_LOG(kLogError, "Failed to set listen backlog to %d on socket: %s", backlog, LastErrorText());
        m_status = SS_OtherFailure;
        Close();
        return false;
    }
    m_nonBlocking = false;
    if (nonBlocking && !SetNonBlocking()) return false;
    AddressText a(m_local);
    ENGINE_LOG(kLogTrace, "listening on %s:%d (socket #%llu)", a.text, Port(m_local), Number(m_handle));
    return true;
}

bool Socket::Bind(uint16_t port, const char* bindAddress, bool nonBlocking, int32_t type, int32_t protocol) {
    if (!PrepareLocalAddress(port, bindAddress, type, protocol) || !BindLocal(type, protocol)) return false;
    m_nonBlocking = false;
    if (nonBlocking && !SetNonBlocking()) return false;
    AddressText a(m_local);
    ENGINE_LOG(kLogTrace, "bound to %s:%d (socket #%llu)", a.text, Port(m_local), Number(m_handle));
    return true;
}

// Steps shared by Connect and ConnectToHost once the socket is open and the
// remote address known; host is null for Connect.
bool Socket::ConnectToRemote(bool nonBlocking, const char* host) {
    // On a nonblocking socket connect normally fails with WSAEWOULDBLOCK, which maps to
    // SS_Success. A true result then means only that the connection is under way; whether it
    // succeeds shows later.
    if (connect(m_handle, reinterpret_cast<const sockaddr*>(&m_remote), sizeof m_remote) != 0) {
        MapLastError();
        if (m_status != SS_Success) {
            AddressText a(m_remote);
            if (host)
                ENGINE_LOG(kLogError, "Failed to connect socket to %s(%s):%d: %s", host, a.text, Port(m_remote),
                           LastErrorText());
            else
                ENGINE_LOG(kLogError, "Failed to connect socket to %s:%d: %s", a.text, Port(m_remote), LastErrorText());
            // Close leaves m_status alone, so the caller can still read why the connect failed.
            Close();
            return false;
        }
    } else {
        m_status = SS_Success;
    }
    int len = sizeof m_local;
    getsockname(m_handle, reinterpret_cast<sockaddr*>(&m_local), &len);
    AddressText a(m_remote);
    if (host)
        ENGINE_LOG(kLogTrace, "connected to %s(%s):%d", host, a.text, Port(m_remote));
    else
        ENGINE_LOG(kLogTrace, "connected to %s:%d", a.text, Port(m_remote));
    return true;
}

bool Socket::Connect(const sockaddr_in* address, bool nonBlocking, int32_t type, int32_t protocol) {
    sockaddr_in to = *address;  // may be m_remote itself
    if (!OpenStream(type, protocol, nonBlocking)) return false;
    // Stored only after the open succeeded, so a failed open leaves the earlier remote address for
    // Reconnect.
    m_remote = to;
    return ConnectToRemote(nonBlocking, nullptr);
}

// The lookup may block in gethostbyname even when nonBlocking is set, as that flag affects only
// the handle.
bool Socket::ConnectToHost(const char* host, uint16_t port, bool nonBlocking, int32_t type, int32_t protocol) {
    memset(&m_remote, 0, sizeof m_remote);
    m_remote.sin_family = AF_INET;
    if (!OpenStream(type, protocol, nonBlocking)) return false;
    if (!LookUp(host, &m_remote.sin_addr)) {
        ENGINE_LOG(kLogError, "Hostname lookup for '%s' failed: %s", host ? host : "", LastErrorText());
        Close();
        m_status = SS_HostLookupFailed;
        return false;
    }
    m_remote.sin_port = htons(port);
    return ConnectToRemote(nonBlocking, host);
}

// Fills in the remote address, type and protocol without opening a handle; Reconnect can then
// connect to them.
bool Socket::Resolve(const char* host, uint16_t port, int32_t type, int32_t protocol) {
    memset(&m_remote, 0, sizeof m_remote);
    m_remote.sin_family = AF_INET;
    m_type = type;
    m_protocol = DefaultProtocol(type, protocol);
    if (!LookUp(host, &m_remote.sin_addr)) {
        ENGINE_LOG(kLogError, "Hostname lookup for '%s' failed: %s", host ? host : "", LastErrorText());
        m_status = SS_HostLookupFailed;
        return false;
    }
    m_remote.sin_port = htons(port);
    return true;
}

bool Socket::Reconnect() {
    AddressText a(m_remote);
    ENGINE_LOG(kLogTrace, "Reconnecting socket to %s:%d", a.text, Port(m_remote));
    // m_protocol already holds the resolved value, for example IPPROTO_TCP where -1 was first
    // given, so the new handle is of the same kind.
    return Connect(&m_remote, m_nonBlocking, m_type, m_protocol);
}

// Harmless on a closed socket. It neither changes m_status nor reads waiting input away;
// Disconnect does both before calling it.
void Socket::Close() {
    if (m_handle == INVALID_SOCKET) return;
    if (closesocket(m_handle) != 0) ENGINE_LOG(kLogError, "Failed to close socket: %s", LastErrorText());
    m_handle = INVALID_SOCKET;
    AddressText a(m_remote);
    ENGINE_LOG(kLogTrace, "connection to %s:%d closed", a.text, Port(m_remote));
}

void Socket::Disconnect() {
    if (!IsOpen()) return;
    m_status = SS_ClosedLocally;
    DiscardPendingInput();
    Close();
}

// Closing with received bytes unread makes the close a reset, and a reset can destroy
// what we sent last (a refusal page, say) before the peer has read it. What has
// arrived is read away first; FIONREAD keeps a blocking socket from waiting.
void Socket::DiscardPendingInput() {
    // Bounds the work when the peer keeps sending: with full 4096-byte reads the loop ends after
    // 256 of them.
    constexpr u_long kMaxDiscarded = 1 << 20;
    char scratch[4096];
    for (u_long taken = 0; taken < kMaxDiscarded;) {
        u_long waiting = 0;
        if (ioctlsocket(m_handle, FIONREAD, &waiting) != 0 || waiting == 0) return;
        // Calls recv directly because RecvRaw would count these bytes and overwrite the
        // SS_ClosedLocally status.
        const int n = recv(m_handle, scratch, int(waiting < sizeof scratch ? waiting : sizeof scratch), 0);
        if (n <= 0) return;
        taken += u_long(n);
    }
}

bool Socket::IsOpen() { return m_handle != INVALID_SOCKET; }

bool Socket::AcceptInto(Socket* accepted, bool nonBlocking) {
    int len = sizeof accepted->m_remote;
    SOCKET h = accept(m_handle, reinterpret_cast<sockaddr*>(&accepted->m_remote), &len);
    if (h == INVALID_SOCKET) {
        ENGINE_LOG(kLogError, "Failed to accept new socket: %s", LastErrorText());
        return false;
    }
    // An old handle is dropped only once accept has delivered a new one, so a failed accept leaves
    // the old one open.
    accepted->CloseQuietly();
    accepted->m_handle = h;
    accepted->m_type = m_type;
    accepted->m_protocol = m_protocol;
    accepted->m_status = SS_Success;
    len = sizeof accepted->m_local;
    getsockname(h, reinterpret_cast<sockaddr*>(&accepted->m_local), &len);
    AddressText remote(accepted->m_remote), local(accepted->m_local);
    ENGINE_LOG(kLogTrace, "accepted connection from %s:%d to %s:%d", remote.text, Port(accepted->m_remote), local.text,
               Port(accepted->m_local));
    accepted->m_nonBlocking = false;
    if (nonBlocking && !accepted->SetNonBlocking()) return false;
    return accepted->EnableKeepAlive();
}

// The caller owns the returned socket. If a step after accept fails, deleting the object also
// closes the new handle.
Socket* Socket::Accept(bool nonBlocking) {
    Socket* s = new (std::nothrow) Socket();
    if (!s) return nullptr;
    if (!AcceptInto(s, nonBlocking)) {
        delete s;
        return nullptr;
    }
    return s;
}

// Returns recv's own result, so -1 with SS_Success means that nothing has arrived yet and the
// socket is still open. A peer's close (0) and lasting errors close the handle here; a timeout
// closes it too, but without a log line.
int32_t Socket::RecvRaw(char* data, int32_t length, int32_t flags) {
    int n = recv(m_handle, data, length, flags);
    if (n > 0) {
        InstrumentSocketIO(this, data, n, true);
        m_status = SS_Success;
    } else if (n == 0) {
        m_status = SS_ClosedByPeer;
    } else {
        MapLastError();
        if (m_status != SS_Success && m_status != SS_TimedOut)
            ENGINE_LOG(kLogInfo, "Failed to receive data on socket (recv): %s", LastErrorText());
    }
    if (m_status != SS_Success) Close();
    return n;
}

// May take fewer bytes than asked. A send that would block returns SOCKET_ERROR but leaves
// SS_Success and the handle open, so the bytes can be offered again.
int32_t Socket::SendRaw(const char* data, int32_t length, int32_t flags) {
    int n = send(m_handle, data, length, flags);
    if (n == SOCKET_ERROR) {
        MapLastError();
    } else {
        m_status = SS_Success;
        if (n > 0) InstrumentSocketIO(this, data, n, false);
    }
    if (m_status != SS_Success) {
        ENGINE_LOG(kLogInfo, "Failed to send data through socket (send): %s", LastErrorText());
        Close();
    }
    return n;
}

int32_t Socket::Recv(Buffer* into, int32_t max, int32_t* got) {
    // Received bytes go straight into the buffer: max bytes are added first and the unused tail is
    // cut off afterwards. With max 4096 and 1500 received, 2596 are truncated.
    char* p = into->Extend(max);
    if (!p) {
        ENGINE_LOG(kLogTrace, "Unlikely: Out of memory in buffer to receive");
        // Looks to the caller like a read that found nothing, so the connection survives a
        // shortage of memory.
        m_status = SS_Success;
        if (got) *got = 0;
        return m_status;
    }
    int32_t n = RecvRaw(p, max, 0);
    if (n < 0) {
        into->Truncate(max);
        n = 0;
    } else if (n == 0) {
        into->Truncate(max);
    } else if (n < max) {
        into->Truncate(max - n);
    }
    if (got) *got = n;
    return m_status;
}

// An offset of -1 sends from the front and consumes what was sent; any other offset leaves the
// buffer as it is, so the caller must keep track. A max of -1 sets no cap. One call sends at most
// the run one peek returns: with a run of 5000, max 1460 and 1000 taken by the socket, sent is
// 1000.
int32_t Socket::Send(Buffer* from, int32_t max, int32_t* sent, int32_t offset) {
    const char* run = nullptr;
    int32_t n = 0;
    if (offset == -1)
        from->Peek(&run, &n);
    else
        from->PeekAt(&run, &n, offset);
    if (max != -1 && max < n) n = max;
    int32_t s = 0;
    if (run && n > 0) {
        s = SendRaw(run, n, 0);
        if (s < 1) s = 0;
        if (offset == -1 && s > 0) from->Consume(s);
    }
    if (sent) *sent = s;
    // With nothing to send, this is still the status of an earlier operation.
    return m_status;
}
