// The NVMAP manifest: records split at "|", pairs at ";", key and value at "^".
// The parser checks each record against a fixed schema and makes one handler
// call per record. Portable: no <windows.h>.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class IManifestHandler {
public:
    virtual ~IManifestHandler() = default;
    virtual void OnUrl(const std::string& url, const std::string& contentType, bool required, bool root) = 0;
    virtual void OnCookie(const std::string& name, const std::string& value, const std::vector<std::string>& domains,
                          bool prefetchOnly, const std::string& path, const std::string& expires) = 0;
    virtual void OnHeader(const std::string& name, const std::string& value) = 0;
    virtual void OnMailboxStatus(int32_t count) = 0;
    virtual void OnNotification(const std::string& type, const std::string& url) = 0;
    // record: the trimmed record text with secret values masked.
    virtual void OnError(const std::string& record, const std::string& message) = 0;
};

struct ManifestField {
    const char* name;
    bool required;
    const char* defaultValue;
};

struct ManifestRecordType {
    const char* name;
    ManifestField fields[6];
    size_t fieldCount;
};

// The five record types in their fixed order.
struct ManifestRecordSchema {
    static const ManifestRecordType kTypes[5];
    static const ManifestRecordType* Find(const std::string& typeName);
};

using NvmapPairs = std::vector<std::pair<std::string, std::string>>;

class NvmapParser {
public:
    // True when every record reached the handler; false at the first unusable record.
    bool Parse(IManifestHandler& handler, const std::string& text) const;

    // Spaces, tabs, CR and LF off both ends.
    static std::string Trim(const std::string& text);
    // Key before the first separator, value after it, both trimmed; false when
    // there is no separator or either side is empty.
    static bool SplitPair(const std::string& token, char separator, std::string& key, std::string& value);
    // The pairs of one record (tokens cut at ";").
    static NvmapPairs SplitPairs(const std::string& record);
    // The trimmed, non-empty records from the first letter on.
    static std::vector<std::string> SplitRecords(const std::string& text);
    // The record with every value but its type masked, so that an error report can
    // be logged.
    static std::string RedactRecord(const std::string& record);

    static const char* const kNotNvmap;
    static const char* const kUnexpectedType;
};

// Keeps the three notification urls a log-in manifest carries; a record it cannot
// parse goes to the client's debug log.
class CAuthManifestParser : public IManifestHandler {
public:
    enum Index { kStartPage = 0, kHomePage = 1, kEmail = 2, kCount = 3 };

    bool Parse(const std::string& text);
    const std::string& GetValue(int index) const;

    void OnUrl(const std::string&, const std::string&, bool, bool) override {}
    void OnCookie(const std::string&, const std::string&, const std::vector<std::string>&, bool, const std::string&,
                  const std::string&) override {}
    void OnHeader(const std::string&, const std::string&) override {}
    void OnMailboxStatus(int32_t) override {}
    void OnNotification(const std::string& type, const std::string& url) override;
    void OnError(const std::string& record, const std::string& message) override;

private:
    std::string m_values[kCount];
};
