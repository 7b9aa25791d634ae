// Copies a rebuilt image into the WinInet URL cache under its cache-entry URL on
// its way down, and records in the object store that the copy exists (a record
// tagged ":ws-fRRe45-d3tB:" with the encoded size and the server's X-CRC).
#pragma once

#include <cstdio>

#include "common/core/Stream.h"

class ObjectStore;

struct WinInetCacheWriteStreamConfig {
    ObjectStore* store;
};

class WinInetCacheWriteStream : public LayeredWriteStream {
public:
    static constexpr char kKindTag[17] = ":ws-fRRe45-d3tB:";
    static constexpr uint32_t kExpectedSize = 131072;

    WinInetCacheWriteStream(const WinInetCacheWriteStreamConfig* config, WriteStream* next);
    ~WinInetCacheWriteStream() override;

    void SetUrl(const char* url, int32_t length);
    void SetXCrc(uint32_t crc) { m_xcrc = crc; }
    // The image decoder adds the encoded bytes it consumes here.
    uint32_t* ConsumedCounter() { return &m_consumed; }

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus BatchWrite(const char*, int32_t, bool, int32_t* written) override;
    void StartBatchWrites() override {}
    void CommitBatchWrites() override {}

    const char* CacheEntryUrl() const { return m_cacheEntryUrl; }
    uint32_t BytesWritten() const { return m_bytesWritten; }

private:
    void Copy(const char* data, int32_t length);
    void Finish();
    void Abandon();

    char* m_cacheEntryUrl = nullptr;  // TransientString
    char* m_absoluteUrl = nullptr;    // TransientString
    ObjectStore* m_store;
    bool m_started = false;
    FILE* m_file = nullptr;
    char m_localFile[2048] = {};
    uint32_t m_xcrc = 0xFFFFFFFFu;
    uint32_t m_bytesWritten = 0;
    uint32_t m_consumed = 0;
    bool m_haveLocalFile = false;
};
