/*
 * Reads HTTP messages from the stream below and hands them on without chunked framing. Read runs a
 * state machine over m_readAhead: a header, then chunk line, data, chunk end and trailer, or a
 * counted body, or pass-through when the framing cannot be followed. ReadHeader parses the header,
 * and AppendHeader rewrites it to match the dechunked body and picks the next state. m_state,
 * m_remaining and m_readAhead carry a partly read message from one Read to the next.
 */
#include "common/http/HTTPDechunkReadStream.h"

#include <cstring>

#include "common/http/HTTPChunkParser.h"
#include "common/instrumentation/Instrumentation.h"
#include "common/http/HTTPHeaderParser.h"
#include "common/http/HTTPHeaderWriteStream.h"
#include "common/http/HttpLog.h"
#include "common/http/HttpText.h"

namespace {

const char kSource[] = "HTTPDechunkReadStream.cpp";
const uint32_t kNoChannel = 0xFFFFFFFFu;

// A view into bytes owned by the read-ahead buffer, valid only until they are consumed. Null data
// means the part is absent.
struct Text {
    const char* data = nullptr;
    uint32_t length = 0;
};

// Accepts a null production and then returns an absent text, so callers can pass on a sibling
// lookup without testing it first.
Text TextOf(const char* data, const HTTPHeaderParser* parser, const Production* p) {
    Text t;
    if (p) {
        t.data = data + parser->GetProductionOffset(p);
        t.length = parser->GetProductionLength(p);
    }
    return t;
}

bool Is(const Text& t, const char* literal) { return t.data && EqualsNoCase(t.data, t.length, literal); }

// A Content-Length value: decimal digits only, at most 0x7FFFFFFF.
bool ReadDecimalLength(const Text& value, int32_t* out) {
    // Ten characters are enough for 2147483647, and the limit keeps the sum well inside 64 bits.
    // Longer values are refused even if they only have leading zeros.
    if (!value.data || value.length == 0 || value.length > 10) return false;
    int64_t n = 0;
    for (uint32_t i = 0; i < value.length; ++i) {
        if (!IsDigit(static_cast<uint8_t>(value.data[i]))) return false;
        n = n * 10 + (value.data[i] - '0');
    }
    if (n > 0x7FFFFFFF) return false;
    *out = static_cast<int32_t>(n);
    return true;
}

// Bytes each parsing state asks from below before it looks at the read-ahead.
int32_t ReadAheadSize(int32_t state) {
    // Zero means that Read fetches nothing in advance, so a state can read straight into the
    // caller's buffer.
    switch (state) {
        case 0: return 512;
        case 1: return 16;
        case 3: return 2;
        case 4: return 4;
        default: return 0;
    }
}

}  // namespace

HTTPDechunkReadStream::HTTPDechunkReadStream(ReadStream* next) : LayeredReadStream(next), m_readAhead(2048) {
    reset();
    HTTP_LOG(kLogTrace, kSource, "HTTPDechunkReadStream created");
    // This stream reads for the channel of the connection stream at the bottom of its chain.
    if (Instrumentation* instrumentation = Instrumentation::GetInstance()) {
        InstrumentationDataWrapper* record = nullptr;
        const uint32_t id = instrumentation->PropagateChannelId(kNoChannel, &record, next);
        // Without a channel the stream still works; only the registration is left out, and
        // ReportHeader then has nothing to report for.
        if (id == kNoChannel) HTTP_LOG(kLogError, kSource, "HTTPDechunkReadStream::HTTPDechunkReadStream() - Channel ID = -1");
        else instrumentation->RegisterChannelId(this, id);
        if (record) instrumentation->RegisterWrapper(this, record, false);
    }
}

HTTPDechunkReadStream::~HTTPDechunkReadStream() {
    if (Instrumentation* instrumentation = Instrumentation::GetInstance()) {
        // Undoes the constructor's registrations, which are keyed by this object's address.
        instrumentation->RemoveWrapper(this);
        instrumentation->RemoveChannelId(this);
    }
    HTTP_LOG(kLogTrace, kSource, "HTTPDechunkReadStream destroyed");
}

// Called after the header was appended, so it hands over the header as the caller will see it,
// after any rewriting.
void HTTPDechunkReadStream::ReportHeader(Buffer* into) {
    Instrumentation* instrumentation = Instrumentation::GetInstance();
    if (!instrumentation) return;
    const uint32_t id = instrumentation->GetChannelId(this);
    if (id == kNoChannel) {
        HTTP_LOG(kLogError, kSource, "HTTPDechunkReadStream::HTTPDechunkReadStream() - Channel ID = -1");
        return;
    }
    const char* data = nullptr;
    int32_t length = 0;
    into->Peek(&data, &length);
    if (length < 1) return;
    HDRSDataState state;
    state.channelId = id;
    state.SetHeader(data, length);
}

// Goes back to waiting for a header. The read-ahead is left alone, because it may already hold the
// start of the next message.
void HTTPDechunkReadStream::reset() {
    m_state = kHeader;
    m_remaining = 0;
    HTTP_LOG(kLogTrace, kSource, "HTTPDechunkReadStream::reset called");
}

// Answers 0 when a chunked message is complete or nothing more comes from below, otherwise 1. The
// got count is what was read from below, not what was appended to into: framing bytes are counted,
// and data buffered earlier is not. A max of -1 reads nothing and works through the read-ahead as
// if the source had closed.
int32_t HTTPDechunkReadStream::Read(Buffer* into, int32_t max, int32_t* got) {
    int32_t taken = 0;
    bool sourceOpen = true;
    bool readBelow = false;
    // Every read from below goes through here, and readBelow limits a call to one of them.
    auto readFromBelow = [&](Buffer* target, int32_t n) {
        int32_t g = 0;
        sourceOpen = m_next->Read(target, n, &g) == 1;
        if (g > 0) taken += g;
        readBelow = true;
    };
    if (max == -1) {
        sourceOpen = false;  // work through what is buffered only
        readBelow = true;
    } else if (ReadAheadSize(m_state) > 0) {
        readFromBelow(&m_readAhead, ReadAheadSize(m_state));
    }
    if (got) *got = taken;

    // Each turn looks at the read-ahead afresh, since the previous turn may have consumed bytes or
    // changed the state. The loop ends when a state needs more input than this call can get.
    for (;;) {
        const char* buffered = nullptr;
        int32_t length = 0;
        m_readAhead.Peek(&buffered, &length);
        switch (m_state) {
            case kHeader:
                if (!ReadHeader(into, sourceOpen)) {
                    // An incomplete header waits for the next call while the source is open. After
                    // it has closed, the rest can only be passed on as it is.
                    if (sourceOpen) goto done;
                    m_state = kPassThrough;
                }
                continue;
            case kChunkLine: {
                HTTPChunkHeaderParser parser;
                const ParseStatus s = parser.Parse(reinterpret_cast<const uint8_t*>(buffered), length);
                if (s == PS_COMPLETE) {
                    m_readAhead.Consume(parser.GetParsedLength());
                    m_remaining = static_cast<int32_t>(parser.GetChunkSize());
                    // A chunk of size zero carries no data and leads to the trailer.
                    m_state = m_remaining ? kChunkData : kTrailer;
                } else if (s != PS_MORE_DATA) {
                    HTTP_LOG(kLogTrace, kSource, "HTTPChunkHeaderParser returned error %u", static_cast<unsigned>(s));
                    m_state = kPassThrough;
                } else if (sourceOpen) {
                    goto done;
                } else {
                    m_state = kPassThrough;
                }
                continue;
            }
            case kChunkData:
            case kLengthBody: {
                // Noted before this turn can read, so that data arriving in this turn gets one
                // more turn to be followed up.
                const bool readBefore = readBelow;
                // Buffered bytes go out before a new read, which keeps the body in order. The
                // limit keeps the framing after the body out of the caller's buffer.
                const int32_t n = length < m_remaining ? length : m_remaining;
                if (n > 0 && into->Append(buffered, n)) {
                    m_readAhead.Consume(n);
                    m_remaining -= n;
                }
                if (!readBelow && m_remaining > 0 && max > 0) {
                    const int32_t before = into->GetLength();
                    // Reads directly into the caller's buffer, bypassing the read-ahead. Asking
                    // for at most m_remaining bytes leaves the chunk end or the next message
                    // below.
                    readFromBelow(into, max < m_remaining ? max : m_remaining);
                    const int32_t appended = into->GetLength() - before;
                    if (appended > 0) m_remaining -= appended;
                }
                if (m_remaining == 0) {
                    if (m_state == kChunkData) {
                        m_state = kChunkEnd;
                    } else {
                        HTTP_LOG(kLogTrace, kSource, "Content-Length input complete");
                        // A counted body has no end marker, so the next byte starts a new header
                        // and the loop can go on with it in the same call.
                        m_state = kHeader;
                    }
                }
                // Once the source has closed, what is buffered is still worked through:
                // stopping here would drop the framing of a message read whole.
                if (readBefore && sourceOpen) goto done;
                // The source closed with body bytes still owed and none buffered. Pass-through
                // then finishes the call.
                if (!sourceOpen && n == 0 && m_remaining > 0) m_state = kPassThrough;
                continue;
            }
            case kChunkEnd:
                // Two bytes are wanted even when the first is a bare LF; in that case the second
                // stays buffered as the start of the next size line.
                if (length < 2) {
                    if (sourceOpen) goto done;
                    m_state = kPassThrough;
                } else if (buffered[0] == '\r' && buffered[1] == '\n') {
                    m_readAhead.Consume(2);
                    m_state = kChunkLine;
                } else if (buffered[0] == '\n') {
                    m_readAhead.Consume(1);
                    HTTP_LOG(kLogInfo, kSource, "Chunk terminator is incorrectly just a LF");
                    m_state = kChunkLine;
                } else {
                    HTTP_LOG(kLogInfo, kSource, "Chunk terminator is incorrect: %02X %02X",
                             static_cast<unsigned>(static_cast<uint8_t>(buffered[0])),
                             static_cast<unsigned>(static_cast<uint8_t>(buffered[1])));
                    m_state = kPassThrough;
                }
                continue;
            case kTrailer: {
                HTTPChunkTrailerParser parser;
                const ParseStatus s = parser.Parse(reinterpret_cast<const uint8_t*>(buffered), length);
                if (s == PS_COMPLETE) {
                    m_readAhead.Consume(parser.GetParsedLength());
                    HTTP_LOG(kLogTrace, kSource, "Chunked input complete");
                    // This return skips the common exit, so got is set here. It answers 0 although
                    // the source may still be open, which is how the caller learns that the
                    // message has ended.
                    if (got) *got = taken;
                    reset();
                    return 0;
                }
                if (s != PS_MORE_DATA) {
                    HTTP_LOG(kLogTrace, kSource, "HTTPChunkTrailerParser returned error %u", static_cast<unsigned>(s));
                    m_state = kPassThrough;
                } else if (sourceOpen) {
                    goto done;
                } else {
                    m_state = kPassThrough;
                }
                continue;
            }
            case kPassThrough:
                // The buffered bytes came first, so they must be appended before more is read
                // behind them.
                if (length > 0 && into->Append(buffered, length)) m_readAhead.Consume(length);
                if (sourceOpen && !readBelow && max > 0) readFromBelow(into, max);
                goto done;
            default:
                m_state = kHeader;
                continue;
        }
    }
done:
    if (got) *got = taken;
    // The message cannot continue once the source has closed, so the next Read starts with a
    // header.
    if (!sourceOpen) {
        reset();
        return 0;
    }
    return 1;
}

// Returns false when it needs more input or could append nothing, leaving the read-ahead
// untouched. True means that m_state now tells how to go on.
bool HTTPDechunkReadStream::ReadHeader(Buffer* into, bool sourceOpen) {
    const char* buffered = nullptr;
    int32_t length = 0;
    m_readAhead.Peek(&buffered, &length);
    int32_t skipped = 0;
    while (skipped < length && (buffered[skipped] == '\r' || buffered[skipped] == '\n')) ++skipped;
    // Holds for an empty buffer as well as for one with nothing but line ends.
    if (skipped == length) return false;
    HTTPHeaderParser parser;
    const ParseStatus s = parser.Parse(reinterpret_cast<const uint8_t*>(buffered) + skipped, length - skipped);
    if (s == PS_MORE_DATA) return false;
    if (s != PS_COMPLETE) {
        HTTP_LOG(kLogTrace, kSource, "HTTPHeaderParser returned error %u", static_cast<unsigned>(s));
        m_state = kPassThrough;  // the buffered bytes then pass unchanged
        return true;
    }
    // All production offsets count from here, after the skipped line ends.
    const char* header = buffered + skipped;
    const TransferCodings codings = ReadTransferCodings(header, &parser);
    const bool chunked = codings.FramesChunked();
    bool hasLength = false, noBody = false;
    for (const Production* p = parser.GetFirstProduction(); p; p = parser.GetNextSibling(p)) {
        if (p->kind == PK_STATUS_LINE) {
            const Text code = TextOf(header, &parser, parser.GetNextSibling(parser.GetFirstChild(p)));
            // Answers with 1xx, 204 or 304 have no body whatever their header lines say, so this
            // is tested before the framing fields and another header is expected next.
            noBody = code.data[0] == '1' || Is(code, "204") || Is(code, "304");
        } else if (p->kind == PK_HEADER_LINE) {
            hasLength = hasLength || Is(TextOf(header, &parser, parser.GetFirstChild(p)), "content-length");
        }
    }
    const int32_t headerLength = parser.GetHeaderLength();
    const int32_t before = into->GetLength();
    if (noBody) {
        HTTP_LOG(kLogTrace, kSource, "Content has no body, returning to HTTPHeader state");
        into->Append(header, headerLength);
        m_state = kHeader;
    } else if (codings.ChunkedMisplaced()) {
        // Taking one chunked framing off would leave another: the header goes on as
        // it came, for the reader to refuse.
        HTTP_LOG(kLogInfo, kSource, "Transfer-Encoding holds chunked before its last coding, switching to pass-through");
        into->Append(header, headerLength);
        m_state = kPassThrough;
    } else if (!chunked && !hasLength) {
        // With neither chunked coding nor a length, nothing marks the end of the body, so
        // everything up to the close is passed on.
        HTTP_LOG(kLogTrace, kSource, "Body type is no-info, switching to pass-through");
        into->Append(header, headerLength);
        m_state = kPassThrough;
    } else {
        AppendHeader(into, header, &parser, chunked);
    }
    if (into->GetLength() == before) {
        // Nothing could be appended: keep the header for the next call.
        m_state = kHeader;
        return false;
    }
    ReportHeader(into);
    // Must come last: header points into the read-ahead, and the bytes are needed until they have
    // been appended.
    m_readAhead.Consume(skipped + headerLength);
    return true;
}

// Writes the header line by line. For a chunked message it removes what is no longer true once the
// framing is gone; otherwise header lines are copied as they came. The Content-Length lines seen
// on the way decide between a counted body and pass-through.
void HTTPDechunkReadStream::AppendHeader(Buffer* into, const char* data, HTTPHeaderParser* parser, bool chunked) {
    auto put = [into](const char* bytes, uint32_t n) { into->Append(bytes, static_cast<int32_t>(n)); };
    auto version = [&](const Production* v) {
        // HTTP/1.0 has no chunked coding, and a body without a length there runs until the
        // connection closes, which fits the dechunked message.
        if (chunked) put("HTTP/1.0", 8);
        else put(data + parser->GetProductionOffset(v), parser->GetProductionLength(v));
    };
    bool lengthSeen = false, lengthBad = false;
    int32_t length = 0;
    for (const Production* p = parser->GetFirstProduction(); p; p = parser->GetNextSibling(p)) {
        const Production* child = parser->GetFirstChild(p);
        if (p->kind == PK_REQUEST_LINE) {
            const Production* uri = parser->GetNextSibling(child);
            const Text method = TextOf(data, parser, child);
            const Text target = TextOf(data, parser, uri);
            put(method.data, method.length);
            put(" ", 1);
            put(target.data, target.length);
            put(" ", 1);
            version(parser->GetNextSibling(uri));
            put("\r\n", 2);
        } else if (p->kind == PK_STATUS_LINE) {
            const Production* code = parser->GetNextSibling(child);
            const Text codeText = TextOf(data, parser, code);
            const Text reason = TextOf(data, parser, parser->GetNextSibling(code));
            version(child);
            put(" ", 1);
            put(codeText.data, codeText.length);
            put(" ", 1);
            if (reason.data) put(reason.data, reason.length);
            put("\r\n", 2);
        } else if (p->kind == PK_HEADER_LINE) {
            const Text name = TextOf(data, parser, child);
            const Text value = TextOf(data, parser, parser->GetNextSibling(child));
            const Text line = TextOf(data, parser, p);
            if (Is(name, "transfer-encoding") && chunked) {
                // Chunked framing ends here; the codings before it still describe the body.
                const uint32_t codings = value.data ? CodingsBeforeChunked(value.data, value.length) : 0;
                if (codings > 0) {
                    put("Transfer-Encoding: ", 19);
                    put(value.data, codings);
                    put("\r\n", 2);
                }
                continue;
            } else if (Is(name, "content-length")) {
                // Chunked framing decides where the body ends, so a length beside it is not passed
                // on.
                if (chunked) {
                    HTTP_LOG(kLogTrace, kSource,
                             "Both Content-Length and Transfer-Encoding: chunked were specified, ignoring "
                             "Content-Length");
                    continue;
                }
                int32_t value32 = 0;
                // Two lines that both say 5 are accepted as 5; 5 and then 6 set lengthBad, which
                // no later line clears. The lines are forwarded in either case.
                if (!ReadDecimalLength(value, &value32) || (lengthSeen && value32 != length)) {
                    // Unreadable, or two lengths that disagree: the body's end is unknown.
                    LogText text(value.data, value.length);
                    HTTP_LOG(kLogTrace, kSource, "Could not parse Content-Length value: %s", text.c_str());
                    lengthBad = true;
                } else {
                    lengthSeen = true;
                    length = value32;
                }
                put(line.data, line.length);
            } else if (chunked && Is(name, "connection") && Is(value, "keep-alive") &&
                       parser->GetFirstProduction()->kind == PK_STATUS_LINE) {
                // The dechunked answer has no length, so its reader can only find the end by the
                // close. Requests keep their line unchanged.
                put("Connection: close\r\n", 19);
            } else {
                put(line.data, line.length);
            }
        } else if (p->kind == PK_END) {
            const Text blank = TextOf(data, parser, p);
            put(blank.data, blank.length);
        }
    }
    // Chosen only after all lines were read, because a later Content-Length may still contradict
    // an earlier one. A length of 0 is valid too: Read then finds nothing remaining and returns to
    // the header state.
    if (chunked) {
        m_state = kChunkLine;
    } else if (lengthSeen && !lengthBad) {
        m_remaining = length;
        HTTP_LOG(kLogTrace, kSource, "HTTPDechunkReadStream expecting content-length of: %u", static_cast<unsigned>(length));
        m_state = kLengthBody;
    } else {
        m_state = kPassThrough;
    }
}
