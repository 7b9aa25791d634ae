#include "content/images/ImageRebuildStream.h"

#include "common/core/LogRouter.h"
#include "common/core/TransientMemory.h"
#include "content/images/ArithmeticDecoder.h"

// ---------------------------------------------------------------- coded input

void CodedInput::Present(ArithmeticDecoder* decoder, const uint8_t* data, int32_t length, bool final) {
    int32_t available = length > 0 ? length : 0;
    if (m_ended && available > m_left) available = m_left;  // what follows the body is not ours
    m_presented = available;
    m_finalNow = final || m_ended;
    m_skip = m_ahead < available ? m_ahead : available;
    const int32_t fresh = available - m_skip;
    // Until the body ends its last byte stays with the caller, so that a final
    // write always brings one.
    m_fed = m_finalNow ? fresh : (fresh > 0 ? fresh - 1 : 0);
    decoder->SetInput(data + m_skip, static_cast<uint32_t>(m_fed), m_finalNow);
}

int32_t CodedInput::NewlyTaken(const ArithmeticDecoder& decoder) const {
    return m_fed - static_cast<int32_t>(decoder.Unread());
}

int32_t CodedInput::Taken(const ArithmeticDecoder& decoder, bool unfinished) {
    int32_t taken = m_skip + NewlyTaken(decoder);
    if (m_presented > 0) {
        // With more to make and nothing left unreported, one byte is reported as
        // not taken: the caller presents it again, and with it the chance to go on.
        m_ahead = unfinished && taken == m_presented ? 1 : 0;
        taken -= m_ahead;
    }
    if (m_finalNow) {
        m_ended = true;
        m_left = m_presented - taken;
    }
    return taken;
}

// ---------------------------------------------------------------- the stream

ImageRebuildStream::ImageRebuildStream(WriteStream* next, const ImageDecoderParams* params, const char* logTag)
    : LayeredWriteStream(next), m_logTag(logTag) {
    m_heap = params && params->ownHeap ? nullptr : TransientHeap::GetInstance();
    if (!m_heap) {
        m_heap = new TransientHeap();
        m_ownHeap = true;
    }
    m_counter = params ? params->consumedCounter : nullptr;
}

ImageRebuildStream::~ImageRebuildStream() {
    if (m_ownHeap) delete m_heap;
}

WriteStatus ImageRebuildStream::BatchWrite(const char*, int32_t, bool, int32_t* written) {
    if (written) *written = 0;
    return WS_FATAL;
}

void ImageRebuildStream::Put(const uint8_t* data, int32_t length, bool final) {
    int32_t written = 0;
    if (m_next) m_next->Write(reinterpret_cast<const char*>(data), length, final, &written);
}

WriteStatus ImageRebuildStream::LogFailure(const char* why) {
    LogRouter::GetInstance()->Log(kLogError, m_logTag, __LINE__, "%s", why);
    return WS_FATAL;
}

bool ImageRebuildStream::OutputBacklogged() { return m_next && m_next->GetBufferedLength() >= kHeldOutputLimit; }

void ImageRebuildStream::Count(int32_t bytes) {
    if (m_counter && bytes > 0) *m_counter += static_cast<uint32_t>(bytes);
}
