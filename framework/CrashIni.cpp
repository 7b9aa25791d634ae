/*
 * Reads and writes profile files through the Windows profile calls, using the path that Open
 * stored; reads and writes fail until then. A section is listed by OpenSection, then NextKey until
 * it returns false, with GetValue after a successful NextKey, and CloseSection at the end. The key
 * names sit in one heap block that a cursor walks.
 */
#include "framework/CrashIni.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Shared/OsVersion.h"

namespace ktl_crashhandler {

namespace {
const uint32_t kMeasureStep = 32256;
// The measuring blocks grow from 32256 to 9 * 32256 = 290304 bytes.
const int kMeasureSteps = 9;
}  // namespace

bool CIniBase::Open(const char* path) {
    if (m_open || !path) return false;
    snprintf(m_path, sizeof m_path, "%s", path);
    m_open = true;
    return true;
}

void CIniBase::Close() {
    m_path[0] = '\0';
    m_open = false;
}

CIniRead::~CIniRead() { Close(); }

void CIniRead::Close() {
    CloseSection();
    CIniBase::Close();
}

bool CIniRead::ReadInt(const char* section, const char* key, int defaultValue, int* out) {
    if (!section || !key || !m_open || !out) return false;
    *out = int(GetPrivateProfileIntA(section, key, defaultValue, m_path));
    return true;
}

bool CIniRead::ReadString(const char* section, const char* key, char* buffer, uint32_t* length) {
    if (!m_open || !length) return false;
    if (buffer && *length) {
        DWORD n = GetPrivateProfileStringA(section, key, "", buffer, *length, m_path);
        // Windows returns size - 1 for a cut value, so a value that fills the buffer exactly
        // counts as cut too: 9 characters need 11 bytes, not 10.
        if (n != 0 && n != *length - 1) {
            *length = n;
            return true;
        }
    }
    for (int step = 1; step <= kMeasureSteps; ++step) {
        uint32_t size = kMeasureStep * step;
        char* block = static_cast<char*>(calloc(1, size));
        if (!block) return false;
        DWORD r = GetPrivateProfileStringA(section, key, "", block, size, m_path);
        free(block);
        // A cut value returns size - 1 and a cut key list size - 2; either means trying the next
        // larger block.
        if (r != size - 1 && r != size - 2) {
            if (r == 0) return false;
            *length = r;
            return false;
        }
    }
    *length = 0;
    return false;
}

bool CIniRead::OpenSection(const char* section) {
    if (m_sectionOpen || !m_open || !section) return false;
    uint32_t length = 0;
    ReadString(section, nullptr, nullptr, &length);
    if (length == 0) return false;
    // The two extra bytes make a complete list return size - 2, which ReadString accepts as
    // fitting.
    uint32_t size = length + 2;
    m_keys = static_cast<char*>(calloc(1, size));
    if (!m_keys) return false;
    if (!ReadString(section, nullptr, m_keys, &size)) {
        free(m_keys);
        m_keys = nullptr;
        return false;
    }
    m_cursor = m_keys;
    m_currentKey = nullptr;
    m_section = _strdup(section);
    m_sectionOpen = true;
    return true;
}

bool CIniRead::NextKey(char* buffer, uint32_t* length) {
    if (!m_sectionOpen || !buffer || !length) return false;
    uint32_t n = uint32_t(strlen(m_cursor));
    // An empty name marks the end of the list.
    if (n == 0) return false;
    if (*length > n) {
        memcpy(buffer, m_cursor, n + 1);
        // The current key points into m_keys and is valid until CloseSection. A name that does not
        // fit leaves the cursor in place, so the caller can retry with a larger buffer.
        m_currentKey = m_cursor;
        m_cursor += n + 1;
        *length = n;
        return true;
    }
    *length = n;
    return false;
}

bool CIniRead::GetValue(char* buffer, uint32_t* length) {
    if (!m_sectionOpen || !m_currentKey) return false;
    return ReadString(m_section, m_currentKey, buffer, length);
}

void CIniRead::CloseSection() {
    free(m_keys);
    free(m_section);
    m_keys = nullptr;
    m_section = nullptr;
    m_cursor = nullptr;
    m_currentKey = nullptr;
    m_sectionOpen = false;
}

bool CIniWrite::WriteString(const char* section, const char* key, const char* value) {
    if (!section || !key || !value || !m_open) return false;
    if (!WritePrivateProfileStringA(section, key, value, m_path)) return false;
    Flush(m_path);
    return true;
}

void CIniWrite::Flush(const char* path) {
    static OsVersionInfo* version = [] {
        static OsVersionInfo info;
        info.Initialize();
        return &info;
    }();
    // With all three names null, Windows 9x writes its cached copy of the file to disk.
    if (version->IsWindows9x()) WritePrivateProfileStringA(nullptr, nullptr, nullptr, path);
}

}  // namespace ktl_crashhandler
