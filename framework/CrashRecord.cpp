// The crash record: one line of XML-like text written on the crashing thread
// through a file handle and fixed buffers (no heap of our own while writing).
#include "framework/CrashRecord.h"

#include <tlhelp32.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "framework/CrashIni.h"
#include "framework/CrashState.h"

namespace ktl_crashhandler {

namespace {

// Counts frames written to the record, not frames walked; frames outside a known module are passed
// over.
const int kMaxFrames = 60;
const int kStackWords = 16;
const int kMaxWindows = 5;
const size_t kShortValue = 64;   // company, product and version texts of the module list

// The writer's process-wide state: the open file, the crash's classification, fixed buffers.
HANDLE s_file = INVALID_HANDLE_VALUE;
// WriteCallStack sets these three values; WriteCustomerEnv and the keep-or-delete decision at the
// end of WriteCrashRecord read them, so the stack must be written first.
int s_crashKind = kCrashNoModule;
bool s_ownModuleOnStack = false;
char s_crashingModule[260];
char s_line[4096];
char s_path[260];
char s_text[1100];
// Shared by LowerCompany and WriteModuleList: each Load replaces the previous module's data, so
// texts must be copied out before the next one.
FileVersionInfo s_version;

void Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vsnprintf(s_line, sizeof s_line, format, args);
    va_end(args);
    // With no file open the text is dropped, so the element writers need no check of their own.
    if (n < 0 || s_file == INVALID_HANDLE_VALUE) return;
    // vsnprintf returns the length the full text would have had; a longer text is cut to the 4095
    // characters that are really in the buffer.
    if (size_t(n) >= sizeof s_line) n = int(sizeof s_line - 1);
    DWORD written = 0;
    WriteFile(s_file, s_line, DWORD(n), &written, nullptr);
}

// The value is written as it stands, so text that may hold a quote has to be cleaned before it
// comes here.
void AttrText(const char* name, const char* value) { Print(" %s=\"%s\" ", name, value); }
// The # flag adds the prefix except for zero: 255 gives "0XFF" and 0 gives "0".
void AttrHex(const char* name, uint64_t value) { Print(" %s=\"%#llX\" ", name, static_cast<unsigned long long>(value)); }
void AttrId(const char* name, DWORD value) { Print(" %s=\"%#lX\" ", name, value); }
void AttrDec(const char* name, int value) { Print(" %s=\"%d\" ", name, value); }

void Lower(char* text) {
    // The cast keeps characters above 0x7F from reaching tolower as negative numbers, for which
    // its behaviour is undefined.
    for (; *text; ++text) *text = char(tolower(static_cast<unsigned char>(*text)));
}

const char* FileNameOf(const char* path) {
    const char* slash = strrchr(path, '\\');
    return slash ? slash + 1 : path;
}

// Company name of the module, lower-cased, into the buffer; empty without version information.
void LowerCompany(const char* path, char* buffer, size_t size) {
    buffer[0] = '\0';
    if (!s_version.Load(path)) return;
    s_version.GetCompanyName(buffer, size);
    Lower(buffer);
}

}  // namespace

void CloseXMLNode(const char* name, int mode);

// Starts an element. With kNodeNone and no text the tag stays open, so the Attr functions can add
// attributes until CloseXMLNode(nullptr, kNodeEnd) ends it. With text, kNodeClose writes a whole
// element: the tag's end first, then the closing tag.
void PrintXMLNode(const char* name, const char* text, int mode) {
    OutputDebugStringA("PrintXMLNode called");
    if (s_file == INVALID_HANDLE_VALUE || !name) return;
    OutputDebugStringA("PrintXMLNode didn't assert");
    Print("<%s ", name);
    if (text) {
        Print(" %s  ", text);
        if (mode == kNodeClose) CloseXMLNode(name, kNodeOpen);
    }
    OutputDebugStringA("PrintXMLNode closing node");
    CloseXMLNode(name, mode);
}

// The name is used only by kNodeClose, so callers ending a tag with kNodeEnd may pass null.
void CloseXMLNode(const char* name, int mode) {
    switch (mode) {
    case kNodeOpen: Print(" > "); break;
    case kNodeEnd: Print(" /> "); break;
    case kNodeClose: Print(" </%s> ", name); break;
    default: break;
    }
    // Forcing the text to disk at each node keeps the finished elements even if writing the record
    // breaks off later.
    if (s_file != INVALID_HANDLE_VALUE) FlushFileBuffers(s_file);
}

void* GetKernel32Proc(const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name));
}

bool GetFileVersion(const char* path, uint32_t* high, uint32_t* low) {
    // The static block keeps 4 KB off the crashing thread's stack; larger version resources are
    // refused and the caller keeps its default version.
    static unsigned char block[4096];
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0 || size + 1 >= sizeof block) return false;
    if (!GetFileVersionInfoA(path, 0, sizeof block, block)) return false;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block, "\\", reinterpret_cast<void**>(&fixed), &length) || !fixed) return false;
    *high = fixed->dwFileVersionMS;
    *low = fixed->dwFileVersionLS;
    return true;
}

void FormatVersion(char* buffer, uint32_t high, uint32_t low) {
    snprintf(buffer, 64, "%hu.%hu.%hu.%hu", uint16_t(high >> 16), uint16_t(high), uint16_t(low >> 16), uint16_t(low));
}

// Works in place and keeps the length. Besides the set, each byte outside printable ASCII becomes
// a space, so a two-byte UTF-8 character turns into two spaces.
char* ReplaceChars(char* text, const char* set, char replacement) {
    if (!text) return text;
    for (char* p = text; *p; ++p) {
        if (set && strchr(set, *p)) *p = replacement;
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c > 0x7E) *p = ' ';
    }
    return text;
}

// Dots, hyphens and spaces are kept, so version numbers stay readable: "A&B <x> 1.2" becomes "A_B
// _x_ 1.2".
char* SanitizeXMLValue(char* text) { return ReplaceChars(text, "<>'\":\\/&+=)(*^%$#@!~][}{|;,", '_'); }

// Looks for the names anywhere in the text and minds case, so the company must be lower-cased
// first, as LowerCompany does.
bool IsOwnCompany(const char* company) {
    for (const char* name : {"tavi", "plexar", "ambertide", "corvanta"})
        if (strstr(company, name)) return true;
    return false;
}

bool IsMicrosoftCompany(const char* company) { return strstr(company, "microsoft") != nullptr; }

// Decides from the module at the crash address and the stack whether a browser crash's record
// stays. For example, a crash in another firm's module with an own module on the stack is kept if
// kOptIe3pModIp or kOptIeKtlModStack is set; without an own module only kOptIe3pModIp counts.
// kOptIeAlways must be exactly 1, while the other options count when nonzero.
bool KeepBrowserRecord(int crashKind, bool ownModuleOnStack, const int32_t* o) {
    if (o[kOptIeAlways] == 1) return true;
    switch (crashKind) {
    case kCrashNoModule: return true;
    case kCrashOwnCompany: return ownModuleOnStack && (o[kOptIeKtlModIp] || o[kOptIeKtlModStack]);
    case kCrashOtherFirm:
        return ownModuleOnStack ? (o[kOptIe3pModIp] || o[kOptIeKtlModStack]) : o[kOptIe3pModIp] != 0;
    case kCrashMicrosoft: return ownModuleOnStack && o[kOptIeKtlModStack];
    default: return true;
    }
}

// Walks the range region by region, because a range may cross into memory with other protection.
// The answer holds only for the moment of the call.
bool IsReadableMemory(const void* address, size_t size) {
    const char* p = static_cast<const char*>(address);
    const char* end = p + size;
    while (p < end) {
        MEMORY_BASIC_INFORMATION info;
        if (!VirtualQuery(p, &info, sizeof info) || info.State != MEM_COMMIT) return false;
        DWORD protect = info.Protect;
        // Reading a guard page would raise an exception inside the crash handler, so it counts as
        // unreadable.
        if ((protect & (PAGE_NOACCESS | PAGE_GUARD)) || protect == 0) return false;
        p = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    }
    return true;
}

// Turns an address into module path, section number and offset in that section. The path buffer
// must hold 260 characters and may be filled even when the result is false.
bool GetLogicalAddress(const void* address, char* path, uint32_t* section, uint32_t* offset, uintptr_t* base) {
    *section = 0;
    *offset = 0;
    *base = 0;
    MEMORY_BASIC_INFORMATION info;
    if (!VirtualQuery(address, &info, sizeof info) || !info.AllocationBase) return false;
    // For code in a loaded module the allocation base is the module handle; for heap or generated
    // code the name lookup that follows fails and the address is reported as outside modules.
    uintptr_t moduleBase = reinterpret_cast<uintptr_t>(info.AllocationBase);
    if (!GetModuleFileNameA(reinterpret_cast<HMODULE>(moduleBase), path, 260)) return false;
    if (!IsReadableMemory(info.AllocationBase, sizeof(IMAGE_DOS_HEADER))) return false;
    const IMAGE_DOS_HEADER* dos = static_cast<const IMAGE_DOS_HEADER*>(info.AllocationBase);
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(moduleBase + dos->e_lfanew);
    // Each header is checked before it is read, since a damaged image must not cause a second
    // crash here.
    if (!IsReadableMemory(nt, sizeof *nt)) return false;
    const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);
    if (!IsReadableMemory(sections, nt->FileHeader.NumberOfSections * sizeof *sections)) return false;
    uintptr_t rva = reinterpret_cast<uintptr_t>(address) - moduleBase;
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
        const IMAGE_SECTION_HEADER& s = sections[i];
        // The larger of the two sizes is taken, since the size in the file and the size in memory
        // may differ either way.
        uintptr_t size = s.SizeOfRawData > s.Misc.VirtualSize ? s.SizeOfRawData : s.Misc.VirtualSize;
        // Sections are numbered from 1: with the first section at 0x1000, an address 0x1234 above
        // the module base gives section 1, offset 0x234.
        if (rva >= s.VirtualAddress && rva <= s.VirtualAddress + size) {
            *section = i + 1;
            *offset = uint32_t(rva - s.VirtualAddress);
            *base = moduleBase;
            return true;
        }
    }
    return false;
}

// ---- FileVersionInfo

bool FileVersionInfo::Load(const char* path) {
    // Cleared first, so after a failed Load GetString and FormatFixed give empty text instead of
    // the previous module's.
    m_fixed = nullptr;
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0 || size > kBlockSize) return false;
    memset(m_block, 0, size);
    if (!GetFileVersionInfoA(path, 0, size, m_block)) return false;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(m_block, "\\", reinterpret_cast<void**>(&fixed), &length) || length != sizeof *fixed)
        return false;
    // Points into m_block and is valid only until the next Load.
    m_fixed = fixed;
    return true;
}

bool FileVersionInfo::Query(const char* name, char* buffer, size_t size) {
    char* value = nullptr;
    UINT length = 0;
    // An empty value counts as missing, so GetString goes on to the next language.
    if (!VerQueryValueA(m_block, name, reinterpret_cast<void**>(&value), &length) || !value || !*value) return false;
    snprintf(buffer, size, "%s", value);
    return true;
}

void FileVersionInfo::GetString(const char* name, char* buffer, size_t size, uint16_t language, uint16_t codePage) {
    if (!buffer || size == 0) return;
    buffer[0] = '\0';
    if (!m_fixed) return;
    char query[128];
    // A given language is the only one tried; the fallbacks below are for language 0.
    if (language != 0) {
        snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", language, codePage, name);
        Query(query, buffer, size);
        return;
    }
    const uint16_t* pairs = nullptr;
    UINT length = 0;
    if (VerQueryValueA(m_block, "\\VarFileInfo\\Translation", reinterpret_cast<void**>(const_cast<uint16_t**>(&pairs)),
                       &length) &&
        pairs) {
        // The length is in bytes and each language and code page pair takes 4, while pairs counts
        // 16-bit words: i = 4 reads pairs[2] and pairs[3].
        for (UINT i = 0; i + 4 <= length; i += 4) {
            snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", pairs[i / 2], pairs[i / 2 + 1], name);
            if (Query(query, buffer, size)) return;
        }
    }
    // Last resort is US English with the system's ANSI code page: 1033 and 1252 give the block
    // name "040904e4".
    snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", 1033u, unsigned(GetACP()), name);
    if (!Query(query, buffer, size)) buffer[0] = '\0';
}

void FileVersionInfo::FormatFixed(bool product, char* buffer, size_t size) const {
    if (!size) return;
    buffer[0] = '\0';
    if (!m_fixed) return;
    char text[64];
    if (product)
        FormatVersion(text, m_fixed->dwProductVersionMS, m_fixed->dwProductVersionLS);
    else
        FormatVersion(text, m_fixed->dwFileVersionMS, m_fixed->dwFileVersionLS);
    snprintf(buffer, size, "%s", text);
}

// ---- the record's elements

namespace {

// Writes the code address twice: "lin" is absolute, while "sec" and "off" are relative to the
// module and so stay the same wherever it is loaded.
void WriteFrame(uintptr_t address, const char* path, uintptr_t base, uint32_t section, uint32_t offset,
                const char* version) {
    PrintXMLNode("fnm", nullptr, kNodeNone);
    AttrText("nam", FileNameOf(path));
    AttrText("mvr", version);
    AttrHex("lin", address);
    AttrHex("mla", base);
    Print(" %s=\"%04X\" ", "sec", section);
    Print(" %s=\"%08X\" ", "off", offset);
    AttrText("pat", path);
    CloseXMLNode(nullptr, kNodeEnd);
}

// The frames of the call stack by the x64 unwind tables, from the context; the crash
// kind and whether an own company's module is on the stack.
void WriteCallStack(bool firstFrame, CONTEXT context) {
    const CrashState& s = State();
    int limit = kMaxFrames;
    int32_t entries = s.options[kOptIeStackEntries];
    // The option shortens the stack only inside the browser and only for 1 to 59; other values
    // leave the limit of 60.
    if (s.insideBrowser && entries >= 1 && entries < kMaxFrames) limit = entries;

    uint32_t section = 0, offset = 0;
    uintptr_t base = 0;
    char company[260];
    s_crashKind = kCrashNoModule;
    s_ownModuleOnStack = false;
    s_crashingModule[0] = '\0';
    // The module at the instruction pointer sets the crash kind before the walk; if no module is
    // found there, the kind stays kCrashNoModule, for which KeepBrowserRecord keeps the record.
    if (GetLogicalAddress(reinterpret_cast<void*>(context.Rip), s_path, &section, &offset, &base)) {
        LowerCompany(s_path, company, sizeof company);
        if (IsMicrosoftCompany(company)) {
            s_crashKind = kCrashMicrosoft;
        } else if (IsOwnCompany(company)) {
            s_crashKind = kCrashOwnCompany;
            s_ownModuleOnStack = true;
        } else {
            s_crashKind = kCrashOtherFirm;
        }
        snprintf(s_crashingModule, sizeof s_crashingModule, "%s", s_path);
    }

    MEMORY_BASIC_INFORMATION stack;
    // The stack's allocation base is remembered so that the walk can stop when a stack pointer
    // leads out of this stack.
    if (!VirtualQuery(reinterpret_cast<void*>(context.Rsp), &stack, sizeof stack)) return;
    uintptr_t previousSp = 0;
    for (int written = 0; written < limit;) {
        uintptr_t pc = context.Rip, sp = context.Rsp;
        // A frame must lie on the same stack, aligned, above the previous one.
        if (!pc || (sp & 7) || sp < previousSp || !IsReadableMemory(reinterpret_cast<void*>(sp), 8)) break;
        MEMORY_BASIC_INFORMATION here;
        if (!VirtualQuery(reinterpret_cast<void*>(sp), &here, sizeof here) ||
            here.AllocationBase != stack.AllocationBase)
            break;
        if (GetLogicalAddress(reinterpret_cast<void*>(pc), s_path, &section, &offset, &base)) {
            char version[64] = "0.0.0.0";
            uint32_t high = 0, low = 0;
            if (GetFileVersion(s_path, &high, &low)) FormatVersion(version, high, low);
            LowerCompany(s_path, company, sizeof company);
            // Only frames reached within the limit are looked at, so a low kOptIeStackEntries can
            // also change whether a browser record is kept.
            if (IsOwnCompany(company)) s_ownModuleOnStack = true;
            // When firstFrame is false, the first frame found in a module is left out and does not
            // count towards the limit.
            if (!firstFrame)
                firstFrame = true;
            else {
                WriteFrame(pc, s_path, base, section, offset, version);
                ++written;
            }
        }
        previousSp = sp;
        DWORD64 imageBase = 0;
        PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(pc, &imageBase, nullptr);
        if (function) {
            void* handlerData = nullptr;
            DWORD64 establisher = 0;
            // Replaces the context's registers with the caller's, which the next round reads; the
            // context is passed by value, so the caller's copy is untouched.
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, pc, function, &context, &handlerData, &establisher, nullptr);
        } else {
            // A leaf function: the return address is at the stack pointer.
            context.Rip = *reinterpret_cast<DWORD64*>(sp);
            context.Rsp += 8;
        }
        // If neither register moved, the next round would repeat this frame, so the walk ends.
        if (context.Rip == pc && context.Rsp == sp) break;
    }
}

void WriteRegisters(const CONTEXT& c) {
    PrintXMLNode("reg", nullptr, kNodeNone);
    AttrHex("RAX", c.Rax);
    AttrHex("RBX", c.Rbx);
    AttrHex("RCX", c.Rcx);
    AttrHex("RDX", c.Rdx);
    AttrHex("RSI", c.Rsi);
    AttrHex("RDI", c.Rdi);
    AttrHex("EFL", c.EFlags);
    AttrHex("RBP", c.Rbp);
    AttrHex("RSP", c.Rsp);
    AttrHex("RIP", c.Rip);
    CloseXMLNode(nullptr, kNodeEnd);
}

// The words at the stack pointer and above it, as far as they can be read.
void WriteStackWords(const CONTEXT& c) {
    uint64_t words[kStackWords] = {};
    const uint64_t* at = reinterpret_cast<const uint64_t*>(c.Rsp);
    // Stops at the first unreadable word; it and the words after it stay 0, and 16 attributes are
    // written in any case.
    for (int i = 0; i < kStackWords && IsReadableMemory(at + i, sizeof *at); ++i) words[i] = at[i];
    PrintXMLNode("stk", nullptr, kNodeNone);
    for (int i = 0; i < kStackWords; ++i)
        Print(" %s%0.2d=\"%#llX\" ", "DW", i + 1, static_cast<unsigned long long>(words[i]));
    CloseXMLNode(nullptr, kNodeEnd);
}

void WriteEnvironment() {
    const CrashState& s = State();
    SYSTEMTIME now;
    // Date and time are UTC, and both are formatted from this one reading, so they cannot fall on
    // different sides of midnight.
    GetSystemTime(&now);
    PrintXMLNode("env", nullptr, kNodeNone);
    AttrText("osv", s.osName);
    AttrText("iev", s.browserVersion);
    AttrId("pid", GetCurrentProcessId());
    AttrId("tid", GetCurrentThreadId());
    AttrText("uid", s.userId);
    AttrText("xil", s.machineId);
    char text[64];
    snprintf(text, sizeof text, "%04hu:%02hu:%02hu", now.wYear, now.wMonth, now.wDay);
    AttrText("dat", text);
    // If the system call fails, the same layout is built by hand, for example "09:05:07".
    if (!GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT, &now, "HH':'mm':'ss", text,
                        sizeof text))
        snprintf(text, sizeof text, "%02hu:%02hu:%02hu", now.wHour, now.wMinute, now.wSecond);
    AttrText("tim", text);
    AttrText("bid", s.buildId);
    AttrText("k4v", s.k4Version);
    AttrText("k4av", s.k4BuildVersion);
    AttrText("k4at", s.k4Type);
    AttrText("xip", s.lastKnownIp);
    CloseXMLNode(nullptr, kNodeEnd);
}

void WriteCustomerEnv() {
    const CrashState& s = State();
    const char* slash = strrchr(s_crashingModule, '\\');
    // Without a module at the crash address there is no name to go by, and the whole element is
    // left out.
    if (!slash) return;
    static char section[kValueSize];
    if (s.insideBrowser)
        snprintf(section, sizeof section, "CUST_ENV-%s", slash + 1);
    else
        snprintf(section, sizeof section, "CUST_ENV");
    static CIniRead reader;
    // The reader is static and keeps its path, so it is opened only once.
    if (!reader.IsOpen()) reader.Open(s.settingsPath);
    PrintXMLNode("cenv", nullptr, kNodeNone);
    if (reader.OpenSection(section)) {
        char key[1025];
        uint32_t keyLength = sizeof key;
        while (reader.NextKey(key, &keyLength)) {
            uint32_t valueLength = sizeof s_text;
            // A value that is missing or longer than 1098 characters is written as an empty
            // attribute.
            if (!reader.GetValue(s_text, &valueLength)) s_text[0] = '\0';
            Print(" %s=", key);
            Print("\"%s\" ", s_text);
            // NextKey has overwritten the length with that of the last name, so the buffer's full
            // size must be restored; otherwise a longer name would not fit and end the loop early.
            keyLength = sizeof key;
        }
        reader.CloseSection();
    }
    CloseXMLNode(nullptr, kNodeEnd);
}

// Window texts are outside text: besides "&", the quote and angle brackets would end the attribute.
void CleanWindowText(char* text) { ReplaceChars(text, "&\"<>", '_'); }

void WriteWindows() {
    PrintXMLNode("wns", nullptr, kNodeOpen);
    // GetFocus sees only the crashing thread's own windows; without a focus window the element
    // stays empty. The loop climbs from there through at most five parents.
    HWND window = GetFocus();
    for (int n = 0; n < kMaxWindows && window && IsWindow(window); ++n, window = GetParent(window)) {
        char title[260] = {}, cls[260] = {};
        GetWindowTextA(window, title, sizeof title);
        GetClassNameA(window, cls, sizeof cls);
        CleanWindowText(title);
        CleanWindowText(cls);
        PrintXMLNode("win", nullptr, kNodeNone);
        AttrText("ttl", title);
        AttrText("cla", cls);
        AttrDec("wid", int(GetWindowLongA(window, GWL_ID)));
        CloseXMLNode(nullptr, kNodeEnd);
    }
    CloseXMLNode("wns", kNodeClose);
}

void WriteModuleList() {
    typedef HANDLE(WINAPI * SnapshotFn)(DWORD, DWORD);
    typedef BOOL(WINAPI * ModuleFn)(HANDLE, MODULEENTRY32*);
    // Looked up at run time, so where kernel32 lacks one of these functions the record simply has
    // no module list.
    static SnapshotFn snapshot = reinterpret_cast<SnapshotFn>(GetKernel32Proc("CreateToolhelp32Snapshot"));
    static ModuleFn first = reinterpret_cast<ModuleFn>(GetKernel32Proc("Module32First"));
    static ModuleFn next = reinterpret_cast<ModuleFn>(GetKernel32Proc("Module32Next"));
    if (!snapshot || !first || !next) return;
    HANDLE list = snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
    if (list == INVALID_HANDLE_VALUE) return;
    int32_t mask = State().options[kOptIeModuleLog];
    static MODULEENTRY32 entry;
    memset(&entry, 0, sizeof entry);
    // Module32First fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof entry;
    PrintXMLNode("mol", nullptr, kNodeOpen);
    for (BOOL more = first(list, &entry); more; more = next(list, &entry)) {
        if (!entry.szExePath[0]) continue;
        // A module without version information cannot be assigned to a company, so it is listed by
        // path alone, whatever the mask.
        if (!s_version.Load(entry.szExePath)) {
            PrintXMLNode("mod", nullptr, kNodeNone);
            AttrText("mph", entry.szExePath);
            CloseXMLNode(nullptr, kNodeEnd);
            continue;
        }
        char company[kShortValue];
        s_version.GetCompanyName(company, sizeof company);
        Lower(company);
        bool own = IsOwnCompany(company), microsoft = IsMicrosoftCompany(company);
        // Bit 1 lists own modules, 2 Microsoft's and 4 all others: a mask of 5 leaves out only
        // Microsoft's.
        bool shown = (own && (mask & 1)) || (microsoft && (mask & 2)) || (!own && !microsoft && (mask & 4));
        if (!shown) continue;
        char product[kShortValue], version[kShortValue], productVersion[kShortValue];
        s_version.GetProductName(product, sizeof product);
        s_version.GetFileVersionText(version, sizeof version);
        s_version.GetProductVersionText(productVersion, sizeof productVersion);
        PrintXMLNode("mod", nullptr, kNodeNone);
        AttrText("mph", entry.szExePath);
        AttrText("mdc", SanitizeXMLValue(company));
        AttrText("mdp", SanitizeXMLValue(product));
        AttrText("mdv", SanitizeXMLValue(version));
        AttrText("mbf", productVersion);
        CloseXMLNode(nullptr, kNodeEnd);
    }
    CloseXMLNode("mol", kNodeClose);
    CloseHandle(list);
}

void WriteCrashFlags() {
    // Fixes the order in the record: option 7 comes before 5 and 6. A new option must be added
    // here as well as to the enum.
    static const int kOrder[kOptionCount] = {0, 1, 2, 3, 4, 7, 5, 6};
    PrintXMLNode("crashflags", nullptr, kNodeOpen);
    for (int index : kOrder) {
        snprintf(s_text, sizeof s_text, "name=\"%s\" value=\"%d\"", GetOptionName(index), State().options[index]);
        PrintXMLNode("flag", s_text, kNodeEnd);
    }
    CloseXMLNode("crashflags", kNodeClose);
}

// The handler's module path inside the CDATA-like comment, with "]]>" split.
void WriteHandledBy(const char* path) {
    Print("%s", " <!--[CDATA[ GPF is handled by ");
    for (const char* p = path; *p;) {
        const char* end = strstr(p, "]]>");
        if (!end) {
            Print("%s", p);
            break;
        }
        // The marker is split between two sections so that it cannot end the first one early:
        // "a]]>b" becomes "a]]]]><![CDATA[>b".
        Print("%.*s]]]]><![CDATA[>", int(end - p), p);
        p = end + 3;
    }
    Print("%s", "]] --> ");
}

}  // namespace

// Runs on shared static buffers, so only one record can be written at a time. Nothing is written
// without an exception record or while a debugger is attached.
void WriteCrashRecord(const char* path, EXCEPTION_POINTERS* pointers) {
    if (!pointers || !pointers->ExceptionRecord || IsDebuggerAttached()) return;
    // An existing record at this path is replaced; other programs may read the file while it is
    // being written.
    s_file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (s_file == INVALID_HANDLE_VALUE) return;
    const CrashState& s = State();

    PrintXMLNode("gpf", nullptr, kNodeOpen);
    WriteHandledBy(s.modulePath);
    OutputDebugStringA("CrashHandler: gpf header written");

    const EXCEPTION_RECORD* e = pointers->ExceptionRecord;
    PrintXMLNode("exc", nullptr, kNodeNone);
    OutputDebugStringA("CrashHandler: writing exception tag data");
    AttrHex("ecode", e->ExceptionCode);
    AttrHex("eflag", e->ExceptionFlags);
    AttrHex("erec", reinterpret_cast<uintptr_t>(e->ExceptionRecord));
    AttrHex("eaddr", reinterpret_cast<uintptr_t>(e->ExceptionAddress));
    AttrHex("eargc", e->NumberParameters);
    // Only the first parameter is recorded; for an access violation it tells a read (0) from a
    // write (1).
    AttrHex("eargv", e->NumberParameters ? e->ExceptionInformation[0] : 0);
    OutputDebugStringA("CrashHandler: exception header written");
    CloseXMLNode(nullptr, kNodeEnd);

    // Without a context the writer's own registers stand in, and its own frame is left out.
    static CONTEXT context;
    bool haveContext = pointers->ContextRecord != nullptr;
    if (haveContext)
        context = *pointers->ContextRecord;
    else
        RtlCaptureContext(&context);
    WriteRegisters(context);
    WriteStackWords(context);
    PrintXMLNode("cal", nullptr, kNodeOpen);
    WriteCallStack(haveContext, context);
    CloseXMLNode("cal", kNodeClose);

    WriteEnvironment();
    WriteCustomerEnv();
    WriteWindows();
    if (s.options[kOptLogModuleList] == 1) WriteModuleList();
    WriteCrashFlags();
    CloseXMLNode("gpf", kNodeClose);
    CloseHandle(s_file);
    // Turns later Print calls into no-ops instead of letting them use a closed handle.
    s_file = INVALID_HANDLE_VALUE;

    // The crash kind is known only after the stack walk, so the record is written first and
    // removed afterwards. The file must be closed by then, because it was opened without delete
    // sharing and DeleteFileA would fail.
    if (s.insideBrowser && !KeepBrowserRecord(s_crashKind, s_ownModuleOnStack, s.options)) DeleteFileA(path);
}

}  // namespace ktl_crashhandler
