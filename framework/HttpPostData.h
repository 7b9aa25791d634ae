// The transaction transport: one HTTP POST over a plain TCP connection and its
// reply. The time-out bounds the whole exchange, from the connect (non-blocking,
// watched by select) to the reply's last byte; the reply head must end within 512
// bytes and exactly Content-Length bytes (at most 64000) are read, so a stalled,
// trickling or keep-alive server cannot hold a transaction. Another thread may Cancel: the
// socket is shut down and the posting thread, its owner, closes it.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <string>

#include "Shared/Sync/Lockable.h"

class HttpPostData {
public:
    static const uint32_t kMaxReply = 64000;
    static const uint32_t kMaxHead = 512;
    static const uint32_t kDefaultTimeoutMs = 5000;
    // Waits look at the cancel flag this often.
    static const uint32_t kCancelSliceMs = 100;

    // Where a post failed.
    enum Stage : uint32_t { kStageTransport = 0, kStageSocket = 1, kStageHttpStatus = 2 };
    // Failures of the transport stage.
    enum TransportKind : uint32_t {
        kNoContentLength = 1,
        kBadHead = 2,          // no status line, or no end of head within kMaxHead bytes
        kReplyTooLarge = 3,    // Content-Length above kMaxReply
        kEmptyReply = 4,       // Content-Length 0
        kNoMemory = 5,
        kBodyCutShort = 6,     // the connection ended or went quiet before Content-Length bytes
    };

    HttpPostData() = default;
    ~HttpPostData();
    HttpPostData(const HttpPostData&) = delete;
    HttpPostData& operator=(const HttpPostData&) = delete;

    // host may carry a scheme ("http://"), a ":port" (which wins over port) and a
    // path. headers end without a line end. On success reply holds exactly the
    // body and encrypted tells whether the head announced a DES body.
    bool Post(const std::string& host, uint16_t port, const std::string& headers, const char* body,
              uint32_t bodyLength, uint32_t timeoutMs, std::string* reply, bool* encrypted);
    // Shuts the socket of a post in flight down; its waits end at once.
    void Cancel();

    Stage GetStage() const { return m_stage; }
    uint32_t GetTransportKind() const { return m_kind; }
    uint32_t GetSocketError() const { return m_socketError; }
    int32_t GetStatus() const { return m_status; }
    const std::string& GetReason() const { return m_reason; }

    // Splits "scheme//host:port/path" into host and port (port unchanged without one).
    static void SplitHost(const std::string& text, std::string* host, uint16_t* port);

private:
    bool Fail(Stage stage, uint32_t code);
    bool Connect(const std::string& host, uint16_t port);
    // Milliseconds left of the post's time-out.
    uint32_t Remaining() const;
    // 1 ready, 0 out of time, -1 failed or cancelled (error recorded).
    int WaitFor(bool write);
    bool SendAll(const std::string& data);
    // 1 data, 0 closed by the peer, -1 failed (error recorded).
    int ReceiveSome(char* buffer, int size, int* received);
    void CloseSocket();

    Sync::CriticalSection m_lock;   // guards m_socket and m_cancelled against Cancel
    SOCKET m_socket = INVALID_SOCKET;
    bool m_cancelled = false;
    uint64_t m_deadline = 0;   // GetTickCount64 at which the post runs out of time
    Stage m_stage = kStageTransport;
    uint32_t m_kind = 0;
    uint32_t m_socketError = 0;
    float m_version = 0;
    int32_t m_status = 0;
    std::string m_reason;
};
