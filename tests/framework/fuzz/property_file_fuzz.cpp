// A property file's plain text, as the store reads it: whatever it holds, the store
// takes only names the file can carry, and what it then writes reads back as itself.
#include <cstddef>
#include <cstdint>

#include "framework/fuzz/FuzzStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzStore::Store store;
    FuzzStore::Merge(store, reinterpret_cast<const char*>(data), size);
    for (const auto& p : store)
        if (!IsPropertyName(p.first.c_str())) std::abort();
    FuzzStore::CheckRoundTrip(store);
    return 0;
}
