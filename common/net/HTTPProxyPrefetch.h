// What the HTTP/1.1 proxy asks of prefetching: the kind of its channel, the
// requests a prefetch channel sends, what the prefetch manager holds for it, and
// the client cache its responses go into and come from. Without an implementation
// installed every channel is a regular browser channel and nothing is kept. The
// engine installs the prefetch side's with SetHTTPProxyPrefetch before the HTTP
// thread starts; every call comes from the HTTP thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/net/ProxyKind.h"

class Buffer;
class LayeredWriteStream;
class LinearBuffer;
class Proxy;
class Socket;
class WriteStream;

class HTTPProxyPrefetch {
public:
    virtual ~HTTPProxyPrefetch() = default;

    // ---- the channel's kind, asked anew at each event
    virtual int32_t GetProxyKind(Proxy* proxy) = 0;
    virtual bool RemoveProxy(Proxy* proxy, int32_t kind) = 0;
    // A browser request, which may turn the channel into a PUP or answer it from the cache:
    // true when the request is not to go to the server now.
    virtual bool ClassifyRequest(Proxy* proxy, const char* request, int32_t length, uint32_t channelId) = 0;

    // ---- the client's own prefetch requests (CPP)
    // The template learned from the first browser request; emptied when a request cannot be built from it.
    virtual std::string& RequestFormat() = 0;
    virtual bool PrepareRequestFormat(const char* request, int32_t length, std::string* format) = 0;
    // The next URL to fetch (new[]; the caller frees it), or null.
    virtual char* GetNextTextURL() = 0;
    virtual bool CreatePrefetchRequest(const char* format, const char* url, char* out, int32_t outSize) = 0;
    virtual bool AttachURLInfoToCPP(Proxy* proxy, const char* url) = 0;

    // ---- offline requests (CUP) and their replay once connected (OOP)
    // The request an OOP sends: its URL entry's, else the kept request it takes at the first call.
    virtual LinearBuffer* ReplayedRequest(Proxy* proxy) = 0;
    // The request buffer of a CUP's URL entry (null without one); *sharing when the
    // browser's request bytes go into it.
    virtual LinearBuffer* SharedRequest(Proxy* proxy, bool* sharing) = 0;
    // Keeps a CUP's request for replay once connected; false when there is none or it is kept already.
    virtual bool FileOfflineRecord(Proxy* proxy) = 0;
    // A CUP's browser socket (null without one), whether it has been answered, and whether its URL is fetched.
    virtual Socket* OfflineSocket(Proxy* proxy, bool* served, bool* fetched) = 0;
    virtual void MarkServed(Proxy* proxy) = 0;

    // ---- the client cache
    virtual int32_t GetDataFromCache(Proxy* proxy, Buffer* header, Buffer* body, int32_t kind) = 0;
    virtual int32_t WriteResponseToCache(Proxy* proxy, int32_t kind, bool* final, const char* data, int32_t length) = 0;
    virtual bool MarkPrefetchOver(Proxy* proxy, int32_t kind) = 0;
    // False when the channel has no URL entry; *started once its response has begun.
    virtual bool ResponseStarted(Proxy* proxy, int32_t kind, bool* started) = 0;
    virtual void SetResponseCode(Proxy* proxy, int32_t kind, int32_t status) = 0;
    // The stream that records a response into the cache, above next; null when it cannot be made.
    virtual LayeredWriteStream* NewCacheWriteStream(WriteStream* next, Proxy* proxy, uint32_t kind, bool passThrough) = 0;
    // The tap above a response's framing that feeds cache, a stream NewCacheWriteStream made.
    virtual LayeredWriteStream* NewCacheTap(WriteStream* next, LayeredWriteStream* cache) = 0;
};

HTTPProxyPrefetch* GetHTTPProxyPrefetch();
// Null puts the proxy's own no-prefetch behaviour back.
void SetHTTPProxyPrefetch(HTTPProxyPrefetch* prefetch);
