// Puts a full-quality image into Internet Explorer's URL cache in place of the
// reduced copy it holds under the plain URL. One writer per full-quality response,
// created, used and destroyed on the engine's HTTP thread.
#pragma once

#include <windows.h>

#include <cstdio>

#include "content/layers/BrowserCacheWriterBase.h"

// Length of the full-quality marker ("?" or "&" and "QZImageQuality=Full", in any
// letter case) at the end of the URL: 20, or 0 when the URL does not end with it.
int FullQualityMarkerLength(const char* url);

// Opens an existing regular file; the stream is stored even when the opened file
// turns out not to be a regular one.
bool OpenRegularFile(const char* path, const char* mode, FILE** stream);

class BrowserCacheWriter : public BrowserCacheWriterBase {
public:
    explicit BrowserCacheWriter(const char* url);
    ~BrowserCacheWriter() override;
    BrowserCacheWriter(const BrowserCacheWriter&) = delete;
    BrowserCacheWriter& operator=(const BrowserCacheWriter&) = delete;

    // Every byte is passed on whatever happens to the copy: a cache that cannot be
    // written only loses the new entry, and the old one stays until the new one is
    // committed over it.
    bool Write(const char* data, int32_t length, bool final, int32_t* written) override;

    bool HasEntry() const { return m_file != nullptr; }
    const char* LocalFileName() const { return m_localFile; }

protected:
    // Where the image bytes go; tests replace it to make the cache file fail.
    virtual size_t PutBytes(const char* data, size_t length);

private:
    void DropEntry();
    bool Commit();

    FILE* m_file = nullptr;
    char m_localFile[MAX_PATH] = {};
    char* m_plainUrl = nullptr;
    FILETIME m_expiry = {};
    char m_separator = '?';   // what stood before the marker
    bool m_haveLocalFile = false;
};

class WinInetBrowserCacheWriterFactory : public BrowserCacheWriterFactory {
public:
    BrowserCacheWriterBase* Create(const char* url) override;
};
