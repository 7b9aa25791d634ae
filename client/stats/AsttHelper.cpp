/*
 * Gives the transaction a zero-filled request buffer, filled either from current values or from a
 * text saved earlier. Both ways leave the buffer ending in a zero.
 */
#include "client/stats/AsttHelper.h"

#include <cstdlib>
#include <cstring>

ASTT_Helper::ASTT_Helper(const AsttValues& values, int32_t* status) {
    SetCode("ASTT");
    if (status) *status = kAsttRequestPending;
    // Without a buffer the formatter is skipped and the status ends as kAsttRequestNoBuffer.
    int32_t result = AllocateBuffer() ? FormatAsttRequest(values, m_request, kAsttRequestBufferSize)
                                      : kAsttRequestNoBuffer;
    if (status) *status = result;
}

ASTT_Helper::ASTT_Helper() {
    SetCode("ASTT");
    AllocateBuffer();
}

bool ASTT_Helper::AllocateBuffer() {
    char* buffer = static_cast<char*>(std::calloc(1, kAsttRequestBufferSize));
    if (!buffer) return false;
    TakeRequest(buffer);
    return true;
}

bool ASTT_Helper::SetText(const std::string& text) {
    if (!m_request) return false;
    std::memset(m_request, 0, kAsttRequestBufferSize);
    // A text of 4096 bytes or more is cut to 4095.
    std::memcpy(m_request, text.data(), text.size() < kAsttRequestBufferSize ? text.size() : kAsttRequestBufferSize - 1);
    return true;
}
