#include "common/http/Tokenizer.h"

#include <cstring>

#include "common/http/HttpLog.h"

namespace {

// The C locale's character classes, spelled out so that bytes from 0x80 up
// are never letters or controls whatever the runtime's locale.
inline bool IsAlnum(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsBlank(uint8_t c) { return c == ' ' || c == '\t'; }
inline bool IsCntrl(uint8_t c) { return c < 0x20 || c == 0x7F; }

}  // namespace

bool Tokenizer::AddToken(const Token& token) {
    char* room = m_tokens.Extend(static_cast<int32_t>(sizeof(Token)));
    if (!room) return false;
    memcpy(room, &token, sizeof(Token));
    m_records = reinterpret_cast<Token*>(room) - m_count;
    ++m_count;
    return true;
}

const Token* Tokenizer::NextToken(const Token* token) const {
    if (!token) return m_count ? m_records : nullptr;
    if (token->type == TT_END) return nullptr;
    return token + 1;
}

int Tokenizer::Tokenize(const uint8_t* data, int length) {
    uint8_t previous = TT_NULL;
    int i = 0;
    while (i < length) {
        const uint8_t c = data[i];
        Token token{TT_SYMBOL, 1, static_cast<uint32_t>(i)};
        if (IsAlnum(c)) {
            int j = i + 1;
            while (j < length && IsAlnum(data[j])) ++j;
            token.type = TT_WORD;
            token.length = static_cast<uint32_t>(j - i);
        } else if (IsBlank(c)) {
            int j = i + 1;
            while (j < length && IsBlank(data[j])) ++j;
            token.type = TT_WHITESPACE;
            token.length = static_cast<uint32_t>(j - i);
        } else if (c == '\r' || c == '\n') {
            token.type = (previous == TT_NEWLINE || previous == TT_BLANKLINE) ? TT_BLANKLINE : TT_NEWLINE;
            token.length = (c == '\r' && i + 1 < length && data[i + 1] == '\n') ? 2 : 1;
        } else if (c == 0) {
            token.type = TT_NULL;
        } else if (c == '"') {
            // Look for the closing quote; a line end may only be crossed when
            // the next line is folded (starts with a blank or TAB).
            int j = i + 1;
            bool closed = false;
            while (j < length) {
                if (data[j] == '"') { closed = true; break; }
                int next = -1;
                if (data[j] == '\r' && j + 1 < length && data[j + 1] == '\n') next = j + 2;
                else if (data[j] == '\n') next = j + 1;
                if (next >= 0) {
                    if (next < length && IsBlank(data[next])) { j = next; continue; }
                    break;
                }
                ++j;
            }
            if (closed) {
                token.type = TT_QUOTEDSTRING;
                token.length = static_cast<uint32_t>(j - i + 1);
            }  // else the opening mark alone is a Symbol
        } else if (IsCntrl(c)) {
            token.type = TT_CONTROL;
        }
        if (!AddToken(token)) {
            HTTP_LOG(4, "tknzr", "Out of memory while tokenizing");
            return 1;
        }
        previous = token.type;
        i += static_cast<int>(token.length);
    }
    if (!AddToken(Token{TT_END, 0, static_cast<uint32_t>(length < 0 ? 0 : length)})) {
        HTTP_LOG(4, "tknzr", "Out of memory while tokenizing");
        return 1;
    }
    return 0;
}
