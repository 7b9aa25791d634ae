// What the filter layer needs of the client's browser-cache writers: the client
// hands the engine a factory (in its configuration record); the engine asks it for
// one writer per full-quality response and passes every decoded chunk through it.
#pragma once

#include <cstdint>

class BrowserCacheWriterBase {
public:
    virtual ~BrowserCacheWriterBase() = default;
    // Takes a chunk; written tells how many of its bytes to pass on. False fails the response.
    virtual bool Write(const char* data, int32_t length, bool final, int32_t* written) = 0;
};

class BrowserCacheWriterFactory {
public:
    virtual ~BrowserCacheWriterFactory() = default;
    // A writer for the request URL, or null.
    virtual BrowserCacheWriterBase* Create(const char* url) = 0;
    virtual void Destroy(BrowserCacheWriterBase* writer) { delete writer; }
};
