// Passes a full-quality image through the client's browser-cache writer on its way
// down, so the browser's cached copy is replaced by what it receives.
#pragma once

#include "common/core/Stream.h"

class BrowserCacheWriterBase;
class BrowserCacheWriterFactory;

class ProviderFilterWriteStream : public LayeredWriteStream {
public:
    ProviderFilterWriteStream(WriteStream* next, const char* url, BrowserCacheWriterFactory* factory);
    ~ProviderFilterWriteStream() override;

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus BatchWrite(const char*, int32_t, bool, int32_t* written) override;
    void StartBatchWrites() override {}
    void CommitBatchWrites() override {}

    bool HasWriter() const { return m_writer != nullptr; }

private:
    BrowserCacheWriterFactory* m_factory;
    BrowserCacheWriterBase* m_writer = nullptr;
    // Bytes the writer has had that the stream below has not taken yet: they come
    // again at the front of the next call and must not reach the writer twice.
    int32_t m_ahead = 0;
    bool m_writerFinished = false;
};
