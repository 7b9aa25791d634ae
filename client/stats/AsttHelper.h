// The ASTT transaction as the transaction manager carries it.
#pragma once

#include <string>

#include "client/stats/AsttRequest.h"
#include "framework/TransHelper.h"

class ASTT_Helper : public Trans_Helper {
public:
    // The request formatted from the values; *status as FormatAsttRequest says
    // (kAsttRequestPending until formatting ran). Only a ready request is sent or kept.
    ASTT_Helper(const AsttValues& values, int32_t* status);
    // An empty request, to be filled with a persisted text.
    ASTT_Helper();

    // Takes a persisted request's text (cut to the buffer); false without a buffer.
    bool SetText(const std::string& text);
    // The whole zero-filled request buffer (kAsttRequestBufferSize bytes), or null.
    const char* Buffer() const { return m_request; }

private:
    bool AllocateBuffer();
};
