// Constructor record of the image rebuild streams.
#pragma once

#include <cstdint>

struct ImageDecoderParams {
    const char* headerValue;    // the encoder header's value; kept for the caller, not read
    uint32_t ownHeap;           // non-zero: allocate from a private transient heap
    uint32_t* consumedCounter;  // grows by the body bytes consumed; may be null
};
