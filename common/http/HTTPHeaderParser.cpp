/*
 * Recursive descent parser for one HTTP/1.x header. Parse finds the end of the header block, has
 * the tokenizer split the bytes up to there, and then walks the tokens with a cursor that the line
 * methods advance by reference. What they recognise is stored as productions in one growing array,
 * linked by index: the first line, the header lines and an end mark form a sibling chain, and the
 * parts of a line hang below it. The productions hold token numbers, not text, so the caller's
 * bytes must stay available for as long as the tree is read.
 */
#include "common/http/HTTPHeaderParser.h"

#include <cstring>

#include "common/http/HttpLog.h"
#include "common/http/HttpText.h"

namespace {
const char kTag[] = "hhp";
}

ParseStatus HTTPHeaderParser::Expecting(const char* message) {
    HTTP_LOG(2, kTag, "%s", message);
    return PS_MALFORMED;
}

bool HTTPHeaderParser::AddProduction(const Production& p, int32_t* index) {
    char* room = m_productions.Extend(static_cast<int32_t>(sizeof(Production)));
    if (!room) {
        HTTP_LOG(6, kTag, "Out of memory while storing production");
        return false;
    }
    memcpy(room, &p, sizeof(Production));
    // Growing may move the records, so the base is worked out again from the new slot, which is
    // record number m_count. For the same reason the parse methods hold on to indexes, not
    // pointers, across a call to this method.
    m_records = reinterpret_cast<Production*>(room) - m_count;
    *index = static_cast<int32_t>(m_count++);
    return true;
}

const Production* HTTPHeaderParser::GetProduction(int32_t index) const {
    // The -1 of an unset link ends up here too and gives null, which is what stops a walk along
    // siblings or into a missing child.
    if (index < 0 || static_cast<uint32_t>(index) >= m_count) return nullptr;
    return m_records + index;
}

// Measures from the start of the first token to the end of the last, so whatever bytes lie between
// them count as well. HTTP/1.1 is five tokens, the last at relative offset 7 with length 1, which
// gives 8. The token count must be at least 1, as InitProduction sets it.
uint32_t HTTPHeaderParser::GetProductionLength(const Production* p) const {
    const Token& first = Tok(p->firstToken);
    const Token& last = Tok(p->firstToken + p->tokenCount - 1);
    return last.offset - first.offset + last.length;
}

ParseStatus HTTPHeaderParser::Parse(const uint8_t* data, int length) {
    if (length <= 0) {
        HTTP_LOG(2, kTag, "Incomplete header because buffer is empty");
        return PS_MORE_DATA;
    }
    const int end = FindHeaderBlockEnd(data, length);
    // With a limit set, that many bytes without an end are already too many, because the end would
    // have to lie beyond them: for a limit of 100, a complete header of 100 bytes passes and 100
    // bytes without an end are refused. Without a limit, a header whose end was found is accepted
    // at whatever size.
    const bool tooLarge = m_maxHeader > 0 ? (end < 0 ? length >= m_maxHeader : end > m_maxHeader)
                                          : end < 0 && length > kMaxIncompleteHeader;
    if (tooLarge) {
        HTTP_LOG(1, kTag, "Refusing to parse abnormally large HTTP header of %ld bytes",
                 static_cast<long>(end < 0 ? length : end));
        return PS_TOO_LARGE;
    }
    if (end < 0) {
        HTTP_LOG(1, kTag, "Incomplete header because no empty line found within %d bytes", length);
        return PS_MORE_DATA;
    }
    if (m_tokenizer.Tokenize(data, end) != 0) return PS_OUT_OF_MEMORY;

    uint32_t t = 0;
    int32_t line = -1;
    ParseStatus status = ParseFirstLine(data, t, &line);
    if (status != PS_COMPLETE) return status;
    // The cursor stands at the start of a line on each round. Every header line becomes the next
    // sibling of the line before it, so callers can walk the header in its original order from the
    // first production.
    while (Tok(t).type != TT_BLANKLINE) {
        int32_t next = -1;
        status = ParseHeaderLine(data, t, &next);
        if (status != PS_COMPLETE) return status;
        SetNextSibling(line, next);
        line = next;
    }
    int32_t endProduction = -1;
    if (!AddProduction(InitProduction(PK_END, t), &endProduction)) return PS_OUT_OF_MEMORY;
    SetNextSibling(line, endProduction);
    // The header is what the tree describes: it ends with the blank line that
    // ended the parse, so callers never consume bytes the tree does not hold.
    m_headerLength = static_cast<int32_t>(Tok(t).offset + Tok(t).length);
    return PS_COMPLETE;
}

// Looks at the tokens of the first line alone, without the size rule and without setting the
// header length. It adds productions like a full parse does, so it needs a parser object of its
// own; the write stream uses a second one to judge a request whose header is still incomplete.
ParseStatus HTTPHeaderParser::ParseFirstLineOnly(const uint8_t* data, int length) {
    const int end = FindLineEnd(data, length);
    if (end < 0) return PS_MORE_DATA;
    if (m_tokenizer.Tokenize(data, end) != 0) return PS_OUT_OF_MEMORY;
    uint32_t t = 0;
    int32_t line = -1;
    return ParseFirstLine(data, t, &line);
}

ParseStatus HTTPHeaderParser::ParseFirstLine(const uint8_t* data, uint32_t& t, int32_t* out) {
    const Token& k = Tok(t);
    if (k.type != TT_WORD) return Expecting("Expecting a Word token at the beginning of the first line");
    // Four letters HTTP as the first word decide for a status line; whatever other word comes
    // first is taken as a request method and judged by the caller.
    if (k.length == 4 && EqualsNoCase(data + k.offset, 4, "HTTP", 4)) return ParseStatusLine(data, t, out);
    return ParseRequestLine(data, t, out);
}

ParseStatus HTTPHeaderParser::ParseRequestLine(const uint8_t* data, uint32_t& t, int32_t* out) {
    const uint32_t first = t;
    int32_t line, method, uri, version;
    // The line is stored before its parts, which gives it index 0 and makes it what
    // GetFirstProduction returns. Its token count is filled in at the end, once the line end has
    // been consumed.
    if (!AddProduction(InitProduction(PK_REQUEST_LINE, t), &line)) return PS_OUT_OF_MEMORY;
    if (!AddProduction(InitProduction(PK_METHOD, t), &method)) return PS_OUT_OF_MEMORY;
    SetFirstChild(line, method);
    ++t;
    if (Tok(t).type != TT_WHITESPACE) return Expecting("Expecting whitespace after HTTP method");
    ++t;
    ParseStatus status = ParseRequestURI(data, t, &uri);
    if (status != PS_COMPLETE) return status;
    SetNextSibling(method, uri);
    if (Tok(t).type != TT_WHITESPACE) return Expecting("Expecting whitespace after request URI");
    ++t;
    status = ParseVersion(data, t, &version);
    if (status != PS_COMPLETE) return status;
    SetNextSibling(uri, version);
    if (Tok(t).type == TT_WHITESPACE) ++t;
    if (Tok(t).type != TT_NEWLINE) return Expecting("Expecting whitespace or new line after request HTTP version");
    ++t;
    m_records[line].tokenCount = t - first;
    *out = line;
    return PS_COMPLETE;
}

ParseStatus HTTPHeaderParser::ParseRequestURI(const uint8_t* data, uint32_t& t, int32_t* out) {
    const Token& k = Tok(t);
    const bool starts = k.type == TT_WORD ||
                        (k.type == TT_SYMBOL && (data[k.offset] == '/' || data[k.offset] == '*'));
    if (!starts) return Expecting("Expecting a Word token, a / symbol, or a * symbol at the beginning of a URI");
    const uint32_t first = t;
    int32_t uri;
    if (!AddProduction(InitProduction(PK_REQUEST_URI, t), &uri)) return PS_OUT_OF_MEMORY;
    for (;;) {
        // The URI runs on until whitespace or a line end. Quoted strings, control bytes and NULs
        // are taken in as well, so a caller that does not want them must look at the bytes itself.
        const uint8_t type = Tok(t).type;
        if (type != TT_WORD && type != TT_SYMBOL && type != TT_QUOTEDSTRING && type != TT_CONTROL && type != TT_NULL)
            break;
        ++t;
    }
    m_records[uri].tokenCount = t - first;
    *out = uri;
    return PS_COMPLETE;
}

ParseStatus HTTPHeaderParser::ParseVersion(const uint8_t* data, uint32_t& t, int32_t* out) {
    const uint32_t first = t;
    const Token* k = &Tok(t);
    if (k->type != TT_WORD || k->length != 4 || !EqualsNoCase(data + k->offset, 4, "HTTP", 4))
        return Expecting("Expecting \"HTTP\" at beginning of version");
    k = &Tok(++t);
    if (k->type != TT_SYMBOL || data[k->offset] != '/')
        return Expecting("Expecting a / symbol after \"HTTP\" in version");
    k = &Tok(++t);
    if (k->type != TT_WORD || k->length != 1 || data[k->offset] != '1')
        return Expecting("Expecting \"1\" after \"HTTP/\" in version");
    k = &Tok(++t);
    if (k->type != TT_SYMBOL || data[k->offset] != '.')
        return Expecting("Expecting \".\" after \"HTTP/1\" in version");
    k = &Tok(++t);
    if (k->type != TT_WORD || k->length != 1 || (data[k->offset] != '1' && data[k->offset] != '0'))
        return Expecting("Expecting \"1\" or \"0\" after \"HTTP/1.\" in version");
    ++t;
    int32_t version;
    Production p = InitProduction(PK_VERSION, first);
    p.tokenCount = t - first;
    if (!AddProduction(p, &version)) return PS_OUT_OF_MEMORY;
    *out = version;
    return PS_COMPLETE;
}

ParseStatus HTTPHeaderParser::ParseStatusLine(const uint8_t* data, uint32_t& t, int32_t* out) {
    const uint32_t first = t;
    int32_t line, version, code;
    if (!AddProduction(InitProduction(PK_STATUS_LINE, t), &line)) return PS_OUT_OF_MEMORY;
    ParseStatus status = ParseVersion(data, t, &version);
    if (status != PS_COMPLETE) return status;
    SetFirstChild(line, version);
    if (Tok(t).type != TT_WHITESPACE) return Expecting("Expecting whitespace after version in response header");
    ++t;
    const Token& k = Tok(t);
    if (k.type != TT_WORD || k.length != 3 || !IsDigit(data[k.offset]) || !IsDigit(data[k.offset + 1]) ||
        !IsDigit(data[k.offset + 2]))
        return Expecting("Expecting status code after version in response header");
    if (!AddProduction(InitProduction(PK_STATUS_CODE, t), &code)) return PS_OUT_OF_MEMORY;
    SetNextSibling(version, code);
    ++t;
    // The reason phrase may be missing: both a line end right after the code and a blank followed
    // by a line end are accepted, and the status line then has just two children.
    if (Tok(t).type != TT_WHITESPACE && Tok(t).type != TT_NEWLINE)
        return Expecting("Expecting whitespace or newline after status code");
    if (Tok(t).type == TT_WHITESPACE) {
        ++t;  // the blank between the code and the reason, or a blank before the line end
        if (Tok(t).type != TT_NEWLINE) {
            int32_t reason = -1;
            status = ParseToEndOfLine(data, t, &reason, PK_REASON_PHRASE);
            if (status != PS_COMPLETE) return status;
            if (reason >= 0) SetNextSibling(code, reason);
        }
    }
    if (Tok(t).type != TT_NEWLINE) return Expecting("Expecting whitespace or new line after response line");
    ++t;
    m_records[line].tokenCount = t - first;
    *out = line;
    return PS_COMPLETE;
}

// Collects the rest of the line but leaves the line end for the caller to check. Trailing
// whitespace stays outside the production because its count runs to the last token that is not
// whitespace. A rest of nothing but whitespace gives index -1 with PS_COMPLETE, not an error.
ParseStatus HTTPHeaderParser::ParseToEndOfLine(const uint8_t* data, uint32_t& t, int32_t* out, uint8_t kind) {
    const uint32_t first = t;
    uint32_t last = first;
    bool any = false;
    for (;;) {
        const uint8_t type = Tok(t).type;
        if (type == TT_NEWLINE || type == TT_BLANKLINE || type == TT_END) break;
        if (type != TT_WHITESPACE) { last = t; any = true; }
        ++t;
    }
    if (!any) { *out = -1; return PS_COMPLETE; }
    Production p = InitProduction(kind, first);
    p.tokenCount = last - first + 1;
    if (!AddProduction(p, out)) return PS_OUT_OF_MEMORY;
    return PS_COMPLETE;
}

ParseStatus HTTPHeaderParser::ParseHeaderLine(const uint8_t* data, uint32_t& t, int32_t* out) {
    auto isNamePart = [&](const Token& k) {
        return k.type == TT_WORD || (k.type == TT_SYMBOL && data[k.offset] != ':');
    };
    if (!isNamePart(Tok(t)))
        return Expecting("Expecting a Word token or a non \":\" symbol at the beginning of a header line");
    const uint32_t first = t;
    int32_t line, name;
    if (!AddProduction(InitProduction(PK_HEADER_LINE, t), &line)) return PS_OUT_OF_MEMORY;
    if (!AddProduction(InitProduction(PK_FIELD_NAME, t), &name)) return PS_OUT_OF_MEMORY;
    SetFirstChild(line, name);
    while (isNamePart(Tok(t))) ++t;
    // The name is a run of words and symbols other than the colon, so X-Foo is one name although
    // it is made of several tokens.
    m_records[name].tokenCount = t - first;

    if (Tok(t).type == TT_WHITESPACE) ++t;
    const Token& k = Tok(t);
    if (k.type == TT_SYMBOL && data[k.offset] == ':') {
        ++t;
    } else if (k.type == TT_NEWLINE) {
        // A line without a colon is tolerated and keeps its name as its one child, so readers of
        // the tree must be ready for a header line without a value.
        HTTP_LOG(2, kTag, "Caught a bad header line with no colon");
        ++t;
        m_records[line].tokenCount = t - first;
        *out = line;
        return PS_COMPLETE;
    }  // any other token: no colon, and what follows is the value
    if (Tok(t).type == TT_WHITESPACE) ++t;
    if (Tok(t).type != TT_NEWLINE) {
        int32_t value = -1;
        ParseStatus status = ParseHeaderValue(data, t, &value);
        if (status != PS_COMPLETE) return status;
        if (value >= 0) SetNextSibling(name, value);
    }
    if (Tok(t).type != TT_NEWLINE) return Expecting("Expecting new line after header value");
    ++t;
    m_records[line].tokenCount = t - first;
    *out = line;
    return PS_COMPLETE;
}

ParseStatus HTTPHeaderParser::ParseHeaderValue(const uint8_t* data, uint32_t& t, int32_t* out) {
    const uint32_t first = t;
    uint32_t last = first;
    bool any = false;
    for (;;) {
        const uint8_t type = Tok(t).type;
        if (type == TT_NEWLINE) {
            // A line end belongs to the value when whitespace follows it. The production then
            // covers the line break too, and its text holds the CR, LF and leading blanks as they
            // were received. Trailing whitespace is left out in the same way as in
            // ParseToEndOfLine.
            if (Tok(t + 1).type != TT_WHITESPACE) break;
            ++t;  // a folded continuation belongs to the value
            continue;
        }
        if (type == TT_BLANKLINE || type == TT_END) break;
        if (type != TT_WHITESPACE) { last = t; any = true; }
        ++t;
    }
    if (!any) { *out = -1; return PS_COMPLETE; }
    Production p = InitProduction(PK_FIELD_VALUE, first);
    p.tokenCount = last - first + 1;
    if (!AddProduction(p, out)) return PS_OUT_OF_MEMORY;
    return PS_COMPLETE;
}
