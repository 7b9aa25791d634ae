// Files of the test tools: whole files, and ".msgs" files that hold a sequence of
// messages, each a 32-bit little-endian length and its bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace msgsfile {

// Loads and stores whole files, and converts between a message sequence and its length-prefixed
// form. ReadMessages cuts up what ReadFile loaded; AppendMessage builds the same layout in a
// string for WriteFile to store. ReadFile appends, so earlier contents of the output stay.
inline bool ReadFile(const char* path, std::string* out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    std::fclose(f);
    return true;
}

inline bool WriteFile(const char* path, const std::string& data) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose comes first so that it runs even after a short write; buffered data may fail only
    // there.
    return std::fclose(f) == 0 && ok;
}

inline bool ReadMessages(const char* path, std::vector<std::string>* out) {
    std::string all;
    if (!ReadFile(path, &all)) return false;
    size_t at = 0;
    while (at + 4 <= all.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(all.data() + at);
        size_t n = size_t(p[0]) | size_t(p[1]) << 8 | size_t(p[2]) << 16 | size_t(p[3]) << 24;
        at += 4;
        // Messages read before the cut-off one remain in out.
        if (at + n > all.size()) return false;
        out->push_back(all.substr(at, n));
        at += n;
    }
    // One to three leftover bytes cannot hold a length, so they fail the read.
    return at == all.size();
}

inline void AppendMessage(std::string* out, const std::string& m) {
    uint32_t n = uint32_t(m.size());
    // Lowest byte first: 258 becomes 2, 1, 0, 0.
    char len[4] = {char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
    out->append(len, 4);
    out->append(m);
}

}  // namespace msgsfile
