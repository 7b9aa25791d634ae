// Helpers of the HTTP tests: a log capture, a readable dump of a parse tree,
// and a recording sink at the bottom of a write chain.
#pragma once

#include <string>
#include <vector>

#include "common/core/Stream.h"
#include "common/http/HTTPHeaderParser.h"
#include "common/log_capture.h"
#include "support/StreamDoubles.h"

namespace httptest {

struct LogLine {
    int level;
    std::string source;
    std::string text;
};

// Captures the engine's log lines while it lives.
class LogCapture {
public:
    std::vector<LogLine> Lines() const;
    bool Contains(const std::string& text) const;  // some line holds text
    void Clear() { m_capture.lines.clear(); }

private:
    ScopedLogCapture m_capture;
};

// "RequestLine(Method'GET' URI'/' Version'HTTP/1.1') Header(Name'Host' Value'a') End"
std::string DumpTree(const HTTPHeaderParser& parser, const std::string& data);

// The bottom of a test chain: keeps every byte like a connection's send
// buffer would (offsets, batch take-backs, patches at an offset), records the
// calls, and can be told to take at most a few bytes or to answer a status.
class RecordingSink : public TerminalWriteStream {
public:
    std::string bytes;           // what would go out
    std::vector<std::string> calls;
    int finals = 0;              // writes that carried the final flag
    int closes = 0;
    bool open = true;
    int32_t takeLimit = -1;      // at most this many bytes per write (-1: all)
    WriteStatus answer = WS_ACCEPTED;

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus DirectWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus DirectWriteToOffset(const char* data, int32_t length, int32_t offset, bool final,
                                    int32_t* written) override;
    int32_t GetOffset() override { return static_cast<int32_t>(bytes.size()); }
    bool Close(int32_t) override;
    bool IsOpen() override { return open; }
    bool IsEmpty() override { return bytes.empty(); }
    int32_t GetBufferedLength() override { return static_cast<int32_t>(bytes.size()); }
    void StartBatchWrites() override;
    void CommitBatchWrites() override;
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    void TruncateBatch(int32_t n) override;
    void ResetByteCount() override { calls.push_back("reset"); }
    void PushMark() override { calls.push_back("push"); }
    void PopMark() override { calls.push_back("pop"); }
    void truncate(int32_t n) override { bytes.resize(bytes.size() - static_cast<size_t>(n)); }

private:
    WriteStatus Take(const char* data, int32_t length, bool final, int32_t* written);
};

inline const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
inline int Len(const std::string& s) { return static_cast<int>(s.size()); }

}  // namespace httptest
