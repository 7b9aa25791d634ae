// Helpers of the HTTP tests: a log capture, a readable dump of a parse tree,
// and a recording sink at the bottom of a write chain.
#pragma once

#include <string>
#include <vector>

#include "common/http/HTTPHeaderParser.h"
#include "common/http/HttpLog.h"

namespace httptest {

struct LogLine {
    int level;
    std::string source;
    std::string text;
};

// Captures the HTTP classes' log lines while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    const std::vector<LogLine>& Lines() const;
    bool Contains(const std::string& text) const;  // some line holds text
    void Clear();
};

// "RequestLine(Method'GET' URI'/' Version'HTTP/1.1') Header(Name'Host' Value'a') End"
std::string DumpTree(const HTTPHeaderParser& parser, const std::string& data);

inline const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
inline int Len(const std::string& s) { return static_cast<int>(s.size()); }

}  // namespace httptest
