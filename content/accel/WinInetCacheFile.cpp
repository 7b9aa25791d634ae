/*
 * Finds a URL's file in the WinInet cache, locks the entry and maps the file, so that callers read
 * it through a plain pointer. Open gathers the handles in local variables and stores them in the
 * object only when all of them exist, so the object is either fully open or empty. The pointer it
 * hands out is valid until Release, Reset, another Open or destruction.
 */
#include "content/accel/WinInetCacheFile.h"

#include <windows.h>
#include <wininet.h>

#include <cstring>
#include <new>

#include "common/core/Buffer.h"
#include "common/core/LogRouter.h"
#include "common/core/TransientMemory.h"
#include "content/layers/CacheEntryUrl.h"
#include "Shared/UrlForLog.h"

PendingCacheLookup::~PendingCacheLookup() {
    delete stored;
    if (cacheFile) cacheFile->Reset();
    delete cacheFile;
}

namespace {

// The local file name of a cache entry, locked by the retrieval; false when the
// entry does not exist.
bool RetrieveEntry(const char* entryUrl, char* localFile, size_t localFileSize) {
    DWORD size = 0;
    // The first call passes no buffer and is expected to fail, leaving the needed size in size.
    // Any other error means there is no usable entry.
    RetrieveUrlCacheEntryFileA(entryUrl, nullptr, &size, 0);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size < sizeof(INTERNET_CACHE_ENTRY_INFOA)) return false;
    auto* info = static_cast<INTERNET_CACHE_ENTRY_INFOA*>(malloc(size));
    if (!info) return false;
    info->dwStructSize = sizeof(INTERNET_CACHE_ENTRY_INFOA);
    bool ok = RetrieveUrlCacheEntryFileA(entryUrl, info, &size, 0) != FALSE;
    if (ok) {
        // The name points into info, so it is copied out before info is freed. It must leave room
        // for the terminating zero: a 261-byte buffer takes at most 260 characters. If it does not
        // fit, the lock just taken is given back.
        ok = info->lpszLocalFileName && strlen(info->lpszLocalFileName) < localFileSize;
        if (ok) strcpy(localFile, info->lpszLocalFileName);
        else UnlockUrlCacheEntryFileA(entryUrl, 0);
    }
    free(info);
    return ok;
}

}  // namespace

bool WinInetCacheFile::Open(const char* url, const uint8_t** data, uint32_t* size) {
    Reset();
    if (!url) return false;
    char* entry = MakeCacheEntryUrl(url, int(strlen(url)));
    if (!entry) return false;
    char local[MAX_PATH + 1];
    if (!RetrieveEntry(entry, local, sizeof local)) {
        ENGINE_LOG(kLogInfo, "No WinInet cache entry %s", UrlForLog(entry, strlen(entry)).c_str());
        TransientString::Free(entry);
        return false;
    }
    HANDLE file = CreateFileA(local, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE mapping = nullptr;
    void* view = nullptr;
    DWORD length = INVALID_FILE_SIZE;
    if (file != INVALID_HANDLE_VALUE) {
        DWORD high = 0;
        length = GetFileSize(file, &high);
        // Windows cannot map an empty file, and a non-zero high part means 4 GB or more, which the
        // 32-bit size cannot express.
        if (length != INVALID_FILE_SIZE && length > 0 && high == 0) {
            mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
            if (mapping) view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
        }
    }
    // Whatever was acquired so far is undone here, including the entry lock, which would otherwise
    // outlive this call.
    if (!view) {
        ENGINE_LOG(kLogInfo, "WinInet cache file of %s cannot be mapped", UrlForLog(entry, strlen(entry)).c_str());
        if (mapping) CloseHandle(mapping);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        UnlockUrlCacheEntryFileA(entry, 0);
        TransientString::Free(entry);
        return false;
    }
    m_file = file;
    m_mapping = mapping;
    m_view = static_cast<uint8_t*>(view);
    m_size = length;
    // The object now owns the entry URL and needs it later to unlock the entry.
    m_entryUrl = entry;
    GetData(data, size);
    return true;
}

void WinInetCacheFile::GetData(const uint8_t** data, uint32_t* size) const {
    if (data) *data = m_view;
    if (size) *size = m_size;
}

void WinInetCacheFile::Release() {
    if (m_view) UnmapViewOfFile(m_view);
    if (m_mapping) CloseHandle(static_cast<HANDLE>(m_mapping));
    if (m_file) CloseHandle(static_cast<HANDLE>(m_file));
    // Unlocking needs the URL, so the string is freed afterwards. m_size keeps its old value here;
    // Reset is what sets it to 0.
    if (m_entryUrl) UnlockUrlCacheEntryFileA(m_entryUrl, 0);
    TransientString::Free(m_entryUrl);
    m_view = nullptr;
    m_mapping = nullptr;
    m_file = nullptr;
    m_entryUrl = nullptr;
}

void WinInetCacheFile::Reset() {
    if (m_view || m_entryUrl) Release();
    m_file = nullptr;
    m_mapping = nullptr;
    m_view = nullptr;
    m_size = 0;
    m_entryUrl = nullptr;
}
