// What the property store keeps of what it is handed, as the fuzz targets check it:
// names the store takes, the last value of each, at most the store's 500 names.
#pragma once

#include <cstdlib>
#include <map>
#include <string>

#include "framework/PropertyNames.h"
#include "framework/PropertyText.h"

namespace FuzzStore {

typedef std::map<std::string, std::string> Store;

inline void Put(Store& store, const std::string& name, const std::string& value) {
    if (!IsPropertyName(name.c_str()) || value.find('\0') != std::string::npos) return;
    if (store.size() >= 500 && !store.count(name)) return;
    store[name] = value;
}

inline void Merge(Store& store, const char* text, size_t length) {
    ForEachPropertyLine(text, length, [&](const char* line, uint32_t n) {
        ForEachPropertyElement(line, n, [&](const std::string& name, const std::string& value) {
            Put(store, StoredPropertyName(name), value);
        });
    });
}

// The store written as the property file and read back must be the store, less the
// empty values, which the file format cannot carry.
inline void CheckRoundTrip(const Store& store) {
    std::string text;
    Store expected;
    for (const auto& p : store) {
        text += PropertyLine(p.first.c_str(), p.second.c_str());
        if (!p.second.empty()) expected[p.first] = p.second;
    }
    text.append(store.size(), '\0');
    Store back;
    Merge(back, text.data(), text.size());
    if (back != expected) std::abort();
}

}  // namespace FuzzStore
