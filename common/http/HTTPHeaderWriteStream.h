// The paired header streams of one HTTP exchange: each waits for a complete
// header block, parses and checks it, and writes a rewritten header below:
// hop-by-hop and framing lines replaced by its own, the request line put in the
// form the next hop needs, the response version set to what the browser speaks.
// Afterwards it reports the body framing it received and the one it chose.
#pragma once

#include <cstdint>

#include "common/core/Stream.h"
#include "common/http/HTTPBodyWriteStreams.h"
#include "common/http/HTTPHeaderParser.h"

struct HeaderRecord;
class HTTPHeaderWriteStream;
using HeaderPredicate = int (*)(void* context, HeaderRecord* record, HeaderRecord* captureList, uint32_t captureCount);
// Whether the layers a message's body passes on its way change its length (a
// decoder): 1 yes. Asked once the header is analysed, before its framing is written.
using BodyLengthProbe = int (*)(void* context, const HTTPHeaderWriteStream* header);

// A header to add, strip or capture. Captured values are TransientStrings owned
// by whoever supplied the configuration.
struct HeaderRecord {
    const char* name;
    uint32_t nameLength;
    char* value;  // null when none
    uint32_t valueLength;
    HeaderPredicate predicate;  // null: the record always applies
};

struct HeaderStreamConfig {
    uint8_t terminatesHeader;   // write the empty line that ends the header and commit
    uint8_t reframeBody;        // re-frame any received body (chunked or until close)
    uint8_t useXContentLength;  // "X-Content-Length" counts like "Content-Length"
    HeaderRecord* addList;
    HeaderRecord* stripList;
    HeaderRecord* captureList;
    uint32_t addCount;
    uint32_t stripCount;
    uint32_t captureCount;
    // A body whose length the layers after this stream change is re-framed, never
    // sent with a length counted before them. Null: they keep its length.
    BodyLengthProbe bodyLengthChanges;
    void* bodyLengthContext;
};

struct RequestHeaderStreamConfig : HeaderStreamConfig {
    uint8_t absoluteURI;        // the request line carries the absolute URL
    uint8_t detectFullQuality;  // cut a trailing "QZImageQuality=Full" marker
    const char* defaultScheme;  // for a request URI without one
    uint32_t defaultSchemeLength;
};

// What the Transfer-Encoding lines of a header say, read in order as one list of
// codings (empty list elements left out, a coding's name before its parameters).
struct TransferCodings {
    uint32_t codings = 0;       // codings named
    uint32_t chunked = 0;       // of them "chunked"
    bool lastIsChunked = false;
    // Chunked frames the body: it is the last coding, and applied once.
    bool FramesChunked() const { return lastIsChunked && chunked == 1; }
    // "chunked" before another coding (or twice): no sound framing (RFC 9112 6.1).
    bool ChunkedMisplaced() const { return chunked > (lastIsChunked ? 1u : 0u); }
    // Codings that stay with the body once the chunked framing is taken off.
    bool KeepsCodings() const { return codings > (lastIsChunked ? 1u : 0u); }
};
TransferCodings ReadTransferCodings(const char* header, const HTTPHeaderParser* parser);

// Why a header was not forwarded as parsed.
enum HeaderState : int32_t {
    HS_NORMAL = 0,
    HS_PASSED_THROUGH = 1,  // it failed to parse and went on unchanged
    HS_BAD_REQUEST = 2,     // it broke a rule, or a line of the wrong kind arrived
    HS_BAD_METHOD = 3,      // unsupported request method
};

class HTTPHeaderWriteStream : public LayeredWriteStream {
public:
    HTTPHeaderWriteStream(WriteStream* next, const HeaderStreamConfig* config, bool requestSide);
    ~HTTPHeaderWriteStream() override;

    // 0 header complete (consumed = the bytes it took), 1 more data needed
    // (nothing kept: write the same bytes again with more appended), 2 malformed.
    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* consumed) override;
    void StartBatchWrites() override {}
    void CommitBatchWrites() override {}
    void TruncateBatch(int32_t) override {}
    WriteStatus BatchWrite(const char*, int32_t, bool, int32_t* written) override {
        if (written) *written = 0;
        return WS_FATAL;
    }

    void SetPeer(HTTPHeaderWriteStream* peer) { m_peer = peer; }
    HTTPHeaderWriteStream* GetPeer() const { return m_peer; }

    int32_t GetHeaderState() const { return m_headerState; }
    const char* GetErrorText() const { return m_errorText; }  // a TransientString or null
    int32_t IsHTTP11() const { return m_isHTTP11; }
    int32_t SentIsHTTP11() const { return m_sentIsHTTP11; }
    int32_t GetReceivedBodyType() const { return m_receivedBodyType; }
    void SetReceivedBodyType(int32_t type) { m_receivedBodyType = type; }
    int32_t GetSentBodyType() const { return m_sentBodyType; }
    int32_t GetKeepAlive() const { return m_keepAlive; }
    void SetKeepAlive(int32_t keepAlive) { m_keepAlive = keepAlive; }
    // The proxy gave up waiting that many seconds for the rest of the header: its next
    // final write says why.
    void SetTimedOut(int32_t seconds) { m_timedOutAfter = seconds; }
    int32_t GetSendKeepAlive() const { return m_sendKeepAlive; }
    int32_t GetContentLength() const { return m_contentLength; }
    void* GetPredicateContext() const { return m_predicateContext; }

protected:
    virtual WriteStatus CheckRequestLine(const char* data, HTTPHeaderParser* parser, const Production* p) = 0;
    virtual WriteStatus WriteRequestLine(const char* data, HTTPHeaderParser* parser, const Production* p) = 0;
    virtual WriteStatus CheckStatusLine(const char* data, HTTPHeaderParser* parser, const Production* p) = 0;
    virtual WriteStatus WriteStatusLine(const char* data, HTTPHeaderParser* parser, const Production* p) = 0;
    virtual WriteStatus AnalyzeHeaders(const char* data, HTTPHeaderParser* parser, const Production* p);
    virtual WriteStatus WriteHeaders(const char* data, HTTPHeaderParser* parser, const Production* p);

    WriteStatus Reject(int32_t state, const char* text, uint32_t textLength = 0xFFFFFFFFu);
    // A request refused whole: everything given counts as taken, nothing is framed.
    WriteStatus RejectRequest(int32_t length, int32_t* consumed, const char* why);
    WriteStatus Put(const char* data, uint32_t length);  // one batch write to the next stream
    static int32_t VersionIsHTTP11(const char* data, HTTPHeaderParser* parser, const Production* version);

    // Configuration.
    uint8_t m_terminatesHeader;
    uint8_t m_reframeBody;
    uint8_t m_useXContentLength;
    HeaderRecord* m_addList;
    HeaderRecord* m_stripList;
    HeaderRecord* m_captureList;
    uint32_t m_addCount;
    uint32_t m_stripCount;
    uint32_t m_captureCount;
    BodyLengthProbe m_bodyLengthChanges;
    void* m_bodyLengthContext;

    HTTPHeaderWriteStream* m_peer = nullptr;
    int32_t m_headerState = HS_NORMAL;
    int32_t m_timedOutAfter = 0;
    char* m_errorText = nullptr;
    int32_t m_isHTTP11 = 2;
    int32_t m_sentIsHTTP11 = 2;
    int32_t m_receivedBodyType = BT_UNKNOWN;
    int32_t m_sentBodyType = BT_UNKNOWN;
    int32_t m_keepAlive = 2;
    int32_t m_sendKeepAlive = 2;
    int32_t m_contentLength = 0;
    uint32_t m_contentLengthOffset = 0;
    uint32_t m_contentLengthLength = 0;
    uint8_t m_forceNoChunked = 0;
    uint8_t m_contentLengthSeen = 0;  // a Content-Length line was read (duplicates must agree)
    TransferCodings m_codings;        // of the header being processed
    bool m_requestSide;
    void* m_predicateContext = nullptr;
    WriteStatus m_putStatus = WS_ACCEPTED;  // the worst answer of the next stream in this header

private:
    WriteStatus ProcessHeader(const char* data, HTTPHeaderParser* parser);
    WriteStatus FinishHeader(const char* data);
    int32_t ChooseSentBodyType();
    void ResetForPassThrough();
};

class HTTPResponseHeaderWriteStream : public HTTPHeaderWriteStream {
public:
    HTTPResponseHeaderWriteStream(WriteStream* next, const HeaderStreamConfig* config);

protected:
    WriteStatus CheckRequestLine(const char* data, HTTPHeaderParser* parser, const Production* p) override;
    WriteStatus WriteRequestLine(const char* data, HTTPHeaderParser* parser, const Production* p) override;
    WriteStatus CheckStatusLine(const char* data, HTTPHeaderParser* parser, const Production* p) override;
    WriteStatus WriteStatusLine(const char* data, HTTPHeaderParser* parser, const Production* p) override;
};

class HTTPRequestHeaderWriteStream : public HTTPHeaderWriteStream {
public:
    HTTPRequestHeaderWriteStream(WriteStream* next, const RequestHeaderStreamConfig* config);
    ~HTTPRequestHeaderWriteStream() override;

    uint8_t IsFullQualityRequested() const { return m_fullQualityRequested; }
    const char* GetAbsoluteURL() const { return static_cast<const char*>(m_predicateContext); }
    const char* GetHost() const { return m_hostText; }  // a TransientString, null before the request line

protected:
    WriteStatus CheckRequestLine(const char* data, HTTPHeaderParser* parser, const Production* p) override;
    WriteStatus WriteRequestLine(const char* data, HTTPHeaderParser* parser, const Production* p) override;
    WriteStatus CheckStatusLine(const char* data, HTTPHeaderParser* parser, const Production* p) override;
    WriteStatus WriteStatusLine(const char* data, HTTPHeaderParser* parser, const Production* p) override;
    WriteStatus AnalyzeHeaders(const char* data, HTTPHeaderParser* parser, const Production* p) override;

private:
    uint8_t m_absoluteURI;
    uint8_t m_detectFullQuality;
    uint8_t m_fullQualityRequested = 0;
    const char* m_defaultScheme;
    uint32_t m_defaultSchemeLength;
    // The parts of the request target, as offsets and lengths into the header.
    uint32_t m_schemeOffset = 0, m_schemeLength = 0;
    uint32_t m_hostOffset = 0, m_hostLength = 0;
    uint32_t m_pathOffset = 0, m_pathLength = 0;
    bool m_pathIsRoot = false;  // an absolute URI without a path: "/"
    bool m_hasHostHeader = false;
    uint32_t m_hostHeaderOffset = 0, m_hostHeaderLength = 0;
    char* m_hostText = nullptr;
};

// The length of a Transfer-Encoding value without its last coding when that is
// "chunked" (and the commas and blanks before it): the codings that stay.
uint32_t CodingsBeforeChunked(const char* value, uint32_t length);

// The most a request header may hold, through its blank line, whether it arrives
// in one read or in many: what the proxy's read buffer for a browser holds.
constexpr int kMaxRequestHeader = 32768;
