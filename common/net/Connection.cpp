/*
 * Carries bytes between buffers and a socket and keeps track of whether the connection is closed.
 * A failed receive or send marks the Connection closed, and Revive may reconnect it later under a
 * growing delay. ConnectionWriteStream queues bytes in its send buffer until Flush hands them to
 * the Connection, and can keep sent bytes until PushMark and PopMark have released their message.
 * ConnectionReadStream has no buffer of its own and reads straight from the Connection.
 */
#include "common/net/Connection.h"

#include <cstdio>
#include <new>

#include "common/core/Buffer.h"
#include "common/core/LogRouter.h"
#include "common/net/EngineClock.h"
#include "common/net/NetInstrumentation.h"
#include "common/net/Socket.h"

namespace {

struct Remote {
    explicit Remote(Socket* s) {
        if (!s) {
            snprintf(text, sizeof text, "0.0.0.0");
            port = 0;
            return;
        }
        const sockaddr_in& a = s->RemoteAddress();
        // The address is held in network order, so its bytes in memory are already the dotted
        // parts, first to last. The longest text, 15 characters and a NUL, just fills the array.
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&a.sin_addr.s_addr);
        snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        port = ntohs(a.sin_port);
    }
    char text[16];
    int port;
};

}  // namespace

// Without a config the socket is not owned, and the destructor leaves it alone.
Connection::Connection(Socket* socket, const ConnectionConfig* config)
    : m_socket(socket), m_ownsSocket(config && config->ownsSocket), m_closed(false) {
    LogRemote("Connection created: [RemoteAddr=%s:%d]");
    if (!m_socket || !m_socket->IsOpen()) {
        ENGINE_LOG(kLogTrace, "Connection created with a socket that is closed");
        m_closed = true;
    }
}

Connection::~Connection() {
    Remote r(m_socket);
    ENGINE_LOG(kLogTrace, "Connection destroyed: [RemoteAddr=%s:%d] [Closed=%d]", r.text, r.port, m_closed ? 1 : 0);
    if (m_ownsSocket) delete m_socket;
}

void Connection::LogRemote(const char* format) {
    Remote r(m_socket);
    ENGINE_LOG(kLogTrace, format, r.text, r.port);
}

namespace {
uint64_t g_pass = 0;  // 0: passes not counted
}  // namespace

void Connection::NextPass() { ++g_pass; }
void Connection::EndPasses() { g_pass = 0; }

// Gives the count received, 0 when there is nothing for now, or -1 after marking the connection
// closed.
int32_t Connection::Read(Buffer* into, int32_t max) {
    // A short read earlier in this pass emptied the socket, so it is not asked again until the
    // next pass, unless m_untilEmpty is set.
    if (g_pass != 0 && m_drainedInPass == g_pass && !m_untilEmpty) return 0;
    int32_t got = 0;
    if (m_socket && m_socket->Recv(into, max, &got) == SS_Success) {
        // A working connection resets the back-off.
        m_nextReviveTime = 0;
        m_reviveInterval = 1;
        if (got < max) m_drainedInPass = g_pass;
        return got;
    }
    LogRemote("Connection closed (remote): [RemoteAddr=%s:%d]");
    m_closed = true;
    return -1;
}

int32_t Connection::Write(Buffer* from, int32_t max, int32_t offset) {
    int32_t sent = 0;
    if (!m_socket || m_socket->Send(from, max, &sent, offset) != SS_Success) {
        LogRemote("Connection closed (remote): [RemoteAddr=%s:%d]");
        ENGINE_LOG(kLogTrace, "Failed to flush data to socket");
        m_closed = true;
    }
    // A failed send is not told apart by this count; callers see it through IsClosed.
    return sent;
}

// Returns whether an attempt was made, not whether it worked; m_closed tells that. From an
// interval of 1 the waits run 2, 4, 8 seconds, until the interval has reached kMaxReviveInterval.
// Reconnecting does not reset it; a successful Read does.
bool Connection::Revive() {
    int64_t now = EngineClock::NowSeconds();
    if (now < m_nextReviveTime || !m_socket) return false;
    m_closed = !m_socket->Reconnect();
    if (m_reviveInterval < kMaxReviveInterval) m_reviveInterval *= 2;
    m_nextReviveTime = now + m_reviveInterval;
    Remote r(m_socket);
    ENGINE_LOG(kLogTrace, "Connection revive attempt: [RemoteAddr=%s:%d] [CurrentTime=%lld] [NextReviveTime=%lld]", r.text,
               r.port, static_cast<long long>(now), static_cast<long long>(m_nextReviveTime));
    return true;
}

void Connection::Close() {
    m_closed = true;
    LogRemote("Connection closed (local): [RemoteAddr=%s:%d]");
    if (m_socket) m_socket->Disconnect();
}

// ---- write stream -------------------------------------------------------------------

ConnectionWriteStream::ConnectionWriteStream(Connection* connection, const ConnectionWriteStreamConfig* config)
    : m_connection(connection), m_keepSent(config->keepSentBytes), m_sentKept(config->keepSentBytes ? 0 : -1) {
    if (config->sendBuffer) {
        m_sendBuffer = config->sendBuffer;
        m_ownsBuffer = false;
    } else {
        m_sendBuffer = new (std::nothrow) CircularWriteBuffer(config->ringSize);
        m_ownsBuffer = true;
    }
}

ConnectionWriteStream::~ConnectionWriteStream() {
    if (m_ownsBuffer) delete m_sendBuffer;
}

WriteStatus ConnectionWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    return DirectWriteToOffset(data, length, GetOffset(), final, written);
}

WriteStatus ConnectionWriteStream::DirectWrite(const char* data, int32_t length, bool final, int32_t* written) {
    return Write(data, length, final, written);
}

WriteStatus ConnectionWriteStream::DirectWriteToOffset(const char* data, int32_t length, int32_t offset, bool,
                                                       int32_t* written) {
    *written = length;
    if (length < 1) return WS_ACCEPTED;
    // The limit holds for the stream's own ring, not for a buffer passed in. The sum is taken in
    // 64 bits because offset + length could overflow an int32_t.
    if (m_ownsBuffer && int64_t(offset) + length > kMaxConnectionSendBuffer) {
        ENGINE_LOG(kLogError, "Refusing to hold more than %d bytes for a connection", int(kMaxConnectionSendBuffer));
        *written = 0;
        return WS_FATAL;
    }
    if (m_sendBuffer && m_sendBuffer->WriteAt(data, length, offset)) return WS_ACCEPTED;
    *written = 0;
    return WS_FATAL;
}

int32_t ConnectionWriteStream::GetOffset() { return m_sendBuffer ? m_sendBuffer->GetEnd() : 0; }

int32_t ConnectionWriteStream::Flush() {
    if (m_connection->IsClosed()) {
        m_closeRequested = false;
        return 0;
    }
    int32_t n = 0;
    if (!IsEmpty()) {
        // When sent bytes are kept, m_sentKept is the position of the first unsent one: 100
        // buffered and 40 sent leave 60 for GetBufferedLength.
        n = m_connection->Write(m_sendBuffer, -1, m_keepSent ? m_sentKept : -1);
        if (m_keepSent) m_sentKept += n;
    }
    // A close asked for while bytes were waiting is carried out here, once none are left to send.
    if (m_closeRequested && IsEmpty()) {
        m_connection->Close();
        m_closeRequested = false;
    }
    return n;
}

bool ConnectionWriteStream::Close(int32_t) {
    if (m_connection->IsClosed()) return false;
    if (IsEmpty())
        m_connection->Close();
    else
        m_closeRequested = true;
    return true;
}

bool ConnectionWriteStream::IsOpen() { return !m_connection->IsClosed(); }
bool ConnectionWriteStream::IsClosing() { return m_closeRequested && IsOpen(); }
bool ConnectionWriteStream::IsEmpty() { return GetBufferedLength() <= 0; }

int32_t ConnectionWriteStream::GetBufferedLength() {
    if (!m_sendBuffer) return 0;
    return m_sendBuffer->GetLength() - (m_keepSent ? m_sentKept : 0);
}

// Batched bytes go into the send buffer at once; a batch is just a count, and committing it sends
// nothing.
void ConnectionWriteStream::StartBatchWrites() { m_batchByteCount = 0; }
void ConnectionWriteStream::CommitBatchWrites() { m_batchByteCount = 0; }

WriteStatus ConnectionWriteStream::BatchWrite(const char* data, int32_t length, bool final, int32_t* written) {
    WriteStatus status = Write(data, length, final, written);
    m_batchByteCount += *written;
    return status;
}

void ConnectionWriteStream::TruncateBatch(int32_t n) {
    truncate(n);
    m_batchByteCount -= n;
}

void ConnectionWriteStream::ResetByteCount() {
    // Everything still kept counts as unsent again, so the next Flush starts from offset 0.
    if (m_keepSent) m_sentKept = 0;
}

// Ends a message and records its length from m_markBase: base 100 and end 250 store 150. A release
// may come before its mark, so m_pendingReleases counts those; while it is above 0, m_marks is
// empty.
void ConnectionWriteStream::PushMark() {
    uint32_t end = uint32_t(GetOffset());
    if (m_pendingReleases == 0) {
        long* length = new (std::nothrow) long(long(end - m_markBase));
        if (!length || !m_marks.Append(length)) {
            delete length;
            ENGINE_LOG(kLogOutOfMemory, "Out of memory while recording a message mark");
        }
        m_markBase = end;
        return;
    }
    // Its answer came before its mark: the message is done with already.
    int32_t n = int32_t(end - m_markBase);
    m_sendBuffer->Consume(n);
    // What was sent of it is no longer kept either; otherwise the next message
    // would be taken as sent and never go out.
    if (m_keepSent) m_sentKept = m_sentKept > n ? m_sentKept - n : 0;
    --m_pendingReleases;
}

void ConnectionWriteStream::PopMark() {
    long* length = m_marks.PopFront();
    if (!length) {
        ++m_pendingReleases;
        return;
    }
    long l = *length;
    delete length;
    if (l > 0) {
        m_sendBuffer->Consume(int32_t(l));
        // The base moves down by the bytes consumed: with 150 released, 250 becomes 100.
        m_markBase -= uint32_t(l);
    }
    // Any surplus belongs to the next message: 200 sent and 150 released leave 50 of it already
    // sent.
    if (m_keepSent) m_sentKept = m_sentKept > l ? int32_t(m_sentKept - l) : 0;
}

void ConnectionWriteStream::truncate(int32_t n) {
    if (m_sendBuffer) m_sendBuffer->Truncate(n);
}

// ---- read stream ---------------------------------------------------------------------

ConnectionReadStream::ConnectionReadStream(Connection* connection) : m_connection(connection) {
    InstrumentReadStreamCreated(this, connection ? connection->GetSocket() : nullptr);
}

ConnectionReadStream::~ConnectionReadStream() { InstrumentReadStreamDestroyed(this); }

// Returns 0 when the connection is closed; a 1 with *got at 0 means nothing was received this
// time.
int32_t ConnectionReadStream::Read(Buffer* into, int32_t max, int32_t* got) {
    if (m_connection->IsClosed()) {
        if (got) *got = -1;
        return 0;
    }
    int32_t n = m_connection->Read(into, max);
    if (got) *got = n;
    return n == -1 ? 0 : 1;
}
