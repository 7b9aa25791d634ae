/*
 * Finds out the Windows version, a display name for it and the Internet Explorer version. The free
 * functions query the system afresh on each call, while an OsVersionInfo keeps what Initialize
 * read. Initialize fills the version record, derives kind and build from it, then builds the name
 * and last the version text, which contains the name. The registry fills in details that the
 * version record lacks. Failure shows as false or as an empty text.
 */
#include "Shared/OsVersion.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Shared/Registry.h"
#include "Shared/Sys/SystemCalls.h"

// Set by a run-time initializer, so initializers of globals in other source files must not rely on
// it: they may run earlier and see 0.
const uint32_t Win9xFlag = (GetVersion() & 0x80000000u) ? 1 : 0;

namespace {

bool ReadVersion(OSVERSIONINFOEXA& version, DWORD size) {
    memset(&version, 0, sizeof version);
    // The size tells the system which record layout to fill. With the size of the plain
    // OSVERSIONINFOA, the fields behind szCSDVersion (service pack numbers, suite mask, product
    // type) keep the zeros set above.
    version.dwOSVersionInfoSize = size;
    return Win32::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version)) != 0;
}

// A short REG_SZ of HKEY_LOCAL_MACHINE, empty when it cannot be read.
std::string ReadMachineText(const char* subKey, const char* name) {
    char data[256] = {};
    // One byte is held back, so a text stored in the registry without its final zero still ends
    // inside the array.
    DWORD size = sizeof data - 1;
    DWORD type = 0;
    if (RegistryGetValue(HKEY_LOCAL_MACHINE, subKey, name, data, &size, &type) != ERROR_SUCCESS) return std::string();
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::string();
    return std::string(data);
}

}  // namespace

bool IsWindows98OrMe() {
    OSVERSIONINFOEXA v;
    // The plain record is enough, since it holds the platform and version numbers, and systems
    // that refuse the extended one accept it.
    if (!ReadVersion(v, sizeof(OSVERSIONINFOA))) return false;
    // Windows 98 reports 4.10 and ME 4.90, whereas 95 reports 4.0 and fails the minor version
    // test.
    return v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && v.dwMajorVersion == 4 &&
           (v.dwMinorVersion == 10 || v.dwMinorVersion == 90);
}

bool IsVistaOrLater() {
    OSVERSIONINFOEXA v;
    if (!ReadVersion(v, sizeof(OSVERSIONINFOA))) return false;
    return v.dwPlatformId == VER_PLATFORM_WIN32_NT && v.dwMajorVersion >= 6;
}

bool GetInternetExplorerVersion(char* buffer) {
    const size_t kSize = 64;
    // All 64 bytes are cleared, so the caller's buffer must really be that large. This also ends
    // the text after the strncpy of at most 63 characters, and leaves an empty text when the
    // result is false.
    memset(buffer, 0, kSize);
    std::string version = ReadMachineText("SOFTWARE\\Microsoft\\Internet Explorer", "Version");
    if (version.empty()) {
        DWORD ignored = 0;
        DWORD infoSize = GetFileVersionInfoSizeA("shdocvw.dll", &ignored);
        if (infoSize) {
            std::string info(infoSize, '\0');
            VS_FIXEDFILEINFO* fixed = nullptr;
            UINT fixedSize = 0;
            // The query returns a pointer into info, so fixed may be used only while info exists
            // unchanged.
            if (GetFileVersionInfoA("shdocvw.dll", 0, infoSize, &info[0]) &&
                VerQueryValueA(&info[0], "\\", reinterpret_cast<void**>(&fixed), &fixedSize) && fixed &&
                fixedSize >= sizeof(VS_FIXEDFILEINFO)) {
                char text[kSize];
                // Each DWORD packs two 16-bit numbers: MS 0x00050032 and LS 0x10620258 give
                // "5.50.4194.600".
                snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(HIWORD(fixed->dwFileVersionMS)),
                         unsigned(LOWORD(fixed->dwFileVersionMS)), unsigned(HIWORD(fixed->dwFileVersionLS)),
                         unsigned(LOWORD(fixed->dwFileVersionLS)));
                version = text;
            }
        }
    }
    if (version.empty()) return false;
    strncpy(buffer, version.c_str(), kSize - 1);
    return true;
}

// Until Initialize succeeds the object reads as Windows 9x with build 0 and empty texts, so the
// kind tests mean nothing before that.
OsVersionInfo::OsVersionInfo() : m_extended(false), m_kind(kWindows9x), m_build(0) {
    memset(&m_version, 0, sizeof m_version);
    m_osName[0] = 0;
    m_versionText[0] = 0;
}

bool OsVersionInfo::Initialize() {
    // Older systems refuse the extended size, hence the second try with the plain one. m_extended
    // records which was accepted and later decides whether product type and suite mask can be used
    // for the name.
    m_extended = ReadVersion(m_version, sizeof(OSVERSIONINFOEXA));
    if (!m_extended && !ReadVersion(m_version, sizeof(OSVERSIONINFOA))) return false;

    const OSVERSIONINFOEXA& v = m_version;
    if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        m_kind = kWindows9x;
        m_build = v.dwBuildNumber;
    } else if (v.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        if (v.dwMajorVersion < 5) {
            m_kind = kWindowsNT4;
        } else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 0) {
            m_kind = kWindows2000;
        } else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 1) {
            // Home and Professional are told apart only for a workstation. A plain record has
            // product type 0, so XP read that way becomes kWindowsXP.
            if (v.wProductType == VER_NT_WORKSTATION)
                m_kind = (v.wSuiteMask & VER_SUITE_PERSONAL) ? kWindowsXPHome : kWindowsXPPro;
            else
                m_kind = kWindowsXP;
        }
        // Every other NT version keeps the kind it had.
        m_build = v.dwBuildNumber;
    } else {
        m_kind = kWindows9x;
        m_build = 0;
    }

    // The name has to be built before the version text, which ends with it.
    BuildOsName(m_osName, sizeof m_osName);
    char servicePack[32] = "";
    // Major 2 and minor 0 give "2.0". Without a service pack the text stays empty and the result
    // reads like "(5.1.2600 ) name".
    if (m_extended && (v.wServicePackMajor || v.wServicePackMinor))
        snprintf(servicePack, sizeof servicePack, "%d.%d", v.wServicePackMajor, v.wServicePackMinor);
    snprintf(m_versionText, sizeof m_versionText, "(%lu.%lu.%lu %s) %s", v.dwMajorVersion, v.dwMinorVersion,
             (unsigned long)m_build, servicePack, m_osName);
    return true;
}

void OsVersionInfo::BuildOsName(char* out, size_t size) const {
    const OSVERSIONINFOEXA& v = m_version;
    std::string name;
    const unsigned build = v.dwBuildNumber & 0xFFFF;
    char part[512];

    switch (v.dwPlatformId) {
    case VER_PLATFORM_WIN32s:
        name = "Win32s";
        break;
    case VER_PLATFORM_WIN32_WINDOWS:
        if (v.dwMajorVersion == 4 && v.dwMinorVersion == 0) {
            name = "Windows 95";
            // On Windows 9x the release letter follows a leading blank in szCSDVersion, as in "
            // B", so it is looked for at index 1.
            if (v.szCSDVersion[1] == 'C' || v.szCSDVersion[1] == 'B') name += " OSR2";
        } else if (v.dwMajorVersion == 4 && v.dwMinorVersion == 10) {
            name = "Windows 98";
            if (v.szCSDVersion[1] == 'A') name += " SE";
        } else if (v.dwMajorVersion == 4 && v.dwMinorVersion == 90) {
            name = "Windows ME";
        } else {
            name = "Windows XX";
        }
        break;
    case VER_PLATFORM_WIN32_NT: {
        const bool workstation = v.wProductType == VER_NT_WORKSTATION;
        // This break leaves the whole switch, so such a version gets no edition, service pack or
        // build.
        if (v.dwMajorVersion > 6) {
            name = "Unknown NT version";
            break;
        }
        if (v.dwMajorVersion < 5)
            name = "Windows NT";
        else if (v.dwMajorVersion == 5)
            name = v.dwMinorVersion == 0 ? "Windows 2000" : v.dwMinorVersion == 1 ? "Windows XP" : "Unknown NT platform";
        else if (v.dwMinorVersion == 0)
            name = workstation ? "Windows Vista" : "Windows Server 2008";
        else if (v.dwMinorVersion == 1)
            name = workstation ? "Windows 7" : "Windows Server 2008 R2";

        if (m_extended) {
            if (workstation && v.dwMajorVersion > 4) {
                name += (v.wSuiteMask & VER_SUITE_PERSONAL) ? " Home " : " Professional ";
            } else if (v.wProductType == VER_NT_SERVER) {
                // The data center bit is tested first, so a system that has both suite bits set is
                // named after the larger edition.
                if (v.wSuiteMask & VER_SUITE_DATACENTER)
                    name += " DataCenter Server ";
                else if (v.wSuiteMask & VER_SUITE_ENTERPRISE)
                    name += " Advanced Server ";
                else
                    name += " Server ";
            }
        } else {
            // The plain record carries no product type, so the registry supplies it. A text
            // matching none of the three, including the empty one of a failed read, adds no
            // edition.
            std::string type = ReadMachineText("SYSTEM\\CurrentControlSet\\Control\\ProductOptions", "ProductType");
            if (_stricmp(type.c_str(), "WINNT") == 0)
                name += " Professional ";
            else if (_stricmp(type.c_str(), "LANMANNT") == 0)
                name += " Server ";
            else if (_stricmp(type.c_str(), "SERVERNT") == 0)
                name += " Advanced Server ";
        }

        // With edition " Server " this yields, for example, "Windows NT Server version 4.0 Service
        // Pack 6 (Build 1381)".
        if (v.dwMajorVersion <= 4) {
            snprintf(part, sizeof part, "version %d.%d %s (Build %d)", int(v.dwMajorVersion), int(v.dwMinorVersion),
                     v.szCSDVersion, int(build));
        } else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 1 && _stricmp(v.szCSDVersion, "Service Pack 1") == 0) {
            // The version record says "Service Pack 1" for 1a too; only this registry value tells
            // them apart, giving "Service Pack 1a (Build 2600)".
            std::string sub =
                ReadMachineText("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "SubVersionNUmber");
            snprintf(part, sizeof part, "%s%s (Build %d)", v.szCSDVersion, sub == "a" ? "a" : "", int(build));
        } else {
            snprintf(part, sizeof part, "%s (Build %d)", v.szCSDVersion, int(build));
        }
        name += part;
        break;
    }
    default:
        name = "Unknown Platform";
        break;
    }

    // The name is built into 260 characters, then handed to the caller.
    if (name.size() > 259) name.resize(259);
    // A size of 0 has no room even for the final zero, and size - 1 below would wrap round to a
    // huge number.
    if (size == 0) return;
    size_t n = name.size() < size - 1 ? name.size() : size - 1;
    memcpy(out, name.data(), n);
    out[n] = 0;
}
