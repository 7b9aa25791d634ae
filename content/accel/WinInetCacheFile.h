// A file of the WinInet URL cache opened and mapped for reading: the rebuilt
// image the proxy put there earlier, which the server may tell it to send
// again instead of sending the image.
#pragma once

#include <cstdint>

#include "common/core/Object.h"

class LinearBuffer;

class WinInetCacheFile : public Object {
public:
    WinInetCacheFile() = default;
    ~WinInetCacheFile() override { Reset(); }
    WinInetCacheFile(const WinInetCacheFile&) = delete;
    WinInetCacheFile& operator=(const WinInetCacheFile&) = delete;

    // Looks the URL's cache entry up under the name the cache layer writes it
    // with (MakeCacheEntryUrl), locks it and maps its file. False when there is
    // no such entry or its file cannot be opened or mapped (nothing is held then).
    bool Open(const char* url, const uint8_t** data = nullptr, uint32_t* size = nullptr);
    void GetData(const uint8_t** data, uint32_t* size) const;
    // Unmaps the view, unlocks the cache entry and frees the entry URL.
    void Release();
    // Releases what is held, then clears every member.
    void Reset();

    bool IsOpen() const { return m_view != nullptr; }
    uint32_t GetSize() const { return m_size; }
    const char* GetEntryUrl() const { return m_entryUrl; }

private:
    void* m_file = nullptr;     // HANDLE
    void* m_mapping = nullptr;  // HANDLE
    uint8_t* m_view = nullptr;
    uint32_t m_size = 0;
    char* m_entryUrl = nullptr;  // TransientString
};

// What the request side found for one request, kept until its response.
struct PendingCacheLookup {
    LinearBuffer* stored = nullptr;  // the object store's data, owned
    WinInetCacheFile* cacheFile = nullptr;  // owned

    PendingCacheLookup(LinearBuffer* s, WinInetCacheFile* f) : stored(s), cacheFile(f) {}
    ~PendingCacheLookup();
    PendingCacheLookup(const PendingCacheLookup&) = delete;
    PendingCacheLookup& operator=(const PendingCacheLookup&) = delete;
};
