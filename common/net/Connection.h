// A connection wraps one socket with a closed flag, log lines that name the
// remote address and a revive (reconnect) back-off. Its two terminal streams end
// every stream chain: the write stream keeps what the chain writes in a send
// buffer until the select loop finds the socket writable, and can keep sent
// messages until they are answered so that they can be sent again after a
// revive; the read stream reads from the socket into the caller's buffer.
#pragma once

#include <cstdint>

#include "common/core/Containers.h"
#include "common/core/Stream.h"

class Buffer;
class Socket;

struct ConnectionConfig {
    bool ownsSocket;  // the socket is deleted with the connection
};

class Connection : public Object {
public:
    static constexpr uint32_t kMaxReviveInterval = 32;  // seconds

    Connection(Socket* socket, const ConnectionConfig* config);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Bytes received (0 when nothing waited), -1 when the connection closed.
    int32_t Read(Buffer* into, int32_t max);
    // The engine's loop counts its passes, each one readiness of the sockets: within a pass a
    // connection whose receive came back short is taken as read (0 bytes, nothing asked of its
    // socket), for another receive would find nothing now, at the cost of a system call (under
    // Wine, round trips to its server). Until passes are counted every read asks the socket;
    // EndPasses stops the counting (the loop ended).
    static void NextPass();
    static void EndPasses();
    // A connection read until a receive finds nothing, pass or not (the tunnel: its packets
    // come in quick succession, and one more receive spares a whole pass of the loop).
    void ReadUntilEmpty() { m_untilEmpty = true; }
    // Bytes sent; a failing socket closes the connection.
    int32_t Write(Buffer* from, int32_t max, int32_t offset);
    // Reconnects a closed connection, at most once per back-off interval (2, 4, 8,
    // 16, 32, 32 ... seconds of the engine clock). True when an attempt was made.
    bool Revive();
    void Close();
    bool IsClosed() const { return m_closed; }

    Socket* GetSocket() const { return m_socket; }
    int64_t NextReviveTime() const { return m_nextReviveTime; }
    uint32_t ReviveInterval() const { return m_reviveInterval; }

private:
    void LogRemote(const char* format);

    Socket* m_socket;
    bool m_ownsSocket;
    bool m_closed;
    int64_t m_nextReviveTime = 0;  // engine clock seconds; 0 = none pending
    uint32_t m_reviveInterval = 1;
    uint64_t m_drainedInPass = 0;  // the pass in which a receive came back short
    bool m_untilEmpty = false;
};

struct ConnectionWriteStreamConfig {
    Buffer* sendBuffer;  // shared (not owned), or null to create a ring of ringSize
    int32_t ringSize;
    bool keepSentBytes;
};

// The most a connection's own send buffer holds: above any response the engine writes
// whole (a cached copy), far below what a few bytes from a hostile peer could make.
// A write that would pass it fails.
constexpr int32_t kMaxConnectionSendBuffer = 64 << 20;

class ConnectionWriteStream : public WriteStream {
public:
    ConnectionWriteStream(Connection* connection, const ConnectionWriteStreamConfig* config);
    ~ConnectionWriteStream() override;
    ConnectionWriteStream(const ConnectionWriteStream&) = delete;
    ConnectionWriteStream& operator=(const ConnectionWriteStream&) = delete;

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus DirectWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus DirectWriteToOffset(const char* data, int32_t length, int32_t offset, bool final,
                                    int32_t* written) override;
    int32_t GetOffset() override;
    int32_t Flush() override;
    bool Close(int32_t reason) override;
    bool IsOpen() override;
    bool IsClosing() override;
    bool IsEmpty() override;
    int32_t GetBufferedLength() override;
    void StartBatchWrites() override;
    void CommitBatchWrites() override;
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    void TruncateBatch(int32_t n) override;
    // Resend everything still kept.
    void ResetByteCount() override;
    // A whole message was written.
    void PushMark() override;
    // The answer to the oldest message was delivered: release it.
    void PopMark() override;
    void truncate(int32_t n) override;

    Buffer* GetSendBuffer() const { return m_sendBuffer; }
    int32_t SentKeptCount() const { return m_sentKept; }
    int32_t PendingReleases() const { return m_pendingReleases; }
    int32_t MarkCount() const { return m_marks.Count(); }

private:
    Buffer* m_sendBuffer;
    Connection* m_connection;
    bool m_ownsBuffer;
    bool m_closeRequested = false;
    bool m_keepSent;
    int32_t m_sentKept;  // kept bytes at the front that already went out; -1 without keep-sent
    uint32_t m_markBase = 0;
    int32_t m_pendingReleases = 0;
    LinkedList<long> m_marks;  // message lengths, oldest first
};

class ConnectionReadStream : public ReadStream {
public:
    explicit ConnectionReadStream(Connection* connection);
    ~ConnectionReadStream() override;
    ConnectionReadStream(const ConnectionReadStream&) = delete;
    ConnectionReadStream& operator=(const ConnectionReadStream&) = delete;

    // got = -1 and 0 once the connection is closed.
    int32_t Read(Buffer* into, int32_t max, int32_t* got) override;
    Connection* GetConnection() const { return m_connection; }

private:
    Connection* m_connection;
};
