/*
 * Keeps one cached HTTP response as a header file and a body file, and reads both back.
 * InitializeFromData parses header text into a map of names and values and derives the entry's key
 * from the normalised URL; the key then fixes where both files lie under a shared root directory,
 * so the root must be set before any path is built. SaveHeaderFile writes the map back as text,
 * makes the entry's directory if needed and adds a small alias file for each further URL, so it
 * has to run before WriteContentToDisk appends the body. Remove takes all of these away again. The
 * class has no lock over an entry; the cache's own lock keeps two operations on one entry apart.
 */
#include "Prefetch/KTLClientCacheEntry.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Prefetch/CacheSystem.h"
#include "Prefetch/PrefetchLog.h"
#include "Prefetch/Signature.h"
#include "common/http/HTTPParserUtils.h"
#include "Shared/UrlForLog.h"

namespace {

const char kSource[] = "Prefetch\\KTLClientCacheEntry";

// Status row of the client's error table: no space left for the cache.
constexpr uint32_t kRowNoSpaceForCache = 26;

// Guards the string in Root(), which is handed out as a bare reference and so may be touched only
// while this lock is held.
std::mutex g_rootLock;
// Built on the first call, so the string exists even when another file's static initialiser asks
// for it.
std::string& Root() {
    static std::string root;
    return root;
}

// Splits at every CR and LF, dropping empty pieces.
std::vector<std::string> SplitLines(const char* text, size_t length) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Runs one step past the last character so that a final piece without a line end is kept too;
    // text[i] is not read on that step. "a\r\nb" gives "a" at i = 1, nothing at i = 2 because
    // start is already 2, and "b" at i = 4.
    for (size_t i = 0; i <= length; ++i) {
        if (i == length || text[i] == '\r' || text[i] == '\n') {
            if (i > start) lines.emplace_back(text + start, i - start);
            start = i + 1;
        }
    }
    return lines;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Name and value of a header line; false for a line without ':' or with an empty value.
bool SplitHeaderLine(const std::string& line, std::string* name, std::string* value) {
    // For " Age:  5" begin is 1, colon is 4 and v stops at 7, giving "Age" and "5". The first
    // colon ends the name, so a value may hold colons itself, as a URL does.
    size_t begin = 0;
    while (begin < line.size() && IsBlank(line[begin])) ++begin;
    const size_t colon = line.find(':', begin);
    if (colon == std::string::npos) return false;
    size_t v = colon + 1;
    while (v < line.size() && IsBlank(line[v])) ++v;
    // The outputs are written only on success. A header with an empty value is treated like a line
    // that is no header, so it does not get into the map.
    if (v >= line.size()) return false;
    *name = line.substr(begin, colon - begin);
    *value = line.substr(v);
    return true;
}

// Returns the index of the first CR, so text up to that index holds the last header line without
// its line end. Text that begins with the blank line gives 0, which leaves the parsers no lines
// and makes them refuse it.
size_t FindBlankLine(const char* text, size_t length) {
    if (length < 4) return std::string::npos;
    for (size_t i = 0; i + 4 <= length; ++i)
        if (text[i] == '\r' && text[i + 1] == '\n' && text[i + 2] == '\r' && text[i + 3] == '\n') return i;
    return std::string::npos;
}

// A file that is already gone counts as deleted. On false errno still holds the reason, which
// callers log.
bool DeleteIfPresent(const std::string& path) { return CacheSys::FileDelete(path.c_str()) == 0 || errno == ENOENT; }

// Writes every byte, posting the full-disk row when the device fills up.
int64_t WriteAll(int fd, const char* data, int length) {
    int64_t done = 0;
    // A write may take fewer bytes than asked, so the rest is offered again: of 10 bytes, 6 may go
    // first and then 4 from data + 6. A result of 0 also ends the loop, which would otherwise spin
    // without progress. Callers detect failure by a return below length.
    while (done < length) {
        const int32_t n = CacheSys::FileWrite(fd, data + done, static_cast<uint32_t>(length - done));
        if (n <= 0) {
            // Kept across PostStatusRow, which may change errno before the caller reads it.
            const int e = errno;
            if (n < 0 && e == ENOSPC) CacheSys::PostStatusRow(kRowNoSpaceForCache);
            errno = e;
            break;
        }
        done += n;
    }
    return done;
}

}  // namespace

// ---------------------------------------------------------------- paths

void KTLClientCacheEntry::SetRootDirectory(const std::string& directory) {
    std::lock_guard<std::mutex> hold(g_rootLock);
    Root() = directory;
}

std::string KTLClientCacheEntry::GetRootDirectory() {
    // Returns a copy made under the lock, so the caller can go on using it while another thread
    // sets a new root.
    std::lock_guard<std::mutex> hold(g_rootLock);
    return Root();
}

std::string KTLClientCacheEntry::ContentPathForKey(const std::string& key) {
    // The first two digits name a directory and the rest the file, which spreads entries over up
    // to 256 directories of hex pairs. Key "3fa9" would give root/3f/a9; the header file has the
    // same path with "_h" added.
    return GetRootDirectory() + "/" + key.substr(0, 2) + "/" + (key.size() > 2 ? key.substr(2) : std::string());
}

int64_t StatFileSize(const std::string& path) {
    int64_t size = 0;
    // A missing file and an empty one both give 0, and callers treat 0 as nothing stored.
    if (CacheSys::PathStat(path.c_str(), &size, nullptr) != 0) return 0;
    return size;
}

int FindHeaderName(const char* text, size_t length, const char* name) {
    const size_t n = strlen(name);
    for (size_t i = 0; i + n <= length; ++i) {
        if (memcmp(text + i, name, n) != 0) continue;
        if (i + n == length) return -1;
        const char after = text[i + n];
        // The name must be followed by a colon, blank or line end, so that a longer name is not
        // taken for it. Looking for "Age" in "Agent: x\r\nAge: 5", the match at 0 is followed by
        // 'n' and passed over, and 10 is returned. A match at the very end of the text has nothing
        // after it and gives -1.
        if (after == ':' || after == ' ' || after == '\t' || after == '\r' || after == '\n') return static_cast<int>(i);
    }
    return -1;
}

// ---------------------------------------------------------------- parsing

bool KTLClientCacheEntry::InitializeFromData(const char* text, const char* url) {
    // A null text goes on to the other overload, which logs and refuses it. The length ends at the
    // first zero byte.
    return InitializeFromData(text, text ? strlen(text) : 0, url);
}

void KTLClientCacheEntry::Store(const std::string& name, const std::string& value) {
    auto it = m_headers.find(name);
    // Repeated headers share one map slot, joined by CRLF: values "a=1" and "b=2" become
    // "a=1\r\nb=2". A parsed value cannot contain CR or LF, since the lines were split there, so
    // GetMultiValuedHeader and GetHeaderText can take the values apart again.
    if (it == m_headers.end())
        m_headers.emplace(name, value);
    else
        it->second += "\r\n" + value;
}

bool KTLClientCacheEntry::InitializeFromData(const char* text, size_t length, const char* url) {
    if (!text) {
        PREFETCH_LOG(0, kSource,
                     "KTLClientCacheEntry::InitializeFromData() - was called with a null pointer in the 1st arg "
                     "(pData). Where's the data?");
        return false;
    }
    const size_t blank = FindBlankLine(text, length);
    // Limits the URL search to the header, so that text in a body behind it cannot pass for the
    // URL header.
    const size_t headerLength = blank == std::string::npos ? length : blank;
    if (!url && FindHeaderName(text, headerLength, KTLHEADER_URL) < 0) {
        PREFETCH_LOG(4, kSource,
                     "KTLClientCacheEntry::InitializeFromData() - failed because it could not find a URL for the "
                     "data stream.");
        return false;
    }
    if (blank == std::string::npos) {
        PREFETCH_LOG(4, kSource,
                     "KTLClientCacheEntry::InitializeFromData() - data presented itself as an HTTP header, but did "
                     "not contain double CRLF to indicate header termination.[%s].",
                     LogText(text, static_cast<int64_t>(length)).c_str());
        return false;
    }
    const std::vector<std::string> lines = SplitLines(text, blank);
    if (lines.empty()) {
        PREFETCH_LOG(0, kSource, "KTLClientCacheEntry::InitializeFromData() - could not locate any data at all in passed in data.");
        return false;
    }
    // A refusal above leaves the entry as it was. From here the old contents are gone while m_key
    // is still the old one, so after a later false the entry must not be used.
    m_headers.clear();
    m_version.clear();
    m_code.clear();
    m_reason.clear();
    size_t first = 0;
    if (FindNoCase(lines[0], "HTTP/") != std::string::npos) {
        const std::vector<std::string> parts = SplitString(lines[0], " \t");
        if (parts.size() > 0) m_version = parts[0];
        if (parts.size() > 1) m_code = parts[1];
        if (parts.size() > 2) m_reason = parts[2];
        first = 1;
    }
    for (size_t i = first; i < lines.size(); ++i) {
        std::string name, value;
        if (!SplitHeaderLine(lines[i], &name, &value)) continue;
        // A URL given by the caller names the entry; the data cannot choose another.
        if (url && name == KTLHEADER_URL) continue;
        Store(name, value);
    }
    if (url) m_headers[KTLHEADER_URL] = url;
    auto it = m_headers.find(KTLHEADER_URL);
    // Needed in spite of the search above, which only looked for the name: a URL header with an
    // empty value was dropped by SplitHeaderLine, and the caller's URL may be empty.
    if (it == m_headers.end() || it->second.empty()) {
        PREFETCH_LOG(4, kSource,
                     "KTLClientCacheEntry::InitializeFromData() - failed because it could not find a URL for the "
                     "data stream.");
        return false;
    }
    // Changes the stored URL in place before it is hashed, so that the URL on file and the key
    // belong together, and spellings that normalise alike share one entry. WriteAliasFile and
    // Remove derive alias keys by the same two steps; a change to one must be made in all three.
    NormalizeURL(it->second);
    m_key = Signature(it->second.data(), it->second.size()).ToHex();
    return true;
}

bool KTLClientCacheEntry::InitializeFromFileName(const std::string& path) {
    const int64_t size = StatFileSize(path);
    if (size <= 0) return false;
    const int fd = CacheSys::FileOpen(path.c_str(), CacheSys::kOpenRead);
    if (fd < 0) {
        // Logging may change errno, so it is saved first and put back for the caller. The write
        // methods below do the same.
        const int e = errno;
        PREFETCH_LOG(4, kSource,
                     "KTLClientCacheEntry::InitializeFromFileName() - open failed on '%s'. Errno = %d. Is this just "
                     "a cache miss?",
                     path.c_str(), e);
        errno = e;
        return false;
    }
    // Header files are small; anything beyond what a header can be is not ours.
    char* bytes = size < 0x7FFFFFFF ? static_cast<char*>(malloc(static_cast<size_t>(size) + 1)) : nullptr;
    // Reached for an oversized file as well as for a failed malloc, since the size test above
    // yields null without allocating.
    if (!bytes) {
        PREFETCH_LOG(4, kSource,
                     "KTLClientCacheEntry::InitializeFromFileName() - could not allocate memory to read in '%s'. The "
                     "requested size was %d bytes.",
                     path.c_str(), static_cast<int>(size));
        CacheSys::FileClose(fd);
        return false;
    }
    const int32_t got = CacheSys::FileRead(fd, bytes, static_cast<uint32_t>(size));
    const int e = errno;
    CacheSys::FileClose(fd);
    if (got != size) {
        PREFETCH_LOG(4, kSource, "KTLClientCacheEntry::InitializeFromFileName() - could not read all %d bytes from '%s'. Errno = %d",
                     static_cast<int>(size), path.c_str(), e);
        free(bytes);
        return false;
    }
    bytes[size] = '\0';
    // With no URL from the caller, the file must name its own. The key comes from that URL, not
    // from the path the file was read from.
    const bool ok = InitializeFromData(bytes, static_cast<size_t>(size), nullptr);
    free(bytes);
    return ok;
}

bool KTLClientCacheEntry::UpdateFromData(const std::string& text, const char* name) {
    const size_t blank = FindBlankLine(text.data(), text.size());
    if (blank == std::string::npos) {
        PREFETCH_LOG(4, kSource,
                     "KTLClientCacheEntry::UpdateFromData() - data presented itself as an HTTP header, but did not "
                     "contain double CRLF to indicate header termination.[%s].",
                     LogText(text.data(), static_cast<int64_t>(text.size())).c_str());
        return false;
    }
    const std::vector<std::string> lines = SplitLines(text.data(), blank);
    if (lines.empty()) {
        PREFETCH_LOG(0, kSource, "KTLClientCacheEntry::UpdateFromData() - could not locate any data at all in passed in data.");
        return false;
    }
    // Without a name the call only checks that the text is a well-formed header; the entry stays
    // unchanged.
    if (!name) return true;
    bool found = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string lineName, value;
        if (!SplitHeaderLine(lines[i], &lineName, &value)) continue;
        if (!EqualsNoCase(lineName, std::string(name))) continue;
        // The first matching line clears the old value and later ones are joined to the new: a
        // stored "a" with two lines "b" and "c" under the same name becomes "b\r\nc". If no line
        // matches, the old value stays and the result is still true.
        if (!found) {
            m_headers.erase(lineName);
            found = true;
        }
        Store(lineName, value);
    }
    return true;
}

// ---------------------------------------------------------------- values

const char* KTLClientCacheEntry::GetHeaderValue(const char* name) const {
    if (!name) {
        PREFETCH_LOG(4, kSource, "KTLClientCacheEntry::GetHeaderValue() - was asked to get a NULL key for entry %s.", m_key.c_str());
        return nullptr;
    }
    auto it = m_headers.find(name);
    // The pointer leads into the stored string, so it is good only until that header is changed or
    // removed or the entry is destroyed. A repeated header comes back with its values still joined
    // by CRLF.
    return it == m_headers.end() ? nullptr : it->second.c_str();
}

int64_t KTLClientCacheEntry::GetHeaderValueAsInt(const char* name) const {
    const char* value = GetHeaderValue(name);
    // A missing header gives -1, while text that does not start with a number gives 0; callers can
    // tell absence from a stored 0, but not from a stored -1.
    if (!value) return -1;
    return strtoll(value, nullptr, 10);
}

bool KTLClientCacheEntry::ContainsHeader(const char* name) const {
    if (!name) {
        PREFETCH_LOG(4, kSource, "KTLClientCacheEntry::ContainsHeader() - was asked to get a NULL key for entry %s.", m_key.c_str());
        return false;
    }
    return m_headers.count(name) != 0;
}

std::vector<std::string> KTLClientCacheEntry::GetMultiValuedHeader(const char* name) const {
    if (!name) {
        PREFETCH_LOG(4, kSource, "KTLClientCacheEntry::GetMultiValuedHeader() - was asked to get a NULL key for entry %s.",
                     m_key.c_str());
        return {};
    }
    auto it = m_headers.find(name);
    if (it == m_headers.end()) return {};
    return SplitLines(it->second.data(), it->second.size());
}

const char* KTLClientCacheEntry::FindHeaderValueNoCase(const char* name) const {
    const std::string wanted(name);
    // Walks the whole map because the wanted spelling may differ from the stored one; if several
    // spellings are stored, the first in map order wins. Unlike GetHeaderValue, name must not be
    // null.
    for (const auto& h : m_headers)
        if (EqualsNoCase(h.first, wanted)) return h.second.c_str();
    return nullptr;
}

void KTLClientCacheEntry::nSetHeaderValue(const char* name, int64_t value) {
    if (!name) {
        PREFETCH_LOG(0, kSource, "KTLClientCacheEntry::nSetHeaderValue() - was asked to get a NULL key for entry %s.", m_key.c_str());
        return;
    }
    // The key was computed from the URL, so a number written over it would leave the entry filed
    // under a key that no longer fits.
    if (EqualsNoCase(std::string(name), std::string(KTLHEADER_URL))) return;
    // Room for the longest value, -9223372036854775808, which takes 20 characters and the
    // terminator.
    char text[32];
    snprintf(text, sizeof text, "%" PRId64, value);
    m_headers[name] = text;
}

// Replaces the value where Store would join to it. m_key is not computed again, even if the name
// is that of the URL header. A value with CRLF inside is written out as several lines of the same
// name.
void KTLClientCacheEntry::SetHeaderValue(const std::string& name, const std::string& value) { m_headers[name] = value; }

void KTLClientCacheEntry::RemoveHeader(const std::string& name) { m_headers.erase(name); }

std::vector<std::string> KTLClientCacheEntry::GetHeaderNames() const {
    std::vector<std::string> names;
    for (const auto& header : m_headers) names.push_back(header.first);
    return names;
}

// An empty code gives 0, as for an alias file, which has no status line.
int KTLClientCacheEntry::GetResponseCode() const { return atoi(m_code.c_str()); }

bool KTLClientCacheEntry::IsAliasFile() const {
    // A real response is not taken for an alias even if its headers name a target, as alias files
    // are written without a status line.
    if (HasStatusLine()) return false;
    const char* target = GetHeaderValue(KTLHEADER_URL_IS_ALIAS_FOR);
    return target && *target;
}

// ---------------------------------------------------------------- writing

std::string& KTLClientCacheEntry::GetHeaderText(std::string& out, int* length, int switches) const {
    out.clear();
    if (HasStatusLine()) out += m_version + " " + m_code + " " + m_reason + "\r\n";
    for (const auto& h : m_headers) {
        // Names are tested for containing the text, in any case, so "Set-Cookie2" is held back
        // along with "Set-Cookie". SaveHeaderFile passes both switches, so the file on disk keeps
        // everything.
        if (!(switches & kBookkeeping) && FindNoCase(h.first, "X-KTL-") != std::string::npos) continue;
        if (!(switches & kCookies) && FindNoCase(h.first, "set-cookie") != std::string::npos) continue;
        // Each joined value gets a line of its own again, so what is written parses back to the
        // same map. An empty value produces no line.
        for (const std::string& value : SplitLines(h.second.data(), h.second.size())) {
            out += h.first;
            out += ':';
            out += value;
            out += "\r\n";
        }
    }
    // The parsers refuse text without this blank line, so it is written even when no header passed
    // the switches.
    out += "\r\n";
    if (length) *length = static_cast<int>(out.size());
    return out;
}

bool KTLClientCacheEntry::SaveHeaderFile(int flags) {
    // The old body goes before the new header is written, so a new header never stands beside the
    // body of an earlier response. If the body cannot be deleted, the old header is left in place
    // too.
    if (flags & kDeleteContentFirst) {
        const std::string content = ContentPathForKey(m_key);
        if (!DeleteIfPresent(content)) {
            const int e = errno;
            PREFETCH_LOG(4, kSource,
                         "KTLClientCache::WriteDataToFile(pEntry) was unable to remove existing content file '%s' "
                         "from the disk when a new header was written. errno=%d.",
                         m_key.c_str(), e);
            errno = e;
            return false;
        }
    }
    std::string text;
    int length = 0;
    GetHeaderText(text, &length, kCookies | kBookkeeping);
    // Aliases follow only after the header is on disk, so a failed save does not create aliases
    // for it.
    if (!WriteDataToFile(m_key + "_h", text.data(), length)) return false;
    const std::vector<std::string> aliases = GetMultiValuedHeader(KTLHEADER_URL_ALIAS);
    if (!aliases.empty()) {
        const int64_t age = GetHeaderValueAsInt(KTLHEADER_MAXIMUM_AGE);
        // Turns an age into a point in time: with Now() at 1000000 and an age of 3600, the aliases
        // expire at 1003600. An alias that cannot be written does not make the save fail.
        const int64_t expiry = CacheSys::Now() + age;
        for (const std::string& alias : aliases) WriteAliasFile(alias, expiry);
    }
    return true;
}

bool KTLClientCacheEntry::MayWriteAlias(const std::string& aliasKey) {
    KTLClientCacheEntry existing;
    // A missing, empty or unparsable file may be overwritten, and so may another alias, even one
    // for a different entry. Only a readable entry of its own blocks the write.
    if (StatFileSize(HeaderPathForKey(aliasKey)) <= 0) return true;
    if (!existing.InitializeFromFileName(HeaderPathForKey(aliasKey))) return true;
    return existing.IsAliasFile();
}

void KTLClientCacheEntry::WriteAliasFile(const std::string& aliasUrl, int64_t expiry) {
    std::string url = aliasUrl;
    NormalizeURL(url);
    const std::string aliasKey = Signature(url.data(), url.size()).ToHex();
    // An alias never takes the place of an entry of its own (this one included).
    if (aliasKey == m_key || !MayWriteAlias(aliasKey)) {
        PREFETCH_LOG(4, kSource, "KTLClientCacheEntry::WriteAliasFile() - '%s' names a cache entry of its own; no alias written for %s.",
                     UrlForLog(url).c_str(), m_key.c_str());
        return;
    }
    char number[32];
    snprintf(number, sizeof number, "%" PRId64, expiry);
    // The alias names its own URL because InitializeFromFileName refuses a file without one, and
    // it has no status line because that is how IsAliasFile knows it.
    const std::string text = std::string(KTLHEADER_URL ": ") + url + "\r\n" + KTLHEADER_URL_IS_ALIAS_FOR ": " + m_key +
                             "\r\n" + KTLHEADER_MAXIMUM_EXPIRATION_DATE ": " + number + "\r\n\r\n";
    WriteDataToFile(aliasKey + "_h", text.data(), static_cast<int>(text.size()));
}

bool KTLClientCacheEntry::WriteDataToFile(const std::string& name, const char* data, int length) {
    const std::string directory = GetRootDirectory() + "/" + name.substr(0, 2);
    const std::string path = directory + "/" + (name.size() > 2 ? name.substr(2) : std::string());
    int64_t size = 0;
    // A file that exists proves its directory does, so DirMake is tried only when the file is
    // missing. EEXIST is then normal: another entry with the same first two digits made the
    // directory already.
    if (CacheSys::PathStat(path.c_str(), &size, nullptr) != 0) {
        const int e = errno;
        if (e != ENOENT) {
            PREFETCH_LOG(4, kSource, "KTLClientCacheEntry::WriteDataToFile() - could not stat '%s'. Is this just a cache miss? Errno=%d",
                         path.c_str(), e);
            errno = e;
            return false;
        }
        if (CacheSys::DirMake(directory.c_str()) != 0 && errno != EEXIST) {
            const int m = errno;
            PREFETCH_LOG(4, kSource,
                         "KTLClientCacheEntry::WriteDataToFile() could needed to create cache directory '%s' and could "
                         "not. Errno = %d",
                         directory.c_str(), m);
            errno = m;
            return false;
        }
    }
    // The file is replaced whole: a reader sees the old text or the new, never a part.
    const std::string temporary = path + ".tmp";
    // Lies beside the final file, so the later move stays within one directory. The name is the
    // same for each write of an entry, so two writes of one entry must not overlap.
    const int fd = CacheSys::FileOpen(temporary.c_str(), CacheSys::kOpenTruncate);
    if (fd < 0) {
        const int e = errno;
        PREFETCH_LOG(4, kSource, "KTLClientCache::WriteHeaderToDisk() failed to open cache file '%s' with Errno = %d.",
                     temporary.c_str(), e);
        errno = e;
        return false;
    }
    const int64_t written = WriteAll(fd, data, length);
    const int e = errno;
    CacheSys::FileClose(fd);
    if (written < length) {
        PREFETCH_LOG(4, kSource, "KTLClientCacheEntry::WriteHeaderToDisk() - failed to write all %ld bytes to the disk.",
                     static_cast<long>(length));
        // Only the temporary file is dropped; a header saved earlier is still intact under its own
        // name.
        CacheSys::FileDelete(temporary.c_str());
        errno = e;
        return false;
    }
    if (CacheSys::FileReplace(temporary.c_str(), path.c_str()) != 0) {
        const int r = errno;
        PREFETCH_LOG(4, kSource, "KTLClientCacheEntry::WriteHeaderToDisk() - could not move '%s' into place. Errno = %d",
                     temporary.c_str(), r);
        CacheSys::FileDelete(temporary.c_str());
        errno = r;
        return false;
    }
    return true;
}

bool KTLClientCacheEntry::WriteContentToDisk(const char* data, int length) {
    if (!data || length <= 0) {
        PREFETCH_LOG(0, kSource,
                     "KTLClientCacheEntry::WriteContentToDisk() was just called, but there is no content being "
                     "specified. Filename=%s",
                     m_key.c_str());
        errno = EINVAL;
        return false;
    }
    const std::string path = ContentPathForKey(m_key);
    // Appends, so a body can arrive in pieces: 4096 bytes and then 1000 make a file of 5096. The
    // body of an earlier response must therefore be deleted first, which SaveHeaderFile does with
    // kDeleteContentFirst. No directory is made here.
    const int fd = CacheSys::FileOpen(path.c_str(), CacheSys::kOpenAppend);
    if (fd < 0) {
        const int e = errno;
        PREFETCH_LOG(4, kSource, "KTLClientCacheEntry::WriteContentToDisk() could not open file '%s' to write content. Errno=%d.",
                     path.c_str(), e);
        errno = e;
        return false;
    }
    const int64_t written = WriteAll(fd, data, length);
    const int e = errno;
    CacheSys::FileClose(fd);
    if (written < length) {
        PREFETCH_LOG(4, kSource,
                     "KTLClientCacheEntry::WriteContentToDisk() was writing '%s' and was unable to write all %d bytes "
                     "- only %d were written. errno = %d",
                     path.c_str(), length, static_cast<int>(written), e);
        // Removes the whole body, with the pieces stored by earlier calls, because anything
        // appended after a half-written piece would sit at the wrong offset. After a false the
        // body has to be stored again from its start.
        if (!DeleteIfPresent(path))
            PREFETCH_LOG(4, kSource, "KTLClientCacheEntry::WriteContentToDisk() tried to remove file '%s' from disk, but was unable to. errno=%d.",
                         path.c_str(), errno);
        errno = e;
        return false;
    }
    return true;
}

char* KTLClientCacheEntry::ReadContentFromDisk(int* length) {
    const std::string path = ContentPathForKey(m_key);
    const int64_t size = StatFileSize(path);
    // Set before the first return, so a caller that gets null also sees a length of 0.
    if (length) *length = 0;
    if (size == 0) {
        PREFETCH_LOG(4, kSource, "KTLClientCacheEntry::ReadContentFromDisk() - Entry '%s' is zero sized. Is this just a cache miss? ",
                     path.c_str());
        return nullptr;
    }
    // The length is reported as an int, so a larger file is refused like a failed allocation. The
    // buffer has no terminating zero; it must be used with its length and released with free.
    char* buffer = size <= 0x7FFFFFFF ? static_cast<char*>(malloc(static_cast<size_t>(size))) : nullptr;
    if (!buffer) {
        PREFETCH_LOG(4, kSource,
                     "KTLClientCacheEntry::ReadContentFromDisk() - could not allocate buffer for output. Out of "
                     "memory? We asked for %ld bytes.",
                     static_cast<long>(size));
        return nullptr;
    }
    const int fd = CacheSys::FileOpen(path.c_str(), CacheSys::kOpenRead);
    if (fd < 0) {
        PREFETCH_LOG(1, kSource, "KTLClientCacheEntry::ReadContentFromDisk() - could not stat('%s'). Is this just a cache miss? ",
                     path.c_str());
        free(buffer);
        return nullptr;
    }
    const int32_t got = CacheSys::FileRead(fd, buffer, static_cast<uint32_t>(size));
    CacheSys::FileClose(fd);
    // A short read, for instance of a file that shrank after its size was taken, yields nothing
    // rather than part of a body.
    if (got != size) {
        PREFETCH_LOG(4, kSource, "KTLClientCacheEntry::ReadContentFromDisk - was unable to load all (%ld) bytes for content in cache file '%s'.",
                     static_cast<long>(size), path.c_str());
        free(buffer);
        return nullptr;
    }
    if (length) *length = static_cast<int>(size);
    return buffer;
}

char* KTLClientCacheEntry::GetContent(int* length) {
    if (length) *length = 0;
    // Only a stored value that reads as 0 refuses the body. An entry without this header gives -1
    // and is read; ReadContentFromDisk itself does not look at the mark at all.
    if (GetHeaderValueAsInt(KTLHEADER_ENTRY_COMPLETE) == 0) {
        PREFETCH_LOG(0, kSource, "KTLClientCacheEntry::GetContent() - request made for '%s', but content is incomplete.", m_key.c_str());
        return nullptr;
    }
    return ReadContentFromDisk(length);
}

void KTLClientCacheEntry::Remove(const std::string& root) {
    for (const std::string& alias : GetMultiValuedHeader(KTLHEADER_URL_ALIAS)) {
        std::string url = alias;
        NormalizeURL(url);
        const std::string aliasKey = Signature(url.data(), url.size()).ToHex();
        // An alias URL that normalises to the entry's own URL leads to the entry's header file,
        // which is dealt with below.
        if (aliasKey == m_key) continue;
        const std::string path = root + "/" + aliasKey.substr(0, 2) + "/" + aliasKey.substr(2) + "_h";
        // Only an alias that stands for this entry goes with it.
        KTLClientCacheEntry existing;
        if (!existing.InitializeFromFileName(path) || !existing.IsAliasFile()) continue;
        const char* target = existing.GetHeaderValue(KTLHEADER_URL_IS_ALIAS_FOR);
        // Another entry may have written its own alias over this file since, as MayWriteAlias
        // allows; then the target differs and the file stays. IsAliasFile has already made sure
        // that target is not null.
        if (!EqualsNoCase(std::string(target), m_key)) continue;
        if (!DeleteIfPresent(path))
            PREFETCH_LOG(4, kSource, "KTLClientCacheEntry::Remove() was unable to remove alias file '%s' from the disk. errno=%d.",
                         path.c_str(), errno);
    }
    const std::string content = root + "/" + m_key.substr(0, 2) + "/" + (m_key.size() > 2 ? m_key.substr(2) : "");
    // A failed deletion is logged and the next one is still tried; the caller gets no result, so
    // files may remain after the call.
    if (!DeleteIfPresent(content))
        PREFETCH_LOG(4, kSource, "KTLClientCacheEntry::Remove() was unable to remove content file '%s' from the disk. errno=%d.",
                     content.c_str(), errno);
    if (!DeleteIfPresent(content + "_h"))
        PREFETCH_LOG(4, kSource,
                     "KTLClientCache::Remove() was unable to remove content file '%s' from the disk. errno=%d. Our "
                     "impression of the cache size is confused now. ",
                     (content + "_h").c_str(), errno);
}

// Both sizes are read from the disk on each call, and a missing file counts as 0.
int64_t KTLClientCacheEntry::GetHeaderFileSize() const { return StatFileSize(HeaderPathForKey(m_key)); }
int64_t KTLClientCacheEntry::GetContentFileSize() const { return StatFileSize(ContentPathForKey(m_key)); }
