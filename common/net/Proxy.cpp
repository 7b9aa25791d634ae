/*
 * Moves bytes both ways between a client and a server connection. A read event fills that side's
 * read buffer up to a budget, then a forward loop pushes the buffer through the opposite write
 * chain, and the chain's answer picks which hook of the derived class runs. Bytes a chain does not
 * take stay in the read buffer for a later event. The Want methods serve twice: the select loop
 * asks them which sockets to watch, and the forward loops ask them before each write that is not
 * final.
 */
#include "common/net/Proxy.h"

#include <new>

#include "common/core/Buffer.h"
#include "common/core/LogRouter.h"
#include "common/net/Connection.h"
#include "common/net/NetInstrumentation.h"
#include "common/net/Socket.h"

// One clock for all proxies. It moves only when SetTimeBase is called, so byte-count intervals
// cannot end between two calls.
static int64_t g_timeBase = 0;

// A read from the client takes at most the server limit and leaves as one packet
// with its header (12 bytes with a CDS id) into a write chain that holds twice the
// limit (a channel's: the tunnel's 65536-byte output ring). A read is admitted only
// while that whole packet still fits.
static constexpr int32_t kLargestPacketHeader = 12;

void Proxy::SetTimeBase(int64_t seconds) { g_timeBase = seconds; }
int64_t Proxy::GetTimeBase() { return g_timeBase; }

Proxy::Proxy() = default;

Proxy::~Proxy() {
    // The streams go before the connections they were built on.
    delete m_clientRead;
    delete m_clientWrite;
    delete m_serverRead;
    delete m_serverWrite;
    if (m_ownsClientConnection) delete m_clientConnection;
    if (m_ownsServerConnection) delete m_serverConnection;
    delete m_clientReadBuffer;
    delete m_serverReadBuffer;
    ENGINE_LOG(kLogTrace, "Proxy destroyed");
}

// The four streams belong to the proxy from here on, even those supplied in config, and the
// destructor deletes them; the connections are deleted only if their owns flags are set. After a
// false return the object still holds whatever was allocated, and destroying it frees that.
bool Proxy::Initialize(Connection* client, Connection* server, const ProxyConfig* config) {
    m_clientConnection = client;
    m_serverConnection = server;
    m_ownsClientConnection = config->ownsClientConnection;
    m_ownsServerConnection = config->ownsServerConnection;
    m_clientLimit = config->clientLimit;
    m_serverLimit = config->serverLimit;
    m_clientReadEnabled = true;
    m_serverReadEnabled = true;
    if (!m_clientReadBuffer) m_clientReadBuffer = new (std::nothrow) LinearBuffer(m_clientLimit * 2);
    if (!m_serverReadBuffer) m_serverReadBuffer = new (std::nothrow) LinearBuffer(m_serverLimit * 2);

    m_clientRead = config->clientRead;
    m_clientWrite = config->clientWrite;
    m_serverRead = config->serverRead;
    m_serverWrite = config->serverWrite;
    if (!m_clientRead) m_clientRead = new (std::nothrow) ConnectionReadStream(client);
    if (!m_clientWrite) {
        ConnectionWriteStreamConfig c{nullptr, m_clientLimit * 2, false};
        m_clientWrite = new (std::nothrow) ConnectionWriteStream(client, &c);
    }
    if (!m_serverRead) m_serverRead = new (std::nothrow) ConnectionReadStream(server);
    if (!m_serverWrite) {
        ConnectionWriteStreamConfig c{nullptr, m_serverLimit * 2, false};
        m_serverWrite = new (std::nothrow) ConnectionWriteStream(server, &c);
    }
    m_bytesToClient = 0;
    m_bytesToServer = 0;
    m_intervalStart = g_timeBase;
    m_throttled = false;
    m_rateInterval = config->rateInterval;
    // Needs both read chains in place, since the channel id found on the server's is carried to
    // the client's.
    InstrumentProxy(m_serverRead, m_clientRead);
    ENGINE_LOG(kLogTrace, "Proxy constructed");
    return m_clientReadBuffer && m_serverReadBuffer && m_clientRead && m_clientWrite && m_serverRead &&
           m_serverWrite;
}

int32_t Proxy::HandleClientReadEvent() {
    int32_t got = -1;
    int32_t r = ReadFromClient(&got);
    // Runs even when nothing was read, because bytes left from an earlier event may fit now. A
    // result of 0 tells it that the client has closed.
    ForwardClientToServer(r);
    return got;
}

int32_t Proxy::HandleClientWriteEvent() {
    if (!m_clientWrite->IsOpen() || m_clientWrite->IsEmpty()) return -1;
    return m_clientWrite->Flush();
}

int32_t Proxy::HandleServerReadEvent() {
    int32_t got = -1;
    int32_t r = ReadFromServer(&got);
    ForwardServerToClient(r);
    return got;
}

int32_t Proxy::HandleServerWriteEvent() {
    if (!m_serverWrite->IsOpen() || m_serverWrite->IsEmpty()) return -1;
    return m_serverWrite->Flush();
}

// With a server limit of 1000, a read is admitted at 988 buffered bytes (988 + 12 = 1000) but not
// at 989.
bool Proxy::WantClientRead() {
    return m_clientWrite->IsOpen() && m_serverWrite->GetBufferedLength() + kLargestPacketHeader <= m_serverLimit &&
           m_clientReadEnabled &&
           !m_clientWrite->IsClosing() && !m_serverWrite->IsClosing();
}

// Bytes already taken off the socket do not make select report it readable, so the loop has to ask
// for them here.
bool Proxy::HasPendingClientData() {
    Socket* s = m_clientConnection ? m_clientConnection->GetSocket() : nullptr;
    return m_clientReadBuffer->GetLength() > 0 || (s && s->HasPendingData());
}

bool Proxy::WantClientWrite() { return m_clientWrite->IsOpen() && m_clientWrite->GetBufferedLength() >= 1; }

bool Proxy::WantServerRead() {
    return m_clientWrite->IsOpen() && m_serverWrite->IsOpen() && m_clientWrite->GetBufferedLength() < m_clientLimit &&
           m_serverReadEnabled && !m_clientWrite->IsClosing() && !m_serverWrite->IsClosing();
}

bool Proxy::HasPendingServerData() {
    Socket* s = m_serverConnection ? m_serverConnection->GetSocket() : nullptr;
    return m_serverReadBuffer->GetLength() > 0 || (s && s->HasPendingData());
}

bool Proxy::WantServerWrite() { return m_serverWrite->IsOpen() && m_serverWrite->GetBufferedLength() >= 1; }

SOCKET Proxy::GetClientFD() {
    Socket* s = m_clientConnection ? m_clientConnection->GetSocket() : nullptr;
    return s ? s->GetHandle() : INVALID_SOCKET;
}

SOCKET Proxy::GetServerFD() {
    Socket* s = m_serverConnection ? m_serverConnection->GetSocket() : nullptr;
    return s ? s->GetHandle() : INVALID_SOCKET;
}

// The flag stops forwarding as well as reading, since ForwardClientToServer tests WantClientRead.
// Bytes already buffered wait until reading is enabled again, unless the client has closed.
bool Proxy::EnableClientRead(bool enable) {
    m_clientReadEnabled = enable;
    return true;
}

bool Proxy::EnableServerRead(bool enable) {
    m_serverReadEnabled = enable;
    return true;
}

// A limit of 65536 becomes 2048 and returns to 65536. Calls must come in pairs, as a second
// throttle would shrink 2048 to 64. A limit that is not a multiple of 32 comes back smaller: 1000
// becomes 31, then 992.
void Proxy::ThrottleClientSide() {
    m_clientLimit >>= 5;
    m_throttled = true;
}

void Proxy::UnthrottleClientSide() {
    m_clientLimit <<= 5;
    m_throttled = false;
}

void Proxy::ResetClientByteCount() {
    m_bytesToClient = 0;
    m_intervalStart = g_timeBase;
}

int32_t Proxy::GetClientByteCount() {
    int32_t count = m_bytesToClient;
    // The count was copied first, so the caller still gets the finished interval's total. With a
    // start of 100 and an interval of 10, the reset happens from time 110 on.
    if (g_timeBase >= m_intervalStart + m_rateInterval) ResetClientByteCount();
    return count;
}

void Proxy::ThrottleServerSide() {
    m_serverLimit >>= 5;
    m_throttled = true;
}

void Proxy::UnthrottleServerSide() {
    m_serverLimit <<= 5;
    m_throttled = false;
}

void Proxy::ResetServerByteCount() {
    m_bytesToServer = 0;
    m_intervalStart = g_timeBase;
}

int32_t Proxy::GetServerByteCount() {
    int32_t count = m_bytesToServer;
    if (g_timeBase >= m_intervalStart + m_rateInterval) ResetServerByteCount();
    return count;
}

bool Proxy::IsThrottled() { return m_throttled; }

int32_t Proxy::ReadFromClient(int32_t* got) {
    // What still waits from an earlier read counts: the next write takes it all.
    int32_t budget = m_serverLimit - m_clientReadBuffer->GetLength();
    int32_t total = 0;
    int32_t r, n;
    *got = 0;
    // Answers 1 because 0 would be taken as the client having closed. With a limit of 1000 and 300
    // bytes waiting the budget is 700; with 1000 waiting nothing is read.
    if (budget < 1) return 1;
    do {
        n = 0;
        r = m_clientRead->Read(m_clientReadBuffer, budget, &n);
        if (n > 0) {
            total += n;
            budget -= n;
        }
    } while (r == 1 && budget > 0 && n > 0);
    *got = total;
    return r;
}

int32_t Proxy::ReadFromServer(int32_t* got) {
    int32_t budget = m_clientLimit;
    int32_t total = 0;
    int32_t r, n;
    do {
        n = 0;
        r = m_serverRead->Read(m_serverReadBuffer, budget, &n);
        if (n > 0) {
            total += n;
            budget -= n;
        }
    } while (r == 1 && budget > 0 && n > 0);
    *got = total;
    return r;
}

void Proxy::ForwardClientToServer(int32_t readResult) {
    const bool final = readResult == 0;  // the client side has closed
    const char* data;
    int32_t length;
    m_clientReadBuffer->Peek(&data, &length);
    // Once the client has closed, the limits and the read switch no longer count: what is left is
    // written with the final flag as long as the chain is open.
    while ((final && m_serverWrite->IsOpen()) || (WantClientRead() && length >= 1)) {
        static const char empty[1] = {0};
        if (!data) {
            data = empty;  // a final, empty write still reaches the chain
            length = 0;
        }
        int32_t written = 0;
        WriteStatus r = m_serverWrite->Write(data, length, final, &written);
        // Accepted bytes leave the buffer before a hook runs, whatever the status, so they are not
        // sent twice.
        if (written > 0) {
            m_clientReadBuffer->Consume(written);
            m_bytesToServer += written;
        }
        if (r == WS_COMPLETE) {
            handleSuccessfulServerWrite();
        } else if (r == WS_MALFORMED) {
            ENGINE_LOG(kLogInfo, "Malformed error writing from client to server");
            handleMalformedServerWrite();
        } else if (r != WS_ACCEPTED) {
            ENGINE_LOG(kLogInfo, "Fatal error writing from client to server");
            handleFatalServerWrite();
        }
        // Without this, a write that takes nothing, such as a final one on an empty buffer, could
        // repeat forever.
        if (written == 0) break;
        m_clientReadBuffer->Peek(&data, &length);
    }
}

int32_t Proxy::DrainClientSide() {
    int32_t sent = 0;
    // Stops just below the limit, which is where WantServerRead turns true again. With a limit of
    // 4096 and 6000 bytes held, one flush of 2500 leaves 3500 and is enough. A flush that moves
    // nothing ends the loop, as the client takes no more for now.
    while (m_clientWrite->IsOpen() && m_clientWrite->GetBufferedLength() >= m_clientLimit) {
        const int32_t n = m_clientWrite->Flush();
        if (n <= 0) break;
        sent += n;
    }
    m_clientBytesDrained += sent;
    return sent;
}

void Proxy::ForwardServerToClient(int32_t readResult) {
    const bool final = readResult == 0;  // the server side has closed
    const char* data;
    int32_t length;
    m_serverReadBuffer->Peek(&data, &length);
    for (;;) {
        // A client that takes its bytes is not held back: a full chain would otherwise stop
        // the server's side (for a tunnel channel, an XOff to the server and an XOn back)
        // only because its bytes leave once a pass.
        DrainClientSide();
        // Tested after the drain, since WantServerRead depends on how much the client chain still
        // holds.
        if (!((final && m_clientWrite->IsOpen()) || (WantServerRead() && length >= 1))) break;
        static const char empty[1] = {0};
        if (!data) {
            data = empty;
            length = 0;
        }
        int32_t written = 0;
        WriteStatus r = m_clientWrite->Write(data, length, final, &written);
        if (written > 0) {
            m_serverReadBuffer->Consume(written);
            m_bytesToClient += written;
        }
        if (r == WS_COMPLETE) {
            handleSuccessfulClientWrite();
        } else if (r == WS_MALFORMED) {
            ENGINE_LOG(kLogInfo, "Malformed error writing from server to client");
            handleMalformedClientWrite();
        } else if (r != WS_ACCEPTED) {
            ENGINE_LOG(kLogInfo, "Fatal error writing from server to client");
            handleFatalClientWrite();
        }
        if (written == 0) break;
        m_serverReadBuffer->Peek(&data, &length);
    }
}
