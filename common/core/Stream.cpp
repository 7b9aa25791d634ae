/*
 * Gives write and read filters their default behaviour: each call goes unchanged to the stream
 * below, so a concrete layer overrides just what it alters. Deleting the top stream deletes the
 * chain link by link, since each destructor deletes its m_next. The relinking methods move that
 * ownership, and forwarding needs a non-null m_next, so a stream must be linked below before data
 * flows.
 */
#include "common/core/Stream.h"

LayeredWriteStream::LayeredWriteStream(WriteStream* next)
    : m_nextIsLayered(dynamic_cast<LayeredWriteStream*>(next) != nullptr), m_next(next) {}

LayeredWriteStream::~LayeredWriteStream() { delete m_next; }

WriteStatus LayeredWriteStream::DirectWrite(const char* data, int32_t length, bool final, int32_t* written) {
    return m_next->DirectWrite(data, length, final, written);
}

WriteStatus LayeredWriteStream::DirectWriteToOffset(const char* data, int32_t length, int32_t offset, bool final,
                                                    int32_t* written) {
    return m_next->DirectWriteToOffset(data, length, offset, final, written);
}

int32_t LayeredWriteStream::GetOffset() { return m_next->GetOffset(); }
int32_t LayeredWriteStream::Flush() { return m_next->Flush(); }

bool LayeredWriteStream::Close(int32_t reason) {
    // A stream below that is no longer open is not closed a second time; the caller gets false.
    if (!m_next->IsOpen()) return false;
    return m_next->Close(reason);
}

bool LayeredWriteStream::IsOpen() { return m_next->IsOpen(); }
bool LayeredWriteStream::IsClosing() { return m_next->IsClosing(); }
bool LayeredWriteStream::IsEmpty() { return m_next->IsEmpty(); }
int32_t LayeredWriteStream::GetBufferedLength() { return m_next->GetBufferedLength(); }
void LayeredWriteStream::StartBatchWrites() { m_next->StartBatchWrites(); }
void LayeredWriteStream::CommitBatchWrites() { m_next->CommitBatchWrites(); }

WriteStatus LayeredWriteStream::BatchWrite(const char* data, int32_t length, bool final, int32_t* written) {
    return m_next->BatchWrite(data, length, final, written);
}

void LayeredWriteStream::TruncateBatch(int32_t n) { m_next->TruncateBatch(n); }
void LayeredWriteStream::ResetByteCount() { m_next->ResetByteCount(); }
void LayeredWriteStream::PushMark() { m_next->PushMark(); }
void LayeredWriteStream::PopMark() { m_next->PopMark(); }

void LayeredWriteStream::InsertBelow(WriteStream* x) {
    if (auto* layered = dynamic_cast<LayeredWriteStream*>(x)) {
        // The old next goes under x before x is linked here, or it would be lost. With A above S,
        // inserting layer B first makes B own S, then A own B.
        if (m_next) layered->InsertBelow(m_next);
        m_nextIsLayered = true;
    } else {
        m_nextIsLayered = false;
    }
    m_next = x;
}

WriteStream* LayeredWriteStream::RemoveNext() {
    WriteStream* removed = m_next;
    if (m_nextIsLayered) {
        // The flag was set by a dynamic_cast when the stream was linked, so the static_cast is
        // valid here.
        auto* layered = static_cast<LayeredWriteStream*>(removed);
        m_next = layered->m_next;
        // Clearing the removed layer's link matters: its destructor would otherwise delete the
        // stream this layer has just taken over.
        layered->m_next = nullptr;
        layered->m_nextIsLayered = false;
        m_nextIsLayered = dynamic_cast<LayeredWriteStream*>(m_next) != nullptr;
    } else {
        m_next = nullptr;
    }
    return removed;
}

// The caller becomes the owner. This layer can then be destroyed without touching the rest of the
// chain, but must not forward calls until another stream is inserted.
WriteStream* LayeredWriteStream::DetachNext() {
    WriteStream* next = m_next;
    m_next = nullptr;
    return next;
}

LayeredReadStream::LayeredReadStream(ReadStream* next)
    : m_next(next), m_nextIsLayered(dynamic_cast<LayeredReadStream*>(next) != nullptr) {}

LayeredReadStream::~LayeredReadStream() { delete m_next; }

int32_t LayeredReadStream::Read(Buffer* into, int32_t max, int32_t* got) { return m_next->Read(into, max, got); }

// Follows the same order as the write side: the old source goes under x first, then x is linked
// here.
void LayeredReadStream::InsertBelow(ReadStream* x) {
    if (auto* layered = dynamic_cast<LayeredReadStream*>(x)) {
        if (m_next) layered->InsertBelow(m_next);
        m_nextIsLayered = true;
    } else {
        m_nextIsLayered = false;
    }
    m_next = x;
}

ReadStream* LayeredReadStream::DetachNext() {
    ReadStream* next = m_next;
    m_next = nullptr;
    return next;
}
