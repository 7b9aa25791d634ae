/*
 * Gathers a body through Collect and hands it to the object store from Store. A plain final Write
 * stores at once, while a batched final waits for CommitBatchWrites. Writes report their full
 * length as taken even after the body was dropped, so the limit never shows in their result.
 * ResetCapture readies the object for another body, and SetKey must come after it because the
 * reset frees the key.
 */
#include "content/layers/StoreCaptureWriteStream.h"

#include "common/core/TransientMemory.h"
#include "common/url/UrlKeys.h"
#include "content/codec/NativeCodecStreams.h"
#include "content/codec/NativeDecoder.h"
#include "content/codec/NativeEncoder.h"
#include "content/layers/ChecksumWriteStream.h"
#include "content/objstore/ObjectStore.h"

StoreCaptureWriteStream::StoreCaptureWriteStream(ObjectStore* store) : m_store(store), m_buffer(1016) {}

StoreCaptureWriteStream::~StoreCaptureWriteStream() { TransientString::Free(m_key); }

void StoreCaptureWriteStream::SetKey(const char* key, int32_t length) {
    TransientString::Free(m_key);
    // The key is duplicated, so the caller's string need not outlive this call. Without a key,
    // Store discards the body.
    m_key = key && length > 0 ? TransientString::Duplicate(key, length) : nullptr;
}

void StoreCaptureWriteStream::ResetCapture() {
    m_buffer.Clear();
    TransientString::Free(m_key);
    m_key = nullptr;
    m_finalSeen = m_closed = m_batchOpen = false;
    m_withinLimit = true;  // a fresh capture
    m_stamp = 0;
}

// The limit holds for batch writes as for plain ones: a body that would reach it
// is dropped whole.
void StoreCaptureWriteStream::Collect(const char* data, int32_t length) {
    if (length <= 0 || !data || !m_withinLimit) return;
    // The 64-bit sum cannot overflow. With 300000 bytes held, 212000 more reach 512000 and drop
    // the body; 511999 is the most that fits. After a drop, later chunks are ignored until
    // ResetCapture.
    if (int64_t(m_buffer.GetLength()) + length >= kCaptureLimit || !m_buffer.Append(data, length)) {
        m_withinLimit = false;
        m_buffer.Clear();
    }
}

WriteStatus StoreCaptureWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    Collect(data, length);
    *written = length > 0 ? length : 0;
    if (!final) return WS_ACCEPTED;
    m_finalSeen = true;
    if (m_withinLimit) Store();
    return WS_ACCEPTED;
}

WriteStatus StoreCaptureWriteStream::BatchWrite(const char* data, int32_t length, bool final, int32_t* written) {
    Collect(data, length);
    *written = length > 0 ? length : 0;
    if (!final) return WS_ACCEPTED;
    m_finalSeen = true;
    return WS_COMPLETE;
}

void StoreCaptureWriteStream::CommitBatchWrites() {
    m_batchOpen = false;
    if (m_finalSeen && m_withinLimit) Store();
}

WriteStatus StoreCaptureWriteStream::DirectWrite(const char*, int32_t, bool, int32_t* written) {
    *written = 0;
    return WS_FATAL;
}

WriteStatus StoreCaptureWriteStream::DirectWriteToOffset(const char*, int32_t, int32_t, bool, int32_t* written) {
    *written = 0;
    return WS_FATAL;
}

bool StoreCaptureWriteStream::Close(int32_t) {
    // Closing stores nothing: an unfinished body just stays in the buffer.
    m_closed = true;
    return true;
}

void StoreCaptureWriteStream::truncate(int32_t n) {
    if (n > 0) m_buffer.Truncate(n < m_buffer.GetLength() ? n : m_buffer.GetLength());
}

void StoreCaptureWriteStream::Store() {
    // Stored once per body: what follows a stored final belongs to no body.
    m_finalSeen = false;
    // With none of these set, the body is stored without a codec check. A watched decompressor
    // decides alone, even when a compressor is set too.
    if (m_checksum || m_decompressor || m_compressor) {
        // The engine's own state as well as the stream's mirror: a compressor stores through
        // this capture before it refreshes its mirror.
        bool clean;
        if (m_decompressor)
            clean = !m_decompressor->IsRaw() && !(m_decompressor->Engine() && m_decompressor->Engine()->IsRaw());
        else
            clean = m_compressor && !m_compressor->IsRaw() && !(m_compressor->Engine() && m_compressor->Engine()->IsRaw());
        if (!clean) {
            m_buffer.Clear();
            return;
        }
    }
    const char* data = nullptr;
    int32_t length = 0;
    m_buffer.Peek(&data, &length);
    // With a checksum source, the length and CRC describe the bytes that went through that stream,
    // which need not be the bytes captured here.
    const uint32_t stamp = m_checksum ? m_checksum->GetCount() : uint32_t(length);
    const uint32_t number = m_checksum ? m_checksum->GetCrc() : m_stamp;
    if (m_store && m_key) {
        if (char* path = MakeStoreKey(m_key, TransientString::GetLength(m_key))) {
            m_store->Insert(path, TransientString::GetLength(path), reinterpret_cast<const uint8_t*>(data),
                            uint32_t(length), stamp, number);
            TransientString::Free(path);
        }
    }
    // Clearing has to wait until after Insert, since data points into this buffer.
    m_buffer.Clear();
}
