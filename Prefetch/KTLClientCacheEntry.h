// One entry of the client cache as it lies on disk: a header file (the HTTP header
// plus the cache's "X-KTL-" bookkeeping lines) and a content file (the body), both
// named by the MD5 of the entry's normalised URL. An entry object is built from its
// header file for one operation, changed, written back and deleted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/core/Object.h"

// Names of the bookkeeping lines.
#define KTLHEADER_URL "X-KTL-URL"
#define KTLHEADER_URL_ALIAS "X-KTL-URL-ALIAS"
#define KTLHEADER_URL_IS_ALIAS_FOR "X-KTL-URL-IsAliasFor"
#define KTLHEADER_ENTRY_COMPLETE "X-KTL-ClientCache-EntryComplete"
#define KTLHEADER_HEADER_ONLY "X-KTL-ClientCache-HeaderOnly"
#define KTLHEADER_ENTRY_LAST_APPEND "X-KTL-ClientCache-EntryLastAppend"
#define KTLHEADER_MAXIMUM_LIFETIME_FOR_INCOMPLETE "X-KTL-ClientCache-MaximumLifetimeForForIncompleteEntry"
#define KTLHEADER_MAXIMUM_AGE_BEFORE_NEXT_APPEND "X-KTL-ClientCache-MaximumAgeBeforeNextAppend"
#define KTLHEADER_MAXIMUM_AGE_AT_FIRST_HIT "X-KTL-ClientCache-MaximumAgeAtFirstHit"
#define KTLHEADER_FIRST_HIT_EXPIRATION_DATE "X-KTL-ClientCache-FirstHitExpirationDate"
#define KTLHEADER_MAXIMUM_AGE "X-KTL-ClientCache-MaximumAge"
#define KTLHEADER_MAXIMUM_EXPIRATION_DATE "X-KTL-ClientCache-MaximumExpirationDate"
#define KTLHEADER_MAXIMUM_REQUESTS_TO_SERVE "X-KTL-ClientCache-MaximumRequestsToServe"
#define KTLHEADER_NUMBER_OF_TIMES_SERVED "X-KTL-ClientCache-NumberOfTimesServed"
#define KTLHEADER_IMAGE_QUALITY "X-KTL-ImageQuality"
#define KTLHEADER_OFFLINE_ONLY "X-KTL-OFFLINE-ONLY"
#define KTLHEADER_SIGNATURE "X-KTL-Signature"

class KTLClientCacheEntry : public Object {
public:
    enum TextSwitches { kCookies = 1, kBookkeeping = 2 };
    enum SaveFlags { kDeleteContentFirst = 1 };

    // The cache root that every entry builds its paths from (set once by the cache).
    static void SetRootDirectory(const std::string& directory);
    static std::string GetRootDirectory();
    // R "/" K[0..1] "/" K[2..] (the content file) for a 32-digit key.
    static std::string ContentPathForKey(const std::string& key);
    static std::string HeaderPathForKey(const std::string& key) { return ContentPathForKey(key) + "_h"; }

    KTLClientCacheEntry() = default;
    ~KTLClientCacheEntry() override = default;
    KTLClientCacheEntry(const KTLClientCacheEntry&) = delete;
    KTLClientCacheEntry& operator=(const KTLClientCacheEntry&) = delete;

    // Parses header text; with a URL, that URL becomes "X-KTL-URL" and the text's own are
    // ignored. The bounded form reads exactly length bytes.
    bool InitializeFromData(const char* text, const char* url);
    bool InitializeFromData(const char* text, size_t length, const char* url);
    bool InitializeFromFileName(const std::string& path);
    // Replaces every stored value of one header by the values the text carries.
    bool UpdateFromData(const std::string& text, const char* name);

    const char* GetHeaderValue(const char* name) const;  // all values joined by CR LF, or null
    int64_t GetHeaderValueAsInt(const char* name) const;  // -1 when absent
    bool ContainsHeader(const char* name) const;
    // The values of a header, split at CR and LF; empty when absent.
    std::vector<std::string> GetMultiValuedHeader(const char* name) const;
    // The first stored header whose name equals name without regard to case, or null.
    const char* FindHeaderValueNoCase(const char* name) const;
    // The whole value becomes the number in decimal; "X-KTL-URL" is never a number.
    void nSetHeaderValue(const char* name, int64_t value);
    void SetHeaderValue(const std::string& name, const std::string& value);
    void RemoveHeader(const std::string& name);
    std::vector<std::string> GetHeaderNames() const;

    int GetResponseCode() const;
    // The header text: status line, the stored lines, the empty line.
    std::string& GetHeaderText(std::string& out, int* length, int switches) const;

    bool SaveHeaderFile(int flags);
    void WriteAliasFile(const std::string& aliasUrl, int64_t expiry);
    // Writes a header file (name = key "_h") through a temporary file and a replacing move.
    bool WriteDataToFile(const std::string& name, const char* data, int length);
    bool WriteContentToDisk(const char* data, int length);
    // The content file's bytes (malloc'd, no terminator), or null.
    char* ReadContentFromDisk(int* length);
    char* GetContent(int* length);
    void Remove(const std::string& root);

    int64_t GetHeaderFileSize() const;
    int64_t GetContentFileSize() const;
    int64_t GetTotalSize() const { return GetHeaderFileSize() + GetContentFileSize(); }

    const std::string& GetKey() const { return m_key; }
    bool HasStatusLine() const { return !m_version.empty() || !m_code.empty(); }
    // An alias file: no status line, and the key of the entry it stands for.
    bool IsAliasFile() const;
    const std::string& GetVersion() const { return m_version; }
    const std::string& GetCode() const { return m_code; }
    const std::string& GetReason() const { return m_reason; }

private:
    void Store(const std::string& name, const std::string& value);
    // True when the alias file of that key may be written: missing, unreadable or an alias.
    static bool MayWriteAlias(const std::string& aliasKey);

    std::string m_key;
    std::string m_version;
    std::string m_code;
    std::string m_reason;
    std::map<std::string, std::string> m_headers;
};

// Size of a file; 0 when it cannot be examined.
int64_t StatFileSize(const std::string& path);
// Position of name in text where it is followed by white space or ':', else -1 (case-sensitive).
int FindHeaderName(const char* text, size_t length, const char* name);
