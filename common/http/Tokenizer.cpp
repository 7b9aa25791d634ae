/*
 * Splits bytes into typed tokens in one forward pass. Tokenize looks up the class of the byte at
 * i, stretches the token over a run or a quoted string where the class allows it, stores it
 * through AddToken and moves on by its length, which is at least 1, so the loop ends. A closing
 * End token is what lets NextToken stop.
 */
#include "common/http/Tokenizer.h"

#include <cstring>

#include "common/http/HttpLog.h"

namespace {

// The C locale's character classes, spelled out so that bytes from 0x80 up are
// never letters or controls whatever the runtime's locale; one lookup per byte.
enum CharClass : uint8_t { kSymbol, kAlnum, kBlank, kLineEnd, kNul, kQuote, kControl };

struct ClassTable {
    uint8_t of[256];
    constexpr ClassTable() : of() {
        // The order of the tests matters: TAB, CR, LF and NUL are below 0x20 too and must get
        // their own class before the control test.
        for (int c = 0; c < 256; ++c) {
            if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) of[c] = kAlnum;
            else if (c == ' ' || c == '\t') of[c] = kBlank;
            else if (c == '\r' || c == '\n') of[c] = kLineEnd;
            else if (c == 0) of[c] = kNul;
            else if (c == '"') of[c] = kQuote;
            else if (c < 0x20 || c == 0x7F) of[c] = kControl;
            else of[c] = kSymbol;
        }
    }
};
constexpr ClassTable kClasses;

inline uint8_t ClassOf(uint8_t c) { return kClasses.of[c]; }

// End of the quoted string opened at `open`, or -1 when it is not closed: a line
// end may only be crossed when the next line is folded (starts with a blank or TAB).
int QuotedStringEnd(const uint8_t* data, int length, int open) {
    // In "a CR LF blank b" between quotes, with the opening mark at 0, j jumps from the CR at 2 to
    // the blank at 4 and the closing mark is found at 6. A CR without LF is stepped over like any
    // other byte.
    int j = open + 1;
    while (j < length) {
        if (data[j] == '"') return j;
        int next = -1;
        if (data[j] == '\r' && j + 1 < length && data[j + 1] == '\n') next = j + 2;
        else if (data[j] == '\n') next = j + 1;
        if (next >= 0) {
            if (next < length && ClassOf(data[next]) == kBlank) {
                j = next;
                continue;
            }
            return -1;
        }
        ++j;
    }
    return -1;
}

}  // namespace

bool Tokenizer::AddToken(const Token& token) {
    char* room = m_tokens.Extend(static_cast<int32_t>(sizeof(Token)));
    if (!room) return false;
    memcpy(room, &token, sizeof(Token));
    // The records lie back to back, so stepping back m_count records from the new one gives the
    // first. It is worked out on each call because the storage may have moved.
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
    // Any type other than a line end will do here: it makes a line end at offset 0 a Newline, not
    // a BlankLine.
    uint8_t previous = TT_NULL;
    int i = 0;
    while (i < length) {
        Token token{TT_SYMBOL, 1, static_cast<uint32_t>(i)};
        switch (ClassOf(data[i])) {
            case kAlnum: {
                int j = i + 1;
                while (j < length && ClassOf(data[j]) == kAlnum) ++j;
                token.type = TT_WORD;
                token.length = static_cast<uint32_t>(j - i);
                break;
            }
            case kBlank: {
                int j = i + 1;
                while (j < length && ClassOf(data[j]) == kBlank) ++j;
                token.type = TT_WHITESPACE;
                token.length = static_cast<uint32_t>(j - i);
                break;
            }
            case kLineEnd:
                // CR LF CR LF gives a Newline and then a BlankLine, each of length 2. A blank
                // between the two line ends makes the second a Newline again.
                token.type = (previous == TT_NEWLINE || previous == TT_BLANKLINE) ? TT_BLANKLINE : TT_NEWLINE;
                token.length = (data[i] == '\r' && i + 1 < length && data[i + 1] == '\n') ? 2 : 1;
                break;
            case kNul:
                token.type = TT_NULL;
                break;
            case kQuote: {
                const int close = QuotedStringEnd(data, length, i);
                if (close >= 0) {
                    token.type = TT_QUOTEDSTRING;
                    token.length = static_cast<uint32_t>(close - i + 1);
                }  // else the opening mark alone is a Symbol
                break;
            }
            case kControl:
                token.type = TT_CONTROL;
                break;
            default:
                break;
        }
        // On failure the tokens stored so far stay, with no End behind them, so the list must not
        // be walked after a return of 1.
        if (!AddToken(token)) {
            HTTP_LOG(kLogError, "tknzr", "Out of memory while tokenizing");
            return 1;
        }
        previous = token.type;
        i += static_cast<int>(token.length);
    }
    if (!AddToken(Token{TT_END, 0, static_cast<uint32_t>(length < 0 ? 0 : length)})) {
        HTTP_LOG(kLogError, "tknzr", "Out of memory while tokenizing");
        return 1;
    }
    return 0;
}
