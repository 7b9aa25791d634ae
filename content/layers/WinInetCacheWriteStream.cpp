/*
 * Passes a body to the stream below and writes the bytes that stream took into a file named by the
 * WinInet cache. The file is created on the first Write, so SetUrl has to come before it. When the
 * last byte has been taken, Finish commits the file as a cache entry and adds a record to the
 * object store. Trouble with the copy does not change the status returned to the caller; Abandon
 * just closes and deletes the file.
 */
#include "content/layers/WinInetCacheWriteStream.h"

#include <windows.h>
#include <wininet.h>

#include <cstring>

#include "common/core/TransientMemory.h"
#include "common/url/UrlKeys.h"
#include "common/core/ByteOrder.h"
#include "content/layers/CacheEntryUrl.h"
#include "content/objstore/ObjectStore.h"

WinInetCacheWriteStream::WinInetCacheWriteStream(const WinInetCacheWriteStreamConfig* config, WriteStream* next)
    : LayeredWriteStream(next), m_store(config ? config->store : nullptr) {}

WinInetCacheWriteStream::~WinInetCacheWriteStream() {
    // A body that never ended leaves no entry behind.
    Abandon();
    TransientString::Free(m_cacheEntryUrl);
    TransientString::Free(m_absoluteUrl);
}

void WinInetCacheWriteStream::SetUrl(const char* url, int32_t length) {
    TransientString::Free(m_cacheEntryUrl);
    TransientString::Free(m_absoluteUrl);
    m_cacheEntryUrl = MakeCacheEntryUrl(url, length);
    // A null url or negative length leaves this null, and Finish then skips the store record.
    m_absoluteUrl = url && length >= 0 ? TransientString::Duplicate(url, length) : nullptr;
}

// May be called repeatedly, as the handle and the flag are cleared. The file is closed before the
// delete because Windows refuses to delete a file the C runtime still holds open.
void WinInetCacheWriteStream::Abandon() {
    if (m_file) fclose(m_file);
    m_file = nullptr;
    if (m_haveLocalFile) DeleteFileA(m_localFile);
    m_haveLocalFile = false;
}

void WinInetCacheWriteStream::Copy(const char* data, int32_t length) {
    // A short fwrite is continued: of 10 bytes with 6 written, the next round writes 4. Abandon
    // nulls m_file, which also ends the loop.
    while (m_file && length > 0) {
        size_t n = fwrite(data, 1, size_t(length), m_file);
        if (n == 0) Abandon();  // no progress: the copy ends here
        data += n;
        length -= int32_t(n);
    }
}

WriteStatus WinInetCacheWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    if (!m_started) {
        // Set before the attempt, so that a failed creation is not tried again on later writes.
        m_started = true;
        if (m_cacheEntryUrl && CreateUrlCacheEntryA(m_cacheEntryUrl, kExpectedSize, nullptr, m_localFile, 0)) {
            m_haveLocalFile = true;
            m_file = fopen(m_localFile, "wb");
            if (!m_file) Abandon();
        }
    }
    int32_t took = 0;
    WriteStatus status = m_next->Write(data, length, final, &took);
    if (took < 0) took = 0;
    if (took > length) took = length > 0 ? length : 0;
    *written = took;
    m_bytesWritten += uint32_t(took);
    Copy(data, took);
    if (status == WS_MALFORMED || status == WS_FATAL) {
        Abandon();
        return status;
    }
    // Finished only when the stream below has taken the last byte.
    if (!final || took < length) return final ? WS_ACCEPTED : status;
    Finish();
    return WS_COMPLETE;
}

WriteStatus WinInetCacheWriteStream::BatchWrite(const char*, int32_t, bool, int32_t* written) {
    *written = 0;
    return WS_FATAL;
}

void WinInetCacheWriteStream::Finish() {
    if (!m_file) return;
    FILE* file = m_file;
    // Cleared before the commit so that Abandon, if reached below, does not close the file twice;
    // m_haveLocalFile is still set then, so the file gets deleted.
    m_file = nullptr;
    const FILETIME none = {};
    if (fclose(file) != 0 || (!CommitUrlCacheEntryA(m_cacheEntryUrl, m_localFile, none, none, NORMAL_CACHE_ENTRY,
                                                     nullptr, 0, nullptr, m_cacheEntryUrl) &&
                              GetLastError() != ERROR_SHARING_VIOLATION)) {
        Abandon();
        return;
    }
    m_haveLocalFile = false;  // the cache has it now
    if (!m_store || !m_absoluteUrl) return;
    uint8_t record[24];
    memcpy(record, kKindTag, 16);
    // Bytes 0 to 15 hold the tag without its closing zero, 16 to 19 this size and 20 to 23 the
    // X-CRC, both little-endian. If no decoder counted encoded bytes, the number of bytes passed
    // down is used.
    PutU32LE(record + 16, m_consumed ? m_consumed : m_bytesWritten);
    PutU32LE(record + 20, m_xcrc);
    if (char* path = MakeStoreKey(m_absoluteUrl, TransientString::GetLength(m_absoluteUrl))) {
        m_store->Insert(path, TransientString::GetLength(path), record, sizeof record, m_bytesWritten, m_xcrc);
        TransientString::Free(path);
    }
}
