// Loopback helpers for the socket, connection and proxy tests: every wait is a
// select with a time-out, never a sleep.
#pragma once

#include <winsock2.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/core/Buffer.h"
#include "common/net/Socket.h"

namespace NetTest {

inline bool WaitFor(SOCKET s, bool write, int ms) {
    fd_set set, err;
    FD_ZERO(&set);
    FD_ZERO(&err);
    FD_SET(s, &set);
    FD_SET(s, &err);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    int n = select(0, write ? nullptr : &set, write ? &set : nullptr, &err, &tv);
    return n > 0;
}

inline bool WaitReadable(SOCKET s, int ms = 5000) { return WaitFor(s, false, ms); }
inline bool WaitWritable(SOCKET s, int ms = 5000) { return WaitFor(s, true, ms); }

inline uint16_t PortOf(const Socket& s) { return ntohs(s.LocalAddress().sin_port); }

// A listener on 127.0.0.1 with an ephemeral port, and a connected pair through it.
struct LoopbackPair {
    Socket listener;
    std::unique_ptr<Socket> client = std::make_unique<Socket>();
    std::unique_ptr<Socket> server;  // the accepted end

    bool Open() {
        if (!Socket::WsaStartup()) return false;
        if (!listener.Listen(0, "127.0.0.1", true, 5, SOCK_STREAM, -1)) return false;
        if (!client->ConnectToHost("127.0.0.1", PortOf(listener), true, SOCK_STREAM, -1)) return false;
        if (!WaitReadable(listener.GetHandle())) return false;
        server.reset(listener.Accept(true));
        return server && WaitWritable(client->GetHandle());
    }
};

// Receives until `n` bytes arrived or the time-out passed.
inline std::string ReceiveAll(Socket* s, size_t n, int ms = 5000) {
    LinearBuffer b(1024);
    while (size_t(b.GetLength()) < n) {
        if (!WaitReadable(s->GetHandle(), ms)) break;
        int32_t got = 0;
        s->Recv(&b, int32_t(n - size_t(b.GetLength())), &got);
        if (got <= 0) break;
    }
    const char* p;
    int32_t len;
    b.Peek(&p, &len);
    return std::string(p ? p : "", size_t(len));
}

// Sends everything; each wait for room is bounded by waitMs.
inline void SendAll(Socket* s, const std::string& data, int waitMs = 5000) {
    LinearBuffer b(int32_t(data.size()) + 1);
    b.Append(data.data(), int32_t(data.size()));
    while (b.GetLength() > 0) {
        ASSERT_TRUE(WaitWritable(s->GetHandle(), waitMs));
        int32_t sent = 0;
        ASSERT_EQ(s->Send(&b, -1, &sent, -1), SS_Success);
    }
}

}  // namespace NetTest
