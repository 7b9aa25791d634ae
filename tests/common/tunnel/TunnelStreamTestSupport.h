// Stand-ins for the tunnel streams' neighbours in portable tests: a terminal
// write stream over a ring (what a connection write stream is to them, without
// a socket), a tunnel that delivers a byte stream in chosen pieces, and a zlib
// decompressor that keeps the CDS reader contract.
#pragma once

#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/core/Buffer.h"
#include "common/core/Stream.h"
#include "support/StreamDoubles.h"

// Appends to a ring; `room` (when not negative) is the most it will ever hold,
// so a test can make it take only part of a write.
class RingTerminal : public TerminalWriteStream {
public:
    explicit RingTerminal(Buffer* ring, int32_t room = -1) : m_ring(ring), m_room(room) {}
    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override {
        return DirectWriteToOffset(data, length, GetOffset(), final, written);
    }
    WriteStatus DirectWriteToOffset(const char* data, int32_t length, int32_t offset, bool, int32_t* written) override {
        *written = length;
        if (length < 1) return WS_ACCEPTED;
        if (m_room >= 0 && offset + length > m_room) {
            *written = m_room > offset ? m_room - offset : 0;
            if (*written > 0) m_ring->WriteAt(data, *written, offset);
            return WS_ACCEPTED;
        }
        if (!m_ring->WriteAt(data, length, offset)) {
            *written = 0;
            return WS_FATAL;
        }
        return WS_ACCEPTED;
    }
    int32_t GetOffset() override { return m_ring->GetEnd(); }
    bool Close(int32_t) override {
        m_open = false;
        return true;
    }
    bool IsOpen() override { return m_open; }
    bool IsEmpty() override { return m_ring->GetLength() < 1; }
    int32_t GetBufferedLength() override { return m_ring->GetLength(); }
    void StartBatchWrites() override { m_batchByteCount = 0; }
    void CommitBatchWrites() override { m_batchByteCount = 0; }
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override {
        WriteStatus s = Write(data, length, final, written);
        m_batchByteCount += *written;
        return s;
    }
    void TruncateBatch(int32_t n) override {
        truncate(n);
        m_batchByteCount -= n;
    }
    void truncate(int32_t n) override { m_ring->Truncate(n); }

private:
    Buffer* m_ring;
    int32_t m_room;
    bool m_open = true;
};

inline std::string Contents(Buffer* b) {
    std::string out;
    int32_t offset = 0;
    for (;;) {
        const char* p;
        int32_t n;
        b->PeekAt(&p, &n, offset);
        if (!p || n < 1) break;
        out.append(p, size_t(n));
        offset += n;
    }
    return out;
}

// The tunnel's bytes, made available to the readers piece by piece, like a socket.
class Feed {
public:
    explicit Feed(std::string bytes) : m_bytes(std::move(bytes)) {}
    // Makes the next n bytes readable; false when everything was already given.
    bool Arrive(size_t n) {
        if (m_available == m_bytes.size()) return false;
        m_available = std::min(m_bytes.size(), m_available + n);
        return true;
    }
    size_t Unread() const { return m_bytes.size() - m_consumed; }
    size_t Waiting() const { return m_available - m_consumed; }
    size_t Receives() const { return m_receives; }  // takes that found bytes waiting
    int32_t Take(Buffer* into, int32_t max) {
        size_t n = std::min(Waiting(), size_t(max));
        if (n > 0) ++m_receives;
        if (n > 0) into->Append(m_bytes.data() + m_consumed, int32_t(n));
        m_consumed += n;
        return int32_t(n);
    }

private:
    std::string m_bytes;
    size_t m_available = 0;
    size_t m_consumed = 0;
    size_t m_receives = 0;
};

// What one reader sees of the feed (each reader has its own bottom stream).
class FeedReadStream : public ReadStream {
public:
    explicit FeedReadStream(Feed* feed) : m_feed(feed) {}
    int32_t Read(Buffer* into, int32_t max, int32_t* got) override {
        *got = m_feed->Take(into, max);
        return 1;
    }

private:
    Feed* m_feed;
};

// A shared CDS decompressor over zlib: one inflate stream for the tunnel's life.
class ZlibCDSReader : public LayeredReadStream {
public:
    ZlibCDSReader() : LayeredReadStream(nullptr) {
        memset(&m_z, 0, sizeof m_z);
        inflateInit(&m_z);
    }
    ~ZlibCDSReader() override { inflateEnd(&m_z); }
    int32_t Read(Buffer* into, int32_t max, int32_t* got) override {
        m_maxSeen.push_back(max);
        LinearBuffer raw(256);
        int32_t r = m_next->Read(&raw, max, got);
        const char* p;
        int32_t n;
        raw.Peek(&p, &n);
        m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
        m_z.avail_in = uInt(n);
        // Until the input is used up and zlib holds no output back.
        for (;;) {
            char out[16384];
            m_z.next_out = reinterpret_cast<Bytef*>(out);
            m_z.avail_out = sizeof out;
            int z = inflate(&m_z, Z_SYNC_FLUSH);
            into->Append(out, int32_t(sizeof out - m_z.avail_out));
            if (z != Z_OK) {
                m_failed = z != Z_BUF_ERROR;
                break;
            }
            if (m_z.avail_in == 0 && m_z.avail_out != 0) break;
        }
        return r;
    }
    bool Failed() const { return m_failed; }
    std::vector<int32_t> m_maxSeen;

private:
    z_stream m_z;
    bool m_failed = false;
};

inline std::string ZlibSyncFlushed(z_stream* z, const std::string& plain) {
    std::string out;
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z->avail_in = uInt(plain.size());
    do {
        char buf[16384];
        z->next_out = reinterpret_cast<Bytef*>(buf);
        z->avail_out = sizeof buf;
        deflate(z, Z_SYNC_FLUSH);
        out.append(buf, sizeof buf - z->avail_out);
    } while (z->avail_out == 0);
    return out;
}
