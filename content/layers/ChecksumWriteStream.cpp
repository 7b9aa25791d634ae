#include "content/layers/ChecksumWriteStream.h"

#include "content/layers/Crc32.h"

// While the call runs below, the register and the count cover every byte presented
// (a capture below that stores on this final write reads them); afterwards they
// cover only the bytes taken, since the rest comes again with the next call.
WriteStatus ChecksumWriteStream::Pass(const char* data, int32_t length, bool final, bool batch, int32_t* written) {
    const uint32_t crcBefore = m_crc;
    const uint32_t countBefore = m_count;
    if (length > 0 && data) {
        m_crc = Crc32Update(m_crc, data, uint32_t(length));
        m_count += uint32_t(length);
    }
    *written = 0;
    WriteStatus status = batch ? m_next->BatchWrite(data, length, final, written)
                               : m_next->Write(data, length, final, written);
    int32_t took = *written;
    if (took < 0 || took > length) took = 0;
    if (took != length && length > 0) {
        m_crc = Crc32Update(crcBefore, data, uint32_t(took));
        m_count = countBefore + uint32_t(took);
    }
    return status;
}

WriteStatus ChecksumWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    return Pass(data, length, final, false, written);
}

WriteStatus ChecksumWriteStream::BatchWrite(const char* data, int32_t length, bool final, int32_t* written) {
    return Pass(data, length, final, true, written);
}
