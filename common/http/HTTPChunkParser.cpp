/*
 * Parses the two framing parts of a chunked body that are not data: the size line and the trailer.
 * Both parsers look only at the bytes given and keep no partial input, so after PS_MORE_DATA the
 * caller starts again from the same first byte with more data. The parsed length is set only on
 * PS_COMPLETE.
 */
#include "common/http/HTTPChunkParser.h"

#include "common/http/HttpLog.h"
#include "common/http/HttpText.h"

namespace {

int HexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

ParseStatus HTTPChunkHeaderParser::Parse(const uint8_t* data, int length) {
    // The line ends at its first LF (a CR before it belongs to the line end).
    const int lineLength = FindLineEnd(data, length);
    if (lineLength < 0) return length <= kMaxIncompleteChunkLine ? PS_MORE_DATA : PS_TOO_LARGE;
    if (m_tokenizer.Tokenize(data, lineLength) != 0) return PS_OUT_OF_MEMORY;
    const Token* word = m_tokenizer.GetToken(0);
    if (word->type != TT_WORD) return PS_MALFORMED;
    uint64_t size = 0;
    for (uint32_t i = 0; i < word->length; ++i) {
        const int digit = HexValue(data[word->offset + i]);
        if (digit < 0) return PS_MALFORMED;
        size = size * 16 + static_cast<uint64_t>(digit);
        // Checked after each digit, so the 64-bit value cannot overflow however long the word is.
        // 1a gives 1 * 16 + 10 = 26; 80000000 is refused at its eighth digit.
        if (size > kMaxChunkSize) return PS_MALFORMED;
    }
    // What follows the size (";" extensions, blanks) is ignored.
    m_chunkSize = static_cast<uint32_t>(size);
    m_parsedLength = lineLength;
    return PS_COMPLETE;
}

ParseStatus HTTPChunkTrailerParser::Parse(const uint8_t* data, int length) {
    // A line end at once means a trailer without fields.
    if (length >= 1 && data[0] == '\n') {
        m_parsedLength = 1;
        return PS_COMPLETE;
    }
    if (length >= 2 && data[0] == '\r' && data[1] == '\n') {
        m_parsedLength = 2;
        return PS_COMPLETE;
    }
    const int end = FindHeaderBlockEnd(data, length);
    if (end >= 0) {
        m_parsedLength = end;
        return PS_COMPLETE;
    }
    if (length <= kMaxIncompleteTrailer) return PS_MORE_DATA;
    LogText text(data, length);
    HTTP_LOG(kLogError, "hctp", "Abnormally large chunk trailer [Length=%ld]: %s", static_cast<long>(length), text.c_str());
    return PS_TOO_LARGE;
}
