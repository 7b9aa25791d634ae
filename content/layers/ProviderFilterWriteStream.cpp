/*
 * Shows the data to the browser-cache writer and forwards the part the writer lets through. The
 * writer and the stream below may each take less than offered, so Write reports only what went
 * below and the caller presents the rest again. m_ahead and m_writerFinished carry the writer's
 * progress across those calls.
 */
#include "content/layers/ProviderFilterWriteStream.h"

#include "content/layers/BrowserCacheWriterBase.h"

ProviderFilterWriteStream::ProviderFilterWriteStream(WriteStream* next, const char* url,
                                                     BrowserCacheWriterFactory* factory)
    : LayeredWriteStream(next), m_factory(factory) {
    if (m_factory && url) m_writer = m_factory->Create(url);
}

ProviderFilterWriteStream::~ProviderFilterWriteStream() {
    if (m_writer) m_factory->Destroy(m_writer);
}

WriteStatus ProviderFilterWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    *written = 0;
    if (!m_writer) return WS_FATAL;
    if (length < 0) length = 0;
    if (m_ahead > length) m_ahead = length;

    int32_t passable = m_ahead;
    bool lastPiece = final && m_writerFinished;
    if (!m_writerFinished) {
        int32_t fresh = length - m_ahead;
        int32_t took = 0;
        if (fresh > 0 || final) {
            // Of 100 bytes offered, say the writer takes 80 and the stream below 50, which leaves
            // m_ahead at 30. The next call brings the remaining 50, and the writer sees only the
            // last 20.
            if (!m_writer->Write(data + m_ahead, fresh, final, &took)) return WS_FATAL;
            if (took < 0) took = 0;
            if (took > fresh) took = fresh;
            if (final && took == fresh) m_writerFinished = true;
        }
        passable += took;
        lastPiece = final && took == fresh;
    }

    int32_t passed = 0;
    // The final flag goes down only once the writer has taken the whole final chunk; sent earlier,
    // it would end the stream with bytes still to come.
    WriteStatus status = m_next->Write(data, passable, lastPiece, &passed);
    if (passed < 0) passed = 0;
    if (passed > passable) passed = passable;
    m_ahead = passable - passed;
    *written = passed;
    if (status == WS_MALFORMED || status == WS_FATAL) return status;
    if (!final) return WS_ACCEPTED;
    return lastPiece && passed == length ? WS_COMPLETE : WS_ACCEPTED;
}

WriteStatus ProviderFilterWriteStream::BatchWrite(const char*, int32_t, bool, int32_t* written) {
    *written = 0;
    return WS_FATAL;
}
