/*
 * Collects writes in a buffer and sends nothing until a final Write or CommitBatchWrites reaches
 * Commit. Commit puts the alternate directly below for a single final write and then takes it out
 * again, so it is in the chain only during that write. StartBatchWrites and Commit each set the
 * tunnel's packet type, one before the batch and one after it.
 */
#include "content/layers/DeferredSwitchWriteStream.h"

#include "common/tunnel/TunnelWriteStream.h"

DeferredSwitchWriteStream::DeferredSwitchWriteStream(WriteStream* next, WriteStream* alternate)
    : LayeredWriteStream(next), m_buffer(1016), m_alternate(alternate) {}

void DeferredSwitchWriteStream::SetTunnelPacketType(int32_t type, uint32_t id) {
    if (auto* tunnel = dynamic_cast<TunnelWriteStream*>(m_next)) tunnel->SetPacketType(type, id);
}

void DeferredSwitchWriteStream::StartBatchWrites() {
    m_batchOpen = true;
    SetTunnelPacketType(6, 0);
}

WriteStatus DeferredSwitchWriteStream::Hold(const char* data, int32_t length, bool final, int32_t* written) {
    *written = 0;
    if (m_failure != WS_ACCEPTED) return m_failure;
    if (length > 0 && data && !m_buffer.Append(data, length)) return WS_FATAL;
    *written = length > 0 ? length : 0;
    // WS_COMPLETE means only that the whole body is held. Write takes it as the signal to commit,
    // while BatchWrite returns it and leaves the sending to CommitBatchWrites.
    return final ? WS_COMPLETE : WS_ACCEPTED;
}

WriteStatus DeferredSwitchWriteStream::BatchWrite(const char* data, int32_t length, bool final, int32_t* written) {
    return Hold(data, length, final, written);
}

WriteStatus DeferredSwitchWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    WriteStatus status = Hold(data, length, final, written);
    if (status != WS_COMPLETE) return status;
    return Commit();
}

// Bytes the alternate leaves stay held and go first at the next commit; a failure
// below is answered to every later write.
WriteStatus DeferredSwitchWriteStream::Commit() {
    if (m_failure != WS_ACCEPTED) return m_failure;
    const char* data = nullptr;
    int32_t length = 0;
    m_buffer.Peek(&data, &length);
    int32_t took = 0;
    WriteStatus status;
    // An alternate that is null or not a LayeredWriteStream cannot be inserted, and the bytes then
    // go straight to m_next.
    auto* alternate = dynamic_cast<LayeredWriteStream*>(m_alternate);
    if (alternate && m_next) {
        InsertBelow(alternate);
        status = m_next->Write(data, length, true, &took);
        RemoveNext();
    } else {
        status = m_next->Write(data, length, true, &took);
    }
    m_batchOpen = false;
    if (took > 0) m_buffer.Consume(took < length ? took : length);
    // This must follow RemoveNext, because the cast in SetTunnelPacketType looks only at the
    // stream directly below.
    SetTunnelPacketType(5, 3);
    if (status == WS_MALFORMED || status == WS_FATAL) {
        m_failure = status;
        return status;
    }
    return m_buffer.GetLength() == 0 ? WS_COMPLETE : WS_ACCEPTED;
}
