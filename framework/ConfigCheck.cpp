/*
 * Keeps the encrypted component configuration up to date and tests the installed modules against
 * it. Text is split into lines and each line is parsed into a ConfigLine; both the merge and the
 * check work on those. CheckConfiguration first merges a pending update and writes the result back
 * encrypted, then decrypts the configuration afresh and compares each listed file's size, checksum
 * and version. Component lines that do not fail form the load list. When no line failed, an
 * encrypted status of the module folder is written last.
 */
#include "framework/ConfigCheck.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "Shared/DataFolder.h"
#include "Shared/Xml/XorChecksum.h"
#include "framework/Executive.h"

namespace {

// compare clips the range to the string's own length, so a field shorter than the prefix is simply
// unequal.
bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

std::string Lower(std::string s) {
    // The cast keeps characters above 127 from reaching tolower as negative numbers, for which its
    // behaviour is undefined.
    for (char& c : s) c = char(tolower(uint8_t(c)));
    return s;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    // Sizes are compared first, because _strnicmp over a's length alone would accept a longer b
    // that merely begins with a.
    return a.size() == b.size() && _strnicmp(a.c_str(), b.c_str(), a.size()) == 0;
}

bool Matches(const ConfigLine& a, const ConfigLine& b) {
    // Both values must agree. "name=a.dll" does not match "name=a.dll,idname=x", so one file can
    // be listed under several idnames and each line updated separately.
    return EqualNoCase(a.name, b.name) && EqualNoCase(a.idname, b.idname);
}

const char* const kUpdateFile = "btcfg2U.ins";
const char* const kMergedFile = "btcfg2.enc";
const char* const kStatusFile = "status.enc";
const uint32_t kStatusMaxBytes = 6400;
const int kStatusMaxFiles = 100;

// The separator stays on the result, so a file name can be appended directly: "C:\data\x.enc"
// gives "C:\data\", and a bare "x.enc" gives ".\".
std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".\\") : path.substr(0, slash + 1);
}

}  // namespace

std::vector<std::string> SplitConfigLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        // A CR LF pair leaves an empty piece between its two characters, which is dropped here.
        // Every returned line therefore has at least one character, and callers rely on that when
        // they look at text[0].
        if (end > at) lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

ConfigLine ParseConfigLine(const std::string& text) {
    ConfigLine line;
    line.text = text;
    size_t at = 0;
    bool first = true;
    std::string firstField;
    // The bound includes text.size() so that an empty text still yields one empty field. The last
    // field sets end to the size, which moves at past it and ends the loop. When a key occurs
    // twice, the later value wins.
    while (at <= text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        std::string field = text.substr(at, end - at);
        if (first) firstField = field;
        first = false;
        if (StartsWith(field, "name=")) {
            line.name = field.substr(5);
            line.hasName = true;
        } else if (StartsWith(field, "type=")) {
            line.type = field.substr(5);
        } else if (StartsWith(field, "need=")) {
            line.need = field.substr(5);
        } else if (StartsWith(field, "size=")) {
            // Text that does not start with a number gives 0, which the check treats as no size
            // given.
            line.size = uint32_t(strtoul(field.c_str() + 5, nullptr, 10));
        } else if (StartsWith(field, "version=")) {
            line.version = field.substr(8);
            line.hasVersion = true;
        } else if (StartsWith(field, "crc=")) {
            const char* digits = field.c_str() + 4;
            char* end = nullptr;
            // strtoll reports overflow only through errno and never clears it, so an older ERANGE
            // would otherwise condemn a good number.
            errno = 0;
            long long v = strtoll(digits, &end, 10);
            line.crcInvalid = end == digits || *end != '\0' || errno == ERANGE || v < INT32_MIN ||
                              v > int64_t(UINT32_MAX);
            // Signed and unsigned spellings of the same 32 bits become equal here: "-1" and
            // "4294967295" both give 4294967295.
            line.crc = line.crcInvalid ? 0 : uint32_t(v);
        } else if (StartsWith(field, "idname=")) {
            line.idname = field.substr(7);
            line.hasIdname = true;
        }
        at = end + 1;
    }
    // For a line such as "a.dll,type=component" both names become "a.dll". hasIdname is not set by
    // this, so the load list shows the name once.
    if (!line.hasName) line.name = line.idname = firstField;
    return line;
}

std::string MergeConfigurationText(const std::string& configuration, const std::string& update) {
    std::vector<ConfigLine> lines;
    for (const std::string& text : SplitConfigLines(configuration))
        if (text[0] != '#') lines.push_back(ParseConfigLine(text));
    std::vector<ConfigLine> adds, removes;
    for (const std::string& text : SplitConfigLines(update)) {
        if (text[0] == '+') adds.push_back(ParseConfigLine(text.substr(1)));
        if (text[0] == '-') removes.push_back(ParseConfigLine(text.substr(1)));
    }
    // Removals run before additions, so an update holding both "-name=a.dll" and
    // "+name=a.dll,size=5" ends with the new line present.
    for (const ConfigLine& remove : removes) {
        for (size_t i = 0; i < lines.size();) {
            // After an erase the next line slides into position i, so the index advances only when
            // nothing was removed.
            if (Matches(lines[i], remove)) lines.erase(lines.begin() + long(i));
            else ++i;
        }
    }
    for (const ConfigLine& add : adds) {
        bool replaced = false;
        for (ConfigLine& line : lines) {
            if (Matches(line, add)) {
                // The new line takes the old one's place, which keeps the order of the
                // configuration and so of the load list. Since additions are applied in turn, a
                // later "+" line can also replace one appended by an earlier "+" line.
                line = add;
                replaced = true;
                break;
            }
        }
        if (!replaced) lines.push_back(add);
    }
    std::string result;
    for (const ConfigLine& line : lines) result += line.text + "\r\n";
    return result;
}

// Returns kConfigUnreadable for a null path or a configuration that cannot be decrypted, with the
// load list left empty. With kConfigErrors the list is still filled, holding the component lines
// that did not fail, so the caller must look at the result and not only at the list.
uint32_t CExecutive::CheckConfiguration(const char* path, std::string* loadList) {
    if (loadList) loadList->clear();
    if (!path) return kConfigUnreadable;
    // The configuration, its update and the status live beside the configuration
    // (the data folder); the files it lists are the modules, checked where they load from.
    const std::string folder = FolderOf(path);
    const std::string moduleFolder = (m_moduleFolder.empty() ? std::string(".") : m_moduleFolder) + "\\";

    // A pending update is merged first; it stays when the configuration cannot be read.
    const std::string updatePath = folder + kUpdateFile;
    std::string update;
    if (ReadWholeFile(updatePath.c_str(), &update)) {
        char* plain = nullptr;
        uint32_t plainLength = 0;
        if (DecryptFileToBuffer(&m_kernelEntry, nullptr, path, &plain, &plainLength)) {
            KernelLog("<Processing configuration data update>", "\r\n");
            std::string merged = MergeConfigurationText(std::string(plain, plainLength), update);
            free(plain);
            KernelLog("<Configuration update processing completed>", "\r\n");
            if (EncryptToFile(&m_kernelEntry, nullptr, merged.data(), uint32_t(merged.size()),
                              (folder + kMergedFile).c_str())) {
                // The update is deleted only once the merged text has been written. If encryption
                // fails the update file stays and is merged again on the next run; repeating a
                // merge gives the same lines for the same input.
                DeleteFileA(updatePath.c_str());
            } else {
                char text[64];
                snprintf(text, sizeof text, "btcfg encrypt failed: size=%d\n", int(merged.size()));
                KernelLog(text);
            }
        }
    }

    char* plain = nullptr;
    uint32_t plainLength = 0;
    if (!DecryptFileToBuffer(&m_kernelEntry, nullptr, path, &plain, &plainLength)) return kConfigUnreadable;
    // The whole text counts; only a terminating zero byte is not part of it.
    std::string text(plain, plainLength);
    free(plain);
    if (!text.empty() && text.back() == '\0') text.pop_back();

    KernelLog("<Processing configuration data>", "\r\n");
    std::string list;
    std::set<std::string> checked;   // lower-case names of the files that passed
    int errors = 0;
    for (const std::string& lineText : SplitConfigLines(text)) {
        // Lines of eight characters or fewer are ignored as well: "name=a.b" has exactly eight and
        // is skipped.
        if (lineText[0] == '#' || lineText.size() <= 8) continue;
        KernelLog(lineText.substr(0, 500).c_str(), "\r\n");
        ConfigLine line = ParseConfigLine(lineText);
        bool failed = false;
        // A file that passed once is not opened again for further lines naming it, even if those
        // give another size or checksum. Such a line counts as passed and, if it is a component,
        // still adds its own idname to the load list. A file that failed is checked anew for each
        // line.
        if (!checked.count(Lower(line.name))) {
            // Every listed file is a bare name in the modules' folder.
            std::string filePath = moduleFolder + line.name;
            // A name with a path in it is never opened and is handled like a missing file. Sharing
            // is for reading only, so a file that another process holds open for writing also ends
            // up as not found.
            HANDLE file = IsBareFileName(line.name)
                              ? CreateFileA(filePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr)
                              : INVALID_HANDLE_VALUE;
            if (file == INVALID_HANDLE_VALUE) {
                KernelLog("  ... File not found\n");
                // Other missing files are only logged. Their line does not count as an error, but
                // the name is not added to checked either.
                if (line.need == "required" || line.need == "core") failed = true;
            } else {
                DWORD size = GetFileSize(file, nullptr);
                CloseHandle(file);
                // The longest message is the version one: 30 fixed characters, at most 31 of the
                // file's version and 100 of the listed one make 161, which fits.
                char message[200];
                // A mismatch does not end the checks, so the log shows every difference of the
                // file at once. A listed size of 0 switches this comparison off.
                if (line.size && size != line.size) {
                    snprintf(message, sizeof message, "  ...Size error: %d vs %d\r\n", int(size), int(line.size));
                    KernelLog(message);
                    failed = true;
                }
                uint32_t crc = 0;
                // Checksum 0 means none was given and skips the comparison. An invalid one has
                // also been stored as 0, so the flag is tested too and makes the line fail
                // whatever the file holds.
                if (line.crc || line.crcInvalid) {
                    FileXorChecksum(filePath.c_str(), &crc);
                    if (line.crcInvalid || crc != line.crc) {
                        snprintf(message, sizeof message, "  ...CRC error: %u vs %u\r\n", crc, line.crc);
                        KernelLog(message);
                        failed = true;
                    }
                }
                if (line.hasVersion) {
                    char version[32] = {};
                    bool hasBlock = ReadFileVersionBlock(filePath.c_str(), nullptr, 0, version, sizeof version);
                    if (!hasBlock || line.version != version) {
                        snprintf(message, sizeof message, "  ...Version error: <%s> vs <%.100s>\r\n", version,
                                 line.version.c_str());
                        KernelLog(message);
                        failed = true;
                    }
                }
                if (!failed) checked.insert(Lower(line.name));
            }
        }
        if (failed) ++errors;
        else if (line.type == "component")
            list += line.name + (line.hasIdname ? " " + line.idname : std::string()) + "\r\n";
    }

    // The status of the modules' folder.
    std::string status;
    int files = 0;
    for (const char* pattern : {"*.exe", "*.dll", "*.dat"}) {
        WIN32_FIND_DATAA found;
        HANDLE find = FindFirstFileA((moduleFolder + pattern).c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) continue;
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            // The count runs across the three patterns, so 100 is the limit for the whole folder.
            // This break leaves only the current search; later patterns start and stop at their
            // first file.
            if (files >= kStatusMaxFiles) break;
            std::string filePath = moduleFolder + found.cFileName;
            std::string entry = std::string("name=") + found.cFileName;
            char version[32] = {};
            if (ReadFileVersionBlock(filePath.c_str(), nullptr, 0, version, sizeof version))
                entry += std::string(",version=") + version;
            uint32_t crc = 0;
            FileXorChecksum(filePath.c_str(), &crc);
            char tail[64];
            snprintf(tail, sizeof tail, ",size=%u,crc=%u\r\n", unsigned(found.nFileSizeLow), crc);
            entry += tail;
            // Whole lines only: a status text never ends inside a line.
            if (status.size() + entry.size() > kStatusMaxBytes) break;
            status += entry;
            ++files;
        } while (FindNextFileA(find, &found));
        FindClose(find);
    }

    uint32_t result = kConfigOk;
    if (errors) {
        char message[64];
        snprintf(message, sizeof message, "   ... %d errors found\r\n", errors);
        KernelLog(message);
        result = kConfigErrors;
    }
    KernelLog("<Configuration processing completed>", "\r\n");
    // After errors the previous status file is left as it was. A status that cannot be written is
    // logged but does not change the result.
    if (result == kConfigOk && !status.empty() &&
        !EncryptToFile(&m_kernelEntry, nullptr, status.data(), uint32_t(status.size()),
                       (folder + kStatusFile).c_str())) {
        char message[64];
        snprintf(message, sizeof message, "status encrypt failed: size=%d\n", int(status.size()));
        KernelLog(message);
    }
    if (loadList) *loadList = list;
    return result;
}
