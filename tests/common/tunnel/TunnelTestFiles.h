// Files the tunnel tests read: the committed golden packets and the fixtures the
// stand-in server's codec writes at test time. Paths come from the environment as
// Linux paths; under Wine they are reached through drive Z:.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace TunnelTestFiles {

inline std::string HostPath(std::string path) {
#ifdef _WIN32
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path)
        if (c == '/') c = '\\';
#endif
    return path;
}

inline std::string EnvPath(const char* var, const std::string& rel) {
    const char* root = getenv(var);
    return HostPath(std::string(root ? root : ".") + "/" + rel);
}

inline bool ReadAll(const std::string& path, std::string* out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    out->clear();
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    fclose(f);
    return true;
}

inline std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

// name -> packet bytes, from lines "name hex"; '#' starts a comment line.
inline std::map<std::string, std::string> LoadGolden(const std::string& path) {
    std::map<std::string, std::string> out;
    std::string text;
    if (!ReadAll(path, &text)) return out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line[0] == '#') continue;
        size_t sp = line.find(' ');
        if (sp == std::string::npos) continue;
        out[line.substr(0, sp)] = FromHex(line.substr(sp + 1));
    }
    return out;
}

}  // namespace TunnelTestFiles
