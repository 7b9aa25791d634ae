// Any bytes as a URL: canonical forms and key paths stay inside their buffers and
// keep their shape.
#include <cstdint>
#include <cstring>

#include "common/core/TransientMemory.h"
#include "common/url/UrlKeys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        TransientHeap::CreateInstance();
        TransientString::Initialize();
        return true;
    }();
    (void)ready;
    const char* url = reinterpret_cast<const char*>(data);
    if (char* c = CanonicalizeURL(url, int(size))) {
        const char* sep = strstr(c, "__/");
        if (!sep || sep == c || !strchr(c, '.')) __builtin_trap();
        for (const char* p = c; p < sep; ++p)
            if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || strchr("+-.", *p))) __builtin_trap();
        TransientHeap::GetInstance()->Free(c);
    }
    if (char* key = MakeStoreKey(url, int(size))) {
        // host "/" extension, then decimal hashes only
        const char* p = strchr(key, '/');
        if (!p) __builtin_trap();
        p = strchr(p + 1, '/');
        for (; p && *p; ++p)
            if (*p != '/' && (*p < '0' || *p > '9')) __builtin_trap();
        TransientString::Free(key);
    }
    return 0;
}
