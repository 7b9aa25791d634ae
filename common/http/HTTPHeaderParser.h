// Parses one HTTP header block into a flat tree of productions that point into
// the caller's bytes. A parser object serves exactly one header.
#pragma once

#include <cstdint>

#include "common/core/Object.h"
#include "common/core/Buffer.h"
#include "common/http/Tokenizer.h"

enum ParseStatus : int32_t {
    PS_COMPLETE = 0,
    PS_MORE_DATA = 1,
    PS_OUT_OF_MEMORY = 2,
    PS_MALFORMED = 3,
    PS_TOO_LARGE = 4,
};

enum ProductionKind : uint8_t {
    PK_END = 0,           // the blank line that ends the header
    PK_VERSION = 1,       // "HTTP" "/" "1" "." "0"|"1"
    PK_REQUEST_LINE = 2,  // Method, RequestURI, Version
    PK_METHOD = 3,
    PK_REQUEST_URI = 4,
    PK_STATUS_LINE = 5,   // Version, StatusCode, ReasonPhrase when present
    PK_STATUS_CODE = 6,
    PK_REASON_PHRASE = 7,
    PK_HEADER_LINE = 8,   // FieldName, FieldValue when present
    PK_FIELD_NAME = 9,
    PK_FIELD_VALUE = 10,
};

// Counts and indexes are 32 bits wide, so a header of many short lines in a
// full 64 KB buffer cannot wrap them.
struct Production {
    uint8_t kind;
    uint32_t tokenCount;  // tokens spanned; a line's count includes its line end
    uint32_t firstToken;
    int32_t nextSibling;  // production index, -1 = none
    int32_t firstChild;   // -1 = none
};

// Headers whose end is not found within this many bytes are refused.
constexpr int kMaxIncompleteHeader = 8192;

class HTTPHeaderParser : public Object {
public:
    HTTPHeaderParser() : m_productions(1016) {}

    // The data must start at the first byte of the first line.
    ParseStatus Parse(const uint8_t* data, int length);
    // One size rule for a whole header, whatever the reads it arrives in: a header
    // longer than this is too large, and so is as much without its end. Without it,
    // only an end not found within kMaxIncompleteHeader bytes is.
    void SetMaxHeader(int bytes) { m_maxHeader = bytes; }
    // Only the first line, once its line end has arrived (more data before).
    ParseStatus ParseFirstLineOnly(const uint8_t* data, int length);

    // After a complete parse.
    int32_t GetHeaderLength() const { return m_headerLength; }
    const Production* GetFirstProduction() const { return GetProduction(0); }
    const Production* GetProduction(int32_t index) const;
    const Production* GetFirstChild(const Production* p) const { return p ? GetProduction(p->firstChild) : nullptr; }
    const Production* GetNextSibling(const Production* p) const { return p ? GetProduction(p->nextSibling) : nullptr; }
    // Byte length of the production's text; the text starts at GetProductionOffset.
    uint32_t GetProductionLength(const Production* p) const;
    uint32_t GetProductionOffset(const Production* p) const { return m_tokenizer.GetToken(p->firstToken)->offset; }
    uint32_t GetProductionCount() const { return m_count; }
    const Tokenizer& GetTokenizer() const { return m_tokenizer; }

private:
    ParseStatus ParseFirstLine(const uint8_t* data, uint32_t& token, int32_t* out);
    ParseStatus ParseRequestLine(const uint8_t* data, uint32_t& token, int32_t* out);
    ParseStatus ParseStatusLine(const uint8_t* data, uint32_t& token, int32_t* out);
    ParseStatus ParseRequestURI(const uint8_t* data, uint32_t& token, int32_t* out);
    ParseStatus ParseVersion(const uint8_t* data, uint32_t& token, int32_t* out);
    ParseStatus ParseHeaderLine(const uint8_t* data, uint32_t& token, int32_t* out);
    ParseStatus ParseHeaderValue(const uint8_t* data, uint32_t& token, int32_t* out);
    ParseStatus ParseToEndOfLine(const uint8_t* data, uint32_t& token, int32_t* out, uint8_t kind);

    bool AddProduction(const Production& p, int32_t* index);
    static Production InitProduction(uint8_t kind, uint32_t firstToken) { return Production{kind, 1, firstToken, -1, -1}; }
    void SetFirstChild(int32_t parent, int32_t child) { m_records[parent].firstChild = child; }
    void SetNextSibling(int32_t p, int32_t sibling) { m_records[p].nextSibling = sibling; }

    const Token& Tok(uint32_t index) const { return *m_tokenizer.GetToken(index); }
    ParseStatus Expecting(const char* message);

    LinearBuffer m_productions;
    Production* m_records = nullptr;  // the records in m_productions, kept current as it grows
    Tokenizer m_tokenizer;
    uint32_t m_count = 0;
    int32_t m_headerLength = -1;
    int m_maxHeader = 0;
};
