/*
 * Creates and removes uniquely named temporary folders and reads or writes whole files in binary
 * mode, so line ends stay as they are. Failures show in the results: an empty string or false.
 */
#include "support/TestFiles.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace TestSupport {

namespace {

// Read-only files and folders go too.
void RemoveTree(const fs::path& root) {
    std::error_code e;
    // Windows refuses to delete read-only files, so write permission is added throughout before
    // the removal.
    for (fs::recursive_directory_iterator it(root, e), end; !e && it != end; it.increment(e))
        fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, e);
    fs::remove_all(root, e);
}

}  // namespace

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    const std::string run = std::to_string(std::random_device()());
    std::error_code e;
    const fs::path base = fs::temp_directory_path(e);
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
        fs::path p = base / ("acc-test-" + run + "-" + std::to_string(++counter));
        // create_directory returns false for a name already taken, and the next attempt uses the
        // next counter value. After 100 failures m_path stays empty and the destructor removes
        // nothing.
        if (fs::create_directory(p, e)) m_path = p.string();
    }
}

TempDir::~TempDir() {
    if (!m_path.empty()) RemoveTree(m_path);
}

std::string TempDir::File(const std::string& name) const { return (fs::path(m_path) / name).string(); }

std::string ReadFileBytes(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closes even after a short write; buffered bytes may fail only here, so both results count.
    return fclose(f) == 0 && ok;
}

bool FileExists(const std::string& path) {
    std::error_code e;
    return fs::exists(path, e);
}

}  // namespace TestSupport
