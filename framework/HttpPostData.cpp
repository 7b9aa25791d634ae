/*
 * Sends one HTTP POST over an IPv4 socket and collects the reply's body, within one deadline and
 * cancellable from another thread. Post splits the host text, connects, sends the request, reads
 * the head and then the body; the socket steps wait in WaitFor, which watches the deadline and the
 * cancel flag. Failures pass through Fail, which notes the stage and code and closes the socket.
 * m_lock guards the cancel flag and changes of the socket handle. Winsock must be started before
 * Post is called.
 */
#include "framework/HttpPostData.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Case-insensitive search; npos when absent.
size_t FindNoCase(const std::string& text, const char* needle, size_t from = 0) {
    size_t n = strlen(needle);
    for (size_t i = from; i + n <= text.size(); ++i)
        if (_strnicmp(text.c_str() + i, needle, n) == 0) return i;
    return std::string::npos;
}

// The value of a header line of the head, without the name; false when absent.
bool HeaderValue(const std::string& head, const char* name, std::string* value) {
    // The leading line break ties the match to the start of a header line, so the name inside
    // another header's value is not taken. The value keeps its leading blank.
    std::string key = std::string("\r\n") + name;
    size_t at = FindNoCase(head, key.c_str());
    if (at == std::string::npos) return false;
    size_t start = at + key.size();
    size_t end = head.find("\r\n", start);
    *value = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}

}  // namespace

HttpPostData::~HttpPostData() { CloseSocket(); }

// "//host:8080/path" gives "host" and 8080. The scheme goes first, since its slashes would
// otherwise be taken for the start of the path.
void HttpPostData::SplitHost(const std::string& text, std::string* host, uint16_t* port) {
    std::string rest = text;
    size_t scheme = rest.find("//");
    if (scheme != std::string::npos) rest = rest.substr(scheme + 2);
    size_t slash = rest.find('/');
    if (slash != std::string::npos) rest = rest.substr(0, slash);
    size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        unsigned long value = strtoul(rest.c_str() + colon + 1, nullptr, 10);
        // A port of 0, above 65535 or without digits leaves the caller's port as it was:
        // "host:70000" keeps the default.
        if (value > 0 && value <= 65535) *port = uint16_t(value);
        rest = rest.substr(0, colon);
    }
    *host = rest;
}

// Returns false so that callers can fail in one statement. The code is an argument, so
// WSAGetLastError is read before closesocket can change it. A bad HTTP status is not stored here,
// as m_status already holds it.
bool HttpPostData::Fail(Stage stage, uint32_t code) {
    m_stage = stage;
    if (stage == kStageTransport) m_kind = code;
    else if (stage == kStageSocket) m_socketError = code;
    CloseSocket();
    return false;
}

// Closing and resetting under one lock keeps Cancel from shutting down a handle that is already
// closed and perhaps in use again. A second call does nothing.
void HttpPostData::CloseSocket() {
    Sync::ScopedLock lock(m_lock);
    if (m_socket != INVALID_SOCKET) closesocket(m_socket);
    m_socket = INVALID_SOCKET;
}

void HttpPostData::Cancel() {
    Sync::ScopedLock lock(m_lock);
    m_cancelled = true;
    // Only shut down, not closed: the thread in Post still uses the handle and closes it itself.
    if (m_socket != INVALID_SOCKET) shutdown(m_socket, SD_BOTH);
}

uint32_t HttpPostData::Remaining() const {
    uint64_t now = GetTickCount64();
    // The comparison comes first because the unsigned difference would wrap to a huge wait once
    // the deadline has passed.
    return now >= m_deadline ? 0 : uint32_t(m_deadline - now);
}

bool HttpPostData::Connect(const std::string& host, uint16_t port) {
    sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = inet_addr(host.c_str());
    // Not a dotted address, so the text is looked up as a name and the first address is used.
    if (peer.sin_addr.s_addr == INADDR_NONE) {
        hostent* entry = gethostbyname(host.c_str());
        if (!entry || !entry->h_addr_list || !entry->h_addr_list[0]) return Fail(kStageSocket, WSAEINVAL);
        memcpy(&peer.sin_addr, entry->h_addr_list[0], sizeof peer.sin_addr);
    }
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return Fail(kStageSocket, uint32_t(WSAGetLastError()));
    {
        Sync::ScopedLock lock(m_lock);
        m_socket = s;
        // A Cancel during the name lookup found no socket; the flag it left is read here under the
        // same lock.
        if (m_cancelled) shutdown(s, SD_BOTH);
    }
    int size = int(kMaxReply);
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
    // Non-blocking, so connect, send and recv return at once and the waiting is left to WaitFor.
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    if (connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == SOCKET_ERROR) {
        int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK) return Fail(kStageSocket, uint32_t(error));
        int ready = WaitFor(true);
        if (ready == 0) return Fail(kStageSocket, WSAETIMEDOUT);
        if (ready < 0) return Fail(kStageSocket, m_socketError);
        // WaitFor also returns 1 when the socket is in the failed set, which is how select reports
        // a refused connection. Only SO_ERROR tells whether the connection stands.
        int soError = 0;
        int length = sizeof soError;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length);
        if (soError) return Fail(kStageSocket, uint32_t(soError));
    }
    return true;
}

// Returns 1 when the socket is ready or has failed, 0 when the deadline has passed and -1 with
// m_socketError set on a cancel or select error.
int HttpPostData::WaitFor(bool write) {
    // In slices: a shutdown from another thread does not wake every select.
    for (;;) {
        {
            Sync::ScopedLock lock(m_lock);
            if (m_cancelled) {
                m_socketError = WSAEINTR;
                return -1;
            }
        }
        uint32_t left = Remaining();
        if (left == 0) return 0;
        uint32_t slice = std::min(kCancelSliceMs, left);
        fd_set set, failed;
        FD_ZERO(&set);
        FD_SET(m_socket, &set);
        FD_ZERO(&failed);
        FD_SET(m_socket, &failed);
        // A slice of 1500 ms becomes 1 s and 500000 microseconds.
        timeval wait = {long(slice / 1000), long(slice % 1000) * 1000};
        int ready = select(0, write ? nullptr : &set, write ? &set : nullptr, &failed, &wait);
        if (ready == SOCKET_ERROR) {
            m_socketError = uint32_t(WSAGetLastError());
            return -1;
        }
        if (ready > 0) return 1;
    }
}

bool HttpPostData::SendAll(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        int ready = WaitFor(true);
        if (ready == 0) return Fail(kStageSocket, WSAETIMEDOUT);
        if (ready < 0) return Fail(kStageSocket, m_socketError);
        int n = send(m_socket, data.data() + sent, int(data.size() - sent), 0);
        if (n == SOCKET_ERROR) {
            int error = WSAGetLastError();
            // Readiness can be gone by the time of the call, so this is no error: wait again.
            if (error == WSAEWOULDBLOCK) continue;
            return Fail(kStageSocket, uint32_t(error));
        }
        // send may take only part of the data; the next round goes on from here.
        sent += size_t(n);
    }
    return true;
}

// Returns 1 with at least one byte, 0 when the peer closed in order, and -1 with m_socketError
// set, also on a timeout.
int HttpPostData::ReceiveSome(char* buffer, int size, int* received) {
    *received = 0;
    for (;;) {
        int ready = WaitFor(false);
        if (ready == 0) {
            m_socketError = WSAETIMEDOUT;
            return -1;
        }
        if (ready < 0) return -1;
        int n = recv(m_socket, buffer, size, 0);
        if (n > 0) {
            *received = n;
            return 1;
        }
        if (n == 0) return 0;
        int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) continue;
        m_socketError = uint32_t(error);
        return -1;
    }
}

bool HttpPostData::Post(const std::string& hostText, uint16_t port, const std::string& headers, const char* body,
                        uint32_t bodyLength, uint32_t timeoutMs, std::string* reply, bool* encrypted) {
    m_stage = kStageTransport;
    m_kind = m_socketError = 0;
    m_status = 0;
    m_reason.clear();
    {
        Sync::ScopedLock lock(m_lock);
        m_cancelled = false;
    }
    reply->clear();
    *encrypted = false;
    if (timeoutMs == 0) timeoutMs = kDefaultTimeoutMs;
    // One limit for the whole exchange: a server that trickles its reply cannot stretch it.
    m_deadline = GetTickCount64() + timeoutMs;

    std::string host;
    // A port in the host text replaces the one passed in.
    SplitHost(hostText, &host, &port);
    if (!Connect(host, port)) return false;

    // Sized from the header and the body.
    std::string request;
    try {
        // The request line takes 16 characters and the closing line breaks 4, so 32 leaves room
        // and the body is appended without another allocation.
        request.reserve(32 + headers.size() + bodyLength);
        request = "POST  HTTP/1.1\r\n";
        if (!headers.empty()) request += headers + "\r\n\r\n";
        request.append(body, bodyLength);
    } catch (const std::bad_alloc&) {
        return Fail(kStageTransport, kNoMemory);
    }
    if (!SendAll(request)) return false;

    // The head: read until its end, within kMaxHead bytes.
    std::string head;
    size_t end = std::string::npos;
    char chunk[kMaxHead];
    while (end == std::string::npos) {
        if (head.size() >= kMaxHead) return Fail(kStageTransport, kBadHead);
        int got = 0;
        // Asking only for what is left of kMaxHead keeps both chunk and head within the limit. The
        // read may already bring the first bytes of the body.
        int r = ReceiveSome(chunk, int(kMaxHead - head.size()), &got);
        if (r < 0) return Fail(kStageSocket, m_socketError);
        // Closed before a byte of reply: the server dropped the transaction, as a reset does.
        if (r == 0 && head.empty()) return Fail(kStageSocket, WSAECONNRESET);
        // Closed before the blank line: the status line is still read below, so an error status is
        // reported as such before the missing end counts as a bad head.
        if (r == 0) break;
        head.append(chunk, size_t(got));
        // The whole head is searched each time, since the end mark may be split between two reads.
        end = head.find("\r\n\r\n");
    }
    char reason[256] = {};
    // Version and status are required; a missing reason phrase still gives 2 and passes.
    if (sscanf(head.c_str(), "HTTP/%f %i %255[^\r\n]", &m_version, &m_status, reason) < 2)
        return Fail(kStageTransport, kBadHead);
    m_reason = reason;
    if (m_status < 200 || m_status > 299) return Fail(kStageHttpStatus, uint32_t(m_status));
    if (end == std::string::npos) return Fail(kStageTransport, kBadHead);

    // Cut before the body, so body text cannot pass for a header; the last header keeps its line
    // break.
    std::string headText = head.substr(0, end + 2);
    std::string value;
    if (HeaderValue(headText, "x-Content-Encryption:", &value) && value.find("DES") != std::string::npos)
        *encrypted = true;
    if (!HeaderValue(headText, "Content-Length:", &value)) return Fail(kStageTransport, kNoContentLength);
    char* stop = nullptr;
    unsigned long length = strtoul(value.c_str(), &stop, 10);
    // No digit was read. Without a length the end of the body would be unknown.
    if (stop == value.c_str()) return Fail(kStageTransport, kNoContentLength);
    if (length > kMaxReply) return Fail(kStageTransport, kReplyTooLarge);
    if (length == 0) return Fail(kStageTransport, kEmptyReply);

    // Exactly Content-Length bytes; bytes past it are not ours.
    reply->assign(head, end + 4, std::string::npos);
    // With a length of 10 and 14 bytes already read after the head, the last 4 are dropped.
    if (reply->size() > length) reply->resize(length);
    char buffer[4096];
    while (reply->size() < length) {
        int got = 0;
        int want = int(std::min<size_t>(sizeof buffer, length - reply->size()));
        int r = ReceiveSome(buffer, want, &got);
        // A close, an error and a timeout all end here, and the partial body is cleared so that
        // the caller does not take it for a reply.
        if (r <= 0) {
            reply->clear();
            return Fail(kStageTransport, kBodyCutShort);
        }
        reply->append(buffer, size_t(got));
    }
    CloseSocket();
    return true;
}
