/*
 * Locates the extension's files below the data folder, reads its two version texts from
 * install.rdf, replaces the highest accepted Firefox version there, and creates or deletes the
 * accel.dat marker. The first successful folder lookup fills the paths, and updating, creating and
 * deleting run that lookup themselves when it has not happened yet. The version texts are cached
 * beside the paths, so an update to the cached version ends without a write. Paths and versions
 * are shared state under m_lock: the public methods take it, and the helpers ending in Locked
 * expect it to be held. The free functions at the end forward to the one process-wide instance.
 */
#include "client/browser/FirefoxExtension.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "Shared/DataFolder.h"
#include "Shared/Sys/SystemCalls.h"
#include "client/hooks/ClientHooks.h"

namespace {

// The tags are searched for as plain text, not through an XML parser, so a tag written with
// attributes or extra blanks is not found.
const char kMaxOpen[] = "<em:maxVersion>";
const char kMaxClose[] = "</em:maxVersion>";
const char kVersionOpen[] = "<em:version>";
const char kVersionClose[] = "</em:version>";

// A path whose attributes cannot be read counts as no file, whatever the error was.
bool PathIsFile(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A short write counts as a failure even when the call itself succeeds. The cast to DWORD loses
// nothing here, as the pieces come from a file of at most 65536 bytes and a version of at most 32.
bool WriteAll(HANDLE file, const char* data, size_t length) {
    DWORD written = 0;
    return Win32::WriteFile(file, data, DWORD(length), &written, nullptr) && written == length;
}

}  // namespace

// Takes the first open tag, then looks for the close tag from behind it, so a stray close tag
// earlier in the text is passed over. In "<em:version>1.2</em:version>" the value starts at 12 and
// the close tag stands at 15, which gives the three characters "1.2".
void ExtractTagValue(const std::string& text, const char* openTag, const char* closeTag, std::string* out) {
    size_t open = text.find(openTag);
    if (open == std::string::npos) return;
    size_t start = open + strlen(openTag);
    size_t close = text.find(closeTag, start);
    if (close == std::string::npos) return;
    *out = text.substr(start, std::min(close - start, FirefoxExtensionFiles::kMaxTagValue));
}

// The version is written into install.rdf without escaping, so characters such as "<" and "&" must
// not pass or they would change the markup. The ranges are spelled out so that the answer does not
// depend on the locale.
bool IsValidFirefoxVersion(const std::string& version) {
    if (version.empty() || version.size() > 32) return false;
    for (char c : version) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
                  c == '*' || c == '+' || c == '-';
        if (!ok) return false;
    }
    return true;
}

FirefoxExtensionFiles::FirefoxExtensionFiles(const std::string& dataFolder) : m_dataFolder(dataFolder) {}

FirefoxExtensionFiles& FirefoxExtensionFiles::Process() {
    // Built on the first call, which C++11 makes happen once even with several threads. Its folder
    // is empty, so the data folder is asked for later, in InitPathsLocked.
    static FirefoxExtensionFiles files;
    return files;
}

bool FirefoxExtensionFiles::InitPaths() {
    std::lock_guard<std::mutex> hold(m_lock);
    // std::mutex is not recursive: code that already holds m_lock must call the Locked forms, as
    // calling InitPaths or ReadInstallRdf there would block on itself.
    return InitPathsLocked();
}

bool FirefoxExtensionFiles::InitPathsLocked() {
    // A filled m_configPath is the sign that the lookup is done. Without the Firefox folder it
    // stays empty, so the next call looks again. After a failed read of install.rdf it is already
    // set, so later calls return true while both version texts are still empty.
    if (!m_configPath.empty()) return true;
    std::string folder = (m_dataFolder.empty() ? GetDataFolder() : m_dataFolder) + "Firefox\\";
    if (!DirectoryExists(folder)) {
        ClientLog("Firefox Folder Not Found, firefox may not be installed");
        return false;
    }
    // The paths must be set before the read below, which opens m_rdfPath.
    m_configPath = folder + "accel.dat";
    m_rdfPath = folder + "Accelerator\\install.rdf";
    m_disablePath = folder + "Accelerator\\accel_disable.mkr";
    std::string rdf;
    if (!ReadInstallRdfLocked(&rdf)) return false;
    ExtractTagValue(rdf, kMaxOpen, kMaxClose, &m_maxVersion);
    ExtractTagValue(rdf, kVersionOpen, kVersionClose, &m_version);
    return true;
}

bool FirefoxExtensionFiles::ReadInstallRdf(std::string* contents) {
    std::lock_guard<std::mutex> hold(m_lock);
    return ReadInstallRdfLocked(contents);
}

bool FirefoxExtensionFiles::ReadInstallRdfLocked(std::string* contents) {
    HANDLE file = Win32::CreateFileA(m_rdfPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ClientLog("Unable to open FF extension install.rdf file, cannot update");
        return false;
    }
    // The high half of the size has to be zero too: a file of 4 GB plus 10 bytes would otherwise
    // pass as one of 10 bytes.
    DWORD high = 0;
    DWORD size = Win32::GetFileSize(file, &high);
    bool ok = false;
    if (size != INVALID_FILE_SIZE && high == 0 && size <= kMaxRdfSize) {
        std::string data(size, '\0');
        DWORD read = 0;
        if (Win32::ReadFile(file, size ? &data[0] : nullptr, size, &read, nullptr) && read == size) {
            // The caller's string changes only here, after the whole file has arrived; on failure
            // it keeps what it held.
            contents->swap(data);
            ok = true;
        } else {
            ClientLog("Unable to read FF extension install.rdf file");
        }
    }
    Win32::CloseHandle(file);
    return ok;
}

bool FirefoxExtensionFiles::UpdateMaxVersion(const std::string& version) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!IsValidFirefoxVersion(version)) {
        ClientLog("Refusing the supported Firefox version from the server: not a version text");
        return false;
    }
    if (!InitPathsLocked()) return false;
    // The comparison is with the cached text, not with the file on disk.
    if (m_maxVersion == version) return true;
    // The file is read afresh because only the two version texts are cached, not the rest of its
    // contents.
    std::string rdf;
    if (!ReadInstallRdfLocked(&rdf)) return false;
    size_t open = rdf.find(kMaxOpen);
    if (open == std::string::npos) {
        ClientLog("Cannot find max version field tag in FF install file");
        return false;
    }
    // The new file is the old bytes up to start, the new version, then the old bytes from close
    // on. With "<em:maxVersion>3.6</em:maxVersion>" start is 15 and close is 18, so "3.6" goes and
    // both tags stay. Only the first pair of tags is rewritten, the same pair ExtractTagValue
    // reads.
    size_t start = open + strlen(kMaxOpen);
    size_t close = rdf.find(kMaxClose, start);
    if (close == std::string::npos) {
        ClientLog("Cannot find end of max version tag in file");
        return false;
    }
    // The new text is built in a second file in the same folder, so install.rdf stays whole if a
    // write fails, and the move below stays on one volume.
    std::string temporary = m_rdfPath + ".tmp";
    HANDLE file = Win32::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ClientLog("Unable to create temporary install file");
        return false;
    }
    // The rest goes out by its length: a zero byte in the file does not end it.
    bool written = WriteAll(file, rdf.data(), start) && WriteAll(file, version.data(), version.size()) &&
                   WriteAll(file, rdf.data() + close, rdf.size() - close) && Win32::FlushFileBuffers(file);
    // Must come before the delete and the move: the file was opened without sharing, so neither
    // would work while this handle is open.
    Win32::CloseHandle(file);
    if (!written) {
        ClientLog("Unable to write to temporary install file");
        DeleteFileA(temporary.c_str());
        return false;
    }
    if (!Win32::MoveFileExA(temporary.c_str(), m_rdfPath.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        ClientLog("Unable to update FF install.rdf file");
        return false;
    }
    // Set only once the file is replaced, so that after a failure the same version is tried again
    // instead of being taken as already there.
    m_maxVersion = version;
    ClientLog("Updated FF Extension Version to", version.c_str());
    return true;
}

// Nothing is written to the file, as its presence is the signal. CREATE_ALWAYS also accepts a
// marker that is already there and empties it.
bool FirefoxExtensionFiles::CreateConfig() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!InitPathsLocked()) return false;
    HANDLE file = Win32::CreateFileA(m_configPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ClientLogF("Unable to create firefox extension config file %s Error %lu", m_configPath.c_str(),
                   Win32::GetLastError());
        return false;
    }
    Win32::CloseHandle(file);
    ClientLogF("Created firefox extension config file %s", m_configPath.c_str());
    return true;
}

bool FirefoxExtensionFiles::DeleteConfig() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!InitPathsLocked()) return false;
    // A marker that is already gone makes this fail, so a second call in a row returns false.
    if (!DeleteFileA(m_configPath.c_str())) {
        ClientLogF("Unable to delete firefox extension config file %s Error %lu", m_configPath.c_str(),
                   Win32::GetLastError());
        return false;
    }
    return true;
}

bool FirefoxExtensionFiles::IsDisabled() {
    std::lock_guard<std::mutex> hold(m_lock);
    // This does not look the paths up itself: until another call has done so, the extension counts
    // as disabled. Both files are checked on disk at each call, so a marker added or removed while
    // the client runs is noticed.
    return m_rdfPath.empty() || !PathIsFile(m_rdfPath) || PathIsFile(m_disablePath);
}

std::string FirefoxExtensionFiles::ExtensionVersion() const {
    std::lock_guard<std::mutex> hold(m_lock);
    // Returns a copy made under the lock. It is empty until install.rdf has been read and its
    // version tags found.
    return m_version;
}

std::string FirefoxExtensionFiles::MaxVersion() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_maxVersion;
}

bool InitFirefoxExtensionPaths() { return FirefoxExtensionFiles::Process().InitPaths(); }
bool UpdateFirefoxExtensionMaxVersion(const std::string& version) {
    return FirefoxExtensionFiles::Process().UpdateMaxVersion(version);
}
bool CreateFirefoxConfig() { return FirefoxExtensionFiles::Process().CreateConfig(); }
bool DeleteFirefoxConfig() { return FirefoxExtensionFiles::Process().DeleteConfig(); }
bool IsFirefoxExtensionDisabled() { return FirefoxExtensionFiles::Process().IsDisabled(); }
