/*
 * Rewrites the header of a proxied request or response and decides how its body is framed on the
 * way out. Write waits for a whole header, parses it and hands it to ProcessHeader, which runs a
 * checking pass over the productions and then a writing pass, so that what the checks refuse
 * leaves nothing half sent. The checks record framing, keep-alive and offsets into the header
 * bytes; the writing pass and FinishHeader turn that state into new lines. The subclasses deal
 * with the first line, and a stream consults its counterpart for the other direction through
 * m_peer.
 */
#include "common/http/HTTPHeaderWriteStream.h"

#include <cstdio>
#include <cstring>

#include "common/core/StringFunctions.h"
#include "common/core/TransientMemory.h"
#include "common/http/HTTPChunkParser.h"
#include "common/http/HttpLog.h"
#include "common/http/HttpText.h"

namespace {

const char kTag[] = "HHWS";

// A view into the header bytes, without a NUL at its end. Null data means that the part is missing
// from the header, which the callers tell apart from a part they can compare or copy.
struct Text {
    const char* data = nullptr;
    uint32_t length = 0;
    explicit operator bool() const { return data != nullptr; }
};

Text TextOf(const char* data, const HTTPHeaderParser* parser, const Production* p) {
    Text t;
    if (p) {
        t.data = data + parser->GetProductionOffset(p);
        t.length = parser->GetProductionLength(p);
    }
    return t;
}

// Compares the whole text without regard to case; a missing part matches nothing, so callers need
// no null check of their own.
bool Is(const Text& t, const char* literal) { return t && EqualsNoCase(t.data, t.length, literal); }

char* CopyText(const char* data, uint32_t length) {
    return TransientString::Duplicate(data, static_cast<int32_t>(length));
}

// The decimal digits a length value starts with. False when it does not start
// with a digit or the number passes 0x7FFFFFFF; text after the digits is ignored.
bool ReadLength(const Text& value, int32_t* out, uint32_t* digitsLength) {
    if (!value || value.length == 0 || !IsDigit(static_cast<uint8_t>(value.data[0]))) return false;
    uint32_t n = 0;
    while (n < value.length && IsDigit(static_cast<uint8_t>(value.data[n]))) ++n;
    // The digit count is handed back besides the number so that FinishHeader can send the digits
    // from the received header again: for 42 the results are the number 42 and a count of 2.
    if (!ParseDecimalLongInRangeN(value.data, static_cast<int>(n), 0, 0x7FFFFFFF, out)) return false;
    *digitsLength = n;
    return true;
}

// Index of the colon before a port, or -1; a bracketed IPv6 literal's colons do not count.
int PortColon(const char* host, uint32_t length) {
    // Searching from the right finds the port's colon first and meets the closing bracket before
    // the colons inside a literal: [::1]:8080 gives 5, and [::1] gives -1.
    for (int i = static_cast<int>(length) - 1; i >= 0; --i) {
        if (host[i] == ':') return i;
        if (host[i] == ']') return -1;
    }
    return -1;
}

// Compares the host of an absolute URI with the Host header. When both or neither name a port, the
// texts must be equal as a whole. When just one does, the names must be equal and, for https and
// ftp, that port must be the scheme's default: with https, a.com:443 matches a.com while
// a.com:8443 does not.
bool HostsMatch(const Text& uriHost, const Text& header, const Text& scheme) {
    const int a = PortColon(uriHost.data, uriHost.length);
    const int b = PortColon(header.data, header.length);
    if ((a < 0) == (b < 0)) return EqualsNoCase(uriHost.data, uriHost.length, header.data, header.length);
    const uint32_t aHost = a < 0 ? uriHost.length : static_cast<uint32_t>(a);
    const uint32_t bHost = b < 0 ? header.length : static_cast<uint32_t>(b);
    if (!EqualsNoCase(uriHost.data, aHost, header.data, bHost)) return false;
    // Exactly one side has a port here, and its colon stands right behind its host name, so the
    // length of that name is also the colon's index.
    const Text& withPort = a < 0 ? header : uriHost;
    const uint32_t colon = a < 0 ? bHost : aHost;
    const char* port = withPort.data + colon + 1;
    const uint32_t portLength = withPort.length - colon - 1;
    if (EqualsNoCase(scheme.data, scheme.length, "https")) return EqualsNoCase(port, portLength, "443");
    if (EqualsNoCase(scheme.data, scheme.length, "ftp")) return EqualsNoCase(port, portLength, "21");
    return true;  // http compares no port; other schemes are accepted
}

// The same methods that the 405 page names in its Allow line, so a change here needs the same
// change there. CONNECT is not among them and is refused like an unknown word.
const char* const kMethods[] = {
    "GET", "PUT", "HEAD", "POST", "COPY", "MOVE", "POLL", "LOCK", "MKCOL", "BMOVE", "DELETE", "UNLOCK", "NOTIFY",
    "SEARCH", "BDELETE", "PROPFIND", "PROPPATCH", "SUBSCRIBE", "BPROPFIND", "BPROPPATCH", "UNSUBSCRIBE",
};

const char kFullQualityMarker[] = "QZImageQuality=Full";

bool IsListBlank(char c) { return c == ' ' || c == '\t'; }

// Calls visit(element, length) for each element of a comma-separated list, its
// blanks trimmed; empty elements are left out, as recipients of a list do.
template <typename Visit>
void ForEachListElement(const char* value, uint32_t length, Visit visit) {
    // For a value such as gzip, , chunked the visitor gets gzip and chunked. A null value, as from
    // a header line without one, visits nothing.
    uint32_t at = 0;
    while (value && at < length) {
        uint32_t end = at;
        while (end < length && value[end] != ',') ++end;
        uint32_t first = at, last = end;
        while (first < last && IsListBlank(value[first])) ++first;
        while (last > first && IsListBlank(value[last - 1])) --last;
        if (last > first) visit(value + first, last - first);
        at = end + 1;
    }
}

// A coding whose name, before any parameters, is "chunked".
bool IsChunkedCoding(const char* coding, uint32_t length) {
    // Parameters are cut off before the comparison, so chunked;x=1 counts as chunked.
    uint32_t name = 0;
    while (name < length && coding[name] != ';') ++name;
    while (name > 0 && IsListBlank(coding[name - 1])) --name;
    return EqualsNoCase(coding, name, "chunked");
}

}  // namespace

// Gives the length of the part of one header value that stays when a final chunked is taken off.
// In gzip, chunked the last element starts at 6, and stepping back over the blank and the comma
// leaves 4, the length of gzip. A lone chunked leaves 0, and a value that does not end in chunked
// keeps its full length.
uint32_t CodingsBeforeChunked(const char* value, uint32_t length) {
    uint32_t lastStart = 0;
    bool chunked = false;
    ForEachListElement(value, length, [&](const char* coding, uint32_t n) {
        // Overwritten for each element, so after the walk both variables describe the last one.
        lastStart = static_cast<uint32_t>(coding - value);
        chunked = IsChunkedCoding(coding, n);
    });
    if (!chunked) return length;
    uint32_t end = lastStart;
    while (end > 0 && (IsListBlank(value[end - 1]) || value[end - 1] == ',')) --end;
    return end;
}

// Treats several Transfer-Encoding lines as one list, in header order. A line with gzip followed
// by a line with chunked gives two codings, one of them chunked, with chunked last, just as a
// single line with both would.
TransferCodings ReadTransferCodings(const char* header, const HTTPHeaderParser* parser) {
    TransferCodings t;
    for (const Production* p = parser->GetFirstProduction(); p; p = parser->GetNextSibling(p)) {
        if (p->kind != PK_HEADER_LINE) continue;
        const Production* name = parser->GetFirstChild(p);
        if (!Is(TextOf(header, parser, name), "transfer-encoding")) continue;
        const Text value = TextOf(header, parser, parser->GetNextSibling(name));
        ForEachListElement(value.data, value.length, [&](const char* coding, uint32_t n) {
            t.lastIsChunked = IsChunkedCoding(coding, n);
            ++t.codings;
            if (t.lastIsChunked) ++t.chunked;
        });
    }
    return t;
}

namespace {

// What no server may be handed on from a browser: a control byte other than HTAB
// (NUL among them), a CR that does not end a line, a line folded onto the one
// before. Null when the header has none of them.
const char* RequestByteFault(const char* header, int32_t length) {
    // Works on the raw bytes because the parser lets these cases through: it takes control bytes
    // into a URI and joins folded lines into one value. The length must be that of the header
    // alone, so the byte after the final LF, which may be the start of a body, is not mistaken for
    // a fold.
    for (int32_t i = 0; i < length; ++i) {
        const uint8_t c = static_cast<uint8_t>(header[i]);
        if (c == '\r') {
            if (i + 1 >= length || header[i + 1] != '\n') return "The request holds a CR that does not end a line.";
        } else if (c == '\n') {
            if (i + 1 < length && (header[i + 1] == ' ' || header[i + 1] == '\t'))
                return "The request holds a header line folded onto the one before.";
        } else if (c != '\t' && IsControlByte(c)) {
            return "The request holds a control byte.";
        }
    }
    return nullptr;
}

// Whether the header holds a line of that name.
bool HasHeaderLine(const char* header, const HTTPHeaderParser* parser, const char* wanted) {
    for (const Production* p = parser->GetFirstProduction(); p; p = parser->GetNextSibling(p))
        if (p->kind == PK_HEADER_LINE && Is(TextOf(header, parser, parser->GetFirstChild(p)), wanted)) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------- common part

HTTPHeaderWriteStream::HTTPHeaderWriteStream(WriteStream* next, const HeaderStreamConfig* config, bool requestSide)
    : LayeredWriteStream(next),
      m_terminatesHeader(config ? config->terminatesHeader : 1),
      m_reframeBody(config ? config->reframeBody : 0),
      m_useXContentLength(config ? config->useXContentLength : 0),
      m_addList(config ? config->addList : nullptr),
      m_stripList(config ? config->stripList : nullptr),
      m_captureList(config ? config->captureList : nullptr),
      m_addCount(config && config->addList ? config->addCount : 0),
      m_stripCount(config && config->stripList ? config->stripCount : 0),
      m_captureCount(config && config->captureList ? config->captureCount : 0),
      m_bodyLengthChanges(config ? config->bodyLengthChanges : nullptr),
      m_bodyLengthContext(config ? config->bodyLengthContext : nullptr),
      m_requestSide(requestSide) {}

HTTPHeaderWriteStream::~HTTPHeaderWriteStream() { TransientString::Free(m_errorText); }

// Records why the message is refused and returns WS_MALFORMED, so a check can end with a single
// return. The text is copied and replaces an earlier one; a length of 0xFFFFFFFF stands for a
// NUL-terminated text.
WriteStatus HTTPHeaderWriteStream::Reject(int32_t state, const char* text, uint32_t textLength) {
    m_headerState = state;
    TransientString::Free(m_errorText);
    m_errorText = nullptr;
    if (text) m_errorText = CopyText(text, textLength == 0xFFFFFFFFu ? static_cast<uint32_t>(strlen(text)) : textLength);
    return WS_MALFORMED;
}

WriteStatus HTTPHeaderWriteStream::Put(const char* data, uint32_t length) {
    int32_t took = 0;
    const WriteStatus r = m_next->BatchWrite(data, static_cast<int32_t>(length), false, &took);
    // Callers ignore the result of Put. A failed or short write is kept in m_putStatus instead,
    // and FinishHeader reports it once at the end; ProcessHeader clears it before it starts.
    if (r == WS_FATAL || took < static_cast<int32_t>(length)) m_putStatus = WS_FATAL;
    return r;
}

int32_t HTTPHeaderWriteStream::VersionIsHTTP11(const char* data, HTTPHeaderParser* parser, const Production* version) {
    const Text v = TextOf(data, parser, version);
    // The parser accepts just HTTP/1.0 and HTTP/1.1, so the text is 8 bytes long and the number
    // starts after the 5 bytes of HTTP/. A missing version has length 0 and counts as not 1.1.
    return (v.length == 8 && memcmp(v.data + 5, "1.1", 3) == 0) ? 1 : 0;
}

// Used for a response whose header cannot be read: nothing is known about its length, so the close
// of the connection has to mark the end of the body, and keep-alive is ruled out in both
// directions.
void HTTPHeaderWriteStream::ResetForPassThrough() {
    m_headerState = HS_PASSED_THROUGH;
    m_receivedBodyType = BT_UNTIL_CLOSE;
    m_sentBodyType = BT_UNTIL_CLOSE;
    m_isHTTP11 = m_sentIsHTTP11 = 0;
    m_keepAlive = m_sendKeepAlive = 0;
    TransientString::Free(m_errorText);
    m_errorText = nullptr;
}

// Takes one header from the front of data. WS_ACCEPTED means that more bytes are needed: what was
// not consumed must be offered again together with what follows, because the header is parsed
// afresh from its first byte. WS_COMPLETE means the header has gone on, and WS_MALFORMED that it
// was refused, with the state and text set. The loop goes round again just for interim responses,
// which may stand before the real one.
WriteStatus HTTPHeaderWriteStream::Write(const char* data, int32_t length, bool final, int32_t* consumed) {
    *consumed = 0;
    if (length < 0) length = 0;
    int32_t at = 0;
    for (;;) {
        const int32_t start = at;
        while (at < length && (data[at] == '\r' || data[at] == '\n')) ++at;
        // A parser object serves one header, so each attempt gets a new one. Requests are held to
        // a size limit; responses fall under the parser's own rule for an end that is not found.
        HTTPHeaderParser parser;
        if (m_requestSide) parser.SetMaxHeader(kMaxRequestHeader);
        const ParseStatus s = parser.Parse(reinterpret_cast<const uint8_t*>(data) + at, length - at);
        if (s == PS_COMPLETE) {
            const char* header = data + at;
            const int32_t headerLength = parser.GetHeaderLength();
            // Must be known before ProcessHeader: the check of a Transfer-Encoding line judges the
            // list over all lines, of which later ones have not been visited yet.
            m_codings = ReadTransferCodings(header, &parser);
            if (m_requestSide) {
                if (const char* fault = RequestByteFault(header, headerLength)) return RejectRequest(length, consumed, fault);
                // A client that sent "Expect" waits for an answer before its body: the header
                // goes on at once. Otherwise it goes on only with its body's framing known to
                // be sound: the first chunk-size line is awaited and checked first.
                if (m_codings.FramesChunked() && !HasHeaderLine(header, &parser, "expect")) {
                    HTTPChunkHeaderParser chunk;
                    const ParseStatus c = chunk.Parse(reinterpret_cast<const uint8_t*>(header) + headerLength,
                                                      length - at - headerLength);
                    // Nothing has been written at this point, so the whole header can be given
                    // back and parsed again when more of the body has arrived.
                    if (c == PS_MORE_DATA && !final) {
                        *consumed = start;
                        return WS_ACCEPTED;
                    }
                    if (c != PS_COMPLETE)
                        return RejectRequest(length, consumed, "The request's chunked body does not start with a valid chunk size.");
                }
            }
            // WS_ACCEPTED comes from the status line check for a 1xx code. The status line is the
            // first production, so none of the interim header's other lines have touched the
            // stream's state, and nothing has been written.
            const WriteStatus r = ProcessHeader(header, &parser);
            at += headerLength;
            *consumed = at;
            if (r == WS_ACCEPTED) {
                // An interim response passes unchanged; the real one follows.
                int32_t took = 0;
                m_next->StartBatchWrites();
                m_next->BatchWrite(header, headerLength, false, &took);
                m_next->CommitBatchWrites();
                continue;
            }
            // The header was taken but refused, so no body is expected in either direction and the
            // connection is not kept.
            if (r == WS_MALFORMED) {
                m_isHTTP11 = m_sentIsHTTP11 = 0;
                m_receivedBodyType = m_sentBodyType = BT_NONE;
                m_keepAlive = m_sendKeepAlive = 0;
            }
            return r;
        }
        if (s == PS_MORE_DATA && (!final || at >= length)) {
            if (m_requestSide && at < length) {
                // A first line without an HTTP/1.x version (a one-line HTTP/0.9 request)
                // is complete as it stands: no blank line will follow it.
                HTTPHeaderParser first;
                // Judges the first line while the rest is still missing. GET / followed by a line
                // end lacks the version and is refused at once instead of being waited for; a line
                // whose end has not arrived gives PS_MORE_DATA and the wait goes on.
                const ParseStatus f = first.ParseFirstLineOnly(reinterpret_cast<const uint8_t*>(data) + at, length - at);
                if (f == PS_MALFORMED || (f == PS_COMPLETE && first.GetFirstProduction()->kind != PK_REQUEST_LINE))
                    return RejectRequest(length, consumed, "The request line does not end in HTTP/1.0 or HTTP/1.1.");
            }
            *consumed = start;  // the skipped line ends are given back with the rest
            return WS_ACCEPTED;
        }
        if (m_requestSide) {
            // No server could answer a request we cannot read: the browser gets the 400
            // page, and what it sent after the bad header goes with it.
            char late[64];
            // The text without its number is 50 characters long, so even an 11-character int fits
            // into the 64 bytes with the NUL.
            snprintf(late, sizeof late, "The request header did not arrive within %d seconds.", int(m_timedOutAfter));
            return RejectRequest(length, consumed,
                                 s == PS_TOO_LARGE    ? "The request header is larger than 32768 bytes."
                                 : s == PS_MORE_DATA ? (m_timedOutAfter > 0 ? late : "The request ended before its header did.")
                                                     : "The request header cannot be parsed.");
        }
        // Not a response header we can parse: it goes on unchanged, and the body runs until close.
        int32_t took = 0;
        // Starts at start, not at, so skipped line ends go along and the receiver gets the bytes
        // as they came. Just what the next stream took is reported as consumed.
        m_next->DirectWrite(data + start, length - start, true, &took);
        *consumed = start + (took > 0 ? took : 0);
        ResetForPassThrough();
        return WS_COMPLETE;
    }
}

// Takes everything that was offered, including bytes after the bad header, since without a
// readable header there is no telling where a next request would begin.
WriteStatus HTTPHeaderWriteStream::RejectRequest(int32_t length, int32_t* consumed, const char* why) {
    *consumed = length;
    m_isHTTP11 = m_sentIsHTTP11 = 0;
    m_receivedBodyType = m_sentBodyType = BT_NONE;
    m_keepAlive = m_sendKeepAlive = 0;
    return Reject(HS_BAD_REQUEST, why);
}

// The checking pass visits the lines in header order but puts the request line aside until the
// end, because its check needs the Host header. A status line is checked first, so a code that
// rules out a body is known before the framing lines are read. Writing starts after the checks
// have passed.
WriteStatus HTTPHeaderWriteStream::ProcessHeader(const char* data, HTTPHeaderParser* parser) {
    m_putStatus = WS_ACCEPTED;
    const Production* requestLine = nullptr;
    for (const Production* p = parser->GetFirstProduction(); p; p = parser->GetNextSibling(p)) {
        WriteStatus r = WS_COMPLETE;
        if (p->kind == PK_STATUS_LINE) r = CheckStatusLine(data, parser, p);
        else if (p->kind == PK_HEADER_LINE) r = AnalyzeHeaders(data, parser, p);
        else if (p->kind == PK_REQUEST_LINE) requestLine = p;
        if (r != WS_COMPLETE) return r;
    }
    if (requestLine) {
        const WriteStatus r = CheckRequestLine(data, parser, requestLine);
        if (r != WS_COMPLETE) return r;
    }
    // The value 2 means that no header line has decided yet. HTTP/1.1 keeps connections open by
    // default and HTTP/1.0 does not; the writing pass relies on finding 0 or 1 here.
    if (m_keepAlive == 2) m_keepAlive = m_isHTTP11 == 1 ? 1 : 0;

    m_next->StartBatchWrites();
    for (const Production* p = parser->GetFirstProduction(); p; p = parser->GetNextSibling(p)) {
        WriteStatus r = WS_COMPLETE;
        if (p->kind == PK_REQUEST_LINE) r = WriteRequestLine(data, parser, p);
        else if (p->kind == PK_STATUS_LINE) r = WriteStatusLine(data, parser, p);
        else if (p->kind == PK_HEADER_LINE) r = WriteHeaders(data, parser, p);
        if (r != WS_COMPLETE) {
            // The batch is ended here under the same condition as in FinishHeader. With
            // m_terminatesHeader off it stays open, and the commit is up to the code that ends the
            // header.
            if (m_terminatesHeader) m_next->CommitBatchWrites();
            return r;
        }
    }
    return FinishHeader(data);
}

// Picks the framing of the outgoing body; the order of the cases matters. A forced close framing
// comes first, then a length from the header, then an empty body, which keeps its zero length. A
// body without a known length, or one to be reframed, becomes chunked for an HTTP/1.1 receiver and
// runs until close otherwise: a chunked response to an HTTP/1.0 browser is sent until close. What
// remains is passed on as received.
int32_t HTTPHeaderWriteStream::ChooseSentBodyType() {
    const int32_t received = m_receivedBodyType;
    const int32_t reframed = m_sentIsHTTP11 == 1 ? BT_CHUNKED : BT_UNTIL_CLOSE;
    int32_t sent;
    if (m_forceNoChunked) sent = received != BT_NONE ? BT_UNTIL_CLOSE : BT_NONE;
    else if (m_useXContentLength && m_contentLengthLength > 0) sent = BT_CONTENT_LENGTH;
    else if (received == BT_CONTENT_LENGTH && m_contentLength == 0) sent = BT_CONTENT_LENGTH;
    else if (received == BT_UNTIL_CLOSE || received == BT_CHUNKED || (m_reframeBody && received != BT_NONE))
        sent = reframed;
    else sent = received;
    if (m_forceNoChunked && sent == BT_CHUNKED) sent = BT_UNTIL_CLOSE;

    // A length read from the header holds only for a body that goes on as it came.
    // A coding kept from the Transfer-Encoding takes the length's place in the
    // receiver's eyes (RFC 9112 6.3), and a layer that decodes the body makes it
    // another length: either way the body is framed afresh.
    if (sent == BT_CONTENT_LENGTH && received != BT_NONE &&
        (m_codings.KeepsCodings() ||
         (m_contentLength != 0 && m_bodyLengthChanges && m_bodyLengthChanges(m_bodyLengthContext, this) == 1))) {
        sent = reframed;
        // A body that runs until close can end just by closing, so the earlier keep-alive decision
        // is withdrawn. FinishHeader calls this method before it writes the Connection line for
        // that reason.
        if (sent == BT_UNTIL_CLOSE) m_sendKeepAlive = 0;
    }
    return sent;
}

// Writes the lines the stream makes itself: Connection, the framing line and the configured
// additions. It relies on the first line having been written, because that step sets
// m_sentIsHTTP11 and m_sendKeepAlive.
WriteStatus HTTPHeaderWriteStream::FinishHeader(const char* data) {
    const int32_t sent = ChooseSentBodyType();
    m_sentBodyType = sent;

    static const char kKeepAlive[] = "Connection: Keep-Alive\r\n";
    static const char kClose[] = "Connection: close\r\n";
    if (m_sendKeepAlive == 1) Put(kKeepAlive, sizeof kKeepAlive - 1);
    else Put(kClose, sizeof kClose - 1);

    if (sent == BT_CHUNKED) {
        static const char kChunked[] = "Transfer-Encoding: chunked\r\n";
        Put(kChunked, sizeof kChunked - 1);
    } else if (sent == BT_CONTENT_LENGTH) {
        static const char kLength[] = "Content-Length: ";
        Put(kLength, sizeof kLength - 1);
        // The digits are sent again from the received header through the recorded offset, so data
        // must be the same header that the checks saw.
        Put(data + m_contentLengthOffset, m_contentLengthLength);
        Put("\r\n", 2);
        // The line with length 0 still goes out, but from here on the message counts as having no
        // body, so nobody waits for bytes that will not come.
        if (m_contentLength == 0) m_receivedBodyType = m_sentBodyType = BT_NONE;
    }
    for (uint32_t i = 0; i < m_addCount; ++i) {
        HeaderRecord* record = &m_addList[i];
        // A predicate must return exactly 1 for its line to be added. It also gets the captured
        // headers, so an addition can depend on what the message contained.
        if (record->predicate && record->predicate(m_predicateContext, record, m_captureList, m_captureCount) != 1)
            continue;
        Put(record->name, record->nameLength);
        Put(": ", 2);
        if (record->value) Put(record->value, record->valueLength);
        Put("\r\n", 2);
    }
    if (m_terminatesHeader) {
        int32_t took = 0;
        // The blank line is written with the final flag set, unlike the lines before it, and its
        // failure is folded into m_putStatus like theirs.
        if (m_next->BatchWrite("\r\n", 2, true, &took) == WS_FATAL || took < 2) m_putStatus = WS_FATAL;
        m_next->CommitBatchWrites();
    }
    return m_putStatus == WS_FATAL ? WS_FATAL : WS_COMPLETE;
}

// Checking pass for one header line: updates keep-alive and body framing, then copies the value if
// the line is on the capture list. Framing lines influence each other through m_receivedBodyType,
// which the tests below read to see what earlier lines, or a status code without a body, have
// already settled.
WriteStatus HTTPHeaderWriteStream::AnalyzeHeaders(const char* data, HTTPHeaderParser* parser, const Production* line) {
    const Production* nameProduction = parser->GetFirstChild(line);
    const Production* valueProduction = parser->GetNextSibling(nameProduction);
    const Text name = TextOf(data, parser, nameProduction);
    const Text value = TextOf(data, parser, valueProduction);
    const bool isLength = Is(name, "content-length");
    const bool isXLength = m_useXContentLength && Is(name, "x-content-length");

    // Proxy-Connection has the last word in either order: it overwrites an earlier Connection
    // line, and a later Connection line finds the matter no longer undecided.
    if ((Is(name, "connection") && m_keepAlive == 2) || Is(name, "proxy-connection")) {
        if (Is(value, "keep-alive")) m_keepAlive = 1;
        else if (Is(value, "close")) m_keepAlive = 0;
    } else if (Is(name, "transfer-encoding") && m_receivedBodyType != BT_NONE) {
        // All the lines count as one list of codings.
        if (m_requestSide && !m_codings.lastIsChunked)
            // Without chunked last the request body has no knowable end.
            return Reject(HS_BAD_REQUEST, "The request's \"Transfer-Encoding\" does not end in \"chunked\".");
        if (m_codings.ChunkedMisplaced())
            // Chunked twice, or under another coding: undoing ours would leave the body framed still.
            return Reject(HS_BAD_REQUEST, "The message's \"Transfer-Encoding\" holds \"chunked\" before its last coding.");
        // Transfer-Encoding beats Content-Length in either order. It replaces a length framing set
        // by an earlier line, and a Content-Length that comes later no longer finds the type
        // unknown.
        m_receivedBodyType = m_codings.FramesChunked() ? BT_CHUNKED : BT_UNTIL_CLOSE;
    } else if (isLength && m_contentLengthSeen && m_receivedBodyType != BT_CHUNKED) {
        // A repeated Content-Length must say the same; two lengths mean two ways to frame the body.
        int32_t again = 0;
        uint32_t digits = 0;
        // Lengths 10 and 10 pass; 10 followed by 11, or by something that is not a number, is
        // refused.
        if (!ReadLength(value, &again, &digits) || again != m_contentLength)
            return Reject(HS_BAD_REQUEST, "The message holds conflicting \"Content-Length\" headers.");
    } else if ((isLength && m_receivedBodyType == BT_UNKNOWN) || (isXLength && !m_contentLengthSeen)) {
        // Once a Content-Length line has framed the body, "X-Content-Length" no longer
        // counts: the body received is as long as the framing says.
        int32_t length = 0;
        uint32_t digits = 0;
        if (ReadLength(value, &length, &digits)) {
            m_contentLength = length;
            // ReadLength succeeds just for a value that is present, so the production is not null
            // here. An offset is kept because the digits are sent again later from the same header
            // bytes.
            m_contentLengthOffset = parser->GetProductionOffset(valueProduction);
            m_contentLengthLength = digits;
            // Content-Length frames the body received; a non-zero X-Content-Length only
            // offers the length to send (an empty body is empty either way).
            if (isLength) m_contentLengthSeen = 1;
            // With a non-zero X-Content-Length alone the received type stays as it was: the number
            // is kept for the sending side, while the end of the incoming body is still found in
            // another way.
            if (isLength || length == 0) m_receivedBodyType = BT_CONTENT_LENGTH;
        } else {
            LogText text(value.data, value.length);
            HTTP_LOG(kLogInfo, kTag, "Invalid Content-Length value: %s", text.c_str());
            // A request body of unknown length would be read as the next request.
            if (m_requestSide) return Reject(HS_BAD_REQUEST, "The request holds an invalid \"Content-Length\" header.");
            // A response goes on as if the line were absent. A later valid Content-Length can
            // still set the framing; without one, WriteStatusLine turns the unknown type into a
            // body until close.
            m_receivedBodyType = BT_UNKNOWN;
            m_contentLength = 0;
        }
    } else if (Is(name, "x-forcenochunked") && m_receivedBodyType == BT_UNKNOWN) {
        // Takes effect just while no earlier line has settled the framing, so its place in the
        // header matters.
        m_forceNoChunked = 1;
    }

    for (uint32_t i = 0; i < m_captureCount; ++i) {
        HeaderRecord* record = &m_captureList[i];
        if (!EqualsNoCase(name.data, name.length, record->name, record->nameLength)) continue;
        // On the request side the URL of this request is built later, in WriteRequestLine, so it
        // serves the strip and add predicates but is not ready for this one.
        if (record->predicate && record->predicate(m_predicateContext, record, m_captureList, m_captureCount) != 1)
            continue;
        TransientString::Free(record->value);
        // The header bytes are not kept after the call, so the value is copied. When a name comes
        // more than once the last matching line wins, and a line without a value leaves null.
        record->value = value ? CopyText(value.data, value.length) : nullptr;
        record->valueLength = value ? value.length : 0;
    }
    return WS_COMPLETE;
}

// Writing pass for one header line. Host, Connection and the length lines are left out because the
// stream writes its own: Host follows the request line, and the others come from FinishHeader. The
// remaining lines go on unchanged unless the strip list takes them out.
WriteStatus HTTPHeaderWriteStream::WriteHeaders(const char* data, HTTPHeaderParser* parser, const Production* line) {
    const Production* nameProduction = parser->GetFirstChild(line);
    const Text name = TextOf(data, parser, nameProduction);
    const Text value = TextOf(data, parser, parser->GetNextSibling(nameProduction));
    if (Is(name, "host") || Is(name, "connection") || Is(name, "proxy-connection") || Is(name, "content-length") ||
        Is(name, "x-content-length"))
        return WS_COMPLETE;
    if (Is(name, "transfer-encoding") && m_receivedBodyType != BT_NONE) {
        // The framing line is the stream's own; the codings before chunked (gzip, say)
        // still describe the body and go on.
        const uint32_t codings = value ? CodingsBeforeChunked(value.data, value.length) : 0;
        // For gzip, chunked this writes a line with gzip, and when the body is sent chunked
        // FinishHeader adds a second line with chunked; together they read as the same list. A
        // lone chunked leaves nothing to write here.
        if (codings > 0) {
            Put("Transfer-Encoding: ", 19);
            Put(value.data, codings);
            Put("\r\n", 2);
        }
        return WS_COMPLETE;
    }
    for (uint32_t i = 0; i < m_stripCount; ++i) {
        HeaderRecord* record = &m_stripList[i];
        if (!EqualsNoCase(name.data, name.length, record->name, record->nameLength)) continue;
        if (record->predicate && record->predicate(m_predicateContext, record, m_captureList, m_captureCount) != 1)
            continue;
        // A strip record without a value removes the line whatever it says; one with a value
        // removes it just when the values are equal, ignoring case. A line that has no value is
        // removed in both cases.
        if (!record->value || !value || EqualsNoCase(value.data, value.length, record->value, record->valueLength))
            return WS_COMPLETE;
    }
    const Text whole = TextOf(data, parser, line);
    // The production of a line includes its line end, so none is added. A folded value keeps its
    // line breaks.
    Put(whole.data, whole.length);
    return WS_COMPLETE;
}

// ---------------------------------------------------------------- response side

HTTPResponseHeaderWriteStream::HTTPResponseHeaderWriteStream(WriteStream* next, const HeaderStreamConfig* config)
    : HTTPHeaderWriteStream(next, config, false) {}

// A request line where a response is expected is refused in the checking pass, before a byte is
// written.
WriteStatus HTTPResponseHeaderWriteStream::CheckRequestLine(const char*, HTTPHeaderParser*, const Production*) {
    m_headerState = HS_BAD_REQUEST;
    return WS_MALFORMED;
}

WriteStatus HTTPResponseHeaderWriteStream::WriteRequestLine(const char*, HTTPHeaderParser*, const Production*) {
    m_headerState = HS_BAD_REQUEST;
    return WS_MALFORMED;
}

WriteStatus HTTPResponseHeaderWriteStream::CheckStatusLine(const char* data, HTTPHeaderParser* parser,
                                                           const Production* line) {
    const Production* version = parser->GetFirstChild(line);
    m_isHTTP11 = VersionIsHTTP11(data, parser, version);
    const Text code = TextOf(data, parser, parser->GetNextSibling(version));
    if (code.data[0] == '1') return WS_ACCEPTED;  // an interim response passes through
    // Responses with these codes have no body whatever their headers say. Setting the type here,
    // ahead of the header lines, makes AnalyzeHeaders leave Content-Length and Transfer-Encoding
    // out of the framing.
    if (Is(code, "204") || Is(code, "304")) m_receivedBodyType = BT_NONE;
    return WS_COMPLETE;
}

WriteStatus HTTPResponseHeaderWriteStream::WriteStatusLine(const char* data, HTTPHeaderParser* parser,
                                                           const Production* line) {
    // After the checks an unknown type means that no line gave the body an end, so it lasts until
    // the server closes.
    if (m_receivedBodyType == BT_UNKNOWN) m_receivedBodyType = BT_UNTIL_CLOSE;
    // The peer is the stream of the request being answered. Without one the browser is treated as
    // HTTP/1.0, which rules out chunked framing.
    const bool browserIsHTTP11 = m_peer && m_peer->IsHTTP11() == 1;
    m_sentIsHTTP11 = browserIsHTTP11 ? 1 : 0;
    // The version goes out as the browser speaks: "HTTP/" as received, then 1.1 or 1.0.
    const Text whole = TextOf(data, parser, line);
    const Text version = TextOf(data, parser, parser->GetFirstChild(line));
    Put(version.data, 5);
    Put(browserIsHTTP11 ? "1.1" : "1.0", 3);
    const char* rest = version.data + version.length;
    // Sends the rest of the line, from behind the version up to and including the line end. For an
    // HTTP/1.0 browser, HTTP/1.1 200 OK goes out as HTTP/, then 1.0, then the blank, 200 OK and
    // the line end.
    Put(rest, static_cast<uint32_t>(whole.data + whole.length - rest));
    // An HTTP/1.0 browser cannot be sent chunks, so such a body ends with the connection and
    // keep-alive has to be off. Otherwise the browser's own wish decides.
    if ((m_reframeBody || m_receivedBodyType == BT_CHUNKED) && !browserIsHTTP11) m_sendKeepAlive = 0;
    else m_sendKeepAlive = (m_peer && m_peer->GetKeepAlive() == 1) ? 1 : 0;
    return WS_COMPLETE;
}

// ---------------------------------------------------------------- request side

HTTPRequestHeaderWriteStream::HTTPRequestHeaderWriteStream(WriteStream* next, const RequestHeaderStreamConfig* config)
    : HTTPHeaderWriteStream(next, config, true),
      m_absoluteURI(config ? config->absoluteURI : 0),
      m_detectFullQuality(config ? config->detectFullQuality : 0),
      m_defaultScheme(config && config->defaultScheme ? config->defaultScheme : "http"),
      m_defaultSchemeLength(config && config->defaultScheme ? config->defaultSchemeLength : 4) {}

HTTPRequestHeaderWriteStream::~HTTPRequestHeaderWriteStream() {
    // The context is the URL string that WriteRequestLine allocated; this stream owns it and the
    // host text.
    TransientString::Free(static_cast<char*>(m_predicateContext));
    TransientString::Free(m_hostText);
}

WriteStatus HTTPRequestHeaderWriteStream::CheckStatusLine(const char*, HTTPHeaderParser*, const Production*) {
    m_headerState = HS_BAD_REQUEST;
    return WS_MALFORMED;
}

WriteStatus HTTPRequestHeaderWriteStream::WriteStatusLine(const char*, HTTPHeaderParser*, const Production*) {
    m_headerState = HS_BAD_REQUEST;
    return WS_MALFORMED;
}

WriteStatus HTTPRequestHeaderWriteStream::AnalyzeHeaders(const char* data, HTTPHeaderParser* parser,
                                                         const Production* line) {
    // The name runs to the colon (or the line end when there is none); blanks may end it.
    const Text whole = TextOf(data, parser, line);
    // Takes the name from the raw line because the parser ends a name at the first blank. In Foo
    // bar: x the parser sees the name Foo with the value bar: x, while here the name is Foo bar
    // and is refused for its blank.
    uint32_t end = 0;
    while (end < whole.length && whole.data[end] != ':' && whole.data[end] != '\r' && whole.data[end] != '\n') ++end;
    while (end > 0 && (whole.data[end - 1] == ' ' || whole.data[end - 1] == '\t')) --end;
    for (uint32_t i = 0; i < end; ++i)
        if (!IsTokenChar(static_cast<uint8_t>(whole.data[i])))
            return Reject(HS_BAD_REQUEST, "The request holds a header name with characters outside the token characters.");
    const Production* name = parser->GetFirstChild(line);
    if (Is(TextOf(data, parser, name), "host")) {
        const Production* value = parser->GetNextSibling(name);
        // Set even when the value is empty, so a present but empty Host differs from a missing
        // one. The place of the value is kept for CheckRequestLine, which runs after the header
        // lines.
        m_hasHostHeader = true;
        m_hostHeaderOffset = value ? parser->GetProductionOffset(value) : 0;
        m_hostHeaderLength = value ? parser->GetProductionLength(value) : 0;
    }
    return HTTPHeaderWriteStream::AnalyzeHeaders(data, parser, line);
}

// Checks the method and splits the target into scheme, host and path, kept as offsets from the
// start of the header for WriteRequestLine. It runs after the header lines, so the Host header is
// known, and the body type it gives the peer is in place before the response is read.
WriteStatus HTTPRequestHeaderWriteStream::CheckRequestLine(const char* data, HTTPHeaderParser* parser,
                                                           const Production* line) {
    const Production* methodProduction = parser->GetFirstChild(line);
    const Production* uriProduction = parser->GetNextSibling(methodProduction);
    const Production* versionProduction = parser->GetNextSibling(uriProduction);
    const Text method = TextOf(data, parser, methodProduction);
    bool known = false;
    for (const char* m : kMethods) known = known || EqualsNoCase(method.data, method.length, m);
    if (!known) {
        static const char kPrefix[] = "Unsupported HTTP request method: ";
        const uint32_t prefixLength = sizeof kPrefix - 1;
        // The size passed to Allocate leaves out the NUL, which is written one past it below. The
        // message is put together here because it includes the received method, and the finished
        // buffer becomes m_errorText without another copy.
        char* text = TransientString::Allocate(static_cast<int32_t>(prefixLength + method.length));
        m_headerState = HS_BAD_METHOD;
        TransientString::Free(m_errorText);
        m_errorText = text;
        if (text) {
            memcpy(text, kPrefix, prefixLength);
            memcpy(text + prefixLength, method.data, method.length);
            text[prefixLength + method.length] = 0;
        }
        return WS_MALFORMED;
    }
    if (Is(method, "HEAD")) {
        // The response to HEAD has the headers of a GET but no body. Without this, a
        // Content-Length of 5000 in it would be taken as the framing of 5000 bytes that are not
        // sent.
        if (m_peer) m_peer->SetReceivedBodyType(BT_NONE);
        // Comes after the header lines, so it overrides even a request for keep-alive.
        m_keepAlive = 0;
    }
    m_isHTTP11 = VersionIsHTTP11(data, parser, versionProduction);

    const Text uri = TextOf(data, parser, uriProduction);
    const Text hostHeader{m_hasHostHeader ? data + m_hostHeaderOffset : nullptr, m_hostHeaderLength};
    m_schemeLength = 0;
    m_pathIsRoot = false;
    // A target that starts with a slash is the path itself, and the host comes from the Host
    // header. The scheme length stays 0, which makes WriteRequestLine use the default scheme.
    if (uri.data[0] == '/') {
        if (!m_hasHostHeader)
            return Reject(HS_BAD_REQUEST, "The HTTP request contains a relative URI but no \"Host\" header.");
        m_pathOffset = static_cast<uint32_t>(uri.data - data);
        m_pathLength = uri.length;
        m_hostOffset = m_hostHeaderOffset;
        m_hostLength = m_hostHeaderLength;
        return WS_COMPLETE;
    }
    const int separator = FindSubstring(uri.data, static_cast<int>(uri.length), "://");
    // Covers both a separator that was not found and one at index 0, where the scheme is empty. A
    // target of * ends here as well.
    if (separator < 1) return Reject(HS_BAD_REQUEST, "The absolute URI in the request does not contain a scheme.");
    const uint32_t hostStart = static_cast<uint32_t>(separator) + 3;
    uint32_t hostEnd = hostStart;
    while (hostEnd < uri.length && uri.data[hostEnd] != '/') ++hostEnd;
    if (hostEnd == hostStart) return Reject(HS_BAD_REQUEST, "The absolute URI in the request does not contain a host.");
    const uint32_t uriOffset = static_cast<uint32_t>(uri.data - data);
    m_schemeOffset = uriOffset;
    m_schemeLength = static_cast<uint32_t>(separator);
    m_hostOffset = uriOffset + hostStart;
    m_hostLength = hostEnd - hostStart;
    m_pathOffset = uriOffset + hostEnd;
    m_pathLength = uri.length - hostEnd;
    m_pathIsRoot = m_pathLength == 0;
    // HTTP/1.1 demands a Host header even next to an absolute URI. An HTTP/1.0 request may do
    // without, since the URI names the host.
    if (m_isHTTP11 == 1 && !m_hasHostHeader)
        return Reject(HS_BAD_REQUEST, "The HTTP/1.1 request does not contain a \"Host\" header.");
    if (m_hasHostHeader) {
        const Text uriHost{data + m_hostOffset, m_hostLength};
        const Text scheme{data + m_schemeOffset, m_schemeLength};
        if (!HostsMatch(uriHost, hostHeader, scheme))
            return Reject(HS_BAD_REQUEST, "The hostname in the URI does not match the \"Host\" header");
    }
    return WS_COMPLETE;
}

// Builds the full URL for the predicates, then writes the request line and a Host line from the
// host that CheckRequestLine settled on. It must run before the other header lines, because their
// strip and add predicates get this URL as context.
WriteStatus HTTPRequestHeaderWriteStream::WriteRequestLine(const char* data, HTTPHeaderParser* parser,
                                                           const Production* line) {
    if (m_receivedBodyType == BT_UNKNOWN) m_receivedBodyType = BT_NONE;  // no framing: no body
    const Text method = TextOf(data, parser, parser->GetFirstChild(line));
    const char* scheme = m_schemeLength ? data + m_schemeOffset : m_defaultScheme;
    const uint32_t schemeLength = m_schemeLength ? m_schemeLength : m_defaultSchemeLength;
    const char* host = data + m_hostOffset;
    const char* path = m_pathIsRoot ? "/" : data + m_pathOffset;
    const uint32_t pathLength = m_pathIsRoot ? 1 : m_pathLength;

    // The 3 stands for the separator between scheme and host: http, a.com and /x give 4 + 3 + 5 +
    // 2 = 14 bytes.
    const uint32_t urlLength = schemeLength + 3 + m_hostLength + pathLength;
    char* url = TransientString::Allocate(static_cast<int32_t>(urlLength));
    TransientString::Free(m_hostText);
    m_hostText = CopyText(host, m_hostLength);
    if (!url || !m_hostText) {
        TransientString::Free(url);
        return WS_FATAL;
    }
    memcpy(url, scheme, schemeLength);
    memcpy(url + schemeLength, "://", 3);
    memcpy(url + schemeLength + 3, host, m_hostLength);
    memcpy(url + schemeLength + 3 + m_hostLength, path, pathLength);
    url[urlLength] = 0;
    TransientString::Free(static_cast<char*>(m_predicateContext));
    m_predicateContext = url;

    const char* target = m_absoluteURI ? url : path;
    uint32_t targetLength = m_absoluteURI ? urlLength : pathLength;
    const uint32_t markerLength = sizeof kFullQualityMarker - 1;
    // The length test guarantees a byte in front of the marker, which is cut off with it. For
    // /a.jpg?QZImageQuality=Full the target shrinks from 26 to 6 bytes, leaving /a.jpg. The URL
    // kept for the predicates still contains the marker.
    if (m_detectFullQuality && targetLength > markerLength &&
        memcmp(target + targetLength - markerLength, kFullQualityMarker, markerLength) == 0) {
        targetLength -= markerLength + 1;  // the marker and the '?' or '&' before it
        m_fullQualityRequested = 1;
    }
    Put(method.data, method.length);
    Put(" ", 1);
    Put(target, targetLength);
    // The server is addressed as HTTP/1.1 whatever version the browser used, and m_sentIsHTTP11
    // allows FinishHeader to send the body chunked.
    Put(" HTTP/1.1\r\n", 11);
    m_sentIsHTTP11 = 1;
    Put("Host: ", 6);
    Put(host, m_hostLength);
    Put("\r\n", 2);
    m_sendKeepAlive = m_keepAlive;
    return WS_COMPLETE;
}
