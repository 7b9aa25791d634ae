/*
 * Builds the process's call table on first use and reads resource strings and log output through
 * it, tolerating entries that are not set.
 */
#include "ui/UiServices.h"

#include <shlobj.h>
#include <vector>

#include "Shared/CUrl.h"

namespace Ui {

namespace {

bool OpenThroughCUrl(const std::string& address) {
    CUrl url;
    return url.Open(address.c_str());
}

std::string NoBuildId() { return std::string(); }

bool ShellSaysAdmin() { return IsUserAnAdmin() != FALSE; }

bool FileVersionFromBlock(const char* path, DWORD* versionMS, DWORD* versionLS) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    if (size == 0) return false;
    // VerQueryValueA returns a pointer into this block, so the two version numbers are copied out
    // before the vector is freed.
    std::vector<char> block(size);
    if (!GetFileVersionInfoA(path, 0, size, block.data())) return false;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&info), &length) || length < sizeof *info)
        return false;
    *versionMS = info->dwFileVersionMS;
    *versionLS = info->dwFileVersionLS;
    return true;
}

UiServices MakeDefaults() {
    UiServices s;
    // GetModuleHandleA neither loads the library nor holds a reference. The table is built once,
    // at the first Services() call, so a library loaded later has to be put in by hand.
    s.resources = GetModuleHandleA("appres.dll");
    s.launchUrl = &OpenThroughCUrl;
    s.buildId = &NoBuildId;
    s.fileVersion = &FileVersionFromBlock;
    s.isAdmin = &ShellSaysAdmin;
    return s;
}

}  // namespace

UiServices& Services() {
    static UiServices services = MakeDefaults();
    return services;
}

void LogLine(const char* text) {
    if (Services().logLine) Services().logLine(text);
}

std::string LoadResString(UINT id) {
    char text[2048] = {};
    int n = Services().resources ? LoadStringA(Services().resources, id, text, sizeof text) : 0;
    return n > 0 ? std::string(text, n) : std::string();
}

}  // namespace Ui
