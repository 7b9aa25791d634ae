/*
 * Appends incoming bytes to one linear buffer and offers its contents to the stream below, at once
 * or when a commit or final write comes. Both write calls go through Take, which appends before
 * Send offers anything, so older bytes leave before newer ones. A failure below is kept in
 * m_failure and answered to later writes.
 */
#include "content/layers/BufferingWriteStream.h"

BufferingWriteStream::BufferingWriteStream(WriteStream* next, bool passThrough)
    : LayeredWriteStream(next), m_buffer(1016), m_passThrough(passThrough) {}

WriteStatus BufferingWriteStream::Send(bool final) {
    const char* data = nullptr;
    int32_t length = 0;
    m_buffer.Peek(&data, &length);
    int32_t took = 0;
    WriteStatus status = m_next->Write(data, length, final, &took);
    // What is not consumed is offered again: with 1000 bytes held and 600 taken, 400 stay at the
    // front for the next Send.
    if (took > 0) m_buffer.Consume(took < length ? took : length);
    if (status == WS_MALFORMED || status == WS_FATAL) m_failure = status;
    return status;
}

// A failure below is passed up; a final write is complete only once every held
// byte has been taken.
WriteStatus BufferingWriteStream::Answer(WriteStatus sent, bool final) {
    if (sent == WS_MALFORMED || sent == WS_FATAL) return sent;
    if (!final) return WS_ACCEPTED;
    return m_buffer.GetLength() == 0 ? WS_COMPLETE : WS_ACCEPTED;
}

WriteStatus BufferingWriteStream::Take(const char* data, int32_t length, bool final, bool batch, int32_t* written) {
    *written = 0;
    if (m_failure != WS_ACCEPTED) return m_failure;
    if (length > 0 && data && !m_buffer.Append(data, length)) return WS_FATAL;
    *written = length > 0 ? length : 0;
    if (m_passThrough) {
        if (m_buffer.GetLength() == 0 && !final) return WS_ACCEPTED;
        return Answer(Send(final), final);
    }
    if (!final) return WS_ACCEPTED;
    m_finalSeen = true;
    // A batched final only leaves m_finalSeen set; CommitBatchWrites sends the bytes with the
    // final flag.
    if (batch) return WS_COMPLETE;
    return Answer(m_buffer.GetLength() > 0 ? Send(true) : WS_COMPLETE, true);
}

WriteStatus BufferingWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    return Take(data, length, final, false, written);
}

WriteStatus BufferingWriteStream::BatchWrite(const char* data, int32_t length, bool final, int32_t* written) {
    return Take(data, length, final, true, written);
}

void BufferingWriteStream::CommitBatchWrites() {
    if (m_toEnd && !m_finalSeen) return;
    // The status is dropped here, so a failure shows only through m_failure at the next write.
    if (!m_passThrough && m_failure == WS_ACCEPTED && m_buffer.GetLength() > 0) Send(m_finalSeen);
}
