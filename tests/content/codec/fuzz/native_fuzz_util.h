// Shared by the native codec's fuzz targets: feeding an engine as a caller does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "content/codec/codec_test_util.h"
#include "content/codec/NativeDecoder.h"
#include "content/codec/NativeEncoder.h"

namespace native_fuzz {

using Call = int (*)(void* engine, const uint8_t* data, int32_t length, bool final, int32_t* used);

inline int Decode(void* e, const uint8_t* d, int32_t n, bool f, int32_t* u) {
    return static_cast<NativeDecoder*>(e)->Decode(d, n, f, u);
}
inline int Encode(void* e, const uint8_t* d, int32_t n, bool f, int32_t* u) {
    return static_cast<NativeEncoder*>(e)->Encode(d, n, f, u);
}

// Feeds data as a caller does: unconsumed bytes are presented again; the last call is final.
// With `output` given, feeding stops once it has passed `enough`.
inline bool Feed(Call call, void* engine, const std::string& data, size_t piece,
                 const uint64_t* output = nullptr, uint64_t enough = 0) {
    std::string pending;
    size_t at = 0;
    if (piece == 0) piece = data.size() ? data.size() : 1;
    do {
        if (output && *output > enough) return true;
        size_t n = std::min(piece, data.size() - at);
        pending.append(data, at, n);
        at += n;
        bool final = at == data.size();
        int32_t used = 0;
        if (call(engine, U8(pending), int32_t(pending.size()), final, &used) != 1) return false;
        if (used < 0 || size_t(used) > pending.size()) abort();
        pending.erase(0, size_t(used));
    } while (at < data.size());
    return true;
}

}  // namespace native_fuzz
