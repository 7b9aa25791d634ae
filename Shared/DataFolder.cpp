/*
 * Works out the folders the program uses and creates directories on request. The module folder is
 * the base: it locates appres.dll, which supplies the brand name, and it stands in when the shell
 * names no folder. ComputeDataFolder joins these parts, GetDataFolder keeps the first result, and
 * the path helpers build on that. Failures come back as empty text or false.
 */
#include "Shared/DataFolder.h"

#include <cstring>

#include "Shared/Mod/LoadedDll.h"
#include "Shared/OsVersion.h"
#include "Shared/SystemHelpers.h"
#include "Shared/Sys/SystemCalls.h"
#include "resources/appres_ids.h"

namespace {

const int kCsidlCommonAppData = 0x23;   // CSIDL_COMMON_APPDATA
const int kCsidlProfile = 0x28;         // CSIDL_PROFILE

typedef HRESULT(WINAPI* SHGetFolderPathAFn)(HWND, int, HANDLE, DWORD, LPSTR);

// The module folder with a trailing backslash, or empty.
std::string ModuleFolderSlash() {
    std::string folder = GetModuleFolder();
    return folder.empty() ? folder : folder + "\\";
}

}  // namespace

std::string GetModuleFolder() {
    char path[MAX_PATH + 1] = {};
    DWORD n = Win32::GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A length of MAX_PATH means the path was cut off, and a cut path would name a wrong folder,
    // so it counts as a failure.
    if (n == 0 || n >= MAX_PATH) return std::string();
    std::string full(path, n);
    size_t slash = full.rfind('\\');
    // "C:\App\bin\run.exe" gives "C:\App\bin".
    return slash == std::string::npos ? std::string(".") : full.substr(0, slash);
}

std::string GetAppresPath() { return GetModuleFolder() + "\\appres.dll"; }

std::string GetBrandName() {
    // Resource-only: mapped as data, no code of it runs.
    HMODULE appres = LoadLibraryExA(GetAppresPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!appres) return std::string();
    std::string brand = LoadResourceString(appres, IDS_BRAND_NAME);
    FreeLibrary(appres);
    return brand;
}

std::string GetShellFolderPath(const char* libraryName, int csidl) {
    HMODULE library = Win32::LoadLibraryA(Mod::ResolveModulePath(libraryName).c_str());
    if (!library) return std::string();
    std::string result;
    // Looked up at run time, so a library without this function gives an empty result instead of
    // stopping the program from loading.
    auto getFolderPath = reinterpret_cast<SHGetFolderPathAFn>(
        reinterpret_cast<void*>(Win32::GetProcAddress(library, "SHGetFolderPathA")));
    if (getFolderPath) {
        char path[MAX_PATH + 1] = {};
        if (SUCCEEDED(getFolderPath(nullptr, csidl, nullptr, 0 /* SHGFP_TYPE_CURRENT */, path))) result = path;
    }
    Win32::FreeLibrary(library);
    return result;
}

std::string ComputeDataFolder() {
    if (IsWindows98OrMe()) return ModuleFolderSlash();
    std::string common = GetShellFolderPath("shell32.dll", kCsidlCommonAppData);
    // Without it, the module folder rather than a path rooted at the current drive.
    if (common.empty()) return ModuleFolderSlash();
    // With "C:\ProgramData" and a brand "Demo" this gives "C:\ProgramData\Demo\Accelerator\". The
    // folder is only named here, not created.
    return common + "\\" + GetBrandName() + "\\Accelerator\\";
}

const std::string& GetDataFolder() {
    // Fixed at the first call; later changes to the system's folders are not seen until the
    // program restarts.
    static const std::string folder = ComputeDataFolder();
    return folder;
}

bool CopyDataFolder(char* buffer, size_t size) {
    const std::string& folder = GetDataFolder();
    // Leaves room for the terminating zero: a folder of 40 characters needs a size of at least 41.
    // On false the buffer is left untouched, also for size 0.
    if (folder.size() >= size) return false;
    memset(buffer, 0, size);
    memcpy(buffer, folder.data(), folder.size());
    return true;
}

std::string MakeDataPath(const std::string& fileName) {
    const std::string& folder = GetDataFolder();
    return folder.empty() ? fileName : folder + fileName;
}

std::string GetCrashFolder() {
    // Without a profile folder, Vista and later use the module folder and do not go on to the data
    // folder.
    if (IsVistaOrLater()) {
        std::string profile = GetShellFolderPath("shell32.dll", kCsidlProfile);
        if (!profile.empty()) return profile + "\\AppData\\LocalLow\\" + GetBrandName() + "\\Accelerator\\crashes\\";
        return ModuleFolderSlash() + "crashes\\";
    }
    if (IsWindows98OrMe()) return ModuleFolderSlash() + "crashes\\";
    return GetDataFolder() + "crashes\\";
}

bool DirectoryExists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    // A plain file of that name gives false.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateDirectories(const std::string& path) {
    auto make = [](const std::string& folder) {
        return folder.empty() || DirectoryExists(folder) || CreateDirectoryA(folder.c_str(), nullptr);
    };
    size_t first = path.find('\\');
    if (first != std::string::npos) {
        // The part before the first backslash, such as "C:", is not created. For "C:\a\b\" the
        // loop makes "C:\a" and then "C:\a\b", and the last call finds the folder present. Folders
        // already made stay when a later one fails.
        for (size_t at = path.find('\\', first + 1); at != std::string::npos; at = path.find('\\', at + 1)) {
            if (!make(path.substr(0, at))) return false;
        }
    }
    return make(path);
}
