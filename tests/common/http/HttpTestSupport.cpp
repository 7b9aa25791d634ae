#include "HttpTestSupport.h"

namespace httptest {
namespace {

std::vector<LogLine>& Captured() {
    static std::vector<LogLine> lines;
    return lines;
}

void Sink(int level, const char* source, int, const char* text) {
    Captured().push_back(LogLine{level, source ? source : "", text ? text : ""});
}

const char* KindName(uint8_t kind) {
    switch (kind) {
        case PK_END: return "End";
        case PK_VERSION: return "Version";
        case PK_REQUEST_LINE: return "RequestLine";
        case PK_METHOD: return "Method";
        case PK_REQUEST_URI: return "URI";
        case PK_STATUS_LINE: return "StatusLine";
        case PK_STATUS_CODE: return "Code";
        case PK_REASON_PHRASE: return "Reason";
        case PK_HEADER_LINE: return "Header";
        case PK_FIELD_NAME: return "Name";
        case PK_FIELD_VALUE: return "Value";
    }
    return "?";
}

}  // namespace

LogCapture::LogCapture() {
    Captured().clear();
    SetHttpLogSink(&Sink);
}
LogCapture::~LogCapture() { SetHttpLogSink(nullptr); }
const std::vector<LogLine>& LogCapture::Lines() const { return Captured(); }
bool LogCapture::Contains(const std::string& text) const {
    for (const LogLine& l : Captured())
        if (l.text.find(text) != std::string::npos) return true;
    return false;
}
void LogCapture::Clear() { Captured().clear(); }

std::string DumpTree(const HTTPHeaderParser& parser, const std::string& data) {
    std::string out;
    for (const Production* line = parser.GetFirstProduction(); line; line = parser.GetNextSibling(line)) {
        if (!out.empty()) out += ' ';
        out += KindName(line->kind);
        const Production* child = parser.GetFirstChild(line);
        if (!child) continue;
        out += '(';
        bool first = true;
        for (; child; child = parser.GetNextSibling(child)) {
            if (!first) out += ' ';
            first = false;
            out += KindName(child->kind);
            out += '\'' + data.substr(parser.GetProductionOffset(child), parser.GetProductionLength(child)) + '\'';
        }
        out += ')';
    }
    return out;
}

}  // namespace httptest
