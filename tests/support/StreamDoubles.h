// Stream doubles shared by tests and tools: the bottom of a write chain whose
// every call does nothing, one that keeps what is written in a string, and a
// read stream that hands out scripted bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>

#include "common/core/Buffer.h"
#include "common/core/Stream.h"

// Takes every write whole and keeps nothing; open, empty, never closing. A double
// overrides what it watches: the direct and batch writes go through Write.
class TerminalWriteStream : public WriteStream {
public:
    WriteStatus Write(const char*, int32_t length, bool, int32_t* written) override {
        *written = length;
        return WS_ACCEPTED;
    }
    WriteStatus DirectWrite(const char* data, int32_t length, bool final, int32_t* written) override {
        return Write(data, length, final, written);
    }
    WriteStatus DirectWriteToOffset(const char* data, int32_t length, int32_t, bool final, int32_t* written) override {
        return Write(data, length, final, written);
    }
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override {
        return Write(data, length, final, written);
    }
    int32_t GetOffset() override { return 0; }
    int32_t Flush() override { return 0; }
    bool Close(int32_t) override { return true; }
    bool IsOpen() override { return true; }
    bool IsClosing() override { return false; }
    bool IsEmpty() override { return true; }
    int32_t GetBufferedLength() override { return 0; }
    void StartBatchWrites() override {}
    void CommitBatchWrites() override {}
    void TruncateBatch(int32_t) override {}
    void ResetByteCount() override {}
    void PushMark() override {}
    void PopMark() override {}
    void truncate(int32_t) override {}
};

// Keeps every byte written; a final write answers complete, a take-back drops the
// last bytes.
class StringWriteStream : public TerminalWriteStream {
public:
    std::string bytes;

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override {
        if (length > 0) bytes.append(data, size_t(length));
        *written = length > 0 ? length : 0;
        return final ? WS_COMPLETE : WS_ACCEPTED;
    }
    int32_t GetOffset() override { return int32_t(bytes.size()); }
    void TruncateBatch(int32_t n) override { truncate(n); }
    void truncate(int32_t n) override { bytes.resize(bytes.size() - size_t(n)); }
    // What was written since the last call.
    std::string Take() {
        std::string taken;
        taken.swap(bytes);
        return taken;
    }
};

// Hands out its pieces in order, at most `max` (and perRead) bytes per read and
// never two pieces in one read. Out of bytes it waits (got 0) until `closed` is
// set, then reports the end (got -1, answer 0).
class ScriptedReadStream : public ReadStream {
public:
    ScriptedReadStream() = default;
    explicit ScriptedReadStream(std::deque<std::string> script, bool closedAtEnd = true)
        : pieces(std::move(script)), closed(closedAtEnd) {}

    // More bytes, read together with what is still queued (as a socket would).
    void Push(const std::string& bytes) {
        if (pieces.empty()) pieces.emplace_back();
        pieces.back() += bytes;
    }
    bool Empty() const {
        for (const std::string& p : pieces)
            if (!p.empty()) return false;
        return true;
    }

    int32_t Read(Buffer* into, int32_t max, int32_t* got) override {
        ++reads;
        while (!pieces.empty() && pieces.front().empty()) pieces.pop_front();
        if (pieces.empty()) {
            ++emptyReads;
            *got = closed ? -1 : 0;
            return closed ? 0 : 1;
        }
        std::string& piece = pieces.front();
        size_t n = std::min(piece.size(), size_t(max > 0 ? max : 0));
        if (perRead > 0) n = std::min(n, size_t(perRead));
        if (n > 0) into->Append(piece.data(), int32_t(n));
        piece.erase(0, n);
        if (piece.empty()) pieces.pop_front();
        *got = int32_t(n);
        return 1;
    }

    std::deque<std::string> pieces;
    bool closed = false;
    int32_t perRead = 0;  // at most this many bytes per read (0: no limit)
    int reads = 0;
    int emptyReads = 0;  // reads that found nothing left
};
