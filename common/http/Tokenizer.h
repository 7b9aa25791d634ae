// Cuts HTTP header bytes into tokens that point back into the caller's data.
#pragma once

#include <cstdint>

#include "common/core/Object.h"
#include "common/core/Buffer.h"

enum TokenType : uint8_t {
    TT_END = 0,          // after the last token: length 0, offset = end of the data
    TT_NULL = 1,         // one NUL byte
    TT_CONTROL = 2,      // one control byte other than NUL, TAB, CR, LF
    TT_WHITESPACE = 3,   // a run of blanks and TABs
    TT_NEWLINE = 4,      // CR LF, or a single CR or LF
    TT_BLANKLINE = 5,    // a line end right after another line end
    TT_WORD = 6,         // a run of ASCII letters and digits
    TT_QUOTEDSTRING = 7, // from a double quote to the next one, both included
    TT_SYMBOL = 8,       // any other single byte
};

// Offsets are 32 bits wide: a complete header may fill a whole 64 KB read
// buffer, and 16-bit offsets would wrap inside it.
struct Token {
    uint8_t type;
    uint32_t length;
    uint32_t offset;
};

class Tokenizer : public Object {
public:
    // Appends the tokens of the data and an End token. 0 done, 1 out of memory.
    int Tokenize(const uint8_t* data, int length);

    Tokenizer() : m_tokens(1016) {}

    uint32_t GetTokenCount() const { return m_count; }
    // No bound check: callers stay below the count and stop at the End token.
    const Token* GetToken(uint32_t index) const { return m_records + index; }
    // Null gives token 0; the End token gives null; otherwise the record after.
    const Token* NextToken(const Token* token) const;
    bool AddToken(const Token& token);

private:
    LinearBuffer m_tokens;
    uint32_t m_count = 0;
    Token* m_records = nullptr;  // the records in m_tokens, kept current as it grows
};
