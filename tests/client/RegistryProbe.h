// Reads and sets registry values straight through the system, for checks that
// do not trust the code under test: every value of a key as "sz:text" or
// "dword:n" by name.
#pragma once

#include <windows.h>

#include <map>
#include <string>

namespace ClientTest {

using Values = std::map<std::string, std::string>;

// A key that cannot be opened gives an empty map, just like a key without values; KeyExists tells
// the two apart.
inline Values ReadValues(HKEY root, const std::string& key) {
    Values values;
    HKEY h;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return values;
    for (DWORD i = 0;; ++i) {
        char name[512];
        BYTE data[8192];
        // RegEnumValueA overwrites both sizes with the lengths it found, so they are set anew for
        // each value; carried over, a short name would leave too little room for a longer one
        // after it.
        DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
        if (RegEnumValueA(h, i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
        if (type == REG_DWORD)
            values[name] = "dword:" + std::to_string(*reinterpret_cast<DWORD*>(data));
        else if (type == REG_SZ)
            values[name] = "sz:" + std::string(reinterpret_cast<char*>(data), dataSize ? dataSize - 1 : 0);
        else
            values[name] = "type:" + std::to_string(type);
    }
    RegCloseKey(h);
    return values;
}

inline bool KeyExists(HKEY root, const std::string& key) {
    HKEY h;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

// Sets each "sz:"/"dword:" value; names mapped to "" are deleted.
inline void WriteValues(HKEY root, const std::string& key, const Values& values) {
    HKEY h;
    // This opens the key or creates it, so even an empty map leaves the key in place.
    if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) != ERROR_SUCCESS)
        return;
    for (const auto& v : values) {
        if (v.second.empty()) {
            RegDeleteValueA(h, v.first.c_str());
        } else if (v.second.compare(0, 6, "dword:") == 0) {
            DWORD n = DWORD(std::stoul(v.second.substr(6)));
            RegSetValueExA(h, v.first.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&n), sizeof n);
        } else {
            // Anything but "dword:" is taken to start with the three characters "sz:"; a "type:3"
            // entry from ReadValues would be stored as the text "e:3". The size written counts the
            // terminator, which ReadValues takes off again.
            std::string text = v.second.substr(3);
            RegSetValueExA(h, v.first.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           DWORD(text.size() + 1));
        }
    }
    RegCloseKey(h);
}

inline void DeleteTree(HKEY root, const std::string& key) { RegDeleteTreeA(root, key.c_str()); }

}  // namespace ClientTest
