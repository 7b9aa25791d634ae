// The bottom of a chain under test: takes at most `take` bytes of each write (all
// when negative), answers the scripted statuses in turn, and records every call.
// With the script used up it answers 0 to a final write it took whole, else 1.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "common/core/Stream.h"

class RecordingSink : public LayeredWriteStream {
public:
    struct Call {
        std::string method;  // "write", "batch", "start", "commit"
        std::string data;    // the bytes taken
        bool final;
    };

    explicit RecordingSink(int32_t take = -1) : LayeredWriteStream(nullptr), take(take) {}

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override {
        return Take("write", data, length, final, written);
    }
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override {
        return Take("batch", data, length, final, written);
    }
    void StartBatchWrites() override { calls.push_back({"start", "", false}); }
    void CommitBatchWrites() override { calls.push_back({"commit", "", false}); }
    bool IsOpen() override { return !closed; }
    bool Close(int32_t) override { closed = true; return true; }
    bool IsClosing() override { return false; }
    bool IsEmpty() override { return true; }
    int32_t GetBufferedLength() override { return 0; }
    int32_t Flush() override { return 0; }
    // As the terminal stream of a tunnel writer: offsets into what was received.
    int32_t GetOffset() override { return m_next ? m_next->GetOffset() : int32_t(received.size()); }
    WriteStatus DirectWrite(const char* data, int32_t length, bool final, int32_t* written) override {
        return Take("direct", data, length, final, written);
    }
    WriteStatus DirectWriteToOffset(const char* data, int32_t length, int32_t offset, bool, int32_t* written) override {
        if (offset < 0 || size_t(offset) + size_t(length) > received.size()) return WS_FATAL;
        received.replace(size_t(offset), size_t(length), data, size_t(length));
        *written = length;
        return WS_ACCEPTED;
    }
    void TruncateBatch(int32_t n) override { received.resize(received.size() - size_t(n)); }
    void ResetByteCount() override {}
    void PushMark() override {}
    void PopMark() override {}

    int Count(const std::string& method) const {
        int n = 0;
        for (const Call& c : calls) n += c.method == method;
        return n;
    }

    int32_t take;
    std::deque<WriteStatus> script;
    std::vector<Call> calls;
    std::string received;
    int finals = 0;  // final writes taken whole
    bool closed = false;
    bool forward = false;  // also hands what it takes to its own next stream

private:
    WriteStatus Take(const char* method, const char* data, int32_t length, bool final, int32_t* written) {
        int32_t n = take < 0 || take > length ? length : take;
        if (n < 0) n = 0;
        calls.push_back({method, std::string(data ? data : "", data ? size_t(n) : 0), final});
        if (data) received.append(data, size_t(n));
        *written = n;
        if (final && n == length) ++finals;
        if (forward && m_next) {
            int32_t below = 0;
            m_next->Write(data, n, final && n == length, &below);
        }
        if (!script.empty()) {
            WriteStatus s = script.front();
            script.pop_front();
            return s;
        }
        return final && n == length ? WS_COMPLETE : WS_ACCEPTED;
    }
};
