// The select driver of the tunnel session and what the session asks of Winsock,
// the proxies and the engine's process-wide state.
#include "common/engine/ClientTunnelHandler.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <thread>

#include "Prefetch/PrefetchManager.h"
#include "common/core/Buffer.h"
#include "common/core/LogRouter.h"
#include "common/engine/DWLCore.h"
#include "common/engine/DWLCoreMessages.h"
#include "common/engine/EngineNotify.h"
#include "common/engine/PrefetchHooks.h"
#include "common/engine/ProxyFactory.h"
#include "common/engine/ServerInfo.h"
#include "common/http/HTTPHeaderWriteStream.h"
#include "common/net/Connection.h"
#include "common/net/EngineClock.h"
#include "common/net/HTTP1p1Proxy.h"
#include "common/net/Proxy.h"

// The session's sets are handed to select as they are.
static_assert(sizeof(SessionHandle) == sizeof(SOCKET), "a session handle is a SOCKET");
// AsFdSet casts a set instead of copying it, which holds only while the handle array starts where
// Winsock expects it. In a 64-bit build that is offset 8, as the 4-byte count is padded.
static_assert(offsetof(TunnelSession::Set, handles) == offsetof(fd_set, fd_array), "a set is laid out as fd_set");

// A name lookup on a thread of its own; the loop polls it. Shared with the
// thread, so a handler that goes away meanwhile leaves the thread a valid record.
struct AddressLookup {
    // Zero-filled, so StartLookup can copy up to one byte less than the size and still have a
    // terminated name.
    char host[kConfigServerHostSize] = {};
    // Set last by the lookup thread. Until the loop reads true here, it must not touch addresses
    // or count, which are not atomic.
    std::atomic<bool> done{false};
    uint32_t addresses[TunnelSession::kMaxAddresses] = {};
    uint32_t count = 0;
};

namespace {

// Copies IPv4 addresses in network byte order, up to the array's size. A failed lookup leaves
// count at 0 but still sets done, so the polling loop learns of the failure instead of waiting for
// ever.
void LookUp(AddressLookup* lookup) {
    hostent* h = gethostbyname(lookup->host);
    if (h && h->h_addrtype == AF_INET && h->h_addr_list) {
        for (int i = 0; h->h_addr_list[i] && lookup->count < uint32_t(TunnelSession::kMaxAddresses); ++i)
            memcpy(&lookup->addresses[lookup->count++], h->h_addr_list[i], 4);
    }
    lookup->done.store(true);
}

fd_set* AsFdSet(TunnelSession::Set& set) { return reinterpret_cast<fd_set*>(&set); }

// Indexed by SessionSemaphore, so the order must match that enum.
const char* const kSemaphoreNames[] = {"DriftwellHTTPListeningPortHack", "DriftwellEmailLSPSerialized"};

}  // namespace

ClientTunnelHandler::ClientTunnelHandler(Socket* http, Socket* pop3, Socket* smtp) : m_listeners{http, pop3, smtp} {
    // Seeded once per tunnel handler; it orders the server's addresses.
    TimeOfDay t{};
    GetTimeOfDay(&t);
    // The microseconds go in above the low 16 bits, the process id in the second byte and the
    // seconds in the lowest. With seconds 1000, process id 4660 and microseconds 800 this is 232 +
    // 256 * 52 + 65536 * 100 = 6567144. Only the low 32 bits of the sum are kept.
    srand(unsigned((t.seconds % 256) + 256u * (GetCurrentProcessId() % 256) + 65536u * (t.microseconds / 8)));
    // A stop wakes the loop at once instead of after its wait.
    m_wake = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    // The port is left 0, so the system picks a free one, and the loopback address keeps the
    // socket reachable from this machine only.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = inet_addr("127.0.0.1");
    int length = sizeof local;
    u_long nonBlocking = 1;
    // getsockname reads back the port that bind chose. The socket must be non-blocking, or the
    // drain loop in Wait would hang after the last datagram.
    if (m_wake != INVALID_SOCKET &&
        (bind(m_wake, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
         getsockname(m_wake, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
         ioctlsocket(m_wake, FIONBIO, &nonBlocking) != 0)) {
        // The handler still works without a wake socket; a stop is then noticed only after the
        // current wait has run out.
        closesocket(m_wake);
        m_wake = INVALID_SOCKET;
    }
    // Published in host byte order; 0 means there is no socket to wake.
    EngineState::Instance().wakePort.store(m_wake != INVALID_SOCKET ? ntohs(local.sin_port) : 0);
    m_session = new (std::nothrow) TunnelSession(this, GetPrefetchHooks());
    ENGINE_LOG(kLogInfo, "ClientTunnelHandler created");
}

ClientTunnelHandler::~ClientTunnelHandler() {
    ENGINE_LOG(kLogInfo, "Entering ~ClientTunnelHandler");
    // The session holds a pointer to this handler, so it goes first, while the members it may call
    // on still exist.
    delete m_session;
    for (void* semaphore : m_semaphores)
        if (semaphore) CloseHandle(semaphore);
    // The port is withdrawn before the socket closes, so that nobody who reads it afterwards sends
    // to a port another program may have taken.
    EngineState::Instance().wakePort.store(0);
    if (m_wake != INVALID_SOCKET) closesocket(m_wake);
}

// ---- the loop -----------------------------------------------------------------

void ClientTunnelHandler::Run() {
    m_session->Start();
    // BeforeSelect decides whether there is another pass and leaves the sets and the wait time
    // that Wait uses; AfterSelect then acts on what select left in those sets.
    while (m_session->BeforeSelect()) {
        int ready = Wait();
        Connection::NextPass();  // what the sockets hold now is this pass's
        if (ready == SOCKET_ERROR) {
            // After reporting the error the pass goes on with a count of 0, so AfterSelect never
            // sees SOCKET_ERROR.
            m_session->SelectFailed(WSAGetLastError());
            ready = 0;
        }
        m_session->AfterSelect(ready);
    }
    Connection::EndPasses();
}

// Returns how many of the session's own handles are ready, 0 when the time ran out or only the
// wake socket fired, or SOCKET_ERROR.
int ClientTunnelHandler::Wait() {
    TunnelSession& s = *m_session;
    uint32_t waitMs = s.WaitMilliseconds();
    bool nothing = !s.ReadUsed() && !s.WriteUsed() && !s.ExceptUsed();
    if (m_wake != INVALID_SOCKET) s.ReadSet().Add(m_wake);  // not counted: it is no work
    // Winsock's select fails at once when it is given no sockets at all, so with no wake socket
    // and no work the wait is a plain sleep.
    if (nothing && m_wake == INVALID_SOCKET) {
        Sleep(waitMs);
        return 0;
    }
    // Split into whole seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
    timeval tv{long(waitMs / 1000), long((waitMs % 1000) * 1000)};
    // Winsock ignores the first argument. The read set is tested by its raw count, not by
    // ReadUsed, because the wake socket may be its only member.
    int ready = select(0, s.ReadSet().count ? AsFdSet(s.ReadSet()) : nullptr,
                       s.WriteUsed() ? AsFdSet(s.WriteSet()) : nullptr, s.ExceptUsed() ? AsFdSet(s.ExceptSet()) : nullptr,
                       &tv);
    if (ready > 0 && s.ReadSet().Has(m_wake)) {
        char drain[16];
        // Empties the socket of every queued wake-up; a datagram left behind would end the next
        // select immediately.
        while (recv(m_wake, drain, sizeof drain, 0) > 0) {
        }
        // The wake socket is taken out of the count, so a pass woken by it alone ends with 0 and
        // goes through SelectTimedOut like an expired wait.
        --ready;
    }
    if (ready == 0) s.SelectTimedOut();
    return ready;
}

// ---- clock and engine state ------------------------------------------------------

uint64_t ClientTunnelHandler::NowMilliseconds() { return EngineClock::NowMilliseconds(); }
int ClientTunnelHandler::Random() { return rand(); }
void ClientTunnelHandler::Snapshot(TunnelHandlerConfig* out) { EngineState::Instance().Snapshot(out); }
bool ClientTunnelHandler::StopRequested() { return EngineState::Instance().stopRequested.load(); }
bool ClientTunnelHandler::PopEvent(uint32_t* event, SolvaneParameters* session) {
    return EngineState::Instance().PopEvent(event, session);
}
void ClientTunnelHandler::QueueEvent(uint32_t event) { EngineState::Instance().QueueEvent(event); }
void ClientTunnelHandler::SetCurrentServerTried(bool tried) { EngineState::Instance().SetCurrentServerTried(tried); }
void ClientTunnelHandler::SetCloseTunnel(bool close) { EngineState::Instance().SetCloseTunnel(close); }
void ClientTunnelHandler::SetAuthStatus(uint32_t status) { EngineState::Instance().SetAuthStatus(status); }
void ClientTunnelHandler::SetConnectionStatus(uint32_t status) { EngineState::Instance().SetConnectionStatus(status); }
void ClientTunnelHandler::SetSettingsChanged(bool changed) { EngineState::Instance().SetSettingsChanged(changed); }
void ClientTunnelHandler::SetConnectRequested(bool requested) { DWLCore_SetConnectRequested(requested); }
void ClientTunnelHandler::SetV5SettingsPending(bool pending) { DWLCore_SetV5SettingsPending(pending); }
void ClientTunnelHandler::SetV5AckFlags(bool first, bool second) { EngineState::Instance().SetV5AckFlags(first, second); }
bool ClientTunnelHandler::TakeClearCacheFlag() { return EngineState::Instance().TakeClearCacheFlag(); }
void ClientTunnelHandler::SetPreferredAddress(const char* dotted) { EngineState::Instance().SetPreferredAddress(dotted); }
void ClientTunnelHandler::ClearServerHost() { EngineState::Instance().ClearServerHost(); }
// The count lives with the prefetch manager, which gives one back per finished CPP.
int32_t ClientTunnelHandler::AllowedCPPs() { return g_NumOfCurrentlyAllowedCPP; }
void ClientTunnelHandler::SetAllowedCPPs(int32_t count) { g_NumOfCurrentlyAllowedCPP = count; }

void ClientTunnelHandler::SetServerCapabilities(uint32_t major, uint16_t minor) {
    // The flags are stored before the content library is reinitialised, so whatever it reads from
    // them is the new server's. Channel codecs read them only when created.
    ServerFeatureFlags::SetFromServerVersion(major, minor);
    ContentLibrary::Reinitialize();
}

void ClientTunnelHandler::Post(uint32_t message, uintptr_t wParam, const ServerMessageBox* info) {
    if (info)
        EnginePostWithInfo(message, wParam, info);
    else
        EnginePostMessage(message, wParam, 0);
}

// ---- listeners and local sockets ---------------------------------------------------

SessionHandle ClientTunnelHandler::ListenerHandle(SessionListener which) {
    Socket* listener = Listener(which);
    // A missing or closed listener gives kNoHandle, so its stale handle does not end up in a
    // select set.
    return listener && listener->IsOpen() ? SessionHandle(listener->GetHandle()) : kNoHandle;
}

// A connection waits on the listener (a select that does not wait).
bool ClientTunnelHandler::HasWaitingConnection(SessionListener which) {
    Socket* listener = Listener(which);
    if (!listener || !listener->IsOpen()) return false;
    fd_set one;
    FD_ZERO(&one);
    FD_SET(listener->GetHandle(), &one);
    // A zero timeout makes select a poll. The set is a local one, so the session's own sets are
    // untouched.
    timeval zero{0, 0};
    return select(0, &one, nullptr, nullptr, &zero) > 0;
}

Socket* ClientTunnelHandler::Accept(SessionListener which) {
    Socket* listener = Listener(which);
    return listener ? listener->Accept(true) : nullptr;
}

Socket* ClientTunnelHandler::NewSocket() { return new (std::nothrow) Socket(); }
// Only the connection is closed; the object stays allocated until DeleteSocket, so the pointer
// remains usable in between.
void ClientTunnelHandler::CloseSocket(Socket* socket) { socket->Close(); }
void ClientTunnelHandler::DeleteSocket(Socket* socket) { delete socket; }

void ClientTunnelHandler::GetPeer(Socket* socket, uint32_t* address, uint16_t* port) {
    *address = socket->RemoteAddress().sin_addr.s_addr;
    *port = socket->RemoteAddress().sin_port;
}

void ClientTunnelHandler::ReleaseSemaphore(SessionSemaphore which) {
    void*& handle = m_semaphores[which];
    // Opened on first use and kept until the destructor. It is opened and not created, so while no
    // process has made the semaphore the call does nothing and the next one tries again.
    if (!handle) handle = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, kSemaphoreNames[which]);
    // The leading :: picks the Win32 function; without it the name would find this method.
    if (handle) ::ReleaseSemaphore(static_cast<HANDLE>(handle), 1, nullptr);
}

bool ClientTunnelHandler::NextMailDestination(uint32_t* address, uintptr_t* wParam) {
    MSG msg;
    // Takes at most one message per call from the calling thread's own queue, so it must run on
    // the thread the messages are posted to, and a caller drains them by repeating until false.
    // The address travels in lParam.
    if (!PeekMessageA(&msg, nullptr, WM_DWL_MAIL_DESTINATION, WM_DWL_MAIL_DESTINATION, PM_REMOVE)) return false;
    *address = uint32_t(msg.lParam);
    *wParam = uintptr_t(msg.wParam);
    return true;
}

// ---- the tunnel's socket ----------------------------------------------------------

bool ClientTunnelHandler::ParseAddress(const char* text, uint32_t* address) {
    uint32_t a = inet_addr(text);
    if (a == INADDR_NONE) return false;
    *address = a;
    return true;
}

// Returns at once and leaves the result to LookupDone. A second call replaces the record, so the
// result of an earlier lookup still running is dropped.
void ClientTunnelHandler::StartLookup(const char* host) {
    auto lookup = std::make_shared<AddressLookup>();
    strncpy(lookup->host, host, sizeof lookup->host - 1);
    try {
        // The lambda holds its own shared_ptr, which keeps the record alive however long the
        // lookup takes. Detached, the thread never has to be joined, so a slow name server cannot
        // hold up the destructor.
        std::thread([lookup] { LookUp(lookup.get()); }).detach();
    } catch (...) {
        LookUp(lookup.get());  // no thread to be had: look up here
    }
    m_lookup = lookup;
}

bool ClientTunnelHandler::LookupDone(uint32_t* addresses, uint32_t capacity, uint32_t* count) {
    // False means either that no lookup was started or that it is still running.
    if (!m_lookup || !m_lookup->done.load()) return false;
    // Moving the pointer out leaves m_lookup empty, so a result is delivered once and later calls
    // return false until the next StartLookup.
    std::shared_ptr<AddressLookup> lookup = std::move(m_lookup);
    *count = lookup->count < capacity ? lookup->count : capacity;
    // A true result with a count of 0 is how a failed lookup shows.
    memcpy(addresses, lookup->addresses, *count * sizeof *addresses);
    return true;
}

bool ClientTunnelHandler::StartConnect(uint32_t address, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // The port comes in host order and is converted here, while the address is already in network
    // order, as ParseAddress and LookupDone give it.
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    // The same socket object serves every attempt, so whatever is left of the previous connection
    // is closed first.
    m_tunnelSocket.Close();
    return m_tunnelSocket.Connect(&to, true, SOCK_STREAM, IPPROTO_TCP);
}

SessionHandle ClientTunnelHandler::TunnelHandle() { return SessionHandle(m_tunnelSocket.GetHandle()); }

bool ClientTunnelHandler::ConnectSucceeded() {
    int error = 0;
    int length = sizeof error;
    // The outcome of a non-blocking connect is kept as the socket's pending error: 0 when
    // connected, otherwise the reason. Reading it clears it, so ask once per attempt.
    getsockopt(m_tunnelSocket.GetHandle(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    return error == 0;
}

bool ClientTunnelHandler::OpenTunnel(ReadStream** in, WriteStream** out) {
    // The tunnel socket is a member of this handler, so the Connection must not delete it.
    ConnectionConfig notOwned{false};
    // The previous pointer is overwritten, so ReleaseTunnel has to run before the tunnel is opened
    // again.
    m_tunnel = new (std::nothrow) Connection(&m_tunnelSocket, &notOwned);
    if (!m_tunnel) return false;
    m_tunnel->ReadUntilEmpty();
    ConnectionWriteStreamConfig ring{GetTunnelOutputRing(), 0, false};
    *in = new (std::nothrow) ConnectionReadStream(m_tunnel);
    *out = new (std::nothrow) ConnectionWriteStream(m_tunnel, &ring);
    return true;
}

// Closes the socket only. The Connection object stays, since proxies made by CreateProxy were
// given a pointer to it.
void ClientTunnelHandler::CloseTunnel() { m_tunnelSocket.Close(); }

// After this no proxy made on the old tunnel may use its connection any more.
void ClientTunnelHandler::ReleaseTunnel() {
    delete m_tunnel;
    m_tunnel = nullptr;
}

// ---- the channels' proxies ----------------------------------------------------------

Proxy* ClientTunnelHandler::CreateProxy(int32_t kind, uint32_t channelId, Socket* client, uint32_t address,
                                        uint16_t port) {
    return DWLClientProxyFactory::CreateProxy(kind, channelId, client, m_tunnel, address, port);
}

// Takes over the browser socket whatever happens: on success it belongs to the proxy through its
// connection, and on failure it is deleted here. After a null result the caller must not use or
// delete it.
Proxy* ClientTunnelHandler::CreateLocalHTTPProxy(uint32_t channelId, Socket* browser) {
    ConnectionConfig owned{true};
    Connection* client = new (std::nothrow) Connection(browser, &owned);
    Socket* unconnected = new (std::nothrow) Socket();
    // The server side starts on an unconnected socket; if that socket cannot be made, no
    // connection is tried and the check below fails.
    Connection* server = unconnected ? new (std::nothrow) Connection(unconnected, &owned) : nullptr;
    HTTPProxyConfig config{};
    config.clientLimit = config.serverLimit = 1000;
    config.ownsClientConnection = true;
    config.ownsServerConnection = true;
    config.rateInterval = 300;
    config.responseHeaderConfig = new (std::nothrow) HeaderStreamConfig{};
    config.requestHeaderConfig = new (std::nothrow) RequestHeaderStreamConfig{};
    config.allowPipelining = true;
    config.ownsHeaderConfigs = true;
    config.channelId = int32_t(channelId);
    HTTP1p1Proxy* proxy = nullptr;
    if (client && server && config.responseHeaderConfig && config.requestHeaderConfig) {
        config.responseHeaderConfig->terminatesHeader = 1;
        config.requestHeaderConfig->terminatesHeader = 1;
        config.requestHeaderConfig->defaultScheme = "http";
        config.requestHeaderConfig->defaultSchemeLength = 4;
        proxy = new (std::nothrow) HTTP1p1Proxy(client, server, &config);
    }
    if (!proxy) {
        // A Connection made with the owning config deletes its socket itself. The sockets are
        // therefore deleted directly only where their Connection was not made; doing both would
        // free them twice.
        if (!client) delete browser;
        if (!server) delete unconnected;
        delete client;
        delete server;
        delete config.responseHeaderConfig;
        delete config.requestHeaderConfig;
    }
    return proxy;
}

void ClientTunnelHandler::DeleteProxy(Proxy* proxy) { delete proxy; }

bool ClientTunnelHandler::Query(Proxy* proxy, ProxyQuery question) {
    switch (question) {
    case PQ_WantClientRead: return proxy->WantClientRead();
    case PQ_WantClientWrite: return proxy->WantClientWrite();
    case PQ_WantServerRead: return proxy->WantServerRead();
    case PQ_WantServerWrite: return proxy->WantServerWrite();
    case PQ_HasPendingClientData: return proxy->HasPendingClientData();
    case PQ_HasPendingServerData: return proxy->HasPendingServerData();
    case PQ_IsAwaitingResponse: return proxy->IsAwaitingResponse();
    case PQ_CheckAlive: return proxy->CheckAlive();
    case PQ_IsThrottled: return proxy->IsThrottled();
    }
    // Reached only for a value outside the listed questions.
    return false;
}

void ClientTunnelHandler::Act(Proxy* proxy, ProxyAction action) {
    switch (action) {
    case PA_HandleClientRead: proxy->HandleClientReadEvent(); break;
    case PA_HandleClientWrite: proxy->HandleClientWriteEvent(); break;
    case PA_HandleServerRead: proxy->HandleServerReadEvent(); break;
    case PA_HandleServerWrite: proxy->HandleServerWriteEvent(); break;
    case PA_ThrottleServerSide: proxy->ThrottleServerSide(); break;
    case PA_UnthrottleServerSide: proxy->UnthrottleServerSide(); break;
    case PA_EnableClientRead: proxy->EnableClientRead(true); break;
    case PA_DisableClientRead: proxy->EnableClientRead(false); break;
    case PA_CloseServerSide: {
        WriteStream* serverWrite = proxy->ServerWriteStream();
        // Closing is started only on a stream that is open and not already closing, so repeating
        // the action does not close it twice.
        if (serverWrite && serverWrite->IsOpen() && !serverWrite->IsClosing()) serverWrite->Close(0);
        int32_t got = 0;
        // The server side is read once by hand and the result, failure included, is passed on, so
        // the client side is dealt with now and not after another select. The byte count is not
        // needed.
        int32_t result = proxy->ReadFromServer(&got);
        proxy->ForwardServerToClient(result);
        break;
    }
    }
}

SessionHandle ClientTunnelHandler::ClientHandle(Proxy* proxy) { return SessionHandle(proxy->GetClientFD()); }
SessionHandle ClientTunnelHandler::ServerHandle(Proxy* proxy) { return SessionHandle(proxy->GetServerFD()); }
int32_t ClientTunnelHandler::ServerByteCount(Proxy* proxy) { return proxy->GetServerByteCount(); }
// The time base is set on the Proxy class, not on one object, so one call serves all proxies.
void ClientTunnelHandler::SetProxyTimeBase(int64_t now) { Proxy::SetTimeBase(now); }
