// What the browser-settings, Firefox extension and e-mail interceptor code asks
// of the accelerator component, the user interface and the system utilities:
// one call table, filled in by the component when it starts (and by tests).
// The defaults drop log lines, show nothing and report nothing.
#pragma once

struct ClientHooks {
    // One debug-log line; argument may be null.
    void (*LogLine)(const char* text, const char* argument);
    // A message of the resource library with a title of it, over the active window.
    int (*ShowUserMessage)(unsigned messageId, unsigned titleId);
    // A client-error report of one row of the error table.
    void (*ReportClientError)(int row);
    bool (*IsAdmin)();
    bool (*IsWin9x)();
};

ClientHooks& GetClientHooks();
// The table of the defaults.
const ClientHooks& DefaultClientHooks();

void ClientLog(const char* text, const char* argument = nullptr);
// printf-style, cut at 1024 characters.
void ClientLogF(const char* format, ...) __attribute__((format(printf, 1, 2)));
