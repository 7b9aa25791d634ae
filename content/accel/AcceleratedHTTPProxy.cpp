/*
 * Carries one browser connection's HTTP messages over one channel of a tunnel, adding query lines
 * to requests and undoing the server's coding on responses. Setup builds the read and write chains
 * and hands them to the HTTP1p1Proxy base, whose steps the methods here extend. Each completed
 * request header queues a PendingCacheLookup, and PushResponseCodecs takes one off per response,
 * so the two must stay in the same order. CompleteResponseHeader has to run before
 * PushResponseCodecs, because it sets the m_responseMode that the image layers depend on.
 * CountSegment compares buffer levels around each forwarding call to split the traffic into text,
 * graphics and other bytes.
 */
#include "content/accel/AcceleratedHTTPProxy.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "common/core/Buffer.h"
#include "common/core/ByteStatistics.h"
#include "common/core/LogRouter.h"
#include "common/core/StringFunctions.h"
#include "common/core/TransientMemory.h"
#include "common/engine/AcceleratorSettings.h"
#include "common/engine/ChannelCodecs.h"
#include "common/http/HTTPDechunkReadStream.h"
#include "common/net/Connection.h"
#include "common/tunnel/TunnelPacket.h"
#include "common/tunnel/TunnelReadStream.h"
#include "common/tunnel/TunnelWriteStream.h"
#include "common/url/UrlKeys.h"
#include "content/accel/AccelerationHeaders.h"
#include "content/accel/AcceleratedProxyLinks.h"
#include "content/accel/ProxyLayers.h"
#include "content/codec/NativeCodecStreams.h"
#include "content/images/DecodeGifWriteStream.h"
#include "content/images/DecodeJpegWriteStream.h"
#include "content/layers/BufferingWriteStream.h"
#include "content/layers/ChecksumWriteStream.h"
#include "content/layers/DeferredSwitchWriteStream.h"
#include "content/layers/ProviderFilterWriteStream.h"
#include "content/layers/StoreCaptureWriteStream.h"
#include "content/layers/TeeWriteStream.h"
#include "content/layers/WinInetCacheWriteStream.h"
#include "content/objstore/ObjectStore.h"

namespace {

// Captured response headers, in the order of the capture list.
enum ResponseCapture {
    kRQ = 0,
    kOriginalLength,
    kContentType,
    kLocation,
    kCRC,
    kUseCached,
    kCacheControl,
    kExpires,
    kJpegEncoder,
    kGifEncoder,
    kResponseCaptureCount
};
// The position of a name is its ResponseCapture value, so a name added or moved here needs the
// same change in the enum.
const char* const kResponseCaptures[kResponseCaptureCount] = {
    "X-RQ-1.0",      "X-OriginalLength", "Content-Type",  "Location",      "X-CRC",
    "X-UseCached",   "Cache-Control",    "Expires",       "X-JpegEncoder", "X-GifEncoder",
};
// Not passed to the browser; "Location" is written again by the proxy.
const char* const kResponseStrips[] = {
    "X-RQ-1.0",     "X-OriginalLength", "Location",     "X-CRC",              "X-UseCached",
    "X-ForceNoChunked", "X-JpegEncoder", "X-GifEncoder", "X-CompressedLength",
};
// TakeRequestHeaderDown reads this one by its index, 0.
const char* const kRequestCaptures[] = {"Content-Length"};

// Added to the query of a redirect target, so that a request for full quality survives the
// redirect.
const char kFullQualityMarker[] = "QZImageQuality=Full";

// Either the whole list comes back or null with a count of 0; names already copied are freed when
// a later one fails.
template <size_t N>
HeaderRecord* MakeRecords(const char* const (&names)[N], uint32_t* count) {
    *count = 0;
    HeaderRecord* list = new (std::nothrow) HeaderRecord[N]();
    if (!list) return nullptr;
    for (size_t i = 0; i < N; ++i) {
        const int32_t n = int32_t(strlen(names[i]));
        list[i].name = TransientString::Duplicate(names[i], n);
        list[i].nameLength = uint32_t(n);
        if (!list[i].name) {
            for (size_t k = 0; k < i; ++k) TransientString::Free(list[k].name);
            delete[] list;
            return nullptr;
        }
    }
    *count = uint32_t(N);
    return list;
}

void FreeRecords(HeaderRecord* list, uint32_t count) {
    if (!list) return;
    for (uint32_t i = 0; i < count; ++i) {
        TransientString::Free(list[i].name);
        TransientString::Free(list[i].value);
    }
    delete[] list;
}

// The value of a captured header, handed over to the caller (a TransientString,
// or null when the header did not come).
char* TakeCaptured(HeaderStreamConfig* config, uint32_t index, uint32_t* length) {
    *length = 0;
    if (!config || !config->captureList || index >= config->captureCount) return nullptr;
    HeaderRecord& r = config->captureList[index];
    char* value = r.value;
    *length = value ? r.valueLength : 0;
    // Emptying the record hands over ownership: a second take returns null, and FreeRecords no
    // longer sees the value.
    r.value = nullptr;
    r.valueLength = 0;
    return value;
}

// Only text is lowered, so prefix must be given in lower case. The text is read by its length and
// needs no NUL.
bool StartsNoCase(const char* text, uint32_t length, const char* prefix) {
    const uint32_t n = uint32_t(strlen(prefix));
    if (length < n) return false;
    for (uint32_t i = 0; i < n; ++i) {
        const char a = char(tolower(static_cast<unsigned char>(text[i])));
        if (a != prefix[i]) return false;
    }
    return true;
}

// A body the proxy treats as a picture.
bool IsImageType(const char* type, uint32_t length) {
    // A prefix test, so parameters after the type do no harm: "image/gif; x=1" is still a picture.
    return type && length >= 5 &&
           (StartsNoCase(type, length, "image/") || StartsNoCase(type, length, "application/x-shockwave-flash"));
}

// An "X-JpegEncoder" or "X-GifEncoder" value that asks for the picture to be rebuilt.
bool AsksRebuild(const char* encoder) { return encoder && encoder[0] == '1'; }

// C strtol in base 10, kept to 32 bits.
int32_t ReadSignedDecimal(const char* text) {
    errno = 0;
    // Text without leading digits gives 0, and "5000000000" gives 2147483647. A negative result is
    // possible, and CountSegment then treats the original length as unknown.
    const long long v = strtoll(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

}  // namespace

// ---------------------------------------------------------------- construction

AcceleratedHTTPProxy::AcceleratedHTTPProxy(Connection* client, Connection* tunnel, HTTPProxyConfig* config) {
    // The two configurations are made before Setup because Setup passes them on. Until m_ready is
    // set they belong to this constructor, afterwards to the base.
    auto* response = new (std::nothrow) HeaderStreamConfig{};
    auto* request = new (std::nothrow) RequestHeaderStreamConfig{};
    if (response) {
        response->terminatesHeader = 0;  // the proxy adds its lines and ends the header itself
        response->reframeBody = 1;
        response->useXContentLength = 1;
        response->captureList = MakeRecords(kResponseCaptures, &response->captureCount);
        response->stripList = MakeRecords(kResponseStrips, &response->stripCount);
        // A plain function pointer with the proxy as its context: the header stream can ask
        // whether the body's length will change before it has passed the header on.
        response->bodyLengthChanges = &AcceleratedHTTPProxy::ResponseBodyLengthChanges;
        response->bodyLengthContext = this;
    }
    if (request) {
        request->terminatesHeader = 0;
        request->reframeBody = 1;
        request->useXContentLength = 0;
        request->captureList = MakeRecords(kRequestCaptures, &request->captureCount);
        request->absoluteURI = 1;
        request->detectFullQuality = 1;
        request->defaultScheme = "http";
        request->defaultSchemeLength = 4;
    }
    const bool configured = response && request && response->captureList && response->stripList &&
                            request->captureList;
    if (configured && config) {
        config->responseHeaderConfig = response;
        config->requestHeaderConfig = request;
    }
    // A partly built configuration is passed on as null, which makes Setup fail before it touches
    // anything.
    if (!configured || !Setup(client, tunnel, configured ? config : nullptr)) {
        ENGINE_LOG(kLogOutOfMemory, "Insufficient memory to set up the accelerated proxy of channel %d",
                   config ? int(config->channelId) : -1);
        if (!m_ready) {
            // The base never took them over.
            if (response) {
                FreeRecords(response->captureList, response->captureCount);
                FreeRecords(response->stripList, response->stripCount);
            }
            if (request) FreeRecords(request->captureList, request->captureCount);
            delete response;
            delete request;
            if (config) config->responseHeaderConfig = config->requestHeaderConfig = nullptr;
        }
    }
}

// Returns false with m_ready still unset when a stream could not be made, and then nothing has
// passed to the base. Each stream owns the one below it, so a failure deletes only the topmost one
// made so far.
bool AcceleratedHTTPProxy::Setup(Connection* client, Connection* tunnel, HTTPProxyConfig* config) {
    if (!config || !tunnel) return false;
    m_pending = new (std::nothrow) LinkedList<PendingCacheLookup>();
    m_channel = uint32_t(config->channelId);
    if (!m_pending) return false;

    // Server read chain: the tunnel connection, this channel's packets, the
    // HTTP messages with chunking removed.
    auto* connectionRead = new (std::nothrow) ConnectionReadStream(tunnel);
    TunnelReadStreamConfig readConfig{m_channel, false};
    auto* tunnelRead = connectionRead ? new (std::nothrow) TunnelReadStream(connectionRead, &readConfig) : nullptr;
    auto* dechunk = tunnelRead ? new (std::nothrow) HTTPDechunkReadStream(tunnelRead) : nullptr;
    if (!dechunk) {
        if (tunnelRead) delete tunnelRead;  // and the connection stream below it
        else delete connectionRead;
        return false;
    }

    // Server write chain: the one tunnel output ring, this channel's packets.
    ConnectionWriteStreamConfig ring{GetTunnelOutputRing(), 0, false};
    auto* connectionWrite = new (std::nothrow) ConnectionWriteStream(tunnel, &ring);
    // closeLowerStream is false because the connection below is shared: closing this channel must
    // not close the tunnel.
    TunnelWriteStreamConfig writeConfig{m_channel, false};
    m_tunnelWriter = connectionWrite ? new (std::nothrow) TunnelWriteStream(connectionWrite, &writeConfig) : nullptr;
    if (!m_tunnelWriter) {
        delete connectionWrite;
        delete dechunk;
        return false;
    }

    // Written straight to the tunnel writer before any layer exists above it, so the packet that
    // opens the channel goes ahead of its data. It carries no host name.
    OpenHostPacket open(m_channel, nullptr, 0, SK_HTTP);
    m_tunnelWriter->WritePacket(&open.header);

    // The alternate is remembered beside the switch so that PushRequestHeaderSwitch can tell when
    // the shared compressor has been replaced.
    m_switchAlternate = GetChannelACompressor();
    m_switch = new (std::nothrow) DeferredSwitchWriteStream(m_tunnelWriter, m_switchAlternate);
    if (!m_switch) {
        delete m_tunnelWriter;  // and the connection stream
        m_tunnelWriter = nullptr;
        delete dechunk;
        return false;
    }

    config->serverRead = dechunk;
    config->serverWrite = m_tunnelWriter;
    config->ownsHeaderConfigs = true;
    // Set before Initialize, so even when that fails the constructor leaves the chains and
    // configurations to the base and nothing is freed twice.
    m_ready = true;  // from here on the base owns the chains and the configurations
    const bool initialized = Initialize(client, tunnel, config);
    // Only the pointer is kept. The value is loaded anew for each request, so a changed setting
    // takes effect from the next header on.
    m_imageQuality = config->imageQuality;
    return initialized;
}

AcceleratedHTTPProxy::~AcceleratedHTTPProxy() {
    // This cannot be left to the base destructor: by then virtual calls no longer reach the
    // overrides here, and m_switch would already be deleted while still part of a header chain.
    if (m_ready) {
        // A request header still being read is dropped, never sent cut short.
        if (m_requestState == kHeaders) TakeRequestHeaderDown(true);
        else if (m_requestState == kBody) popRequestBodyChain();
        // A response header still being read is taken down without a line to the browser.
        if (m_responseState == kHeaders) delete HTTP1p1Proxy::takeResponseHeaderChain();
        else if (m_responseState == kBody) popResponseBodyChain();
        // Values captured from a message that never completed.
        for (HeaderStreamConfig* c : {static_cast<HeaderStreamConfig*>(m_responseHeaderConfig),
                                      static_cast<HeaderStreamConfig*>(m_requestHeaderConfig)}) {
            uint32_t n = 0;
            for (uint32_t i = 0; c && i < c->captureCount; ++i) TransientString::Free(TakeCaptured(c, i, &n));
        }
    }
    if (m_switch) {
        m_switch->DetachNext();  // the tunnel writer belongs to the server write chain
        delete m_switch;
    }
    delete m_pending;  // with the stored data and cache files of every queued lookup
}

// ---------------------------------------------------------------- byte counts

int32_t AcceleratedHTTPProxy::HandleClientReadEvent() {
    const int32_t n = HTTP1p1Proxy::HandleClientReadEvent();
    // Zero and negative results are passed on uncounted; cast to unsigned, a -1 would add over
    // four billion bytes.
    if (n > 0)
        if (ByteStatistics* s = ByteStatistics::GetInstance()) s->AddBytesFromClient(uint32_t(n));
    return n;
}

int32_t AcceleratedHTTPProxy::HandleServerReadEvent() {
    const int32_t n = HTTP1p1Proxy::HandleServerReadEvent();
    if (n > 0)
        if (ByteStatistics* s = ByteStatistics::GetInstance()) s->AddBytesFromServer(uint32_t(n));
    return n;
}

int32_t AcceleratedHTTPProxy::HandleServerWriteEvent() {
    const int32_t n = HTTP1p1Proxy::HandleServerWriteEvent();
    if (n > 0)
        if (ByteStatistics* s = ByteStatistics::GetInstance()) s->AddBytesToServer(uint32_t(n));
    return n;
}

// ---------------------------------------------------------------- request side

int32_t AcceleratedHTTPProxy::PushRequestHeaderSwitch() {
    // The shared codecs are made afresh at every handshake: the switch follows.
    if (m_switch && m_switchAlternate != GetChannelACompressor()) ReplaceSwitch();
    // The result is the number of layers added. The switch already stands on the tunnel writer, so
    // making it the top is all that is needed.
    if (!m_switch) return 0;
    m_serverWrite = m_switch;
    return 1;
}

int32_t AcceleratedHTTPProxy::pushRequestHeaderLayersAbove() {
    auto* guard = new (std::nothrow) IncompleteHeaderGuard(m_serverWrite);
    if (!guard) return 0;
    m_serverWrite = guard;
    return 1;
}

// A fresh switch in place of the current one, which is out of the chain.
void AcceleratedHTTPProxy::ReplaceSwitch() {
    // The new switch is made first, so a failed allocation leaves the old one in place. DetachNext
    // then keeps the old switch from deleting the tunnel writer that both stand on.
    WriteStream* alternate = GetChannelACompressor();
    auto* fresh = new (std::nothrow) DeferredSwitchWriteStream(m_tunnelWriter, alternate);
    if (!fresh) {
        ENGINE_LOG(kLogOutOfMemory, "Out of memory while renewing the request header switch of channel %u", m_channel);
        return;
    }
    m_switch->DetachNext();
    delete m_switch;
    m_switch = fresh;
    m_switchAlternate = alternate;
}

void AcceleratedHTTPProxy::DiscardSwitch() {
    // The switch has no way to drop a held batch: a fresh one replaces it.
    if (m_switch && (m_switch->IsBatchOpen() || m_switch->HeldLength() > 0)) ReplaceSwitch();
    // Any type other than 6 turns CDS mode off, so the next packet is framed as plain data even if
    // the dropped header had switched the writer over.
    if (m_tunnelWriter) m_tunnelWriter->SetPacketType(PT_Data, 3);
}

HTTPRequestHeaderWriteStream* AcceleratedHTTPProxy::CompleteRequestHeader() { return TakeRequestHeaderDown(false); }

// Takes the finished request header out of the chain in three steps: unhook the switch, write or
// drop the closing lines, let the base remove the header layers. With discard set, nothing is sent
// and no lookup is queued, which suits only a proxy that is going away.
HTTPRequestHeaderWriteStream* AcceleratedHTTPProxy::TakeRequestHeaderDown(bool discard) {
    uint32_t contentLengthLength = 0;
    // Taken at the start so that every path below leaves the record empty for the next request;
    // the value is freed before the return.
    char* contentLength = TakeCaptured(m_requestHeaderConfig, 0, &contentLengthLength);

    // The switch is the proxy's, not one of the header layers: hook what sits on
    // it directly onto the tunnel writer.
    if (m_serverWrite == m_switch) {
        // No layer stands on the switch, so the tunnel writer simply becomes the top. The layer
        // count drops by one because the switch was counted when it was pushed, and the base must
        // not take it down.
        m_serverWrite = m_tunnelWriter;
        if (m_requestHeaderLayers > 0) --m_requestHeaderLayers;
    } else {
        for (WriteStream* s = m_serverWrite; s;) {
            auto* layer = dynamic_cast<LayeredWriteStream*>(s);
            if (!layer || s == m_tunnelWriter) break;
            if (layer->Next() == m_switch) {
                // The layer is cut from the switch before it is set on the tunnel writer, so
                // deleting it later leaves the switch alive.
                layer->DetachNext();
                layer->InsertBelow(m_tunnelWriter);
                if (m_requestHeaderLayers > 0) --m_requestHeaderLayers;
                break;
            }
            s = layer->Next();
        }
    }

    // The URL belongs to the header stream, so all that uses it must happen before the base takes
    // the chain down at the end.
    HTTPRequestHeaderWriteStream* header = m_currentRequestHeader;
    const char* url = header ? header->GetAbsoluteURL() : nullptr;
    const bool error = !header || header->GetHeaderState() != HS_NORMAL;
    if (discard) {
        DiscardSwitch();
    } else if (error) {
        // What the header stream may have held is dropped and the channel goes
        // back to plain data, so nothing stale precedes the next header.
        DiscardSwitch();
        QueueLookup(nullptr);
    } else if (!url) {
        // A header taken without its URL goes out as it came, unaccelerated.
        if (m_switch && m_switch->IsBatchOpen()) {
            int32_t written = 0;
            // The header stream was told not to end the header itself (terminatesHeader is 0), so
            // the empty line has to come from here.
            m_switch->BatchWrite("\r\n", 2, true, &written);
            m_switch->CommitBatchWrites();
        } else {
            DiscardSwitch();
        }
        QueueLookup(nullptr);
    } else {
        WriteAccelerationLines(header, contentLength, contentLengthLength);
    }
    TransientString::Free(contentLength);
    return HTTP1p1Proxy::takeRequestHeaderChain();
}

void AcceleratedHTTPProxy::WriteAccelerationLines(HTTPRequestHeaderWriteStream* header, const char* contentLength,
                                                  uint32_t contentLengthLength) {
    // Collects failures over all the lines: an error status or a short write marks the header as
    // broken, and the check after the commit deals with it once.
    WriteStatus worst = WS_ACCEPTED;
    auto put = [&](const char* data, int32_t length, bool final = false) {
        int32_t written = 0;
        const WriteStatus s = m_switch->BatchWrite(data, length, final, &written);
        if (s >= WS_MALFORMED || written < length) worst = WS_FATAL;
    };

    // Comes first because it writes the "X-RQ-1.0" line into the same open batch, and it queues
    // the entry the response will need.
    QueueLookup(header->GetAbsoluteURL());

    const char* optimizer = m_imageQuality ? ImageOptimizerValue(m_imageQuality->load(std::memory_order_relaxed)) : nullptr;
    // A request for full quality goes out without the line, whatever the setting says.
    if (optimizer && !header->IsFullQualityRequested()) {
        put("X-ImageOptimizer: ", 18);
        put(optimizer, int32_t(strlen(optimizer)));
        put("\r\n", 2);
    }
    // The body may be recoded by PushRequestBodyCompressor, so the browser's own length travels
    // under this name. A length of "0" is left out.
    if (contentLength && !(contentLengthLength == 1 && contentLength[0] == '0')) {
        put("X-Content-Length: ", 18);
        put(contentLength, int32_t(contentLengthLength));
        put("\r\n", 2);
    }
    put("X-Settings-Header: ", 19);
    if (AcceleratorSettings* settings = AcceleratorSettings::GetInstance()) settings->WriteHeaderValue(m_switch);
    put("\r\n", 2);
    // Ends the line block with the empty line and marks it final; only the commit after it lets
    // the batch go down.
    put("\r\n", 2, true);
    m_switch->CommitBatchWrites();
    // The settings value is written past the put helper, so bytes still held after the commit are
    // checked as well as the collected status.
    if (worst != WS_ACCEPTED || m_switch->HeldLength() > 0) {
        // The header did not reach the tunnel whole: the browser would wait forever.
        ENGINE_LOG(kLogError, "Request header of channel %u could not be sent; closing the connection", m_channel);
        DiscardSwitch();
        m_clientWrite->Close(0);
        m_serverWrite->Close(0);
    }
}

// Writes the "X-RQ-1.0" query for the URL into the switch and queues what the
// lookup found for the response. A null URL queues an empty lookup: every
// request gets its entry, so the responses take their own in order.
void AcceleratedHTTPProxy::QueueLookup(const char* url) {
    LinearBuffer* stored = nullptr;
    WinInetCacheFile* cacheFile = nullptr;
    char* pathName = nullptr;
    bool update = false;
    ObjectStore* store = ObjectStore::GetInstance();
    if (url && store) {
        const int urlLength = int(strlen(url));
        // The canonical form is needed only for its extension. ext points into it, so it is freed
        // after Lookup and not before.
        if (char* canonical = CanonicalizeURL(url, urlLength)) {
            const char* dot = strrchr(canonical, '.');
            const char* ext = dot ? dot + 1 : canonical + strlen(canonical);
            uint64_t stamp = 0;
            stored = store->Lookup(url, urlLength, ext, int(strlen(ext)), &pathName, &stamp);
            TransientHeap::GetInstance()->Free(canonical);
            const char* data = nullptr;
            int32_t length = 0;
            if (stored) stored->Peek(&data, &length);
            const int32_t nameLength = pathName ? int32_t(strlen(pathName)) : 0;
            if (stored && !IsHeaderSafeName(pathName, nameLength)) {
                // The name comes from a decoded URL: a control byte would end the header line.
                ENGINE_LOG(kLogInfo, "Stored object of channel %u has a name unfit for a header; asking anew", m_channel);
                delete stored;
                stored = nullptr;
            } else if (stored && IsWinInetRecord(data, length)) {
                uint32_t encodedLength = 0;
                cacheFile = new (std::nothrow) WinInetCacheFile();
                // The record stands for a file in the browser's cache and is good only while that
                // file still has the size noted as its stamp. If it noted 5000 bytes and the file
                // now has 5200, the query asks for a new object instead.
                const bool usable = ReadWinInetRecordLength(data, length, &encodedLength) && cacheFile &&
                                    cacheFile->Open(url) && int64_t(cacheFile->GetSize()) == int64_t(stamp);
                if (usable) {
                    // For a cache file the query names the length read from the record; for an
                    // object held in the store itself, further down, it names the stamp.
                    WriteQueryUpdateHeader(m_switch, pathName, nameLength, int64_t(encodedLength), false);
                    update = true;
                } else {
                    if (cacheFile) cacheFile->Reset();
                    delete stored;
                    stored = nullptr;
                }
            } else if (stored) {
                WriteQueryUpdateHeader(m_switch, pathName, nameLength, int64_t(stamp), false);
                update = true;
            }
        }
    }
    // Reached when nothing was stored or what was found could not be used. With a null URL no
    // query line is written, only the empty entry is queued.
    if (url && !update) WriteQueryNewHeader(m_switch, false);
    TransientString::Free(pathName);

    // Ownership of both moves into the entry here. If only the append fails, deleting the entry
    // frees them; without an entry they are freed one by one.
    auto* lookup = new (std::nothrow) PendingCacheLookup(stored, cacheFile);
    if (!lookup || !m_pending || !m_pending->Append(lookup)) {
        ENGINE_LOG(kLogOutOfMemory, "Out of memory while queueing a cache lookup");
        if (lookup) delete lookup;
        else {
            delete stored;
            delete cacheFile;
        }
    }
}

int32_t AcceleratedHTTPProxy::PushRequestBodyCompressor(HTTPHeaderWriteStream* header) {
    // A broken header or a request without a body gets no layers, and 0 tells the base there is
    // none to remove.
    if (!header || header->GetHeaderState() != HS_NORMAL || header->GetReceivedBodyType() == BT_NONE) return 0;
    const NativeCodecParams params = NativeCodecParams::RequestBody();
    auto* compressor = new (std::nothrow) NativeCompressWriteStream(m_serverWrite, &params);
    if (!compressor) return 0;
    auto* buffering = new (std::nothrow) BufferingWriteStream(compressor, true);
    if (!buffering) {
        // Detached first, because deleting the compressor would otherwise take m_serverWrite with
        // it.
        compressor->DetachNext();
        delete compressor;
        return 0;
    }
    // Body bytes enter the buffering layer, then the compressor, then the channel. The result 2
    // counts both for the later removal.
    m_serverWrite = buffering;
    return 2;
}

// ---------------------------------------------------------------- response side

void AcceleratedHTTPProxy::BatchToClient(const char* data, int32_t length, bool final) {
    int32_t written = 0;
    m_clientWrite->BatchWrite(data, length, final, &written);
}

HTTPResponseHeaderWriteStream* AcceleratedHTTPProxy::CompleteResponseHeader() {
    uint32_t originalLength = 0, typeLength = 0, locationLength = 0;
    // Only these three are taken here; PushResponseCodecs takes the rest. DecodesResponseBody
    // reads the content type from the record, so it has to be asked before this point.
    char* original = TakeCaptured(m_responseHeaderConfig, kOriginalLength, &originalLength);
    char* type = TakeCaptured(m_responseHeaderConfig, kContentType, &typeLength);
    char* location = TakeCaptured(m_responseHeaderConfig, kLocation, &locationLength);

    HTTPResponseHeaderWriteStream* header = HTTP1p1Proxy::takeResponseHeaderChain();
    // After an error, or once the browser's stream is closed or closing, nothing is added and the
    // values are just freed.
    if (header && header->GetHeaderState() == HS_NORMAL && m_clientWrite->IsOpen() && !m_clientWrite->IsClosing()) {
        const bool hasBody = header->GetReceivedBodyType() != BT_NONE;
        // Decides early what the body is: PushImageDecoders adds its decoders only in this mode,
        // and CountSegment files the bytes as graphics.
        if (hasBody && IsImageType(type, typeLength)) m_responseMode = kImage;
        if (original) m_originalLength = ReadSignedDecimal(original);
        if (location) {
            BatchToClient("Location: ", 10, false);
            BatchToClient(location, int32_t(locationLength), false);
            // The peer of a response header is the header of the request it answers.
            auto* request = dynamic_cast<HTTPRequestHeaderWriteStream*>(header->GetPeer());
            if (request && request->IsFullQualityRequested()) {
                // "/a?b=1" gets "&" before the marker and "/a" gets "?", so the target's own query
                // is kept.
                const bool hasQuery = locationLength > 1 && memchr(location + 1, '?', locationLength - 1);
                BatchToClient(hasQuery ? "&" : "?", 1, false);
                BatchToClient(kFullQualityMarker, int32_t(sizeof kFullQualityMarker - 1), false);
            }
            BatchToClient("\r\n", 2, false);
        }
        // The empty line that ends the header for the browser, since the response header stream
        // leaves it out.
        BatchToClient("\r\n", 2, false);
        m_clientWrite->CommitBatchWrites();
    }
    TransientString::Free(original);
    TransientString::Free(type);
    TransientString::Free(location);
    return header;
}

// Stacks on m_clientWrite the layers that the "X-RQ-1.0" verb asks for and returns how many they
// are. Whatever the verb, it takes one lookup off the queue, empties the captured values and frees
// what no layer took over.
int32_t AcceleratedHTTPProxy::PushResponseCodecs(HTTPHeaderWriteStream* header) {
    // Done before any test: a response without a body or without a directive must still use up its
    // own entry, or the next one would get the wrong stored object.
    PendingCacheLookup* lookup = m_pending ? m_pending->PopFront() : nullptr;
    char* values[kResponseCaptureCount] = {};
    uint32_t lengths[kResponseCaptureCount] = {};
    for (uint32_t i : {kRQ, kCRC, kUseCached, kCacheControl, kExpires, kJpegEncoder, kGifEncoder})
        values[i] = TakeCaptured(m_responseHeaderConfig, i, &lengths[i]);

    int32_t layers = 0;
    auto* request = header ? dynamic_cast<HTTPRequestHeaderWriteStream*>(header->GetPeer()) : nullptr;
    // A response without a body has nothing to decode.
    if (header && header->GetHeaderState() == HS_NORMAL && header->GetReceivedBodyType() != BT_NONE && values[kRQ] &&
        request) {
        m_directive.Reset();
        if (m_directive.Parse(values[kRQ], int32_t(lengths[kRQ])) == 0) {
            switch (m_directive.GetVerb()) {
                case CacheDirective::kSaveAndProcess:
                    layers = PushSaveAndProcess(request);
                    break;
                case CacheDirective::kKeep:
                    layers = PushKeep(request, lookup);
                    break;
                case CacheDirective::kUseDefault: {
                    // Decoding alone: nothing is stored and no earlier object is needed.
                    const NativeCodecParams params = NativeCodecParams::ResponseBody().OneMessage();
                    if (auto* decoder = new (std::nothrow) NativeDecompressWriteStream(m_clientWrite, &params)) {
                        m_clientWrite = decoder;
                        layers = 1;
                    }
                    break;
                }
                case CacheDirective::kNoCompress:
                    layers = PushImageDecoders(request, lookup, values[kCRC], values[kUseCached],
                                               values[kCacheControl], values[kExpires], values[kJpegEncoder],
                                               values[kGifEncoder]);
                    break;
                // An unknown verb adds no layer, and the body goes on as it came.
                default:
                    break;
            }
        }
    }
    for (char* v : values) TransientString::Free(v);
    // Frees the stored object and the cache file unless a layer has taken them; PushKeep clears
    // lookup->stored when it hands the object on.
    delete lookup;
    return layers;
}

int AcceleratedHTTPProxy::ResponseBodyLengthChanges(void* proxy, const HTTPHeaderWriteStream* header) {
    return static_cast<AcceleratedHTTPProxy*>(proxy)->DecodesResponseBody(header) ? 1 : 0;
}

// Whether the layers PushResponseCodecs stacks for this response make its body
// another length than the server's: a decoder of the server's coding, a rebuilt
// picture, or the cached copy "X-UseCached" sends. Read from what the response
// header has captured so far, as PushResponseCodecs reads it.
bool AcceleratedHTTPProxy::DecodesResponseBody(const HTTPHeaderWriteStream* header) const {
    const HeaderRecord* captured = m_responseHeaderConfig ? m_responseHeaderConfig->captureList : nullptr;
    if (!captured || !captured[kRQ].value || !header || !dynamic_cast<HTTPRequestHeaderWriteStream*>(header->GetPeer()))
        return false;
    // A local directive, because m_directive is filled only later, when the layers are pushed.
    CacheDirective directive;
    if (directive.Parse(captured[kRQ].value, int32_t(captured[kRQ].valueLength)) != 0) return false;
    // The cases must follow PushResponseCodecs: a verb whose layers change the length but which is
    // missing here would let a wrong length through to the browser.
    switch (directive.GetVerb()) {
        case CacheDirective::kSaveAndProcess:
        case CacheDirective::kKeep:
        case CacheDirective::kUseDefault:
            return true;
        case CacheDirective::kNoCompress:
            // A text body with "X-JpegEncoder: 1" gives false, as PushImageDecoders adds no
            // decoder when the body is not a picture.
            return IsImageType(captured[kContentType].value, captured[kContentType].valueLength) &&
                   (captured[kUseCached].value || AsksRebuild(captured[kJpegEncoder].value) ||
                    AsksRebuild(captured[kGifEncoder].value));
        default:
            return false;
    }
}

// The body enters the tee, which gives the capture the bytes still coded and the decoder the same
// bytes; the decoded text then passes the checksum on its way to the browser. So the store keeps
// the coded form.
int32_t AcceleratedHTTPProxy::PushSaveAndProcess(HTTPRequestHeaderWriteStream* request) {
    const char* url = request->GetAbsoluteURL();
    auto* checksum = new (std::nothrow) ChecksumWriteStream(m_clientWrite);
    if (!checksum) return 0;
    const NativeCodecParams params = NativeCodecParams::ResponseBody().OneMessage();
    auto* decoder = new (std::nothrow) NativeDecompressWriteStream(checksum, &params);
    auto* capture = decoder ? new (std::nothrow) StoreCaptureWriteStream(ObjectStore::GetInstance()) : nullptr;
    auto* tee = capture ? new (std::nothrow) TeeWriteStream(decoder, capture) : nullptr;
    if (!tee) {
        delete capture;
        // The checksum layer stands directly on the browser's stream, so it is detached before the
        // deletion, which then ends at the layers made here.
        checksum->DetachNext();
        delete (decoder ? static_cast<WriteStream*>(decoder) : checksum);
        return 0;
    }
    if (url) capture->SetKey(url, int32_t(strlen(url)));
    // The capture hangs beside the chain, so it is told where to find the checksum of the decoded
    // bytes and which decoder to watch.
    capture->SetChecksumSource(checksum);
    capture->SetWatchedDecompressor(decoder);
    m_clientWrite = tee;
    m_responseMode = kNativeBody;
    // Tee, decoder and checksum. The capture is not counted, since it belongs to the tee and not
    // to the browser's chain.
    return 3;
}

// The server's body is coded against the stored object. The primed decoder restores it, and the
// tee sends the text to the browser and, through guard, checksum, comparison, hold and compressor,
// to the capture. Only decoder and tee are in the browser's chain, hence the result 2.
int32_t AcceleratedHTTPProxy::PushKeep(HTTPRequestHeaderWriteStream* request, PendingCacheLookup* lookup) {
    // Without the stored object the body cannot be decoded, so it must not be passed on.
    if (!lookup || !lookup->stored) return RefuseResponse("Keep response without a stored object");
    const char* url = request->GetAbsoluteURL();

    // The copy for the store: the decoded body, checked and counted, filed as the
    // stored object again when unchanged, else held to its end and coded afresh in one
    // write, once the decoder has given its model back, and captured.
    auto* capture = new (std::nothrow) StoreCaptureWriteStream(ObjectStore::GetInstance());
    const NativeCodecParams recode = NativeCodecParams::KeepRecompression().OneMessage();
    auto* compressor = capture ? new (std::nothrow) NativeCompressWriteStream(capture, &recode) : nullptr;
    auto* hold = compressor ? new (std::nothrow) BufferingWriteStream(compressor, false) : nullptr;
    auto* unchanged = hold ? new (std::nothrow) UnchangedBodyWriteStream(hold, capture, lookup->stored) : nullptr;
    if (hold) hold->HoldToEnd();
    // From here the comparison layer owns the object. Clearing the pointer keeps the deletion of
    // the lookup in PushResponseCodecs from freeing it too.
    if (unchanged) lookup->stored = nullptr;  // the dictionary lives on in it
    auto* checksum = unchanged ? new (std::nothrow) ChecksumWriteStream(unchanged) : nullptr;
    auto* guard = checksum ? new (std::nothrow) CaptureLimitWriteStream(checksum, hold, capture) : nullptr;
    if (!guard) {
        // Each made layer owns the ones below it.
        if (checksum) delete checksum;
        else if (unchanged) delete unchanged;
        else if (hold) delete hold;
        else if (compressor) delete compressor;
        else delete capture;
        return 0;
    }
    auto* tee = new (std::nothrow) TeeWriteStream(m_clientWrite, guard);
    if (!tee) {
        delete guard;
        return 0;
    }
    // Made by the comparison layer because that now holds the stored bytes the decoder has to
    // start from.
    auto* decoder = unchanged->MakePrimedDecoder(tee);
    if (!decoder) {
        // The browser's stream is cut loose before the tee goes, so it outlives this failure.
        tee->DetachNext();
        delete tee;
        return 0;
    }
    if (url) capture->SetKey(url, int32_t(strlen(url)));
    capture->SetChecksumSource(checksum);
    capture->SetWatchedCompressor(compressor);
    m_clientWrite = decoder;
    m_responseMode = kNativeBody;
    return 2;
}

// The response needs stored bytes the client no longer has: nothing of it may
// reach the browser, whose connection is closed once what went before is out.
int32_t AcceleratedHTTPProxy::RefuseResponse(const char* why) {
    ENGINE_LOG(kLogError, "%s on channel %u; closing the browser connection", why, m_channel);
    m_clientWrite->Close(0);
    auto* discard = new (std::nothrow) DiscardWriteStream(m_clientWrite);
    // Without memory for the discarding layer the body could not be held back, so the connection
    // itself is closed at once.
    if (!discard) {
        if (m_clientConnection) m_clientConnection->Close();
        return 0;
    }
    m_clientWrite = discard;
    return 1;
}

int32_t AcceleratedHTTPProxy::PushImageDecoders(HTTPRequestHeaderWriteStream* request, PendingCacheLookup* lookup,
                                                const char* crc, const char* useCached, const char* cacheControl,
                                                const char* expires, const char* jpegEncoder,
                                                const char* gifEncoder) {
    // Layers go on from the browser upward, so the last one pushed sees the server's bytes first:
    // an image decoder, then the cache copy, then the full quality filter. The result counts those
    // really added, as each may fail by itself.
    int32_t layers = 0;
    const char* url = request->GetAbsoluteURL();
    if (request->IsFullQualityRequested() && url) {
        // The image the browser gets replaces the reduced copy in its cache.
        if (auto* filter = new (std::nothrow)
                ProviderFilterWriteStream(m_clientWrite, url, AcceleratedProxyLinks::GetBrowserCacheWriterFactory())) {
            m_clientWrite = filter;
            ++layers;
        }
    }
    // The filter above serves any kind of body; all that follows is for pictures only.
    if (m_responseMode != kImage) return layers;

    if (useCached) {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        const char* stored = nullptr;
        int32_t storedLength = 0;
        // An open cache file goes before the stored bytes: for such an entry the store holds only
        // a record about the file, not the picture.
        if (lookup && lookup->cacheFile && lookup->cacheFile->IsOpen()) {
            lookup->cacheFile->GetData(&data, &size);
        } else if (lookup && lookup->stored) {
            lookup->stored->Peek(&stored, &storedLength);
            data = reinterpret_cast<const uint8_t*>(stored);
            size = uint32_t(storedLength);
        }
        if (!data || size == 0) return layers + RefuseResponse("\"X-UseCached\" response with nothing cached");
        int32_t written = 0;
        m_clientWrite->Write(reinterpret_cast<const char*>(data), int32_t(size), false, &written);
        // Released only after the write, because data points into what the file object holds.
        if (lookup->cacheFile) lookup->cacheFile->Release();
        // The copy is counted once: as graphics here, toward the browser as the
        // bytes it adds to the client write chain.
        if (m_originalLength >= 0)
            if (ByteStatistics* s = ByteStatistics::GetInstance()) s->AddGraphicsUncompressedBytes(uint32_t(m_originalLength));
        // Tells CountSegment that the original length is already counted, so the end of the
        // response does not add it again.
        m_cachedCopySent = true;
        return layers;
    }

    uint32_t* consumed = nullptr;
    uint32_t xcrc = 0;
    // A copy goes to the cache only when the server sent a caching header and a checksum that
    // parses as 32 bits.
    if ((cacheControl || expires) && crc && ParseULongInRange(crc, 0, 0xFFFFFFFFu, &xcrc)) {
        WinInetCacheWriteStreamConfig c{ObjectStore::GetInstance()};
        if (auto* copy = new (std::nothrow) WinInetCacheWriteStream(&c, m_clientWrite)) {
            if (url) copy->SetUrl(url, int32_t(strlen(url)));
            copy->SetXCrc(xcrc);
            consumed = copy->ConsumedCounter();
            // Below the decoder added next, so the cache gets the rebuilt picture that the browser
            // sees. Its counter is handed to the decoder, which stands above it.
            m_clientWrite = copy;
            ++layers;
        }
    }
    LayeredWriteStream* decoder = nullptr;
    // The JPEG header wins if both ask for a rebuild, so at most one decoder is pushed.
    if (AsksRebuild(jpegEncoder)) {
        ImageDecoderParams p{jpegEncoder, 0, consumed};
        decoder = new (std::nothrow) DecodeJpegWriteStream(m_clientWrite, &p);
    } else if (AsksRebuild(gifEncoder)) {
        ImageDecoderParams p{gifEncoder, 0, consumed};
        decoder = new (std::nothrow) DecodeGifWriteStream(m_clientWrite, &p);
    }
    if (decoder) {
        m_clientWrite = decoder;
        // From here CountSegment counts toward the browser what the decoder consumes, not what it
        // puts out.
        m_imageDecoderActive = true;
        ++layers;
    }
    return layers;
}

void AcceleratedHTTPProxy::popResponseBodyChain() {
    // The segment is closed before the base removes the layers, while m_clientWrite still shows
    // what they hold. Outside a forwarding call no segment is running, so only the image state is
    // cleared.
    if (m_forwarding) CountSegment(true);
    else ResetImageState();
    m_responseMode = kOtherResponse;
    HTTP1p1Proxy::popResponseBodyChain();
}

// ---------------------------------------------------------------- flow control

bool AcceleratedHTTPProxy::WantServerRead() {
    if (!m_clientWrite || !m_serverWrite) return false;
    const int32_t held = m_clientWrite->GetBufferedLength();
    const int32_t limit = m_clientLimit;
    // Two thresholds keep the channel from flipping on and off. With a limit of 60000, reading
    // stops at 60000 held bytes and starts again only below 30000.
    EnableServerRead(m_serverReadEnabled ? held < limit : held < limit / 2);
    return HTTP1p1Proxy::WantServerRead();
}

bool AcceleratedHTTPProxy::EnableServerRead(bool enable) { return EnableServerReading(enable); }

// Asks about room in the shared ring, not about this channel's own bytes, so traffic of other
// channels cannot hold up a close for as long as a Close packet fits.
bool AcceleratedHTTPProxy::ServerBytesPending() { return !TunnelWriteStream::CloseFitsInRing(); }

bool AcceleratedHTTPProxy::EnableServerReading(bool enable) {
    // A packet goes out only when the state changes. WantServerRead comes through here each time
    // it is asked, and would otherwise fill the ring with repeats.
    if (m_tunnelWriter && enable != m_serverReadEnabled) {
        TunnelPacketHeader packet = enable ? XOnPacket(m_channel) : XOffPacket(m_channel);
        m_tunnelWriter->WritePacket(&packet);
    }
    m_serverReadEnabled = enable;
    return true;
}

// ---------------------------------------------------------------- response statistics

void AcceleratedHTTPProxy::ResetImageState() {
    m_imageDecoderActive = false;
    // -1 means that no original length is known; 0 is a real length.
    m_originalLength = -1;
    m_imageBytesConsumed = 0;
    m_cachedCopySent = false;
}

void AcceleratedHTTPProxy::ForwardServerToClient(int32_t readResult) {
    // Notes the levels before any byte moves, since CountSegment works purely by difference.
    m_segment = {m_responseMode, m_imageDecoderActive, m_serverReadBuffer ? m_serverReadBuffer->GetLength() : 0,
                 m_clientWrite ? m_clientWrite->GetBufferedLength() : 0, m_clientBytesDrained};
    // While this is set, a response that ends inside the call closes its own segment from
    // popResponseBodyChain.
    m_forwarding = true;
    HTTP1p1Proxy::ForwardServerToClient(readResult);
    m_forwarding = false;
    CountSegment(false);
}

// Counts the bytes taken from the server (C) and added toward the browser (G)
// since the segment began, by the kind of response they belong to. Responses
// can end in the middle of a forwarding call; each ending closes its segment.
void AcceleratedHTTPProxy::CountSegment(bool responseEnded) {
    const int32_t serverNow = m_serverReadBuffer ? m_serverReadBuffer->GetLength() : 0;
    const int32_t clientNow = m_clientWrite ? m_clientWrite->GetBufferedLength() : 0;
    // What the chain grew by: what it holds more, and what left it for the browser meanwhile.
    const int64_t grown = int64_t(clientNow) + (m_clientBytesDrained - m_segment.drainedStart) - m_segment.clientStart;
    // A read buffer that went from 4000 to 1000 bytes gives 3000 taken; one that did not shrink
    // counts as nothing taken.
    const uint32_t c = serverNow < m_segment.serverStart ? uint32_t(m_segment.serverStart - serverNow) : 0;
    const uint32_t g = grown > 0 ? uint32_t(grown) : 0;
    ByteStatistics* stats = ByteStatistics::GetInstance();
    if (m_segment.mode == kImage) m_imageBytesConsumed += c;
    if (stats) {
        stats->AddBytesToClient(m_segment.decoder ? c : g);
        if (m_segment.mode == kNativeBody) {
            stats->AddTextCompressedBytes(c);
            stats->AddTextUncompressedBytes(g);
        } else if (m_segment.mode == kImage) {
            // Both graphics counters get the consumed bytes for now; the original size is made up
            // when the response ends.
            stats->AddGraphicsCompressedBytes(c);
            stats->AddGraphicsUncompressedBytes(c);
        }
    }
    if (responseEnded) {
        // The rebuilt image counts at its original size; a decoder's output was
        // counted toward the browser as what it consumed, so the rest is added there too.
        if (stats && m_segment.mode == kImage && !m_cachedCopySent && m_originalLength >= 0 &&
            uint32_t(m_originalLength) > m_imageBytesConsumed) {
            // With an original length of 50000 and 12000 bytes consumed, the remaining 38000 are
            // added, so the uncompressed total comes to the original size.
            const uint32_t rest = uint32_t(m_originalLength) - m_imageBytesConsumed;
            stats->AddGraphicsUncompressedBytes(rest);
            if (m_imageDecoderActive) stats->AddBytesToClient(rest);
        }
        // Must come after the sums above, which still need the original length, the consumed bytes
        // and the flags it clears.
        ResetImageState();
        // The next segment starts at the present levels, so nothing already counted is counted
        // again, and in neutral mode until a later response sets its own.
        m_segment = {kOtherResponse, false, serverNow, clientNow, m_clientBytesDrained};
    } else {
        // Takes over the mode and decoder that hold now, which may have been set during the call
        // that just ended.
        m_segment = {m_responseMode, m_imageDecoderActive, serverNow, clientNow, m_clientBytesDrained};
    }
}
