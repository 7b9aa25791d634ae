/*
 * Copies a body into two streams at once. Write and BatchWrite both go through Both, which offers
 * the data to the stream below first and then gives the second stream just the bytes that were
 * taken. Callers get the status and count of the stream below; the second stream's own result is
 * only kept in members for later reading.
 */
#include "content/layers/TeeWriteStream.h"

TeeWriteStream::TeeWriteStream(WriteStream* next, WriteStream* second) : LayeredWriteStream(next), m_second(second) {}

TeeWriteStream::~TeeWriteStream() { delete m_second; }

// The second stream sees exactly the bytes the stream below took, and the final
// flag only with the last of them.
WriteStatus TeeWriteStream::Both(const char* data, int32_t length, bool final, bool batch, int32_t* written) {
    int32_t took = 0;
    WriteStatus status = batch ? m_next->BatchWrite(data, length, final, &took) : m_next->Write(data, length, final, &took);
    // The count becomes the length given to the second stream, so it is held within 0..length to
    // keep that read inside data.
    if (took < 0) took = 0;
    if (took > length) took = length > 0 ? length : 0;
    *written = took;
    if (m_second) {
        // With 10 bytes and final set, a take of 6 gives last = false; once the caller offers the
        // other 4 and they are taken, last is true. An empty final write also gives true, so the
        // end still gets through.
        const bool last = final && took == (length > 0 ? length : 0);
        if (took > 0 || last) {
            m_secondTook = 0;
            m_secondStatus = batch ? m_second->BatchWrite(data, took, last, &m_secondTook)
                                   : m_second->Write(data, took, last, &m_secondTook);
        }
    }
    return status;
}

WriteStatus TeeWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    return Both(data, length, final, false, written);
}

WriteStatus TeeWriteStream::BatchWrite(const char* data, int32_t length, bool final, int32_t* written) {
    return Both(data, length, final, true, written);
}

void TeeWriteStream::StartBatchWrites() {
    m_next->StartBatchWrites();
    if (m_second) m_second->StartBatchWrites();
}

void TeeWriteStream::CommitBatchWrites() {
    if (m_second) m_second->CommitBatchWrites();
    m_next->CommitBatchWrites();
}

bool TeeWriteStream::Close(int32_t reason) {
    // The second stream's answer to Close is dropped; the caller gets the one from the base class.
    if (m_second) m_second->Close(reason);
    return LayeredWriteStream::Close(reason);
}
