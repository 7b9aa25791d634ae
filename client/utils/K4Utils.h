// The client's questions about the machine: the dial-up line's speed and state,
// reachability, administrator rights, the versions of Windows and the browsers,
// the default browser and starting Internet Explorer. Nothing throws: failures are
// results and log lines.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "client/utils/K4Lists.h"

namespace K4Utils {

// A function of a system library that may be missing, found at run time. A library
// named without a folder is taken from the system folder (or the program's).
class LibraryFunction {
public:
    // preferLoaded: take the library already in the process when there is one.
    LibraryFunction(const char* library, const char* function, bool preferLoaded);
    ~LibraryFunction();
    LibraryFunction(const LibraryFunction&) = delete;
    LibraryFunction& operator=(const LibraryFunction&) = delete;

    FARPROC Get() const { return m_function; }
    template <class Fn>
    Fn As() const {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(m_function));
    }
    explicit operator bool() const { return m_function != nullptr; }

private:
    HMODULE m_library = nullptr;
    FARPROC m_function = nullptr;
    bool m_owned = false;
};

// What IsAdmin throws at itself when a step of its access check fails.
class CUtilException {
public:
    CUtilException(const char* file, const char* function, int line, DWORD error)
        : m_file(file), m_function(function), m_line(line), m_error(error) {}
    virtual ~CUtilException() = default;
    DWORD GetError() const { return m_error; }
    int GetLine() const { return m_line; }

private:
    const char* m_file;
    const char* m_function;
    int m_line;
    DWORD m_error;
    uint8_t m_flag = 0;
};

enum DialupState : int { kDialupConnected = 0, kDialupNone = 1, kDialupUnknown = 2 };
enum Reachability : int { kUnreachable = 0, kReachable = 1, kReachabilityUnknown = 2 };

bool IsWin9x();
bool IsVistaOrLater();
// The program's folder with a trailing backslash; empty when unknown.
std::string GetModuleFolder();
// The path's attributes can be read and it is not a folder.
bool FileExists(const char* path);
bool IsAdmin();
int CallIsUserAnAdmin();

DialupState GetDialupConnectionState();
// 0 with the speed in kbit/s (bits per second / 1024), 2 when none was found.
int GetConnectionSpeedKbps(double& out);
// The data rate of the first RAS connection's TAPI call.
bool GetDialupSpeedFromTapiAll(uint32_t& bitsPerSecond);
// The dial-up adapter's speed from the performance counters, polled up to timeoutMs.
bool GetDialupSpeedFromPerfCounters(uint32_t& bitsPerSecond, uint32_t timeoutMs);
Reachability IsDestinationReachable(const char* host);
// The entry name of the one active RAS connection; empty without one; unchanged on failure.
void GetActiveConnectoid(std::string& out);
std::string GetPrimaryDnsServer();

bool IsOldIEVersion();
bool GetIEVersionFromRegistry(std::string& out);
// "major.minor.build.spmajor.spminor"
bool GetOSVersionString(std::string& out);
// The file name of the program that opens .html files.
bool GetDefaultBrowser(std::string& out);
bool GetFirefoxVersion(std::string& out);
bool GetFileVersionNumbers(const char* path, DWORD& mostSignificant, DWORD& leastSignificant);
// Internet Explorer's path from App Paths, in double quotes.
bool GetIEPath(std::string& out);

// Opens an http, https or the program's own help page address in Internet Explorer
// (without its home page), else through the shell; any other address, or one holding
// a double quote, opens nothing.
bool LaunchInternetExplorer(const char* url);
// The same with the given (quoted) browser path.
bool LaunchBrowserAt(const std::string& quotedPath, const char* url);
bool IsLaunchableUrl(const char* url);

bool GetUrlHostName(const char* url, char* host, DWORD size);
bool GetUrlHost(const char* url, std::string& out);
bool GetDomainName(const char* url, std::string& out);
bool ToLowerInPlace(std::string& text);
// A string of the loaded "appres.dll", at most 2048 characters; empty when missing.
bool LoadAppResString(std::string& out, UINT id);

}  // namespace K4Utils
