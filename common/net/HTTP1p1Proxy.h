// The proxy of one browser connection that keeps the boundaries of HTTP/1.1
// messages in both directions. Every request gets a request header stream on
// the server write chain and, once its header is complete, body framing
// streams chosen from what that header said; the response side does the same
// on the client write chain. Request and response header streams are made in
// pairs. Requests may be pipelined. A header that cannot be parsed is passed
// through unchanged; a message that breaks the rules gets a canned page. With
// keep-sent, a lost server connection is revived and the unanswered requests
// are sent again.
#pragma once

#include <atomic>

#include <cstdint>

#include "common/core/Containers.h"
#include "common/http/HTTPHeaderWriteStream.h"
#include "common/net/Proxy.h"

// The header stream configurations are given by pointer. When the proxy owns
// them it frees them at its end: each configuration made with new, its lists
// with new[], and the names and values in the lists as TransientStrings.
struct HTTPProxyConfig : ProxyConfig {
    HeaderStreamConfig* responseHeaderConfig;
    RequestHeaderStreamConfig* requestHeaderConfig;
    bool allowPipelining;
    bool keepSentRequests;  // the server write stream keeps what it sent; a lost server connection is revived
    bool ownsHeaderConfigs;
    int32_t channelId;      // read by the accelerated proxy
    // The image quality the accelerated proxy asks for, read at each request: the
    // engine's setter writes it on another thread.
    const std::atomic<uint32_t>* imageQuality;
};

class HTTP1p1Proxy : public Proxy {
public:
    enum SideState : int32_t { kHeaders = 0, kBody = 1, kPassThrough = 2 };
    // Seconds a request header may stay unfinished before the browser gets the 400
    // page: a browser sends a header at once, and an unfinished one holds the
    // connection and its tunnel channel.
    static constexpr int64_t kRequestHeaderTimeLimit = 20;

    HTTP1p1Proxy();
    HTTP1p1Proxy(Connection* client, Connection* server, HTTPProxyConfig* config);
    ~HTTP1p1Proxy() override;

    // Builds the missing terminal streams (the server write stream keeps sent
    // requests when asked), writes them back into the configuration, and sets
    // up both header chains.
    bool Initialize(Connection* client, Connection* server, HTTPProxyConfig* config);

    int32_t HandleServerWriteEvent() override;
    // What the proxy does per prefetch kind (its own file, with the prefetch side).
    int32_t HandleClientReadEvent() override;
    int32_t HandleClientWriteEvent() override;
    int32_t HandleServerReadEvent() override;
    bool CheckAlive() override;
    bool WantClientRead() override;
    bool HasPendingClientData() override;
    bool IsSendingRequestBody() override;
    bool IsAwaitingResponse() override;
    void ForwardClientToServer(int32_t readResult) override;
    void handleSuccessfulServerWrite() override;
    void handleMalformedServerWrite() override;
    void handleFatalServerWrite() override;
    void handleSuccessfulClientWrite() override;
    void handleMalformedClientWrite() override;
    void handleFatalClientWrite() override;

    int32_t GetRequestState() const { return m_requestState; }
    int32_t GetResponseState() const { return m_responseState; }
    int32_t GetOutstandingCount() const { return m_outstanding.Count(); }
    int32_t GetReviveAttempts() const { return m_reviveAttempts; }

    // Puts a cache write stream directly above the terminal stream of the chain that begins at start.
    static bool InsertCacheWriteStream(HTTP1p1Proxy* proxy, WriteStream* start, int32_t kind, bool isRCP);

protected:
    virtual void popRequestBodyChain();
    virtual int32_t pushRequestHeaderLayersBelow() { return 0; }
    virtual int32_t pushRequestHeaderStream();
    virtual int32_t pushRequestHeaderLayersAbove() { return 0; }
    virtual HTTPRequestHeaderWriteStream* takeRequestHeaderChain();
    virtual int32_t pushRequestSentFraming(HTTPHeaderWriteStream* header);
    virtual int32_t pushRequestBodyLayers(HTTPHeaderWriteStream*) { return 0; }
    virtual int32_t pushRequestReceivedFraming(HTTPHeaderWriteStream* header);
    virtual void popResponseBodyChain();
    virtual int32_t pushResponseHeaderLayersBelow() { return 0; }
    virtual int32_t pushResponseHeaderStream();
    virtual int32_t pushResponseHeaderLayersAbove() { return 0; }
    virtual HTTPResponseHeaderWriteStream* takeResponseHeaderChain();
    virtual int32_t pushResponseSentFraming(HTTPHeaderWriteStream* header);
    virtual int32_t pushResponseBodyLayers(HTTPHeaderWriteStream*) { return 0; }
    virtual int32_t pushResponseReceivedFraming(HTTPHeaderWriteStream* header);

    int32_t setupRequestHeaderChain();
    int32_t setupRequestBodyChain();
    int32_t setupResponseHeaderChain();
    int32_t setupResponseBodyChain();
    bool IsRequestSideBlocked();
    // The prefetch kinds' part of the chains: a tap above the response's framing for
    // the cache stream, a held request's header stream, a CUP's missing header stream.
    int32_t pushCacheTap(bool framed);
    bool HoldsRequestForCache();
    void RecordResponseIfPrefetching();
    bool IsOfflineProxy();
    // A channel that no browser reads (pushed, the client's own prefetch, an offline
    // replay) lives while its prefetch runs; decided is false for every other channel.
    bool PrefetchChannelAlive(bool* decided);
    bool IsClientlessPrefetch();

    // Layers go on the top of a chain; the first pushed sits lowest.
    static void Push(WriteStream** top, LayeredWriteStream* layer);
    static void Pop(WriteStream** top);

    LinkedList<HTTPRequestHeaderWriteStream> m_outstanding;    // header went out, response not ended; oldest first
    LinkedList<HTTPRequestHeaderWriteStream> m_preRequests;    // partners made by the response side
    LinkedList<HTTPResponseHeaderWriteStream> m_preResponses;  // partners made by the request side
    int32_t m_requestState = kHeaders;
    int32_t m_responseState = kHeaders;
    int32_t m_requestHeaderLayers = 0;
    int32_t m_requestBodyLayers = 0;
    int32_t m_responseHeaderLayers = 0;
    int32_t m_responseBodyLayers = 0;
    HTTPRequestHeaderWriteStream* m_currentRequestHeader = nullptr;
    HTTPResponseHeaderWriteStream* m_currentResponseHeader = nullptr;
    HeaderStreamConfig* m_responseHeaderConfig = nullptr;
    RequestHeaderStreamConfig* m_requestHeaderConfig = nullptr;
    bool m_allowPipelining = true;
    bool m_keepSentRequests = false;
    bool m_ownsHeaderConfigs = false;
    int32_t m_channelId = -1;

private:
    void ReplaceBadResponseHeader(HTTPRequestHeaderWriteStream* request);
    int32_t ReadReplayedRequest();
    int32_t ReadPrefetchRequest();
    int32_t ReadBrowserRequest(int kind);
    int32_t AnswerHeldRequest();
    int32_t AnswerOffline();
    bool PushedResponseEnds(const char* data, int32_t length);
    void ExpireRequestHeader();
    bool m_initialized = false;
    // The request in flight was answered with the 400 page: the browser is read no more.
    bool m_requestRefused = false;
    // An unfinished request header waits since then (the tunnel handler's clock).
    bool m_headerWaiting = false;
    int64_t m_headerWaitSince = 0;
    LayeredWriteStream* m_cacheStream = nullptr;  // in the client write chain, which owns it
    // A pushed response: its header seen, body bytes still to come (-1: it ends with its
    // framing or its channel), and whether the cache has been told it is over.
    bool m_pushHeaderSeen = false;
    int64_t m_pushBodyLeft = -1;
    bool m_pushOver = false;
};
