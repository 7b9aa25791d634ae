// What the user interface takes from the accelerator client: the resource
// library, the link launcher, the build identifier and file versions. A plain
// call table, so the client (and tests) put in their own.
#pragma once

#include <windows.h>
#include <string>

namespace Ui {

struct UiServices {
    // The resource library "appres.dll"; null when it is not loaded.
    HINSTANCE resources = nullptr;
    // Opens an address the user clicked; only http, https and the program's own
    // help page open. True when something opened.
    bool (*launchUrl)(const std::string& address) = nullptr;
    // The build identifier shown in the about dialog.
    std::string (*buildId)() = nullptr;
    // The fixed file version of a file; false when it has none.
    bool (*fileVersion)(const char* path, DWORD* versionMS, DWORD* versionLS) = nullptr;
    // The client's URL rules for the page URL test: the host name of a URL, and
    // whether a host is a domain or lies under it. Without them no page is excluded.
    bool (*urlHostName)(const char* url, char* host, DWORD size) = nullptr;
    bool (*isHostInDomain)(const char* domain, const char* host) = nullptr;
    // One line of the client's debug log; dropped when not set.
    void (*logLine)(const char* text) = nullptr;
    // Whether the user has administrator rights (the e-mail interceptor needs them).
    bool (*isAdmin)() = nullptr;
    // The server's locks on the video and audio levels (both false until it sent them).
    void (*mediaLocks)(bool* videoLocked, bool* audioLocked) = nullptr;
    // The client's error table: whether a row's message is shown to the user, and
    // its string id. False for a row outside the table; without it no error has a message.
    bool (*errorRow)(int row, bool* show, unsigned* messageId) = nullptr;
    // The client's site name of a URL (its domain rule); without it the URL history offers no sites.
    bool (*domainName)(const char* url, std::string& site) = nullptr;
};

// A line of the client's debug log through the table.
void LogLine(const char* text);

// The one table of the process. At start it launches through CUrl, has no build
// identifier, reads versions from the files' version blocks, and takes
// "appres.dll" when the process has loaded it.
UiServices& Services();

// A string of the resource library, at most 2047 characters; empty when missing.
std::string LoadResString(UINT id);

}  // namespace Ui
