/*
 * Moves each direction of a connection between a header chain and a body chain as the results of
 * its writes come in. The layer counters tell how many streams the current part put on a chain, so
 * that just those come off before the next part is set up. A request header stream leaves the
 * server write chain for m_outstanding when its header is complete and stays there until its
 * response ends, which ties the two directions together. Pages made here go into the server read
 * buffer and reach the browser by the same path as a server's answer. The select loop's questions
 * are answered from the two states, that list and the buffers.
 */
#include "common/net/HTTP1p1Proxy.h"

#include <new>

#include "common/core/Buffer.h"
#include "common/core/LogRouter.h"
#include "common/core/TransientMemory.h"
#include "common/http/HTTPBodyWriteStreams.h"
#include "common/http/HTTPErrorPages.h"
#include "common/net/Connection.h"

namespace {

// With values false just the names are freed, as for the strip and capture lists. A null list is
// skipped whatever its count.
void FreeRecords(HeaderRecord* list, uint32_t count, bool values) {
    if (!list) return;
    for (uint32_t i = 0; i < count; ++i) {
        TransientString::Free(list[i].name);
        if (values) TransientString::Free(list[i].value);
    }
    delete[] list;
}

}  // namespace

HTTP1p1Proxy::HTTP1p1Proxy() = default;

// The result of Initialize stays in m_initialized, and CheckAlive answers false without it.
// Virtual calls made during construction reach this class's versions, so a derived proxy with its
// own layers must use the default constructor and call Initialize afterwards.
HTTP1p1Proxy::HTTP1p1Proxy(Connection* client, Connection* server, HTTPProxyConfig* config) {
    Initialize(client, server, config);
}

HTTP1p1Proxy::~HTTP1p1Proxy() {
    ENGINE_LOG(kLogTrace, "HTTP1p1Proxy destroyed");
    if (m_ownsHeaderConfigs) {
        if (m_responseHeaderConfig) {
            FreeRecords(m_responseHeaderConfig->addList, m_responseHeaderConfig->addCount, true);
            FreeRecords(m_responseHeaderConfig->stripList, m_responseHeaderConfig->stripCount, false);
            FreeRecords(m_responseHeaderConfig->captureList, m_responseHeaderConfig->captureCount, false);
            delete m_responseHeaderConfig;
        }
        if (m_requestHeaderConfig) {
            FreeRecords(m_requestHeaderConfig->addList, m_requestHeaderConfig->addCount, true);
            FreeRecords(m_requestHeaderConfig->stripList, m_requestHeaderConfig->stripCount, false);
            FreeRecords(m_requestHeaderConfig->captureList, m_requestHeaderConfig->captureCount, false);
            delete m_requestHeaderConfig;
        }
    }
    // The lists delete the header streams they hold; the base deletes the chains.
}

bool HTTP1p1Proxy::Initialize(Connection* client, Connection* server, HTTPProxyConfig* config) {
    // Made before the base is initialized with the same configuration. The ring is twice the
    // limit: a serverLimit of 65536 gives 131072 bytes.
    if (!config->serverWrite) {
        ConnectionWriteStreamConfig c{nullptr, config->serverLimit * 2, config->keepSentRequests};
        config->serverWrite = new (std::nothrow) ConnectionWriteStream(server, &c);
    }
    bool ok = Proxy::Initialize(client, server, config);
    config->clientRead = m_clientRead;
    config->clientWrite = m_clientWrite;
    config->serverRead = m_serverRead;
    config->serverWrite = m_serverWrite;

    // The counters must be 0 before the setups below, which first pop as many body layers as the
    // counters say; a stale count would pop the terminal stream. The header configurations are
    // also set first, because the new header streams are given them.
    m_requestHeaderLayers = m_requestBodyLayers = m_responseHeaderLayers = m_responseBodyLayers = 0;
    m_responseHeaderConfig = config->responseHeaderConfig;
    m_requestHeaderConfig = config->requestHeaderConfig;
    m_allowPipelining = config->allowPipelining;
    m_keepSentRequests = config->keepSentRequests;
    m_ownsHeaderConfigs = config->ownsHeaderConfigs;
    m_channelId = config->channelId;
    if (ok) {
        m_requestState = setupRequestHeaderChain();
        m_responseState = setupResponseHeaderChain();
    }
    m_initialized = ok;
    ENGINE_LOG(kLogTrace, "HTTP1p1Proxy constructed");
    return ok;
}

// ---------------------------------------------------------------- chains

void HTTP1p1Proxy::Push(WriteStream** top, LayeredWriteStream* layer) {
    // A null layer (no framing for this body type, or no memory) leaves the chain as it was, and
    // the framing methods then count 0 for it.
    if (layer) *top = layer;
}

// The cast holds only while a layer is on top, since the terminal stream is no LayeredWriteStream.
// Callers therefore go by their layer counts and stop at 0.
void HTTP1p1Proxy::Pop(WriteStream** top) {
    auto* layer = static_cast<LayeredWriteStream*>(*top);
    *top = layer->DetachNext();
    delete layer;
}

// The count ends at 0, so calling this again before new body layers are pushed does nothing.
void HTTP1p1Proxy::popRequestBodyChain() {
    for (; m_requestBodyLayers > 0; --m_requestBodyLayers) Pop(&m_serverWrite);
}

void HTTP1p1Proxy::popResponseBodyChain() {
    for (; m_responseBodyLayers > 0; --m_responseBodyLayers) Pop(&m_clientWrite);
}

// Builds from the bottom up: layers below, the header stream, layers above. The old header layers
// must already be off the chain, because their count is overwritten here and not popped. With the
// default hooks, which return 0, the new count is 1.
int32_t HTTP1p1Proxy::setupRequestHeaderChain() {
    popRequestBodyChain();
    m_requestHeaderLayers = pushRequestHeaderLayersBelow();
    m_requestHeaderLayers += pushRequestHeaderStream();
    m_requestHeaderLayers += pushRequestHeaderLayersAbove();
    return kHeaders;
}

int32_t HTTP1p1Proxy::setupResponseHeaderChain() {
    popResponseBodyChain();
    m_responseHeaderLayers = pushResponseHeaderLayersBelow();
    m_responseHeaderLayers += pushResponseHeaderStream();
    m_responseHeaderLayers += pushResponseHeaderLayersAbove();
    return kHeaders;
}

// Whichever side needs a header stream first makes both halves of the pair and leaves the other
// half waiting in a list. During Initialize the request side comes first, so it makes the pair and
// the response side then takes the waiting half. The lists are first in, first out: when requests
// A, B and C run ahead, their response streams are taken in the order A, B, C.
int32_t HTTP1p1Proxy::pushRequestHeaderStream() {
    if (!m_preRequests.IsEmpty()) {
        ENGINE_LOG(kLogTrace, "Using a pre-created HTTPRequestHeaderWriteStream");
        HTTPRequestHeaderWriteStream* stream = m_preRequests.PopFront();
        // The waiting half was made with no stream below it, so it gets its place in the chain
        // now.
        stream->InsertBelow(m_serverWrite);
        m_serverWrite = stream;
        m_currentRequestHeader = stream;
        return 1;
    }
    ENGINE_LOG(kLogTrace, "Using a new HTTPRequestHeaderWriteStream");
    auto* request = new (std::nothrow) HTTPRequestHeaderWriteStream(m_serverWrite, m_requestHeaderConfig);
    auto* response = new (std::nothrow) HTTPResponseHeaderWriteStream(nullptr, m_responseHeaderConfig);
    // Append comes last in the test, so on failure no list holds the response stream and both
    // halves can be deleted here.
    if (!request || !response || !m_preResponses.Append(response)) {
        ENGINE_LOG(kLogError, "Out of memory while making the header streams of a request");
        // The new stream already stands on m_serverWrite, which is still the live chain and must
        // survive the delete.
        if (request) request->DetachNext();
        delete request;
        delete response;
        return 0;
    }
    request->SetPeer(response);
    response->SetPeer(request);
    m_serverWrite = request;
    m_currentRequestHeader = request;
    return 1;
}

int32_t HTTP1p1Proxy::pushResponseHeaderStream() {
    if (!m_preResponses.IsEmpty()) {
        ENGINE_LOG(kLogTrace, "Using a pre-created HTTPResponseHeaderWriteStream");
        HTTPResponseHeaderWriteStream* stream = m_preResponses.PopFront();
        stream->InsertBelow(m_clientWrite);
        m_clientWrite = stream;
        m_currentResponseHeader = stream;
        return 1;
    }
    // With no header stream the base layer count is 0, takeResponseHeaderChain finds nothing, and
    // setupResponseBodyChain answers kPassThrough.
    if (IsOfflineProxy()) {
        ENGINE_LOG(kLogTrace, "Dealing with a CUP");
        return 0;
    }
    ENGINE_LOG(kLogTrace, "Using a new HTTPResponseHeaderWriteStream");
    // The mirror of the request side: no half was waiting, so the pair is made here and its
    // request half waits in m_preRequests for the next pushRequestHeaderStream.
    auto* response = new (std::nothrow) HTTPResponseHeaderWriteStream(m_clientWrite, m_responseHeaderConfig);
    auto* request = new (std::nothrow) HTTPRequestHeaderWriteStream(nullptr, m_requestHeaderConfig);
    if (!request || !response || !m_preRequests.Append(request)) {
        ENGINE_LOG(kLogError, "Out of memory while making the header streams of a response");
        if (response) response->DetachNext();
        delete request;
        delete response;
        return 0;
    }
    request->SetPeer(response);
    response->SetPeer(request);
    m_clientWrite = response;
    m_currentResponseHeader = response;
    return 1;
}

// Takes the header layers off from the top, deletes the others and hands the header stream to
// m_outstanding, which keeps it for the response. Null means that no header stream was among the
// layers or that it could not be listed, in which case it is deleted too.
HTTPRequestHeaderWriteStream* HTTP1p1Proxy::takeRequestHeaderChain() {
    HTTPRequestHeaderWriteStream* found = nullptr;
    for (; m_requestHeaderLayers > 0; --m_requestHeaderLayers) {
        auto* layer = static_cast<LayeredWriteStream*>(m_serverWrite);
        m_serverWrite = layer->DetachNext();
        if (auto* header = dynamic_cast<HTTPRequestHeaderWriteStream*>(layer)) {
            if (m_outstanding.Append(header)) {
                found = header;
                // Skips the delete below, as the list now holds the stream; the loop still counts
                // the layer off.
                continue;
            }
            ENGINE_LOG(kLogError, "Out of memory while listing a request in flight");
        }
        delete layer;
    }
    m_currentRequestHeader = nullptr;
    return found;
}

// Unlike a request's, this header stream goes into no list: it is needed just until the body
// layers are chosen from it.
HTTPResponseHeaderWriteStream* HTTP1p1Proxy::takeResponseHeaderChain() {
    HTTPResponseHeaderWriteStream* found = nullptr;
    for (; m_responseHeaderLayers > 0; --m_responseHeaderLayers) {
        auto* layer = static_cast<LayeredWriteStream*>(m_clientWrite);
        m_clientWrite = layer->DetachNext();
        if (auto* header = dynamic_cast<HTTPResponseHeaderWriteStream*>(layer)) {
            found = header;  // the caller deletes it
            continue;
        }
        delete layer;
    }
    m_currentResponseHeader = nullptr;
    return found;
}

namespace {

// Picks the layer that frames the body as the outgoing header announced it. closeOnEnd reaches the
// until-close stream alone, closeAfterBody the other two. Null means no framing for this type or
// no memory.
LayeredWriteStream* SentFraming(WriteStream* next, HTTPHeaderWriteStream* h, uint8_t closeOnEnd, uint8_t closeAfterBody) {
    switch (h->GetSentBodyType()) {
        case BT_UNTIL_CLOSE: {
            HTTPCloseWriteStreamConfig c{closeOnEnd};
            return new (std::nothrow) HTTPCloseWriteStream(next, &c);
        }
        case BT_CONTENT_LENGTH: {
            HTTPContentLengthWriteStreamConfig c{static_cast<uint32_t>(h->GetContentLength()), closeAfterBody};
            return new (std::nothrow) HTTPContentLengthWriteStream(next, &c);
        }
        case BT_CHUNKED: {
            HTTPChunkWriteStreamConfig c{closeAfterBody};
            return new (std::nothrow) HTTPChunkWriteStream(next, &c);
        }
        default:
            return nullptr;
    }
}

// Picks the layer that finds the end of the incoming body; for chunks it is the dechunker. Its
// close flags are 0, so closing is left to the sent framing further down the chain.
LayeredWriteStream* ReceivedFraming(WriteStream* next, HTTPHeaderWriteStream* h) {
    switch (h->GetReceivedBodyType()) {
        case BT_UNTIL_CLOSE: {
            HTTPCloseWriteStreamConfig c{0};
            return new (std::nothrow) HTTPCloseWriteStream(next, &c);
        }
        case BT_CONTENT_LENGTH: {
            HTTPContentLengthWriteStreamConfig c{static_cast<uint32_t>(h->GetContentLength()), 0};
            return new (std::nothrow) HTTPContentLengthWriteStream(next, &c);
        }
        case BT_CHUNKED: {
            HTTPDechunkWriteStreamConfig c{0};
            return new (std::nothrow) HTTPDechunkWriteStream(next, &c);
        }
        default:
            return nullptr;
    }
}

}  // namespace

int32_t HTTP1p1Proxy::pushRequestSentFraming(HTTPHeaderWriteStream* h) {
    LayeredWriteStream* layer = SentFraming(m_serverWrite, h, 1, 0);
    Push(&m_serverWrite, layer);
    return layer ? 1 : 0;
}

int32_t HTTP1p1Proxy::pushRequestReceivedFraming(HTTPHeaderWriteStream* h) {
    LayeredWriteStream* layer = ReceivedFraming(m_serverWrite, h);
    Push(&m_serverWrite, layer);
    return layer ? 1 : 0;
}

// The flag is turned round: a send-keep-alive of 0 gives closeAfterBody 1, and any other value
// gives 0.
int32_t HTTP1p1Proxy::pushResponseSentFraming(HTTPHeaderWriteStream* h) {
    LayeredWriteStream* layer = SentFraming(m_clientWrite, h, 1, h->GetSendKeepAlive() == 0 ? 1 : 0);
    Push(&m_clientWrite, layer);
    return layer ? 1 : 0;
}

int32_t HTTP1p1Proxy::pushResponseReceivedFraming(HTTPHeaderWriteStream* h) {
    LayeredWriteStream* layer = ReceivedFraming(m_clientWrite, h);
    Push(&m_clientWrite, layer);
    return layer ? 1 : 0;
}

// The header stream returned here already belongs to m_outstanding, so it must not be deleted,
// unlike in setupResponseBodyChain. Without one, no body layers are pushed and the request passes
// through.
int32_t HTTP1p1Proxy::setupRequestBodyChain() {
    HTTPRequestHeaderWriteStream* h = takeRequestHeaderChain();
    if (!h) {
        ENGINE_LOG(kLogError, "No request header stream at the end of a request header");
        return kPassThrough;
    }
    ENGINE_LOG(kLogTrace, "setupRequestBodyChain - RcvdBodyType: %d, SentBodyType: %d", h->GetReceivedBodyType(),
               h->GetSentBodyType());
    int32_t state = kBody;
    if (h->GetHeaderState() != HS_NORMAL) {
        ENGINE_LOG(kLogInfo, "Malformed HTTP request header, switching to PassThrough mode");
        state = kPassThrough;
    }
    // The sent framing goes in lowest and the received framing on top, so data meets them in the
    // opposite order: a body that comes and leaves chunked is dechunked first, passes the body
    // layers as plain bytes, and is chunked again last.
    m_requestBodyLayers = pushRequestSentFraming(h);
    m_requestBodyLayers += pushRequestBodyLayers(h);
    // No body follows, so the request is already over, even where kPassThrough was just chosen.
    // The caller sees kHeaders and sets up the next header chain, which pops the layers pushed
    // here.
    if (h->GetSentBodyType() == BT_NONE) state = kHeaders;
    m_requestBodyLayers += pushRequestReceivedFraming(h);
    return state;
}

int32_t HTTP1p1Proxy::setupResponseBodyChain() {
    HTTPResponseHeaderWriteStream* h = takeResponseHeaderChain();
    if (!h) {
        ENGINE_LOG(kLogError, "No response header stream at the end of a response header");
        return kPassThrough;
    }
    ENGINE_LOG(kLogTrace, "setupResponseBodyChain - RcvdBodyType: %d, SentBodyType: %d", h->GetReceivedBodyType(),
               h->GetSentBodyType());
    int32_t state = kBody;
    if (h->GetHeaderState() != HS_NORMAL) {
        ENGINE_LOG(kLogInfo, "Malformed HTTP response header, switching to PassThrough mode");
        state = kPassThrough;
    }
    m_responseBodyLayers = pushResponseSentFraming(h);
    // The tap stands between the two framings and is told whether a sent framing lies below it.
    m_responseBodyLayers += pushCacheTap(m_responseBodyLayers > 0);
    m_responseBodyLayers += pushResponseBodyLayers(h);
    if (h->GetSentBodyType() == BT_NONE) {
        // Without a body there is no sent framing to close the connection at its end, so it is
        // closed here.
        if (h->GetSendKeepAlive() == 0) m_clientWrite->Close(0);
        state = kHeaders;
    }
    // This reads the body type and length from h, so h is deleted only afterwards.
    m_responseBodyLayers += pushResponseReceivedFraming(h);
    delete h;
    return state;
}

// ---------------------------------------------------------------- request side events

void HTTP1p1Proxy::handleSuccessfulServerWrite() {
    // Runs at the end of each part of a request. A request without a body needs one call: its
    // header ends, the state stays kHeaders, and the next header chain follows at once. One with a
    // body needs two: the first call gives kBody and stops there, the second returns to kHeaders.
    if (m_requestState == kBody || m_requestState == kPassThrough) {
        m_requestState = kHeaders;  // the body, or the passed-through message, ended
    } else {
        // A request header is complete.
        if (!HoldsRequestForCache()) m_requestState = setupRequestBodyChain();
        RecordResponseIfPrefetching();
    }
    // A request held for the cache also comes here, its state not having been changed by
    // setupRequestBodyChain.
    if (m_requestState == kHeaders) {
        if (m_responseState == kPassThrough) {
            ENGINE_LOG(kLogInfo, "End of HTTP request detected, switching response-side out of PassThrough mode");
            m_responseState = setupResponseHeaderChain();
        }
        m_requestState = setupRequestHeaderChain();  // ready for the next pipelined request
        // Set once the whole message has been written, so that one PopMark later releases exactly
        // one request.
        if (m_keepSentRequests) m_serverWrite->PushMark();
    }
    ENGINE_LOG(kLogTrace, "Exiting handleSuccessfulServerWrite(), REQ_STATE:%d RES_STAE:%d", m_requestState, m_responseState);
}

void HTTP1p1Proxy::ForwardClientToServer(int32_t readResult) {
    Proxy::ForwardClientToServer(readResult);
    // Bytes the request header stream was offered and left: its header is unfinished.
    const bool unfinished = m_requestState == kHeaders && m_clientReadBuffer->GetLength() > 0 && WantClientRead();
    // The time is taken when the wait begins and later bytes don't renew it, so a header that
    // trickles in gets no extension. WantClientRead keeps out the bytes of a next request that is
    // merely held back by IsRequestSideBlocked.
    if (unfinished && !m_headerWaiting) m_headerWaitSince = GetTimeBase();
    m_headerWaiting = unfinished;
}

void HTTP1p1Proxy::ExpireRequestHeader() {
    ENGINE_LOG(kLogInfo, "The request header of channel %d is unfinished after %d seconds", m_channelId,
               int(kRequestHeaderTimeLimit));
    // Cleared first, so one wait expires once; a later unfinished header starts a new one.
    m_headerWaiting = false;
    if (!m_currentRequestHeader) return;
    // Presented to the header stream itself as the last bytes there will be (the layers
    // above it would take them for a browser that closed): it refuses them.
    m_currentRequestHeader->SetTimedOut(int32_t(kRequestHeaderTimeLimit));
    const char* data = nullptr;
    int32_t length = 0;
    m_clientReadBuffer->Peek(&data, &length);
    int32_t written = 0;
    const WriteStatus r = m_currentRequestHeader->Write(data, length, true, &written);
    if (written > 0) m_clientReadBuffer->Consume(written);
    // From here the refusal takes the same way as any header that breaks the rules.
    if (r == WS_MALFORMED) handleMalformedServerWrite();
}

void HTTP1p1Proxy::handleMalformedServerWrite() {
    if (m_requestState == kHeaders) {
        ENGINE_LOG(kLogTrace, "Malformed server write while processing headers");
        // With no request in flight the page can go out at once, placed in the server read buffer
        // as if the server had sent it. Otherwise it would get in among the answers still due to
        // earlier requests, so the last of those is marked to end the connection instead.
        if (m_outstanding.IsEmpty()) {
            int32_t kind = m_currentRequestHeader ? m_currentRequestHeader->GetHeaderState() : CP_BAD_REQUEST;
            // HS_BAD_METHOD is passed on as the page kind; each other state becomes
            // CP_BAD_REQUEST.
            if (kind != HS_BAD_METHOD) kind = CP_BAD_REQUEST;
            WriteCannedErrorPage(m_serverReadBuffer, kind,
                                 m_currentRequestHeader ? m_currentRequestHeader->GetErrorText() : nullptr);
        } else {
            m_outstanding.Back()->SetKeepAlive(0);  // the connection closes after the last answer
        }
        // The refused header is then handled as a complete one, which puts its stream into
        // m_outstanding for the page to answer. This has to follow the page, because taking the
        // chain down clears m_currentRequestHeader and with it the error text.
        handleSuccessfulServerWrite();
    } else if (m_requestState == kBody) {
        ENGINE_LOG(kLogTrace, "Malformed server write while processing body");
        // A page can stand in for the answer only while this is the sole request in flight and no
        // byte of its response has been seen or is waiting. Otherwise both sides are closed.
        if (m_outstanding.Count() == 1 && m_responseState == kHeaders && m_serverReadBuffer->GetLength() == 0) {
            // Nothing of an answer has come: the browser gets the 400 page in its place,
            // nothing more of the request is read, and the connection (with its channel)
            // ends after the page.
            m_outstanding.Back()->SetKeepAlive(0);
            WriteCannedErrorPage(m_serverReadBuffer, CP_BAD_REQUEST, "The request's chunked body is malformed.");
            m_requestRefused = true;
            m_clientReadBuffer->Clear();
        } else {
            handleFatalServerWrite();
        }
    }
}

void HTTP1p1Proxy::handleFatalServerWrite() {
    m_clientWrite->Close(0);
    m_serverWrite->Close(0);
}

// ---------------------------------------------------------------- response side events

void HTTP1p1Proxy::handleSuccessfulClientWrite() {
    // Kept from before the changes below, which can turn kPassThrough into kHeaders; the marks at
    // the end depend on the old value.
    const int32_t requestState = m_requestState;
    if (m_responseState == kHeaders) m_responseState = setupResponseBodyChain();
    else m_responseState = kHeaders;
    // A response with a body stops here after its header and comes back when the body ends. One
    // without a body goes straight on.
    if (m_responseState != kHeaders) return;
    // The response ended.
    if (m_requestState == kPassThrough) {
        ENGINE_LOG(kLogInfo, "End of HTTP response detected, switching request-side out of PassThrough mode");
        m_requestState = setupRequestHeaderChain();
    }
    m_responseState = setupResponseHeaderChain();
    // HTTP/1.1 answers come in the order of the requests, so the oldest one in flight is the one
    // just answered.
    delete m_outstanding.PopFront();
    if (m_keepSentRequests) {
        if (requestState == kPassThrough) m_serverWrite->PushMark();  // a passed-through request was never marked
        m_serverWrite->PopMark();  // the answered request leaves the kept bytes
    }
}

// Rebuilds the header layers by hand, because setupResponseHeaderChain would take the waiting half
// of the next request or make a new pair. The request may be null, and the stream then has no
// peer.
void HTTP1p1Proxy::ReplaceBadResponseHeader(HTTPRequestHeaderWriteStream* request) {
    delete takeResponseHeaderChain();
    m_responseHeaderLayers = pushResponseHeaderLayersBelow();
    auto* response = new (std::nothrow) HTTPResponseHeaderWriteStream(m_clientWrite, m_responseHeaderConfig);
    // When memory runs out, the header stream is neither pushed nor counted, and
    // m_currentResponseHeader stays null.
    if (response) {
        response->SetPeer(request);
        if (request) request->SetPeer(response);
        m_clientWrite = response;
        m_currentResponseHeader = response;
        ++m_responseHeaderLayers;
    }
    m_responseHeaderLayers += pushResponseHeaderLayersAbove();
}

void HTTP1p1Proxy::handleMalformedClientWrite() {
    // In kPassThrough neither branch applies and nothing is done.
    if (m_responseState == kHeaders) {
        ENGINE_LOG(kLogTrace, "Malformed client write while processing headers");
        if (m_outstanding.Count() < 2) {
            // The browser gets the 502 page in place of the bad reply, whose rest is
            // dropped; the page goes through a fresh response header stream of the same
            // request, and the connection closes after it.
            HTTPRequestHeaderWriteStream* request = m_outstanding.Front();
            // The page goes into the same buffer, so the bad reply's bytes have to leave it first.
            // The error text is read before ReplaceBadResponseHeader deletes the stream that holds
            // it.
            m_serverReadBuffer->Clear();
            WriteCannedErrorPage(m_serverReadBuffer, CP_BAD_GATEWAY,
                                 m_currentResponseHeader ? m_currentResponseHeader->GetErrorText() : nullptr);
            if (request) request->SetKeepAlive(0);
            ReplaceBadResponseHeader(request);
            // The state is still kHeaders, so the page is parsed like a fresh response.
            return;
        }
        // With two or more requests in flight no page is made. The last one is marked to end the
        // connection, and the bad header is handled as complete; setupResponseBodyChain chooses
        // pass-through for a header state other than HS_NORMAL, unless there is no body to send.
        m_outstanding.Back()->SetKeepAlive(0);
        handleSuccessfulClientWrite();
    } else if (m_responseState == kBody) {
        ENGINE_LOG(kLogTrace, "Malformed client write while processing body");
        handleFatalClientWrite();
    }
}

void HTTP1p1Proxy::handleFatalClientWrite() {
    m_clientWrite->Close(0);
    m_serverWrite->Close(0);
}

// ---------------------------------------------------------------- select loop answers

int32_t HTTP1p1Proxy::HandleServerWriteEvent() {
    ENGINE_LOG(kLogTrace, "HandleServerWriteEvent, CID :%d", m_channelId);
    return Proxy::HandleServerWriteEvent();
}

// Without pipelining the browser is read in two cases: nothing is in flight, or the body of the
// one request in flight is still coming. After a bodiless request the state is kHeaders with one
// outstanding, so a second request waits until the answer has ended.
bool HTTP1p1Proxy::IsRequestSideBlocked() {
    if (m_requestRefused) return true;
    if (m_allowPipelining) return false;
    const bool idle = m_requestState == kHeaders && m_responseState == kHeaders && m_outstanding.IsEmpty();
    const bool sendingBody = m_requestState == kBody && m_outstanding.Count() == 1;
    return !(idle || sendingBody);
}

bool HTTP1p1Proxy::WantClientRead() {
    // The comparison is strict: with exactly m_serverLimit bytes buffered, reading stops until
    // some have gone out.
    if (IsClientlessPrefetch())  // the request is the proxy's own: only the server side counts
        return m_serverWrite->IsOpen() && !m_serverWrite->IsClosing() &&
               m_serverWrite->GetBufferedLength() < m_serverLimit && m_clientReadEnabled && !IsRequestSideBlocked();
    return Proxy::WantClientRead() && !IsRequestSideBlocked();
}

// Bytes held back by the block are not reported, as they can't be forwarded yet.
bool HTTP1p1Proxy::HasPendingClientData() { return Proxy::HasPendingClientData() && !IsRequestSideBlocked(); }

bool HTTP1p1Proxy::IsSendingRequestBody() { return m_requestState == kBody && m_clientReadEnabled; }

// One outstanding request in kBody is still being sent, so no answer is due yet. With two, the
// older has been sent in full, whatever the newer is doing.
bool HTTP1p1Proxy::IsAwaitingResponse() {
    return m_serverReadEnabled &&
           (m_outstanding.Count() > 1 || (m_outstanding.Count() == 1 && m_requestState == kHeaders));
}

bool HTTP1p1Proxy::CheckAlive() {
    if (!m_initialized) return false;
    // The limit is checked here, so a header expires on the first call at or after it: a wait
    // begun at second 100 holds at 119 and ends at 120.
    if (m_headerWaiting && GetTimeBase() - m_headerWaitSince >= kRequestHeaderTimeLimit) ExpireRequestHeader();
    // A next revive time of 0 means that no retry is pending, so the count starts again.
    if (m_serverConnection && m_serverConnection->NextReviveTime() == 0) m_reviveAttempts = 0;
    bool decided = false;
    const bool prefetchAlive = PrefetchChannelAlive(&decided);
    if (decided) return prefetchAlive;
    if (!m_clientWrite->IsOpen()) return m_serverWrite->IsOpen() && ServerBytesPending();
    if (m_serverWrite->IsOpen()) return true;
    // The server side is closed.
    const bool serverBytes = m_serverReadBuffer->GetLength() > 0;
    // Decides whether a closed server side can be outlived. A response cut off in its body, with
    // nothing left to read or to send to the browser, fails both halves and ends the proxy.
    if (!m_clientWrite->IsEmpty() ||
        (m_keepSentRequests && m_requestState != kPassThrough && (serverBytes || m_responseState == kHeaders))) {
        // Bytes already received are delivered before a new connection is tried.
        if (serverBytes) return true;
        // No request is waiting or unanswered, so there is nothing to reconnect for yet.
        if (m_clientReadBuffer->GetLength() == 0 && m_outstanding.IsEmpty()) return true;
        if (m_keepSentRequests) {
            // Revive keeps its own back-off and answers true only when it tried, so calls in
            // between are not counted.
            if (m_serverConnection && m_serverConnection->Revive()) ++m_reviveAttempts;
            m_serverWrite->ResetByteCount();  // every kept request goes out again once connected
            return true;
        }
    }
    return false;
}
