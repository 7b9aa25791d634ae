// The layer through which a prefetched or recorded response reaches the client
// cache. It sits directly above the terminal stream of a proxy's client write
// chain and takes the response header as the browser would get it; the body it
// takes from a tap (KRVACacheTapWriteStream) that the proxy puts above the
// response's own framing, so that what is stored is the plain body, never chunk
// framing. Pass-through mode (a recorded browser connection) also forwards every
// write; terminal mode (a channel no browser reads) ends the chain here. The pieces
// go to the prefetch manager, which stores them; it hears once that the response
// is over.
#pragma once

#include <cstdint>

#include "common/core/Buffer.h"
#include "common/core/Stream.h"

class Proxy;

class KRVACacheWriteStream : public LayeredWriteStream {
public:
    KRVACacheWriteStream(WriteStream* next, Proxy* proxy, uint32_t kind, bool passThrough);
    ~KRVACacheWriteStream() override;
    KRVACacheWriteStream(const KRVACacheWriteStream&) = delete;
    KRVACacheWriteStream& operator=(const KRVACacheWriteStream&) = delete;

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus DirectWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus DirectWriteToOffset(const char* data, int32_t length, int32_t offset, bool final,
                                    int32_t* written) override;
    int32_t Flush() override;
    bool Close(int32_t reason) override;
    bool IsOpen() override;
    bool IsClosing() override;
    bool IsEmpty() override;
    int32_t GetBufferedLength() override;
    void StartBatchWrites() override;
    void CommitBatchWrites() override;
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    void truncate(int32_t n) override;

    WriteStatus WriteToCache(const char* data, int32_t length, bool final, int32_t* written);

    // The tap's side: the plain body as it passes above the framing.
    void AttachTap() { m_tapAttached = true; }
    void CaptureBody(const char* data, int32_t length);
    void UncaptureBody(int32_t n);
    // The body's end is on its way down: whatever ends the response from below ends it whole.
    void MarkBodyEnding();
    void EndBody();

    bool IsFinal() const { return m_final; }
    bool IsHeaderDone() const { return m_headerDone; }

private:
    // Hands what the buffer holds to the prefetch manager; the bytes handed over.
    int32_t FlushToCache();
    void NotifyPrefetchOver();
    // Looks for the end of the header in the buffer; interim (1xx) headers are dropped.
    void TakeHeader();

    bool m_firstCommitDone = false;
    bool m_final = false;    // the response is over
    bool m_closing = false;
    bool m_open = true;
    int32_t m_pending = 0;  // bytes taken since the last hand-over
    bool m_passThrough;
    uint32_t m_kind;
    Proxy* m_proxy;
    bool m_prefetchPending = true;
    LinearBuffer m_buffer;
    bool m_headerDone = false;
    bool m_tapAttached = false;
    bool m_bodyEnded = false;  // the body's real end was seen (not a connection that just closed)
};

// A layer above a response's framing that copies the plain body to the cache stream.
class KRVACacheTapWriteStream : public LayeredWriteStream {
public:
    KRVACacheTapWriteStream(WriteStream* next, KRVACacheWriteStream* cache);
    ~KRVACacheTapWriteStream() override;

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    void TruncateBatch(int32_t n) override;

private:
    KRVACacheWriteStream* m_cache;
};
