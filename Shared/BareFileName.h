// A file name without a folder. Light: no <windows.h>, nothing to link.
#pragma once

#include <string>

// No '\\', '/' or ':' and no "..". Names that come from configuration or peers
// must be bare before they are joined to a folder.
inline bool IsBareFileName(const std::string& name) {
    return !name.empty() && name.find_first_of("\\/:") == std::string::npos && name.find("..") == std::string::npos;
}
