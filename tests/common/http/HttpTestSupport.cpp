/*
 * Implements the helpers that let HTTP tests compare what happened as plain strings and lists.
 * RecordingSink stands at the end of a write chain: its ordinary, direct and batch writes note the
 * call and then go through Take, which decides how much is kept. Patches and take-backs edit the
 * same bytes, so that member holds the output as it stands after them, while calls keeps the order
 * in which things happened. DumpTree turns a parsed header into one line of text, and LogCapture
 * copies or searches the captured log lines.
 */
#include "HttpTestSupport.h"

namespace httptest {
namespace {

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
    // A kind without a name shows up in the dump as "?" instead of failing.
    return "?";
}

}  // namespace

std::vector<LogLine> LogCapture::Lines() const {
    std::vector<LogLine> lines;
    for (const CapturedLine& l : m_capture.lines) lines.push_back(LogLine{l.level, l.source, l.text});
    return lines;
}

bool LogCapture::Contains(const std::string& text) const {
    for (const CapturedLine& l : m_capture.lines)
        if (l.text.find(text) != std::string::npos) return true;
    return false;
}

WriteStatus RecordingSink::Take(const char* data, int32_t length, bool final, int32_t* written) {
    int32_t n = length;
    // With takeLimit 5, a write of 12 bytes keeps the first 5 and reports 5 written. The status is
    // still the preset answer, and a final flag counts even if part of the data was refused.
    if (takeLimit >= 0 && n > takeLimit) n = takeLimit;
    if (n > 0) bytes.append(data, static_cast<size_t>(n));
    if (final) ++finals;
    *written = n;
    return answer;
}

WriteStatus RecordingSink::Write(const char* data, int32_t length, bool final, int32_t* written) {
    calls.push_back(final ? "write final" : "write");
    return Take(data, length, final, written);
}

WriteStatus RecordingSink::DirectWrite(const char* data, int32_t length, bool final, int32_t* written) {
    calls.push_back(final ? "direct final" : "direct");
    return Take(data, length, final, written);
}

WriteStatus RecordingSink::DirectWriteToOffset(const char* data, int32_t length, int32_t offset, bool,
                                               int32_t* written) {
    calls.push_back("patch " + std::to_string(offset));
    // Grows the buffer first, so that replace overwrites and never shifts later bytes: with 10
    // bytes held, 4 bytes at offset 8 make it 12 long. takeLimit and answer play no part in a
    // patch.
    if (bytes.size() < static_cast<size_t>(offset + length)) bytes.resize(static_cast<size_t>(offset + length));
    bytes.replace(static_cast<size_t>(offset), static_cast<size_t>(length), data, static_cast<size_t>(length));
    *written = length;
    return WS_ACCEPTED;
}

bool RecordingSink::Close(int32_t) {
    calls.push_back("close");
    ++closes;
    open = false;
    return true;
}

void RecordingSink::StartBatchWrites() {
    calls.push_back("start");
    m_batchByteCount = 0;
}

void RecordingSink::CommitBatchWrites() {
    calls.push_back("commit");
    // Only the count restarts; the batch's bytes were appended as they came and stay.
    m_batchByteCount = 0;
}

WriteStatus RecordingSink::BatchWrite(const char* data, int32_t length, bool final, int32_t* written) {
    calls.push_back(final ? "batch final" : "batch");
    WriteStatus r = Take(data, length, final, written);
    // Counts what Take kept, not what was offered, so the count matches the bytes held when
    // takeLimit cuts a write.
    m_batchByteCount += *written;
    return r;
}

void RecordingSink::TruncateBatch(int32_t n) {
    calls.push_back("takeback " + std::to_string(n));
    // n must not exceed the bytes held, as the unsigned subtraction would wrap to a huge size.
    bytes.resize(bytes.size() - static_cast<size_t>(n));
    m_batchByteCount -= n;
}

std::string DumpTree(const HTTPHeaderParser& parser, const std::string& data) {
    std::string out;
    for (const Production* line = parser.GetFirstProduction(); line; line = parser.GetNextSibling(line)) {
        if (!out.empty()) out += ' ';
        out += KindName(line->kind);
        const Production* child = parser.GetFirstChild(line);
        // A line without children, such as End, is printed without brackets.
        if (!child) continue;
        out += '(';
        bool first = true;
        for (; child; child = parser.GetNextSibling(child)) {
            if (!first) out += ' ';
            first = false;
            out += KindName(child->kind);
            // Offsets count from the start of the parsed input, so data must be the very text the
            // parser was given; substr throws if an offset lies past its end.
            out += '\'' + data.substr(parser.GetProductionOffset(child), parser.GetProductionLength(child)) + '\'';
        }
        out += ')';
    }
    return out;
}

}  // namespace httptest
