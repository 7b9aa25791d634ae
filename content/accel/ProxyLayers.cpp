/*
 * These layers decide whether bytes travel further down a chain of write streams. On a Keep
 * response the limit layer stands on top and frees everything below it once the capture is
 * hopeless, while the match layer further down withholds the body as long as it equals the stored
 * text. From there the body either ends as the old coded bytes, written straight to the capture,
 * or is replayed and takes the normal path. The other two layers swallow data on their own: one
 * takes everything, the other a request header that ends too early.
 */
#include "content/accel/ProxyLayers.h"

#include <cstring>
#include <new>

#include "common/core/LogRouter.h"
#include "common/http/HTTPHeaderParser.h"
#include "content/codec/NativeCodecStreams.h"
#include "content/codec/NativeDecoder.h"
#include "content/layers/BufferingWriteStream.h"
#include "content/layers/StoreCaptureWriteStream.h"

// ---------------------------------------------------------------- discard

WriteStatus DiscardWriteStream::Write(const char*, int32_t length, bool final, int32_t* written) {
    *written = length > 0 ? length : 0;
    // The full length is reported as taken, so the caller has nothing left to offer again; a
    // negative length counts as 0.
    return final ? WS_COMPLETE : WS_ACCEPTED;
}

WriteStatus DiscardWriteStream::DirectWrite(const char* data, int32_t length, bool final, int32_t* written) {
    return Write(data, length, final, written);
}

WriteStatus DiscardWriteStream::BatchWrite(const char* data, int32_t length, bool final, int32_t* written) {
    return Write(data, length, final, written);
}

// ---------------------------------------------------------------- capture limit

void CaptureLimitWriteStream::CheckLimit() {
    if (m_abandoned) return;
    // The data can be in either of two places: still waiting in the hold buffer, or already passed
    // on to the capture. Both are checked, since the hold buffer can reach the limit before the
    // capture has seen a byte.
    const bool held = m_hold && m_hold->HeldLength() >= StoreCaptureWriteStream::kCaptureLimit;
    const bool dropped = m_capture && !m_capture->IsWithinLimit();
    if (!held && !dropped) return;
    ENGINE_LOG(kLogInfo, "Keep response reached the object store's capture limit of %d bytes; not storing it",
               int(StoreCaptureWriteStream::kCaptureLimit));
    // The hold buffer and the capture are part of the chain freed here, so their pointers must be
    // cleared with it. Every later call then stops at the abandoned flag or the null next stream.
    delete m_next;  // the checksum, the hold buffer, the compressor and the capture
    m_next = nullptr;
    m_nextIsLayered = false;
    m_hold = nullptr;
    m_capture = nullptr;
    m_abandoned = true;
}

WriteStatus CaptureLimitWriteStream::Pass(const char* data, int32_t length, bool final, bool batch,
                                          int32_t* written) {
    if (m_abandoned || !m_next) {
        *written = length > 0 ? length : 0;
        return final ? WS_COMPLETE : WS_ACCEPTED;
    }
    const WriteStatus status = batch ? m_next->BatchWrite(data, length, final, written)
                                     : m_next->Write(data, length, final, written);
    // The check has to follow the write, because it may delete the stream just written to. The
    // write that reaches the limit still returns that stream's own status; the swallowing starts
    // with the next one.
    CheckLimit();
    return status;
}

WriteStatus CaptureLimitWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    return Pass(data, length, final, false, written);
}

WriteStatus CaptureLimitWriteStream::BatchWrite(const char* data, int32_t length, bool final, int32_t* written) {
    return Pass(data, length, final, true, written);
}

void CaptureLimitWriteStream::StartBatchWrites() {
    if (m_next) m_next->StartBatchWrites();
}

void CaptureLimitWriteStream::CommitBatchWrites() {
    if (!m_next) return;
    m_next->CommitBatchWrites();
    // Committing can move batched bytes into the hold buffer or the capture, so the limit is
    // tested again here.
    CheckLimit();
}

bool CaptureLimitWriteStream::Close(int32_t reason) { return m_next ? m_next->Close(reason) : false; }

// ---------------------------------------------------------------- unchanged Keep body

bool UnchangedBodyWriteStream::TextCopy::Append(const char* data, int32_t n) {
    if (overflowed) return false;
    // Reaching the limit exactly already counts as too much, as in CheckLimit. The sum is made in
    // 64 bits so that a large n cannot wrap it. The flag stays set, so later pieces are refused as
    // well and no text with a gap in it can build up.
    if (int64_t(GetLength()) + n >= StoreCaptureWriteStream::kCaptureLimit) {
        overflowed = true;
        Clear();
        return false;
    }
    return LinearBuffer::Append(data, n);
}

UnchangedBodyWriteStream::UnchangedBodyWriteStream(WriteStream* next, StoreCaptureWriteStream* capture,
                                                   LinearBuffer* storedCoded)
    : LayeredWriteStream(next), m_capture(capture), m_coded(storedCoded) {}

UnchangedBodyWriteStream::~UnchangedBodyWriteStream() { delete m_coded; }

NativeDecompressWriteStream* UnchangedBodyWriteStream::MakePrimedDecoder(WriteStream* next) {
    const char* coded = nullptr;
    int32_t codedLength = 0;
    if (m_coded) m_coded->Peek(&coded, &codedLength);
    const NativeCodecParams params = NativeCodecParams::ResponseBody(coded, codedLength).OneMessage();
    auto* decoder = new (std::nothrow) NativeDecompressWriteStream(next, &params, &m_text);
    // Without a model there is nothing valid to compare with, so matching is switched off before
    // the first body byte arrives and Pass simply forwards.
    if (decoder && (!decoder->Engine() || !decoder->Engine()->HasModel())) Drop();
    return decoder;
}

// Ends the matching for good. Pointers obtained earlier from m_text or m_coded are dead after this
// call, so callers must finish with them first.
void UnchangedBodyWriteStream::Drop() {
    m_matching = false;
    m_text.Clear();
    delete m_coded;
    m_coded = nullptr;
}

WriteStatus UnchangedBodyWriteStream::Forward(const char* data, int32_t length, bool final, bool batch,
                                              int32_t* written) {
    return batch ? m_next->BatchWrite(data, length, final, written) : m_next->Write(data, length, final, written);
}

WriteStatus UnchangedBodyWriteStream::Pass(const char* data, int32_t length, bool final, bool batch,
                                           int32_t* written) {
    *written = 0;
    if (!m_next) return WS_FATAL;
    if (!m_matching) return Forward(data, length, final, batch, written);
    const int32_t n = data && length > 0 ? length : 0;
    const char* text = nullptr;
    int32_t textLength = 0;
    m_text.Peek(&text, &textLength);
    // A piece longer than the text still unmatched is a difference: with 6 bytes of text and 4
    // matched, a piece of 3 fails because only 2 remain. An empty piece matches without memcmp, as
    // its data pointer may be null.
    const bool same = !m_text.overflowed && m_coded && n <= textLength - m_matched &&
                      (n == 0 || memcmp(text + m_matched, data, size_t(n)) == 0);
    // The bytes are reported as taken although nothing went on; m_text holds the same bytes and
    // can supply them later.
    if (same && !final) {
        m_matched += n;
        *written = n;
        return WS_ACCEPTED;
    }
    // A final piece must also end exactly at the end of the text. A body that stops after 4 of 6
    // matching bytes is a different body and falls through to the replay.
    if (same && m_matched + n == textLength) {
        const char* coded = nullptr;
        int32_t codedLength = 0;
        m_coded->Peek(&coded, &codedLength);
        int32_t filed = 0;
        if (m_capture) m_capture->Write(coded, codedLength, true, &filed);
        Drop();
        *written = n;
        return WS_COMPLETE;
    }
    // The body differs: what matched so far goes on first. The hold below takes all it is given.
    if (m_matched > 0) {
        int32_t took = 0;
        // For a stored text "abcdef" and a body arriving as "abc" then "x", this sends "abc" from
        // the stored copy and the last line sends "x". It must run before Drop, which clears the
        // text being sent.
        const WriteStatus replayed = Forward(text, m_matched, false, batch, &took);
        if (replayed == WS_MALFORMED || replayed == WS_FATAL) {
            Drop();
            return replayed;
        }
    }
    Drop();
    return Forward(data, length, final, batch, written);
}

WriteStatus UnchangedBodyWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    return Pass(data, length, final, false, written);
}

WriteStatus UnchangedBodyWriteStream::BatchWrite(const char* data, int32_t length, bool final, int32_t* written) {
    return Pass(data, length, final, true, written);
}

// ---------------------------------------------------------------- incomplete header

WriteStatus IncompleteHeaderGuard::Write(const char* data, int32_t length, bool final, int32_t* written) {
    if (final && length > 0) {
        int32_t at = 0;
        while (at < length && (data[at] == '\r' || data[at] == '\n')) ++at;
        HTTPHeaderParser parser;
        // Leading line breaks are skipped before parsing. A write made of nothing else leaves no
        // header to judge and is passed on. A dropped header is reported as fully taken, so the
        // caller does not send it again.
        if (at < length &&
            parser.Parse(reinterpret_cast<const uint8_t*>(data) + at, length - at) == PS_MORE_DATA) {
            ENGINE_LOG(kLogInfo, "Browser closed in the middle of a request header; dropping its %d bytes", int(length));
            *written = length;
            return WS_ACCEPTED;
        }
    }
    return m_next->Write(data, length, final, written);
}
