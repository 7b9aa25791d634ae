// The proxy of one browser connection whose server side is a channel of the
// tunnel. On the way out it sends each request header through the shared
// channel-A compressor with the acceleration lines that tell the server what
// the client already holds, and request bodies through the native compressor;
// on the way back it strips the acceleration headers, stacks the decoder chain
// the server's "X-RQ-1.0" verb selects, counts the bytes by kind, and holds the
// channel back with XOff and XOn while the browser reads slowly.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/core/Containers.h"
#include "common/net/HTTP1p1Proxy.h"
#include "content/accel/CacheDirective.h"
#include "content/accel/WinInetCacheFile.h"

class DeferredSwitchWriteStream;
class TunnelWriteStream;

class AcceleratedHTTPProxy : public HTTP1p1Proxy {
public:
    // The factory fills the configuration with the proxy defaults, the channel
    // id and a pointer to the engine's image-quality setting (0 to 5); the
    // constructor adds the header stream configurations and sets the channel up.
    // A proxy whose set-up failed reports itself dead at its first CheckAlive.
    AcceleratedHTTPProxy(Connection* client, Connection* tunnel, HTTPProxyConfig* config);
    ~AcceleratedHTTPProxy() override;

    int32_t HandleClientReadEvent() override;
    int32_t HandleServerReadEvent() override;
    int32_t HandleServerWriteEvent() override;
    bool WantServerRead() override;
    bool EnableServerRead(bool enable) override;
    void ForwardServerToClient(int32_t readResult) override;

    uint32_t GetChannelId() const { return m_channel; }

protected:
    // What the body of the current response is.
    enum ResponseMode : int32_t { kNativeBody = 0, kImage = 1, kOtherResponse = 2 };

    // Hooks of the HTTP/1.1 proxy.
    int32_t pushRequestHeaderLayersBelow() override { return PushRequestHeaderSwitch(); }
    int32_t pushRequestHeaderLayersAbove() override;
    HTTPRequestHeaderWriteStream* takeRequestHeaderChain() override { return CompleteRequestHeader(); }
    int32_t pushRequestBodyLayers(HTTPHeaderWriteStream* header) override { return PushRequestBodyCompressor(header); }
    void popResponseBodyChain() override;
    HTTPResponseHeaderWriteStream* takeResponseHeaderChain() override { return CompleteResponseHeader(); }
    int32_t pushResponseBodyLayers(HTTPHeaderWriteStream* header) override { return PushResponseCodecs(header); }
    // The server side is a channel in the tunnel's one send ring, which the tunnel empties
    // whether this channel lives or not. Other channels' bytes there must not hold a channel
    // whose browser has gone (a burst of them would then go one pass at a time, holding their
    // buffers): it waits only while its Close packet would not fit.
    bool ServerBytesPending() override;

    bool Setup(Connection* client, Connection* tunnel, HTTPProxyConfig* config);
    int32_t PushRequestHeaderSwitch();
    HTTPRequestHeaderWriteStream* CompleteRequestHeader();
    int32_t PushRequestBodyCompressor(HTTPHeaderWriteStream* header);
    HTTPResponseHeaderWriteStream* CompleteResponseHeader();
    int32_t PushResponseCodecs(HTTPHeaderWriteStream* header);
    int32_t PushImageDecoders(HTTPRequestHeaderWriteStream* request, PendingCacheLookup* lookup, const char* crc,
                              const char* useCached, const char* cacheControl, const char* expires,
                              const char* jpegEncoder, const char* gifEncoder);
    bool EnableServerReading(bool enable);
    // The response header stream's question whether the body's length changes on its way.
    static int ResponseBodyLengthChanges(void* proxy, const HTTPHeaderWriteStream* header);
    bool DecodesResponseBody(const HTTPHeaderWriteStream* header) const;

    // The response directive and the per-response state.
    CacheDirective m_directive;
    TunnelWriteStream* m_tunnelWriter = nullptr;       // in the server write chain
    DeferredSwitchWriteStream* m_switch = nullptr;     // owned; in the chain while a request header is read
    WriteStream* m_switchAlternate = nullptr;          // the channel-A compressor the switch was made with
    bool m_imageDecoderActive = false;
    int32_t m_responseMode = kOtherResponse;
    int32_t m_originalLength = -1;                     // "X-OriginalLength", -1 when none
    uint32_t m_imageBytesConsumed = 0;
    LinkedList<PendingCacheLookup>* m_pending = nullptr;  // oldest first, one per request sent
    const std::atomic<uint32_t>* m_imageQuality = nullptr;
    uint32_t m_channel = 0;

private:
    // The bytes of one stretch of a forwarding call that belong to one response.
    struct Segment {
        int32_t mode;
        bool decoder;
        int32_t serverStart;  // server read buffer length
        int32_t clientStart;  // bytes held by the client write chain
        int64_t drainedStart;  // bytes the chain had handed the browser while forwarding
    };

    HTTPRequestHeaderWriteStream* TakeRequestHeaderDown(bool discard);
    void WriteAccelerationLines(HTTPRequestHeaderWriteStream* header, const char* contentLength,
                                uint32_t contentLengthLength);
    void QueueLookup(const char* url);
    int32_t PushSaveAndProcess(HTTPRequestHeaderWriteStream* request);
    int32_t PushKeep(HTTPRequestHeaderWriteStream* request, PendingCacheLookup* lookup);
    int32_t RefuseResponse(const char* why);
    void BatchToClient(const char* data, int32_t length, bool final);
    void CountSegment(bool responseEnded);
    void ResetImageState();
    void DiscardSwitch();
    void ReplaceSwitch();

    Segment m_segment{};
    bool m_forwarding = false;
    bool m_cachedCopySent = false;  // "X-UseCached": the copy went out as plain bytes
    bool m_ready = false;           // set-up done; the chains below belong to the base
};
