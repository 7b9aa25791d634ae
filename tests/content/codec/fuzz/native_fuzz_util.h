// Shared by the native codec's fuzz targets: feeding an engine as a caller does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sanitizer/asan_interface.h>

#include "content/codec/codec_test_util.h"
#include "content/codec/NativeDecoder.h"
#include "content/codec/NativeEncoder.h"

namespace native_fuzz {

// The heap's 64 KB pages, kept between inputs. Under the sanitizer the engine keeps none, so
// each input's models would map every page afresh and zero it, which cost more than decoding.
// A kept page stays poisoned until it is handed out again, so a use after it was given back is
// still reported; it comes back as it was left, as pages kept by the release build do.
class KeptPages {
public:
    static void Install() {
        static bool installed = false;
        if (installed) return;
        installed = true;
        System() = TransientHeap::SetPageFunctions({Allocate, Release});
    }

private:
    static constexpr size_t kMostKept = 512;  // 32 MB
    static TransientPageFunctions& System() {
        static TransientPageFunctions functions;
        return functions;
    }
    // Plain storage, never destroyed: the pages stay reachable when the leak check runs at exit.
    static void* s_kept[kMostKept];
    static size_t s_count;
    static void* Allocate(uint32_t size) {
        if (size != TransientHeap::kPageSize || s_count == 0) return System().allocate(size);
        void* page = s_kept[--s_count];
        ASAN_UNPOISON_MEMORY_REGION(page, size);
        return page;
    }
    static void Release(void* page) {
        if (!page) return;
        if (s_count == kMostKept) return System().release(page);
        ASAN_POISON_MEMORY_REGION(page, TransientHeap::kPageSize);
        s_kept[s_count++] = page;
    }
};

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

// A fuzz input as both targets read it: the variant, the size of each write (0: whole) and
// the body. False for an input too short to hold them.
struct Input {
    uint32_t variant = 0;
    size_t piece = 0;
    std::string body;

    bool Read(const uint8_t* data, size_t size) {
        if (size < 2) return false;
        variant = data[0] & 1;
        piece = data[1] % 16;
        body.assign(reinterpret_cast<const char*>(data + 2), size - 2);
        return true;
    }
};

inline void* KeptPages::s_kept[KeptPages::kMostKept];
inline size_t KeptPages::s_count = 0;

}  // namespace native_fuzz
