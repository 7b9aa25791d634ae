// The crash record writer's helpers: module lookup by address, version
// information, company classification and the text clean-up of record values.
// The record itself is written by WriteCrashRecord (CrashState.h).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace ktl_crashhandler {

// The record's element closings: " > ", " /> ", " </name> ", nothing.
enum XmlNodeMode : int {
    kNodeOpen = 0,
    kNodeEnd = 1,
    kNodeClose = 2,
    kNodeNone = 3,
};

// Crash kinds: where the crash address lies.
enum CrashKind : int {
    kCrashNoModule = 0,
    kCrashOwnCompany = 1,
    kCrashOtherFirm = 2,
    kCrashMicrosoft = 3,
};

void* GetKernel32Proc(const char* name);
// The file version (dwFileVersionMS, dwFileVersionLS); false when any step fails.
bool GetFileVersion(const char* path, uint32_t* high, uint32_t* low);
// "%hu.%hu.%hu.%hu" into a 64-character buffer.
void FormatVersion(char* buffer, uint32_t high, uint32_t low);
// Each character of the set becomes the replacement, then each byte outside 0x20..0x7E a blank; in place.
char* ReplaceChars(char* text, const char* set, char replacement);
char* SanitizeXMLValue(char* text);
bool IsOwnCompany(const char* lowerCaseCompany);
bool IsMicrosoftCompany(const char* lowerCaseCompany);
// The keep-or-delete decision for a record written inside the browser.
bool KeepBrowserRecord(int crashKind, bool ownModuleOnStack, const int32_t* options);
// True when [address, address + size) is committed, readable memory.
bool IsReadableMemory(const void* address, size_t size);
// True when the address lies in a section of a loaded module: its path (260), the
// section number from 1, the offset in the section and the module's base.
bool GetLogicalAddress(const void* address, char* path, uint32_t* section, uint32_t* offset, uintptr_t* base);

// Version information of one module at a time, in a fixed block.
class FileVersionInfo {
public:
    bool Load(const char* path);
    void Release() { m_fixed = nullptr; }
    bool IsLoaded() const { return m_fixed != nullptr; }
    // The first non-empty value of the name among the file's translations (language 0),
    // else of 1033 and the ANSI code page; empty when none.
    void GetString(const char* name, char* buffer, size_t size, uint16_t language = 0, uint16_t codePage = 0);
    void GetCompanyName(char* buffer, size_t size) { GetString("CompanyName", buffer, size); }
    void GetProductName(char* buffer, size_t size) { GetString("ProductName", buffer, size); }
    void GetFileVersionText(char* buffer, size_t size) const { FormatFixed(false, buffer, size); }
    void GetProductVersionText(char* buffer, size_t size) const { FormatFixed(true, buffer, size); }

private:
    static const size_t kBlockSize = 65536;
    bool Query(const char* name, char* buffer, size_t size);
    // "%hu.%hu.%hu.%hu" of the file or product version; empty when nothing is loaded.
    void FormatFixed(bool product, char* buffer, size_t size) const;
    alignas(8) unsigned char m_block[kBlockSize];
    const VS_FIXEDFILEINFO* m_fixed = nullptr;
};

}  // namespace ktl_crashhandler
