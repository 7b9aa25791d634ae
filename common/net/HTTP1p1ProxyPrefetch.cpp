// The HTTP/1.1 proxy's behaviour per prefetch kind, through what prefetching
// offers it (HTTPProxyPrefetch): the browser's request is
// classified, held back, rewritten or stored; requests are made up for CPPs and
// replayed for OOPs; responses are recorded into the client cache; held requests
// are answered from the cache without the server. The kind is asked anew at each
// event, so a proxy can change kind between events.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/core/Buffer.h"
#include "common/core/LogRouter.h"
#include "common/http/HTTPHeaderParser.h"
#include "common/http/HTTPParserUtils.h"
#include "common/http/LogRedaction.h"
#include "common/net/HTTP1p1Proxy.h"
#include "common/net/HTTPProxyPrefetch.h"
#include "common/net/Socket.h"

namespace {

std::string Logged(const char* data, int32_t length) { return RedactedForLog(data, length); }

// Replaces the header at the front of the buffer by text, keeping what followed it.
void ReplaceHeader(LinearBuffer* buffer, int32_t headerLength, const std::string& text) {
    // Peek's pointers show the buffer's own bytes, so the tail has to be copied out before Clear.
    // With a 300-byte header in a 420-byte buffer, the last 120 bytes are kept and put back behind
    // the new text.
    const char* data = nullptr;
    int32_t length = 0;
    buffer->Peek(&data, &length);
    const std::string rest = headerLength < length ? std::string(data + headerLength, size_t(length - headerLength)) : std::string();
    buffer->Clear();
    buffer->Append(text.data(), static_cast<int32_t>(text.size()));
    if (!rest.empty()) buffer->Append(rest.data(), static_cast<int32_t>(rest.size()));
}

// The length of the interim (1xx) response headers at the front of the bytes.
int32_t InterimLength(const char* data, int32_t length) {
    int32_t skipped = 0;
    for (;;) {
        const int end = FindHeaderEnd(data + skipped, length - skipped);
        // A 1xx header that has only partly arrived is not counted: the result covers complete
        // interim headers only, and is 0 when there are none.
        if (end == 0) return skipped;
        int status = 0;
        std::string ignored;
        GetXurlAndResCode(data + skipped, end, &status, &ignored);
        // A 25-byte "HTTP/1.1 100 Continue" header followed by a 200 gives 25. A status left at 0,
        // because no code was found, ends the loop as well.
        if (status < 100 || status >= 200) return skipped;
        skipped += end;
    }
}

// The value of a header line, trimmed; false when the header has none.
bool HeaderLineValue(const char* header, int32_t length, const char* name, std::string* value) {
    bool found = false;
    size_t start = 0;
    const size_t n = size_t(length);
    while (start < n) {
        size_t stop = start;
        while (stop < n && header[stop] != '\n') ++stop;
        const std::string line(header + start, stop - start);
        const size_t colon = line.find(':');
        if (colon != std::string::npos && EqualsNoCase(line.substr(0, colon), std::string(name))) {
            size_t from = colon + 1, to = line.size();
            while (from < to && (line[from] == ' ' || line[from] == '\t')) ++from;
            while (to > from && (line[to - 1] == ' ' || line[to - 1] == '\t' || line[to - 1] == '\r')) --to;
            *value = line.substr(from, to - from);
            // The scan runs on to the end, so when a name occurs several times the last line's
            // value is the one returned.
            found = true;
        }
        start = stop + 1;
    }
    return found;
}

// The message's Content-Length, -1 when it states none (or none that is a number).
int64_t MessageContentLength(const char* header, int32_t length) {
    std::string value;
    if (!HeaderLineValue(header, length, "Content-Length", &value) || value.empty()) return -1;
    int64_t n = 0;
    for (char c : value) {
        // The bound is tested before the multiplication, so n stays below about 1.1e13 and cannot
        // overflow. One stray character, as in "12a", makes the whole value count as not stated.
        if (c < '0' || c > '9' || n > (int64_t(1) << 40)) return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

// ---------------------------------------------------------------- reading from the client side

int32_t HTTP1p1Proxy::HandleClientReadEvent() {
    HTTPProxyPrefetch* prefetch = GetHTTPProxyPrefetch();
    const int kind = prefetch->GetProxyKind(this);
    ENGINE_LOG(kLogTrace, "DEBUG: HandleClientReadEvent, CID: %d, ProxyType :%d", m_channelId, kind);
    switch (kind) {
        case PK_OOP: return ReadReplayedRequest();
        case PK_CPP: return ReadPrefetchRequest();
        case PK_SPP:
        case PK_RCP:
            ENGINE_LOG(kLogError, "WARN: Proxy Type:%d Entered HandleClientReadEvent()", kind);
            return Proxy::HandleClientReadEvent();
        // Regular, PUP and CUP channels come here: those with a browser's request to read from the
        // client socket.
        default: return ReadBrowserRequest(kind);
    }
}

// Moves the bytes to be replayed into the client read buffer, where they gather over several calls
// until the header is complete. Only then is the header rewritten for a closing connection,
// classified and forwarded. Returns 0 while there is nothing to send, otherwise the number of
// bytes handed on.
int32_t HTTP1p1Proxy::ReadReplayedRequest() {
    HTTPProxyPrefetch* prefetch = GetHTTPProxyPrefetch();
    LinearBuffer* source = prefetch->ReplayedRequest(this);
    if (!source) return 0;
    const char* bytes = nullptr;
    int32_t count = 0;
    source->Peek(&bytes, &count);
    if (count <= 0) return 0;
    m_clientReadBuffer->Append(bytes, count);
    source->Truncate(count);

    const char* data = nullptr;
    int32_t length = 0;
    m_clientReadBuffer->Peek(&data, &length);
    const int headerEnd = FindHeaderEnd(data, length);
    if (headerEnd == 0) {
        ENGINE_LOG(kLogTrace, "DEBUG: yet to get header end for CID: %d ,Reqeust State: %d", m_channelId, m_requestState);
        return 0;
    }
    std::string body;
    if (length > headerEnd) {
        ENGINE_LOG(kLogTrace, "Request has a body");
        body.assign(data + headerEnd, size_t(length - headerEnd));
        // Only what lies beyond the stated length is not the body (a browser's trailing CR LF).
        const int64_t stated = MessageContentLength(data, headerEnd);
        // With a Content-Length of 10 and 12 bytes behind the header, the last two are cut off.
        // Without a usable length (-1) everything is kept.
        if (stated >= 0 && int64_t(body.size()) > stated) {
            ENGINE_LOG(kLogTrace, "Ignoring %d bytes beyond the request's Content-Length", int(int64_t(body.size()) - stated));
            body.resize(size_t(stated));
        }
    }
    bool replaced = false;
    if (m_requestState == kHeaders) {
        std::string rewritten;
        if (MakeConnectionClose(data, headerEnd, &rewritten, nullptr)) {
            // Clear drops the body along with the old header, and data no longer points at valid
            // content. From here on only the rewritten text and the copied body are used.
            m_clientReadBuffer->Clear();
            m_clientReadBuffer->Append(rewritten.data(), static_cast<int32_t>(rewritten.size()));
            prefetch->ClassifyRequest(this, rewritten.data(), static_cast<int>(rewritten.size()), static_cast<uint32_t>(m_channelId));
            ENGINE_LOG(kLogTrace, "Writing %d bytes of request Header to US for OOP, CID: %d Data:\n'%s'", int(rewritten.size()), m_channelId,
                       Logged(rewritten.data(), int32_t(rewritten.size())).c_str());
            replaced = true;
        }
    }
    // The body goes back only if the header was replaced. Otherwise the buffer still holds the
    // original message, body included, and appending would send it twice.
    if (replaced && !body.empty()) {
        m_clientReadBuffer->Append(body.data(), static_cast<int32_t>(body.size()));
        ENGINE_LOG(kLogTrace, "Appending %d bytes to the request header", int(body.size()));
    }
    // Taken before forwarding, which can drain the buffer. The 1 handed to ForwardClientToServer
    // takes the place of a read status, as no socket was read here.
    const int32_t n = m_clientReadBuffer->GetLength();
    ForwardClientToServer(1);
    return n;
}

// Makes up a request for a channel without a browser: the next URL is set into the format learned
// from an earlier browser request, and the result goes out as if it had been read from a client.
// Returns 0 when nothing was sent.
int32_t HTTP1p1Proxy::ReadPrefetchRequest() {
    HTTPProxyPrefetch* prefetch = GetHTTPProxyPrefetch();
    std::string& format = prefetch->RequestFormat();
    // Empty until ReadBrowserRequest has learned a format, so no URL is taken from the queue
    // before there is a way to ask for it.
    if (format.empty()) return 0;
    // The URL is a new[] array that belongs to the caller; the smart pointer frees it on each of
    // the returns below.
    std::unique_ptr<char[]> url(prefetch->GetNextTextURL());
    if (!url) {
        ENGINE_LOG(kLogError, "GetNextTextURL() returned NULL");
        return 0;
    }
    std::vector<char> request(8192);
    if (!prefetch->CreatePrefetchRequest(format.c_str(), url.get(), request.data(), int(request.size()))) {
        ENGINE_LOG(kLogError, "ERROR: Request creation failed for URL: '%s' and Request Format:\n'%s'",
                   UrlForLog(url.get(), strlen(url.get())).c_str(), format.c_str());
        // The format is held by reference, so clearing it here lets the next complete browser
        // request teach a new one. Until then prefetch requests stop at the empty check above.
        format.clear();
        return 0;
    }
    // The entry has to exist before the request goes out, because HandleServerReadEvent can record
    // a response only for a channel that has one. On failure the channel loses its kind and its
    // client side is closed, with nothing sent.
    if (!prefetch->AttachURLInfoToCPP(this, url.get())) {
        ENGINE_LOG(kLogError, "Failed to create CPP entry");
        prefetch->RemoveProxy(this, PK_CPP);
        m_clientWrite->Close(0);
        return 0;
    }
    const int32_t n = static_cast<int32_t>(strlen(request.data()));
    m_clientReadBuffer->Append(request.data(), n);
    ForwardClientToServer(1);
    return n;
}

// Reads from the browser and takes the first case that fits: a stray empty line, a request shared
// with another fetch, body bytes, an unfinished header, the release of a held request, an answer
// from the cache, and last the plain way to the server. The order matters, since the later cases
// rely on a complete header at the front of the buffer.
int32_t HTTP1p1Proxy::ReadBrowserRequest(int kind) {
    HTTPProxyPrefetch* prefetch = GetHTTPProxyPrefetch();
    int32_t got = 0;
    const int32_t r = ReadFromClient(&got);
    const char* data = nullptr;
    int32_t length = 0;
    // Decisions go by the whole buffer, not by the latest read, since it may still hold the start
    // of a header that was left waiting.
    m_clientReadBuffer->Peek(&data, &length);
    if (kind == PK_Regular && length == 2 && data[0] == '\r' && data[1] == '\n') {
        ENGINE_LOG(kLogTrace, "Looks like trailing empty line after non GET request");
        ForwardClientToServer(r);
        // Emptied so that the two bytes cannot end up in front of the next request and spoil its
        // first line.
        m_clientReadBuffer->Clear();
        return 2;
    }
    ENGINE_LOG(kLogTrace, "DEBUG: HandleClientReadEvent, CID: %d, Read %d bytes: Read Status: %d, Original Request:\n %s", m_channelId,
               length, r, Logged(data, length).c_str());
    if (length <= 0) return 0;
    if (kind == PK_CUP) {
        bool sharing = false;
        LinearBuffer* shared = prefetch->SharedRequest(this, &sharing);
        // While sharing, this channel sends nothing itself: its bytes are moved to the shared
        // buffer, or dropped if there is none, and count as handled either way.
        if (sharing) {
            if (shared) {
                shared->Append(data, length);
                ENGINE_LOG(kLogTrace, "Transferred %d bytes to shared buffer", length);
            }
            m_clientReadBuffer->Consume(length);
            return length;
        }
    }
    // Past the header there is nothing to classify, so body bytes go straight on. A PUP is the
    // exception: it must reach the release further down, or it would stay held.
    if (m_requestState != kHeaders) {
        if (kind != PK_PUP) {
            ForwardClientToServer(r);
            return length;
        }
        ENGINE_LOG(kLogTrace, "HandleClientReadEvent, CID: %d PUP request has BODY", m_channelId);
    } else if (kind != PK_PUP && FindHeaderEnd(data, length) == 0) {
        // The header stream judges an unfinished header: one it can refuse already (too
        // large, a first line without an HTTP/1.x version) gets the 400 page at once,
        // where waiting would hold the browser until it gives up; the rest waits, within
        // the time limit.
        ForwardClientToServer(r);
        // A shorter buffer shows that the header stream took bytes, so they count as handled. If
        // nothing was taken, they stay in the buffer and the next read adds to them.
        if (m_clientReadBuffer->GetLength() < length) return length;
        ENGINE_LOG(kLogTrace, "DEBUG: HandleClientReadevent: Not yet got the header end for CID: %d ,Reqeust State: %d",
                   m_channelId, m_requestState);
        return 0;
    }
    std::string& format = prefetch->RequestFormat();
    // The learning happens in the condition, and the log line is all that depends on it. A format
    // once learned is kept until ReadPrefetchRequest clears it.
    if (format.empty() && prefetch->PrepareRequestFormat(data, length, &format))
        ENGINE_LOG(kLogTrace, "DEBUG: Request Header Format: \n %s", format.c_str());
    if (kind == PK_PUP) {
        // Forwarded while the kind is still PUP, so that a check made on the way, such as
        // HoldsRequestForCache, still sees a held request. Only afterwards does the proxy become
        // regular.
        ForwardClientToServer(r);
        ENGINE_LOG(kLogTrace, "UnMarking PUP");
        prefetch->RemoveProxy(this, PK_PUP);
        return length;
    }
    // ClassifyRequest can change the proxy's kind, while the local kind keeps the value from
    // before the call. A regular proxy that gets true is now a PUP, and its request must stay in
    // the buffer because AnswerHeldRequest reads it from there.
    if (length > 2 && prefetch->ClassifyRequest(this, data, length, static_cast<uint32_t>(m_channelId))) {
        ENGINE_LOG(kLogTrace, "Proxy Type: %d", kind);
        if (kind == PK_Regular) return length;  // now a PUP: the request waits, held
        bool sharing = false;
        LinearBuffer* shared = prefetch->SharedRequest(this, &sharing);
        // No shared buffer means the answer is already in the cache. With one, the answer must be
        // fetched, and the request is copied over only if sharing is set.
        if (!shared) {
            ENGINE_LOG(kLogTrace, "Data will be served from Cache");
        } else {
            ENGINE_LOG(kLogTrace, "Data will be fetched and served");
            if (sharing) {
                ENGINE_LOG(kLogTrace, "Transferring %d bytes to Shared Buffer", length);
                shared->Append(data, length);
            }
        }
        // Removed in both cases, since this channel does not send the request to the server
        // itself.
        m_clientReadBuffer->Consume(length);
        if (shared && prefetch->FileOfflineRecord(this)) ENGINE_LOG(kLogTrace, "Setting OfflineRecord");
        return length;
    }
    int32_t count = length;
    // True only if the classification above has just turned this channel into an RCP, hence the
    // comparison of the old kind with a newly asked one.
    if (kind != PK_RCP && prefetch->GetProxyKind(this) == PK_RCP) {
        // Recorded for a clock-dial session: one request, and the connection closes after it.
        const int headerEnd = FindHeaderEnd(data, length);
        std::string rewritten;
        if (headerEnd == 0 || !MakeConnectionClose(data, headerEnd, &rewritten, nullptr)) {
            // Without a complete header that can be rewritten, the recording is given up and the
            // request goes on unchanged.
            prefetch->RemoveProxy(this, PK_RCP);
        } else {
            ReplaceHeader(m_clientReadBuffer, headerEnd, rewritten);
            ENGINE_LOG(kLogTrace, "Sending Header: \n'%s'", Logged(rewritten.data(), int32_t(rewritten.size())).c_str());
            // The rewriting changes the size: a 300-byte header that becomes 310 bytes, with 20
            // bytes behind it, gives 330.
            count = m_clientReadBuffer->GetLength();
        }
    }
    // Peeked again because ReplaceHeader refilled the buffer, which leaves the earlier pointer and
    // length out of date.
    m_clientReadBuffer->Peek(&data, &length);
    ENGINE_LOG(kLogTrace, "Writing %d bytes for REGULAR Proxy, Data:\n'%s'", count, Logged(data, length).c_str());
    ForwardClientToServer(r);
    return count;
}

// ---------------------------------------------------------------- writing to the client side

int32_t HTTP1p1Proxy::HandleClientWriteEvent() {
    HTTPProxyPrefetch* prefetch = GetHTTPProxyPrefetch();
    ENGINE_LOG(kLogTrace, "DEBUG: HandleClientWriteEvent, CID: %d", m_channelId);
    const int kind = prefetch->GetProxyKind(this);
    if (kind == PK_PUP) return AnswerHeldRequest();
    if (kind == PK_CUP) return AnswerOffline();
    return Proxy::HandleClientWriteEvent();
}

// Answers the browser from the cache and also lets the held request go to the server. The cached
// data is fetched first, then the request is released, and last the cached bytes are sent through
// the normal response path. Returns the number of bytes the cache supplied.
int32_t HTTP1p1Proxy::AnswerHeldRequest() {
    HTTPProxyPrefetch* prefetch = GetHTTPProxyPrefetch();
    LinearBuffer header(1016), body(1016);
    // Must come before HandleClientReadEvent, which ends the PUP state this lookup is made for.
    const int n = prefetch->GetDataFromCache(this, &header, &body, PK_PUP);
    m_bytesToClient += n;
    ENGINE_LOG(kLogTrace, "DEBUG: Wrote %d bytes to the UI", n);
    const char* data = nullptr;
    int32_t length = 0;
    m_clientReadBuffer->Peek(&data, &length);
    if (length <= 0) {
        ENGINE_LOG(kLogError, "ERROR: Problems Reading data from the IE socket,Switching Back to Regular");
        prefetch->RemoveProxy(this, PK_PUP);
        return n;
    }
    const int headerEnd = FindHeaderEnd(data, length);
    std::string rewritten;
    if (headerEnd > 0 && MakeConnectionClose(data, headerEnd, &rewritten, nullptr)) ReplaceHeader(m_clientReadBuffer, headerEnd, rewritten);
    HandleClientReadEvent();  // a PUP: the request goes on, and the proxy is regular again
    // Runs the server's write side at once instead of waiting for its next event, so the request
    // is on its way before the cached answer is passed on.
    HandleServerWriteEvent();
    const char* h = nullptr;
    int32_t hLength = 0;
    const char* b = nullptr;
    int32_t bLength = 0;
    header.Peek(&h, &hLength);
    body.Peek(&b, &bLength);
    if (bLength <= 0) ENGINE_LOG(kLogTrace, "DEBUG: The Body Length is: %d", bLength);
    // Placed in the server read buffer as if the server had sent it, so the cached answer takes
    // the same way to the browser as a live one.
    m_serverReadBuffer->Append(h, hLength);
    ENGINE_LOG(kLogTrace, "Pushing %d bytes of header", hLength);
    // The argument acts as a read status: 1 says more follows, 0 marks the end. A header with a
    // body is forwarded in two steps, 1 then 0; a header alone in one step with 0.
    ForwardServerToClient(bLength > 0 ? 1 : 0);
    if (bLength > 0) {
        ENGINE_LOG(kLogTrace, "Pushing %d bytes of body", bLength);
        m_serverReadBuffer->Append(b, bLength);
        ForwardServerToClient(0);
    }
    return n;
}

// Runs once per write event until the response is out. The first successful call loads the cached
// response into the server read buffer, and later calls send what is left. Returns the bytes sent,
// 0 when nothing could be sent yet, and -1 after a failed send.
int32_t HTTP1p1Proxy::AnswerOffline() {
    HTTPProxyPrefetch* prefetch = GetHTTPProxyPrefetch();
    bool served = false, fetched = false;
    Socket* socket = prefetch->OfflineSocket(this, &served, &fetched);
    if (!socket) {
        ENGINE_LOG(kLogError, "pSocket can't be NULL here");
        return 0;
    }
    if (!served) {
        // The response is still being fetched; a later write event tries again.
        if (!fetched) return 0;
        LinearBuffer header(1016), body(1016);
        if (prefetch->GetDataFromCache(this, &header, &body, PK_CUP) > 0) {
            const char* d = nullptr;
            int32_t n = 0;
            header.Peek(&d, &n);
            m_serverReadBuffer->Append(d, n);
            body.Peek(&d, &n);
            if (n > 0) m_serverReadBuffer->Append(d, n);
            // Remembered beyond this call, or the next write event would append the response a
            // second time behind the unsent rest.
            prefetch->MarkServed(this);
            served = true;
        }
        if (!served) return Proxy::HandleClientWriteEvent();
    }
    const char* data = nullptr;
    int32_t length = 0;
    m_serverReadBuffer->Peek(&data, &length);
    if (length <= 0) {
        ENGINE_LOG(kLogError, "Is the Response len 0?");
        socket->Disconnect();
        return 0;
    }
    // Straight to the browser's socket: a CUP has no header stream on its client chain.
    const int32_t sent = socket->SendRaw(data, length, 0);
    if (sent < 0) {
        if (socket->GetStatus() == SS_Success) return 0;  // would block: later
        ENGINE_LOG(kLogError, "Send failed while writing Header,Error:%d", socket->GetStatus());
        socket->Disconnect();
        return -1;
    }
    ENGINE_LOG(kLogTrace, "Sent %d bytes of response", sent);
    // Compared before the sent bytes are consumed. If 1000 of 4000 bytes go out, the socket stays
    // open and 3000 wait for the next event; only a complete send disconnects.
    if (sent == length) {
        socket->Disconnect();
        ENGINE_LOG(kLogTrace, "Reponse completely sent");
    }
    if (sent > 0) {
        m_serverReadBuffer->Consume(sent);
        m_bytesToClient += sent;
    }
    return sent;
}

// ---------------------------------------------------------------- reading from the server side

int32_t HTTP1p1Proxy::HandleServerReadEvent() {
    HTTPProxyPrefetch* prefetch = GetHTTPProxyPrefetch();
    const int kind = prefetch->GetProxyKind(this);
    ENGINE_LOG(kLogTrace, "HandleServerReadEvent :%d Proxy Type: %d", m_channelId, kind);
    if (kind == PK_Regular) return Proxy::HandleServerReadEvent();
    if (kind == PK_PUP) {
        ENGINE_LOG(kLogError, "ERROR: Proxy type:%d Should never reach here", kind);
        return Proxy::HandleServerReadEvent();
    }
    int32_t got = 0;
    int32_t r = ReadFromServer(&got);
    // A read status of 0 marks the end of the response; for a pushed one, PushedResponseEnds can
    // set the end earlier.
    bool final = r == 0;
    const char* data = nullptr;
    int32_t length = 0;
    m_serverReadBuffer->Peek(&data, &length);
    if (kind == PK_SPP) {
        if (m_pushOver) {  // one response per pushed channel: what follows it is not stored
            if (length > 0) m_serverReadBuffer->Consume(length);
            return 0;
        }
        if (length <= 0 && !final) return 0;
        if (length > 0 && PushedResponseEnds(data, length)) final = true;
        // final is passed by address and looked at again below, so the value the cache leaves
        // there decides whether the prefetch is over.
        const int w = prefetch->WriteResponseToCache(this, PK_SPP, &final, data, length);
        if (w < 0) ENGINE_LOG(kLogError, "ERROR: Unable to Put Data in Buffer");
        if (w > 0) m_serverReadBuffer->Consume(w);
        if (final) {
            prefetch->MarkPrefetchOver(this, PK_SPP);
            // From now on later bytes are discarded, and PrefetchChannelAlive no longer keeps the
            // channel.
            m_pushOver = true;
        }
        return w;
    }
    bool started = false;
    if (!prefetch->ResponseStarted(this, kind, &started)) {
        ENGINE_LOG(kLogError, "ERROR: URLInfo NULL for CPP");
        ForwardServerToClient(r);  // nothing is recorded, but the bytes still go on
        return got;
    }
    if (!started) {
        if (length <= 0) {
            ENGINE_LOG(kLogError, "ERROR: Read no bytes from the tunnel");
            // Even with no bytes, the end must be passed on, or the streams further along would go
            // on waiting for a response.
            if (final) ForwardServerToClient(r);
            return 0;
        }
        // Interim answers pass as they are; the response's own header is the one rewritten.
        const int32_t interim = InterimLength(data, length);
        const int headerEnd = FindHeaderEnd(data + interim, length - interim);
        int status = 0;
        // Starts with the interim headers because ReplaceHeader swaps out both parts together:
        // with 25 interim bytes and a 300-byte header, the front 325 bytes are replaced.
        std::string rewritten(data, size_t(interim));
        if (headerEnd > 0 && MakeConnectionClose(data + interim, headerEnd, &rewritten, &status)) {
            ReplaceHeader(m_serverReadBuffer, interim + headerEnd, rewritten);
            prefetch->SetResponseCode(this, kind, status);
            if (status == 304 || status == 204) {
                ENGINE_LOG(kLogTrace, "DEBUG: CPP HTTP Response:%d bFinal:%d, result:%d", status, final ? 1 : 0, r);
                // Neither 304 nor 204 carries a body, so the response is complete with its header
                // and is forwarded with the end status, without waiting for the server to close.
                r = 0;
            }
        }
    }
    ForwardServerToClient(r);
    return got;
}

// A pushed response with a Content-Length ends with its last body byte: the read
// stream below goes on to the next message and never reports the end of this one.
// A chunked one ends with the read stream's final read, one without a length never
// here (its channel's end cuts it off, and it is not kept).
bool HTTP1p1Proxy::PushedResponseEnds(const char* data, int32_t length) {
    // Keeps its count across calls in m_pushHeaderSeen and m_pushBodyLeft. Until the header is
    // complete the flag stays unset, and the next call looks at the buffer from the front again.
    if (!m_pushHeaderSeen) {
        const int32_t interim = InterimLength(data, length);
        const int headerEnd = FindHeaderEnd(data + interim, length - interim);
        if (headerEnd == 0) return false;
        m_pushHeaderSeen = true;
        std::string coding;
        const int64_t stated = MessageContentLength(data + interim, headerEnd);
        if (stated < 0 || HeaderLineValue(data + interim, headerEnd, "Transfer-Encoding", &coding)) return false;
        // With 1000 bytes at hand, a 200-byte header and a stated length of 900, 800 body bytes
        // are here and 100 are left; a next call with 100 bytes returns true. A stated length of 0
        // ends at the header.
        m_pushBodyLeft = stated - (length - interim - headerEnd);
        return m_pushBodyLeft <= 0;
    }
    if (m_pushBodyLeft < 0) return false;
    m_pushBodyLeft -= length;
    return m_pushBodyLeft <= 0;
}

// True for the kinds that can run without a browser, once their client side is closed.
bool HTTP1p1Proxy::IsClientlessPrefetch() {
    const int kind = GetHTTPProxyPrefetch()->GetProxyKind(this);
    return (kind == PK_SPP || kind == PK_CPP || kind == PK_OOP) && !m_clientWrite->IsOpen();
}

// The result counts only when decided is set to true; otherwise the channel is not a clientless
// prefetch and the caller has to judge it by other means.
bool HTTP1p1Proxy::PrefetchChannelAlive(bool* decided) {
    *decided = IsClientlessPrefetch();
    if (!*decided) return false;
    if (!m_serverWrite->IsOpen()) return false;
    if (GetHTTPProxyPrefetch()->GetProxyKind(this) == PK_SPP) return !m_pushOver;
    // Until its response starts the cache stream is not there; once that stream has
    // closed, the response is over and only unsent bytes keep the channel.
    return m_cacheStream == nullptr || ServerBytesPending();
}

// ---------------------------------------------------------------- recording into the cache

bool HTTP1p1Proxy::InsertCacheWriteStream(HTTP1p1Proxy* proxy, WriteStream* start, int32_t kind, bool isRCP) {
    auto* layer = dynamic_cast<LayeredWriteStream*>(start);
    if (!layer) {
        ENGINE_LOG(kLogError, "ERROR: Dynamic Cast failed");
        return false;
    }
    if (proxy && proxy->m_cacheStream) return true;  // one per proxy: it stays at the bottom
    // Walks down to the last layer above the terminal stream. A layered stream with nothing below
    // it counts as the terminal too, so A over B over T stops at B and becomes A, B, cache, T.
    while (layer->NextIsLayered()) {
        auto* next = static_cast<LayeredWriteStream*>(layer->Next());
        if (!next->Next()) break;
        layer = next;
    }
    WriteStream* terminal = layer->RemoveNext();
    LayeredWriteStream* cache = GetHTTPProxyPrefetch()->NewCacheWriteStream(terminal, proxy, static_cast<uint32_t>(kind), isRCP);
    if (!cache) {
        ENGINE_LOG(kLogError, "ERROR: new failed");
        // The terminal was already taken off to be handed to the new stream, so it is put back
        // here to leave the chain as it was.
        layer->InsertBelow(terminal);
        return false;
    }
    layer->InsertBelow(cache);
    if (proxy) proxy->m_cacheStream = cache;
    return true;
}

// Works only after InsertCacheWriteStream has set m_cacheStream, as the tap links the client chain
// to that stream. Returns the number of layers added, 0 or 1.
int32_t HTTP1p1Proxy::pushCacheTap(bool framed) {
    if (!m_cacheStream || !framed) return 0;
    LayeredWriteStream* tap = GetHTTPProxyPrefetch()->NewCacheTap(m_clientWrite, m_cacheStream);
    Push(&m_clientWrite, tap);
    return tap ? 1 : 0;
}

void HTTP1p1Proxy::RecordResponseIfPrefetching() {
    HTTPProxyPrefetch* prefetch = GetHTTPProxyPrefetch();
    const int kind = prefetch->GetProxyKind(this);
    if (kind != PK_CPP && kind != PK_RCP && kind != PK_OOP) return;
    ENGINE_LOG(kLogTrace, "Inserting KRVACacheWriteStream CID: %d. Type: %d", m_channelId, kind);
    // The search for the bottom starts at the current response header stream if there is one,
    // otherwise at the top of the client chain.
    if (!InsertCacheWriteStream(this, m_currentResponseHeader ? static_cast<WriteStream*>(m_currentResponseHeader) : m_clientWrite, kind,
                                kind == PK_RCP)) {
        prefetch->RemoveProxy(this, kind);
        // An RCP serves a browser, which still gets its response unrecorded. For a CPP or OOP the
        // recording is the whole purpose, so the client side is closed.
        if (kind != PK_RCP) m_clientWrite->Close(0);
    }
}

bool HTTP1p1Proxy::HoldsRequestForCache() {
    if (GetHTTPProxyPrefetch()->GetProxyKind(this) != PK_PUP) return false;
    // The held request's header stream joins the requests in flight; no body chain follows.
    auto* layer = dynamic_cast<LayeredWriteStream*>(m_serverWrite);
    if (!layer) return false;
    WriteStream* top = m_serverWrite;
    // The header stream is taken off the top of the server chain, and the layer count is lowered
    // with it so that the two stay in step.
    m_serverWrite = layer->DetachNext();
    if (m_requestHeaderLayers > 0) --m_requestHeaderLayers;
    auto* header = dynamic_cast<HTTPRequestHeaderWriteStream*>(top);
    // Once appended, the stream belongs to m_outstanding, and m_currentRequestHeader must let go
    // of it. If it is not taken over, nothing else holds the detached stream and it is deleted
    // below.
    if (header && m_outstanding.Append(header)) {
        if (header == m_currentRequestHeader) m_currentRequestHeader = nullptr;
        return true;
    }
    delete top;
    return true;
}

bool HTTP1p1Proxy::IsOfflineProxy() { return GetHTTPProxyPrefetch()->GetProxyKind(this) == PK_CUP; }
