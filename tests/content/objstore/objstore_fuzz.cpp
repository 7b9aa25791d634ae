// Any bytes as "dwl.db": loading never hangs or crashes, and a store that loaded
// takes lookups and inserts, stays enabled, and loads again afterwards.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "common/core/Buffer.h"
#include "common/core/TransientMemory.h"
#include "content/objstore/ObjectStore.h"

namespace {

// Built once, so each input overwrites the same file; the process id separates parallel fuzzers.
const std::string& StorePath() {
    static const std::string path = "/tmp/objstore-fuzz-" + std::to_string(getpid()) + ".db";
    return path;
}

// The answer itself does not matter here. It is released so that long runs do not grow.
void Lookup(ObjectStore* store, const char* url, const char* ext) {
    char* path = nullptr;
    uint64_t stamp = 0;
    LinearBuffer* b = store->Lookup(url, int(strlen(url)), ext, int(strlen(ext)), &path, &stamp);
    delete b;
    TransientString::Free(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static's initialiser runs on the first input only, since the heap must be created once
    // per process.
    static bool ready = [] {
        TransientHeap::CreateInstance();
        TransientString::Initialize();
        return true;
    }();
    (void)ready;
    FILE* f = fopen(StorePath().c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    if (ObjectStore::Open(StorePath().c_str()) == OS_OK) {
        ObjectStore* store = ObjectStore::GetInstance();
        Lookup(store, "http://h0.example/a/x.gif", "gif");
        Lookup(store, "http://h1.example/page", "html");
        // The first two keys share the path looked up above, one ending a level higher; the third
        // brings a new host.
        const char* keys[] = {"h0.example_80/gif/97/3623", "h0.example_80/gif/97", "new.example_80/js/1/2/3"};
        for (int i = 0; i < 3; ++i) {
            // Payloads grow with the step: an input of 64 bytes or more gives 64, 128 and 192.
            const uint32_t length = uint32_t(size > 64 ? 64 : size) * uint32_t(i + 1);
            std::string payload(length, char('a' + i));
            store->Insert(keys[i], int(strlen(keys[i])), reinterpret_cast<const uint8_t*>(payload.data()), length, 1,
                          0);
            // Inserts into a store that loaded keep it sound.
            if (store->IsDisabled() || !store->CheckLinks()) __builtin_trap();
        }
        Lookup(store, "http://h0.example/a/x.gif", "gif");
        ObjectStore::Shutdown();
        // What the shutdown wrote after the inserts must load again, whatever the first file
        // looked like.
        if (ObjectStore::Open(StorePath().c_str()) != OS_OK) __builtin_trap();
    }
    // Needed on the refused path too, because a failed Open still leaves a disabled instance.
    ObjectStore::Shutdown();
    return 0;
}
