// Opens a web address in a browser. Only http and https addresses and the
// program's own file:// help page are opened; the browser's path and the
// address reach the browser as one quoted argument each. Nothing throws.
#pragma once

#include <string>

class CUrl {
public:
    CUrl();
    virtual ~CUrl() = default;

    // Chooses the browser on first use (FindBrowser) and starts it with the address;
    // when it will not start, asks the shell to open the address. True when something opened.
    bool Open(const char* address, const char* acceptedBrowsers = nullptr);
    // Reads the registered browsers: the http(s) handler when the list accepts it, else
    // Internet Explorer. False when none is taken; the command is then "no browser".
    bool FindBrowser(const char* acceptedBrowsers);
    // True when an entry of the ";" list occurs in the lower-cased command.
    static bool IsAcceptedBrowser(const char* command, const char* list);

    // http, https, or the program's own help page.
    static bool IsAllowedAddress(const std::string& address);
    // The process command line for a browser command and an address: an unquoted executable
    // path is quoted, the address replaces the first "%1" or follows after a blank, quoted.
    static std::string BuildCommandLine(const std::string& browserCommand, const std::string& address);

    const char* GetBrowserCommand() const { return m_browser; }

protected:
    char m_browser[512];
};
