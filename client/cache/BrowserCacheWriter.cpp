/*
 * Streams a full-quality image into a new WinINet cache file and commits that file under the URL
 * without its marker. The constructor does the checks and opens the file; from then on m_file is
 * the switch Write tests, so a writer without a file just reports the bytes as written. The final
 * chunk commits the file, while a short write, a failed commit or destruction before the final
 * chunk deletes it.
 */
#include "client/cache/BrowserCacheWriter.h"

#include <wininet.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const char kMarker[] = "QZImageQuality=Full";
constexpr int kMarkerLength = sizeof kMarker - 1;  // 19

char* CopyText(const char* text, size_t length) {
    char* copy = static_cast<char*>(malloc(length + 1));
    if (!copy) return nullptr;
    memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

bool IsRegular(int fd) {
    struct _stat64 st;
    return _fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

}  // namespace

int FullQualityMarkerLength(const char* url) {
    if (!url) return 0;
    size_t n = strlen(url);
    // The extra one is the separator: with 19 characters or fewer, sep would point before the
    // start of the string.
    if (n < size_t(kMarkerLength) + 1) return 0;
    const char* sep = url + n - kMarkerLength - 1;
    if (*sep != '?' && *sep != '&') return 0;
    return _strnicmp(sep + 1, kMarker, kMarkerLength) == 0 ? kMarkerLength + 1 : 0;
}

// The path is tested before the open because "wb" would create a missing file, and the descriptor
// after it because the name may have changed meaning in between. The early returns leave *stream
// untouched, so the caller presets it to null.
bool OpenRegularFile(const char* path, const char* mode, FILE** stream) {
    if (!path) return false;
    struct _stat64 st;
    if (_stat64(path, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return false;
    *stream = fopen(path, mode);
    if (!*stream) return false;
    return IsRegular(_fileno(*stream));
}

BrowserCacheWriter::BrowserCacheWriter(const char* url) {
    if (!url) return;
    const size_t length = strlen(url);
    const int marker = FullQualityMarkerLength(url);
    // Kept so that Commit can rebuild the full URL. For 50 characters ending in the marker, the
    // separator is at index 30 and the plain URL is the first 30 characters.
    if (marker) m_separator = url[length - size_t(marker)];
    m_plainUrl = CopyText(url, length - size_t(marker));
    if (!m_plainUrl) return;

    // Only an image the browser already holds is replaced.
    DWORD size = 0;
    // The call without a buffer is expected to fail and give the size needed; any other outcome
    // means there is no entry to replace.
    if (GetUrlCacheEntryInfoA(m_plainUrl, nullptr, &size) || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return;
    auto* info = static_cast<INTERNET_CACHE_ENTRY_INFOA*>(malloc(size));
    if (!info) return;
    bool found = GetUrlCacheEntryInfoA(m_plainUrl, info, &size) != FALSE;
    // The new entry takes over the old one's expiry time.
    if (found) m_expiry = info->ExpireTime;
    free(info);
    if (!found) return;

    // The old entry stays until the new one is committed.
    if (!CreateUrlCacheEntryA(m_plainUrl, 0, "", m_localFile, 0)) return;
    m_haveLocalFile = true;
    OpenRegularFile(m_localFile, "wb", &m_file);
    if (!m_file) DropEntry();
}

BrowserCacheWriter::~BrowserCacheWriter() {
    // An entry that never saw its final chunk is not committed.
    DropEntry();
    free(m_plainUrl);
}

size_t BrowserCacheWriter::PutBytes(const char* data, size_t length) { return fwrite(data, 1, length, m_file); }

// Can be called repeatedly, as both members are reset. The stream is closed first because Windows
// does not delete a file the C runtime still holds open.
void BrowserCacheWriter::DropEntry() {
    if (m_file) fclose(m_file);
    m_file = nullptr;
    if (m_haveLocalFile) DeleteFileA(m_localFile);
    m_haveLocalFile = false;
}

// Needs an open m_file. The member is cleared before fclose so that a DropEntry after a failure
// does not close the stream twice; fclose flushes the last buffered bytes, so its failure means an
// incomplete file.
bool BrowserCacheWriter::Commit() {
    FILE* file = m_file;
    m_file = nullptr;
    if (fclose(file) != 0) return false;
    SYSTEMTIME now;
    GetSystemTime(&now);
    FILETIME modified;
    SystemTimeToFileTime(&now, &modified);

    const size_t plainLength = strlen(m_plainUrl);
    // The two extra bytes are the separator and the terminator: 30 + 19 + 2 = 51 for a URL of 50
    // characters.
    char* original = static_cast<char*>(malloc(plainLength + kMarkerLength + 2));
    if (!original) return false;
    memcpy(original, m_plainUrl, plainLength);
    original[plainLength] = m_separator;
    memcpy(original + plainLength + 1, kMarker, kMarkerLength + 1);

    // Committing over the old entry replaces it; one that is in use stays as it is.
    BOOL ok = CommitUrlCacheEntryA(m_plainUrl, m_localFile, m_expiry, modified, STICKY_CACHE_ENTRY, nullptr, 0,
                                   nullptr, original);
    free(original);
    return ok != FALSE;
}

bool BrowserCacheWriter::Write(const char* data, int32_t length, bool final, int32_t* written) {
    *written = length > 0 ? length : 0;
    if (!m_file) return true;
    if (length > 0 && PutBytes(data, size_t(length)) != size_t(length)) {
        DropEntry();
        return true;
    }
    // Reached for an empty final chunk too, which then commits what was written before.
    if (final) {
        if (Commit())
            m_haveLocalFile = false;  // the cache owns the file now
        else
            DropEntry();
    }
    return true;
}

// Null only when memory runs out; a writer whose setup failed is still returned and lets the bytes
// through.
BrowserCacheWriterBase* WinInetBrowserCacheWriterFactory::Create(const char* url) {
    return new (std::nothrow) BrowserCacheWriter(url);
}
