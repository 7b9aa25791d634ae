#include "content/images/ImageRebuildStream.h"

#include "common/core/LogRouter.h"
#include "common/core/TransientMemory.h"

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
