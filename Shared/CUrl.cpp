/*
 * Opens a web address or the program's own help page in a browser. Open checks the address, lets
 * FindBrowser choose a command from the registry on first use and keep it in m_browser, then joins
 * the two with BuildCommandLine and starts the process. If that start fails, the shell gets the
 * address instead. The address travels inside a command line, so helpers encode and quote it to
 * stay one argument.
 */
#include "Shared/CUrl.h"

#include <windows.h>
#include <shellapi.h>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "Shared/DataFolder.h"
#include "Shared/Registry.h"
#include "Shared/Sys/SystemCalls.h"

namespace {

const char kNoBrowser[] = "no browser";

std::string Lower(std::string s) {
    // The cast matters where char is signed: tolower is undefined for negative values other than
    // EOF.
    for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Only s is lowered, so the prefix must be given in lower case.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
    return Lower(s.substr(0, strlen(prefix))) == prefix;
}

// The default value of a key of HKEY_LOCAL_MACHINE, at most 256 bytes; empty when unreadable.
std::string ReadDefaultValue(const char* subKey) {
    // One byte more than the size offered below, so a value that fills all 256 bytes still ends in
    // a zero.
    char data[257] = {};
    DWORD size = 256;
    DWORD type = 0;
    if (RegistryGetValue(HKEY_LOCAL_MACHINE, subKey, nullptr, data, &size, &type) != ERROR_SUCCESS) return std::string();
    return std::string(data);
}

// Absolute and lower-cased, with ".." resolved, so two spellings of one path compare equal. Empty
// on failure or when the result does not fit, where Windows returns the needed size instead.
std::string FullPath(const std::string& path) {
    char full[MAX_PATH * 2] = {};
    DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    return n == 0 || n >= sizeof full ? std::string() : Lower(std::string(full, n));
}

// The help page the program offers: "..\help\index.html" beside the current
// directory or beside the program's folder.
bool IsOwnHelpPage(const std::string& address) {
    if (!StartsWithNoCase(address, "file:")) return false;
    std::string path = address.substr(5);
    size_t slashes = 0;
    while (slashes < path.size() && slashes < 3 && path[slashes] == '/') ++slashes;
    path = path.substr(slashes);
    size_t fragment = path.find('#');
    // A fragment such as "#top" is no part of the file name and would spoil the comparison.
    if (fragment != std::string::npos) path.resize(fragment);
    for (char& c : path) if (c == '/') c = '\\';
    if (path.empty()) return false;
    std::string target = FullPath(path);
    if (target.empty()) return false;
    char cwd[MAX_PATH] = {};
    DWORD n = GetCurrentDirectoryA(sizeof cwd, cwd);
    if (n > 0 && n < sizeof cwd && target == FullPath(std::string(cwd) + "\\..\\help\\index.html")) return true;
    std::string module = GetModuleFolder();
    return !module.empty() && target == FullPath(module + "\\..\\help\\index.html");
}

// Quotes and control characters cannot be part of the argument: percent-encode them.
std::string EncodeForArgument(const std::string& address) {
    std::string out;
    for (unsigned char c : address) {
        if (c == '"' || c < 0x20 || c == 0x7f) {
            char hex[4];
            // A quote becomes "%22": three characters and the terminator fill hex exactly. Spaces
            // stay, which is why the argument needs quotes.
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

// Trailing backslashes doubled, so that a closing quote after them stays a quote.
std::string EscapeTrailingBackslashes(const std::string& text) {
    // Windows argument parsing reads a backslash before a quote as an escape, so "C:\a\" in quotes
    // would not end there.
    size_t trailing = 0;
    while (trailing < text.size() && text[text.size() - 1 - trailing] == '\\') ++trailing;
    return text + std::string(trailing, '\\');
}

std::string Quote(const std::string& text) { return "\"" + EscapeTrailingBackslashes(text) + "\""; }

// "C:\Program Files\X\x.exe -a" -> "\"C:\Program Files\X\x.exe\" -a"
std::string QuoteExecutable(const std::string& command) {
    if (command.empty() || command[0] == '"') return command;
    std::string lower = Lower(command);
    for (size_t at = lower.find(".exe"); at != std::string::npos; at = lower.find(".exe", at + 1)) {
        size_t end = at + 4;
        // An ".exe" inside a longer name is skipped: in "C:\my.exedir\b.exe" only the second one
        // ends the program's path.
        if (end == lower.size() || lower[end] == ' ') {
            std::string exe = command.substr(0, end);
            if (exe.find(' ') == std::string::npos) return command;
            return Quote(exe) + command.substr(end);
        }
    }
    return command;
}

}  // namespace

// Empty means not searched yet, unlike kNoBrowser, which means searched and none found.
CUrl::CUrl() { m_browser[0] = 0; }

bool CUrl::IsAcceptedBrowser(const char* command, const char* list) {
    if (!command || !*command || !list || !*list) return false;
    std::string lowered = Lower(command);
    std::string entries = list;
    size_t start = 0;
    while (start <= entries.size()) {
        size_t end = entries.find(';', start);
        if (end == std::string::npos) end = entries.size();
        std::string entry = entries.substr(start, end - start);
        // An entry may match anywhere in the command, folders included. Only the command was
        // lowered, so list entries must be lower case.
        if (!entry.empty() && lowered.find(entry) != std::string::npos) return true;   // "a;;b" accepts no more
        start = end + 1;
    }
    return false;
}

bool CUrl::FindBrowser(const char* acceptedBrowsers) {
    // Stored first, so each failing return below leaves the marker and Open does not search again.
    snprintf(m_browser, sizeof m_browser, "%s", kNoBrowser);
    std::string explorer = ReadDefaultValue("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE");
    if (!explorer.empty()) explorer += " -nohome";
    std::string handler = ReadDefaultValue("SOFTWARE\\Classes\\https\\shell\\open\\command");
    if (handler.empty()) handler = ReadDefaultValue("SOFTWARE\\Classes\\http\\shell\\open\\command");
    if (handler.empty()) return false;
    // An accepted handler wins; otherwise Internet Explorer is taken if it is registered.
    const std::string* chosen = IsAcceptedBrowser(handler.c_str(), acceptedBrowsers) ? &handler
                                : !explorer.empty()                                   ? &explorer
                                                                                      : nullptr;
    // A command that does not fit is refused, since snprintf would cut it short.
    if (!chosen || chosen->size() >= sizeof m_browser) return false;
    snprintf(m_browser, sizeof m_browser, "%s", chosen->c_str());
    return true;
}

bool CUrl::IsAllowedAddress(const std::string& address) {
    if (StartsWithNoCase(address, "http://") || StartsWithNoCase(address, "https://"))
        return address.find_first_not_of(' ', address.find("//") + 2) != std::string::npos;
    return IsOwnHelpPage(address);
}

std::string CUrl::BuildCommandLine(const std::string& browserCommand, const std::string& address) {
    std::string command = QuoteExecutable(browserCommand);
    std::string encoded = EncodeForArgument(address);
    size_t at = command.find("%1");
    if (at == std::string::npos) return command + " " + Quote(encoded);
    // With "%1" already in quotes, a second pair would close the first and let a space split the
    // address. So only the text goes in there, while a bare %1 gets its own quotes.
    bool quoted = at > 0 && command[at - 1] == '"' && at + 2 < command.size() && command[at + 2] == '"';
    std::string argument = quoted ? EscapeTrailingBackslashes(encoded) : Quote(encoded);
    return command.substr(0, at) + argument + command.substr(at + 2);
}

bool CUrl::Open(const char* address, const char* acceptedBrowsers) {
    if (!address || !IsAllowedAddress(address)) return false;
    // The accepted list counts only on the first call; later calls reuse the stored result.
    if (m_browser[0] == 0) FindBrowser(acceptedBrowsers);
    if (strcmp(m_browser, kNoBrowser) == 0) return false;

    std::string commandLine = BuildCommandLine(m_browser, address);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // With no application name given, Windows takes the program from the start of the command
    // line, so a path with spaces relies on QuoteExecutable. The parameter is not const, hence the
    // local string.
    if (CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS,
                       nullptr, nullptr, &startup, &process)) {
        // Closing the handles does not end the browser; keeping them would leak two per call.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return true;
    }
    HINSTANCE shell = Win32::ShellExecuteA(nullptr, "open", address, nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecute reports success by a value above 32.
    return reinterpret_cast<INT_PTR>(shell) > 32;
}
