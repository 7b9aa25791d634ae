// The HTTP tokenizer, the header parser and the chunk parsers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "common/http/HTTPChunkParser.h"
#include "common/http/HTTPHeaderParser.h"
#include "common/http/Tokenizer.h"

using namespace httptest;

namespace {

// Walks the tokens from NextToken(nullptr) until it returns null and joins them with spaces. Each
// token shows its name and the exact bytes it covers, so a wrong offset or length changes the
// text. End covers no bytes and is printed bare, but its offset must equal the input size. For
// example, "a\r" becomes Word'a' NL'\r' End.
std::string DumpTokens(const std::string& data) {
    // Indexed directly by the token's type, so the order here must match the numeric values of the
    // TT_ constants.
    static const char* names[] = {"End", "Nul", "Ctl", "WS", "NL", "BL", "Word", "QS", "Sym"};
    Tokenizer t;
    EXPECT_EQ(t.Tokenize(Bytes(data), Len(data)), 0);
    std::string out;
    for (const Token* k = t.NextToken(nullptr); k; k = t.NextToken(k)) {
        if (!out.empty()) out += ' ';
        out += names[k->type];
        if (k->type != TT_END) out += '\'' + data.substr(k->offset, k->length) + '\'';
        else EXPECT_EQ(k->offset, data.size());
    }
    return out;
}

// Both fields are std::string so that a row can hold a NUL byte. Such a row has to pass its length
// explicitly, as the 3-byte input with its 26-byte dump does, or the literal would be cut at the
// NUL.
struct TokenCase {
    std::string input;
    std::string tokens;
};

}  // namespace

TEST(Tokenizer, TokenTable) {
    // Three rules are easy to miss in these rows. A line end directly after another one becomes BL
    // instead of NL, and a lone CR counts as a line end. A quoted string may cross a line end only
    // if a space or tab follows it. If the quote is never closed, or the next line starts with
    // anything else, the quote alone becomes a Sym and the text after it is tokenized normally.
    const TokenCase cases[] = {
        {"GET / HTTP/1.1\r\n",
         "Word'GET' WS' ' Sym'/' WS' ' Word'HTTP' Sym'/' Word'1' Sym'.' Word'1' NL'\r\n' End"},
        {"\r\n\r\n", "NL'\r\n' BL'\r\n' End"},
        {"\n\n", "NL'\n' BL'\n' End"},
        {"\r\r\n", "NL'\r' BL'\r\n' End"},
        {"a\r", "Word'a' NL'\r' End"},
        {std::string("a\0b", 3), std::string("Word'a' Nul'\0' Word'b' End", 26)},
        {"\x01\x7f\t", "Ctl'\x01' Ctl'\x7f' WS'\t' End"},
        {"\xc3\xa9", "Sym'\xc3' Sym'\xa9' End"},
        {"a \t b", "Word'a' WS' \t ' Word'b' End"},
        {"\"abc\"x", "QS'\"abc\"' Word'x' End"},
        {"\"abc", "Sym'\"' Word'abc' End"},
        {"\"a\r\n b\"", "QS'\"a\r\n b\"' End"},
        {"\"a\n\tb\"", "QS'\"a\n\tb\"' End"},
        {"\"a\r\nb\"", "Sym'\"' Word'a' NL'\r\n' Word'b' Sym'\"' End"},
        {"\"a\r\n", "Sym'\"' Word'a' NL'\r\n' End"},
        {"", "End"},
    };
    // The input is streamed into the message because a failure in a table loop would otherwise not
    // say which row caused it.
    for (const TokenCase& c : cases) EXPECT_EQ(DumpTokens(c.input), c.tokens) << c.input;
}

TEST(Tokenizer, NextTokenWalksFromNullToEnd) {
    Tokenizer t;
    const std::string data = "ab cd";
    ASSERT_EQ(t.Tokenize(Bytes(data), Len(data)), 0);
    // "ab cd" gives Word, WS, Word and End, so index 3 is the End token, and asking for the token
    // after it must give null.
    ASSERT_EQ(t.GetTokenCount(), 4u);
    EXPECT_EQ(t.NextToken(nullptr), t.GetToken(0));
    EXPECT_EQ(t.NextToken(t.GetToken(0)), t.GetToken(1));
    EXPECT_EQ(t.NextToken(t.GetToken(3)), nullptr);
}

// Tokenize does not clear earlier results. "a b" yields four tokens including its End, so two
// calls leave eight, with an End in the middle of the list. Code that wants a single token stream
// needs a fresh Tokenizer for each buffer.
TEST(Tokenizer, EveryCallAppends) {
    Tokenizer t;
    const std::string data = "a b";
    ASSERT_EQ(t.Tokenize(Bytes(data), Len(data)), 0);
    ASSERT_EQ(t.Tokenize(Bytes(data), Len(data)), 0);
    EXPECT_EQ(t.GetTokenCount(), 8u);
}

namespace {

// The tree and the length are compared only when the parse completes, so rows with another status
// carry an empty tree and a zero length as fillers.
struct HeaderCase {
    std::string input;
    ParseStatus status;
    std::string tree;        // dump after a complete parse
    int headerLength;        // -1: the whole input
    std::string logged;      // a log text expected, or empty
};

}  // namespace

TEST(HTTPHeaderParser, EdgeTable) {
    // Some accepted rows show how lenient the parser is. A line without a colon still completes:
    // "NoColon" gives a Name alone and a log entry, while "Name word" gives a Name and a Value. A
    // folded value keeps its inner line breaks but loses trailing whitespace, and a continuation
    // of whitespace alone adds nothing. Where a length is given, it counts the empty line: 15 + 5
    // + 1 = 21 for the row with both kinds of end, and 16 + 5 + 2 = 23 for the lone CR row.
    const HeaderCase cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", PS_COMPLETE,
         "RequestLine(Method'GET' URI'/' Version'HTTP/1.1') Header(Name'Host' Value'a') End", -1, ""},
        {"GET / HTTP/1.0\nHost: a\n\n", PS_COMPLETE,
         "RequestLine(Method'GET' URI'/' Version'HTTP/1.0') Header(Name'Host' Value'a') End", -1, ""},
        // Both kinds of end: the earlier one ends the header.
        {"GET / HTTP/1.0\nA: b\n\nC: d\r\n\r\n", PS_COMPLETE,
         "RequestLine(Method'GET' URI'/' Version'HTTP/1.0') Header(Name'A' Value'b') End", 21, ""},
        {"http/1.0 200 OK\r\n\r\n", PS_COMPLETE, "StatusLine(Version'http/1.0' Code'200' Reason'OK') End", -1, ""},
        {"HTTP/1.1 404 Not  Found  \r\n\r\n", PS_COMPLETE,
         "StatusLine(Version'HTTP/1.1' Code'404' Reason'Not  Found') End", -1, ""},
        {"HTTP/1.1 200\r\n\r\n", PS_COMPLETE, "StatusLine(Version'HTTP/1.1' Code'200') End", -1, ""},
        {"HTTP/1.1 200 \r\n\r\n", PS_COMPLETE, "StatusLine(Version'HTTP/1.1' Code'200') End", -1, ""},
        {"HTTP/2.0 200 OK\r\n\r\n", PS_MALFORMED, "", 0, "Expecting \"1\" after \"HTTP/\" in version"},
        {"HTTP/1.10 200 OK\r\n\r\n", PS_MALFORMED, "", 0, "Expecting \"1\" or \"0\" after \"HTTP/1.\" in version"},
        {"HTTP/1.1 20 OK\r\n\r\n", PS_MALFORMED, "", 0, "Expecting status code after version in response header"},
        {"HTTP/1.1 2000 OK\r\n\r\n", PS_MALFORMED, "", 0, "Expecting status code after version in response header"},
        {"HTTP/1.1 2x0 OK\r\n\r\n", PS_MALFORMED, "", 0, "Expecting status code after version in response header"},
        {"HTTP/1.1 200-OK\r\n\r\n", PS_MALFORMED, "", 0, "Expecting whitespace or newline after status code"},
        {"HTTP/1.1/200 OK\r\n\r\n", PS_MALFORMED, "", 0, "Expecting whitespace after version in response header"},
        {"OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n", PS_COMPLETE,
         "RequestLine(Method'OPTIONS' URI'*' Version'HTTP/1.1') Header(Name'Host' Value'a') End", -1, ""},
        {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", PS_COMPLETE,
         "RequestLine(Method'GET' URI'/' Version'HTTP/1.1') Header(Name'NoColon') End", -1,
         "Caught a bad header line with no colon"},
        {"GET / HTTP/1.1\r\nName word\r\n\r\n", PS_COMPLETE,
         "RequestLine(Method'GET' URI'/' Version'HTTP/1.1') Header(Name'Name' Value'word') End", -1, ""},
        {"GET / HTTP/1.1\r\nX: a\r\n b\r\n\tc \r\n\r\n", PS_COMPLETE,
         "RequestLine(Method'GET' URI'/' Version'HTTP/1.1') Header(Name'X' Value'a\r\n b\r\n\tc') End", -1, ""},
        {"GET / HTTP/1.1\r\nX: a\r\n \r\nY: b\r\n\r\n", PS_COMPLETE,
         "RequestLine(Method'GET' URI'/' Version'HTTP/1.1') Header(Name'X' Value'a') Header(Name'Y' Value'b') End",
         -1, ""},
        {"GET / HTTP/1.1\r\nX-A.b_c: v:80 \"q\"\r\nE:\r\nS : t\r\n\r\n", PS_COMPLETE,
         "RequestLine(Method'GET' URI'/' Version'HTTP/1.1') Header(Name'X-A.b_c' Value'v:80 \"q\"') Header(Name'E') "
         "Header(Name'S' Value't') End",
         -1, ""},
        {"GET  /a?b=c&d HTTP/1.1 \r\n\r\n", PS_COMPLETE,
         "RequestLine(Method'GET' URI'/a?b=c&d' Version'HTTP/1.1') End", -1, ""},
        {"GET http://h/\"x y\" HTTP/1.0\r\n\r\n", PS_COMPLETE,
         "RequestLine(Method'GET' URI'http://h/\"x y\"' Version'HTTP/1.0') End", -1, ""},
        {"get / http/1.1\r\n\r\n", PS_COMPLETE, "RequestLine(Method'get' URI'/' Version'http/1.1') End", -1, ""},
        {"GET / HTTP/1.1\r\n Host: a\r\n\r\n", PS_MALFORMED, "", 0,
         "Expecting a Word token or a non \":\" symbol at the beginning of a header line"},
        {"GET / HTTP/1.1\r\n: a\r\n\r\n", PS_MALFORMED, "", 0,
         "Expecting a Word token or a non \":\" symbol at the beginning of a header line"},
        {"GET\r\n\r\n", PS_MALFORMED, "", 0, "Expecting whitespace after HTTP method"},
        {"GET /\r\n\r\n", PS_MALFORMED, "", 0, "Expecting whitespace after request URI"},
        {"GET ?x HTTP/1.1\r\n\r\n", PS_MALFORMED, "", 0,
         "Expecting a Word token, a / symbol, or a * symbol at the beginning of a URI"},
        {"GET / FTP/1.1\r\n\r\n", PS_MALFORMED, "", 0, "Expecting \"HTTP\" at beginning of version"},
        {"GET / HTTP-1.1\r\n\r\n", PS_MALFORMED, "", 0, "Expecting a / symbol after \"HTTP\" in version"},
        {"GET / HTTP/1,1\r\n\r\n", PS_MALFORMED, "", 0, "Expecting \".\" after \"HTTP/1\" in version"},
        {"GET / HTTP/1.1 x\r\n\r\n", PS_MALFORMED, "", 0,
         "Expecting whitespace or new line after request HTTP version"},
        {"/ GET HTTP/1.1\r\n\r\n", PS_MALFORMED, "", 0, "Expecting a Word token at the beginning of the first line"},
        {"", PS_MORE_DATA, "", 0, "Incomplete header because buffer is empty"},
        {"GET / HTTP/1.1\r\nHost: a\r\n", PS_MORE_DATA, "", 0,
         "Incomplete header because no empty line found within 25 bytes"},
        // A lone CR is a line end to the tokenizer: the tree and the length agree on it.
        {"GET / HTTP/1.1\r\nA: b\r\r\nGET /x HTTP/1.1\r\n\r\n", PS_COMPLETE,
         "RequestLine(Method'GET' URI'/' Version'HTTP/1.1') Header(Name'A' Value'b') End", 23, ""},
    };
    for (const HeaderCase& c : cases) {
        // Created before Parse so that it catches the messages, and anew for each row so that one
        // row's message can't satisfy the next.
        LogCapture log;
        HTTPHeaderParser parser;
        ParseStatus status = parser.Parse(Bytes(c.input), Len(c.input));
        EXPECT_EQ(status, c.status) << c.input;
        // Tests the actual status, not the expected one. A row that should fail but completes
        // therefore also reports the tree and length it produced.
        if (status == PS_COMPLETE) {
            EXPECT_EQ(DumpTree(parser, c.input), c.tree) << c.input;
            EXPECT_EQ(parser.GetHeaderLength(), c.headerLength < 0 ? Len(c.input) : c.headerLength) << c.input;
        }
        // An empty text means the row makes no claim about logging, not that the log must stay
        // empty.
        if (!c.logged.empty()) {
            EXPECT_TRUE(log.Contains(c.logged)) << c.input;
            // Applies to every captured line, so a message from another source fails the row even
            // when the expected text is present.
            for (const LogLine& l : log.Lines()) EXPECT_EQ(l.source, "hhp");
        }
    }
}

// The input breaks one rule, the whitespace required after the method, and must produce exactly
// one message. A parser that carried on after the first grammar error and logged again would fail
// here.
TEST(HTTPHeaderParser, GrammarMessagesAreLevelTwo) {
    LogCapture log;
    HTTPHeaderParser parser;
    const std::string data = "GET\r\n\r\n";
    ASSERT_EQ(parser.Parse(Bytes(data), Len(data)), PS_MALFORMED);
    // An ASSERT rather than an EXPECT, because the next line indexes the first entry and must not
    // run on an empty list.
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].level, 2);
}

// Pins both sides of the limit: 8192 bytes without an empty line still ask for more data, and 8193
// are refused. The limit matters only while the empty line is absent, since the next test parses
// headers of almost 70000 bytes to completion.
TEST(HTTPHeaderParser, SizeLimitWithoutAnEmptyLine) {
    std::string data = "GET / HTTP/1.1\r\nX: ";
    // resize pads the open header value with 'a' up to exactly 8192 bytes, so adding a single byte
    // later crosses the limit.
    data.resize(8192, 'a');
    {
        HTTPHeaderParser parser;
        EXPECT_EQ(parser.Parse(Bytes(data), Len(data)), PS_MORE_DATA);
    }
    data += 'a';
    LogCapture log;
    HTTPHeaderParser parser;
    EXPECT_EQ(parser.Parse(Bytes(data), Len(data)), PS_TOO_LARGE);
    EXPECT_TRUE(log.Contains("Refusing to parse abnormally large HTTP header of 8193 bytes"));
}

TEST(HTTPHeaderParser, LinesLineEndsAndCountsBeyondSixteenBits) {
    // More than a full 64 KB read buffer of the shortest header lines: more than
    // 32767 productions and offsets past 65535 must still describe the right bytes.
    for (const std::string& line : {std::string("a:b\r\n"), std::string("a\n")}) {
        // The request line and the closing empty line use the same kind of line end as the
        // repeated line, so each pass sees a single style throughout.
        std::string data = line == "a\n" ? "GET / HTTP/1.1\n" : "GET / HTTP/1.1\r\n";
        int lines = 0;
        // The 2 reserves room for the final empty line, keeping the total within 70000 bytes. This
        // gives 13996 lines of "a:b\r\n" or 34991 lines of "a\n".
        while (data.size() + line.size() + 2 <= 70000) { data += line; ++lines; }
        data += line == "a\n" ? "\n" : "\r\n";
        HTTPHeaderParser parser;
        ASSERT_EQ(parser.Parse(Bytes(data), Len(data)), PS_COMPLETE);
        EXPECT_EQ(parser.GetHeaderLength(), Len(data));
        int seen = 0;
        uint32_t lastOffset = 0;
        // Steps over the request line, so the loop starts at the first header line. The ASSERT on
        // PS_COMPLETE above is what makes it reasonable to expect a first production here.
        const Production* p = parser.GetNextSibling(parser.GetFirstProduction());
        for (; p && p->kind == PK_HEADER_LINE; p = parser.GetNextSibling(p)) {
            const Production* name = parser.GetFirstChild(p);
            ASSERT_NE(name, nullptr);
            ASSERT_EQ(data.substr(parser.GetProductionOffset(name), parser.GetProductionLength(name)), "a");
            const Production* value = parser.GetNextSibling(name);
            // A line with a colon must have a value after its name. The bare "a" line must have
            // none, which also shows that a name's sibling chain ends within its own line and
            // doesn't run into the next one.
            if (line == "a:b\r\n") {
                ASSERT_NE(value, nullptr);
                ASSERT_EQ(data.substr(parser.GetProductionOffset(value), parser.GetProductionLength(value)), "b");
            } else {
                ASSERT_EQ(value, nullptr);
            }
            lastOffset = parser.GetProductionOffset(p);
            ++seen;
        }
        // The loop stops on null or on the first production that isn't a header line. Null has to
        // be ruled out before the kind is read.
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->kind, PK_END);
        // Comparing with the number of lines written catches a walk that ends early or skips
        // lines, which the per-line checks alone would miss.
        EXPECT_EQ(seen, lines);
        EXPECT_GT(lastOffset, 65535u);
        // With colons, each line makes three productions (line, name, value), so 13996 lines give
        // at least 41988. Without them it makes two, so 34991 lines give at least 69982. Both
        // exceed what a signed 16-bit index can hold.
        EXPECT_GT(parser.GetProductionCount(), 32768u);
        // Valid indexes run from 0 to count - 1. The values just outside each end must give null
        // instead of reading beyond the storage.
        EXPECT_EQ(parser.GetProduction(-1), nullptr);
        EXPECT_EQ(parser.GetProduction(static_cast<int32_t>(parser.GetProductionCount())), nullptr);
    }
}

// Simulates a header arriving in pieces by parsing every prefix with a new parser. Anything
// shorter than the full header must ask for more data, never report an error or a shorter header.
// From the full length on, extra bytes must not change the result. With CRLF line ends, the prefix
// one byte short stops at "\r\n\r", which must still wait even though the tokenizer accepts a lone
// CR as a line end.
TEST(HTTPHeaderParser, EveryPrefixNeedsMoreThenTheWholeAnswerHolds) {
    const std::string corpus[] = {
        "GET /index.html HTTP/1.1\r\nHost: example.com\r\nAccept: */*\r\nX: a\r\n b\r\n\r\nbody",
        "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nSet-Cookie: a=\"b c\"\r\n\r\nabc",
        "HTTP/1.0 304 Not Modified\n\n",
        "POST /f HTTP/1.0\r\nNoColon\r\nContent-Length: 2\r\n\r\nhi",
        "GET / HTTP/1.1\r\nHost: a\r\n\r\nGET /2 HTTP/1.1\r\n\r\n",
    };
    for (const std::string& data : corpus) {
        HTTPHeaderParser whole;
        ASSERT_EQ(whole.Parse(Bytes(data), Len(data)), PS_COMPLETE) << data;
        const std::string tree = DumpTree(whole, data);
        // Some entries continue past the header with a body or a second request. In the last one
        // the header is 16 + 9 + 2 = 27 bytes, and the request behind it must stay out of the
        // tree.
        const int length = whole.GetHeaderLength();
        for (int k = 0; k <= Len(data); ++k) {
            HTTPHeaderParser part;
            ParseStatus status = part.Parse(Bytes(data), k);
            if (k < length) {
                // ASSERT stops at the first bad prefix, so one fault doesn't repeat for every
                // remaining length, and k shows where it happened.
                ASSERT_EQ(status, PS_MORE_DATA) << data << " at " << k;
            } else {
                ASSERT_EQ(status, PS_COMPLETE) << data << " at " << k;
                ASSERT_EQ(part.GetHeaderLength(), length);
                ASSERT_EQ(DumpTree(part, data), tree);
            }
        }
    }
}

namespace {

// The length covers the size line with its line end, but none of the chunk data behind it. Both
// numbers are compared only for complete rows.
struct ChunkLineCase {
    std::string input;
    ParseStatus status;
    uint32_t size;
    int length;
};

}  // namespace

TEST(HTTPChunkHeaderParser, EdgeTable) {
    // The limit applies to the value, not to the digit count: sixteen digits with leading zeros
    // still give 0x7FFFFFFF, while 80000000 is one too many. The 21-digit row would wrap round to
    // 1 in 32-bit or 64-bit arithmetic, so overflow has to be caught while digits are added.
    // Extensions and trailing blanks count towards the length: "1A;name=val\r\n" is 2 + 9 + 2 =
    // 13. Without a line end, 256 bytes still wait and 257 are too large.
    const ChunkLineCase cases[] = {
        {"1a\r\n", PS_COMPLETE, 26, 4},
        {"1A;name=val\r\nxyz", PS_COMPLETE, 26, 13},
        {"1a \r\n", PS_COMPLETE, 26, 5},
        {"0\r\n\r\n", PS_COMPLETE, 0, 3},
        {"3\n", PS_COMPLETE, 3, 2},
        {"5\nhello\r\n", PS_COMPLETE, 5, 2},  // the line ends at its first LF
        {"7fffffff\r\n", PS_COMPLETE, 0x7FFFFFFF, 10},
        {"000000007FFFFFFF\r\n", PS_COMPLETE, 0x7FFFFFFF, 18},
        {"80000000\r\n", PS_MALFORMED, 0, 0},
        {"ffffffffff\r\n", PS_MALFORMED, 0, 0},
        {"100000000000000000001\r\n", PS_MALFORMED, 0, 0},
        {" 1a\r\n", PS_MALFORMED, 0, 0},
        {"1g\r\n", PS_MALFORMED, 0, 0},
        {"0x10\r\n", PS_MALFORMED, 0, 0},
        {";x\r\n", PS_MALFORMED, 0, 0},
        {"\r\n", PS_MALFORMED, 0, 0},
        {"1a", PS_MORE_DATA, 0, 0},
        {"", PS_MORE_DATA, 0, 0},
        {std::string(256, '0'), PS_MORE_DATA, 0, 0},
        {std::string(257, '0'), PS_TOO_LARGE, 0, 0},
    };
    for (const ChunkLineCase& c : cases) {
        HTTPChunkHeaderParser parser;
        EXPECT_EQ(parser.Parse(Bytes(c.input), Len(c.input)), c.status) << c.input;
        if (c.status == PS_COMPLETE) {
            EXPECT_EQ(parser.GetChunkSize(), c.size) << c.input;
            EXPECT_EQ(parser.GetParsedLength(), c.length) << c.input;
        }
    }
}

TEST(HTTPChunkHeaderParser, EveryPrefixNeedsMore) {
    const std::string line = "00000a3f;ext=\"v\"\r\nbody";
    // The line is 8 digits, an 8-byte extension and CRLF, 18 bytes in all. At 17 bytes it ends in
    // a CR, and the parser must still wait for the LF.
    for (int k = 0; k < 18; ++k) {
        HTTPChunkHeaderParser parser;
        ASSERT_EQ(parser.Parse(Bytes(line), k), PS_MORE_DATA) << k;
    }
    // Once the line is whole, the bytes of "body" must affect neither the size nor the length,
    // even though "b" and "d" are hex digits.
    for (int k = 18; k <= Len(line); ++k) {
        HTTPChunkHeaderParser parser;
        ASSERT_EQ(parser.Parse(Bytes(line), k), PS_COMPLETE) << k;
        EXPECT_EQ(parser.GetChunkSize(), 0xa3fu);
        EXPECT_EQ(parser.GetParsedLength(), 18);
    }
}

namespace {

// The length includes the empty line that closes the trailer, so the caller can tell where the
// next message begins.
struct TrailerCase {
    std::string input;
    ParseStatus status;
    int length;
};

}  // namespace

TEST(HTTPChunkTrailerParser, EdgeTable) {
    // An empty line at the very start is a complete trailer without fields, so "\r\n" alone
    // finishes with length 2. After a field, its own line end isn't enough: "X: y\r\n" waits, and
    // "X: y\r\n\r\n" completes with 4 + 2 + 2 = 8. As with headers, 8192 unterminated bytes wait
    // and 8193 are refused.
    const TrailerCase cases[] = {
        {"\r\n", PS_COMPLETE, 2},
        {"\r\nHTTP/1.1 200 OK", PS_COMPLETE, 2},
        {"\n", PS_COMPLETE, 1},
        {"X: y\r\n\r\n", PS_COMPLETE, 8},
        {"X: y\nZ: w\n\nmore", PS_COMPLETE, 11},
        {"X: y\r\n", PS_MORE_DATA, 0},
        {"\r", PS_MORE_DATA, 0},
        {"", PS_MORE_DATA, 0},
        {std::string(8192, 'A'), PS_MORE_DATA, 0},
        {std::string(8193, 'A'), PS_TOO_LARGE, 0},
    };
    for (const TrailerCase& c : cases) {
        HTTPChunkTrailerParser parser;
        // Only the first 20 characters are printed, because the limit rows would otherwise put
        // more than 8000 letters in a failure message.
        EXPECT_EQ(parser.Parse(Bytes(c.input), Len(c.input)), c.status) << c.input.substr(0, 20);
        if (c.status == PS_COMPLETE) {
            EXPECT_EQ(parser.GetParsedLength(), c.length) << c.input;
        }
    }
}

TEST(HTTPChunkTrailerParser, EveryPrefixNeedsMore) {
    const std::string trailer = "Expires: never\r\nX-Sum: 1a2b\r\n\r\nHTTP/1.1 200 OK\r\n";
    // The sum of 16 bytes for the first field line, 13 for the second and 2 for the empty line.
    // The status line behind them belongs to the next response and must not be counted. Changing
    // the trailer text means recomputing this number.
    const int length = 31;
    for (int k = 0; k <= Len(trailer); ++k) {
        HTTPChunkTrailerParser parser;
        const ParseStatus s = parser.Parse(Bytes(trailer), k);
        if (k < length) {
            ASSERT_EQ(s, PS_MORE_DATA) << k;
        } else {
            ASSERT_EQ(s, PS_COMPLETE) << k;
            ASSERT_EQ(parser.GetParsedLength(), length);
        }
    }
}

TEST(HTTPChunkTrailerParser, OversizedTrailerIsLoggedThroughABoundedCopy) {
    // The trailer has no terminator of its own; only a bounded copy reaches the log.
    std::vector<char> data(20000, 'A');
    // The capture has to exist before Parse runs, since the message is logged during that call.
    LogCapture log;
    HTTPChunkTrailerParser parser;
    ASSERT_EQ(parser.Parse(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size())), PS_TOO_LARGE);
    // Exactly one entry is required before the first one is read, so an empty log ends the test
    // here.
    ASSERT_EQ(log.Lines().size(), 1u);
    const LogLine line = log.Lines()[0];
    EXPECT_EQ(line.level, 4);
    EXPECT_EQ(line.source, "hctp");
    const std::string prefix = "Abnormally large chunk trailer [Length=20000]: ";
    // Must be an ASSERT: if the text were shorter than the prefix, the unsigned subtraction below
    // would wrap to a huge number.
    ASSERT_EQ(line.text.compare(0, prefix.size(), prefix), 0);
    // Of the 20000 bytes, exactly 512 may follow the prefix. The prefix still reports the full
    // length, so the cut doesn't hide how large the trailer was.
    EXPECT_EQ(line.text.size() - prefix.size(), 512u);
}
