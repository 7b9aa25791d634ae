// What the browser-settings, Firefox extension and e-mail interceptor code asks
// of the accelerator component, the user interface and the system utilities:
// one call table, filled in by the component when it starts (and by tests).
// The defaults show nothing and report nothing. (Their debug-log lines go
// through ClientLog.)
#pragma once

struct ClientHooks {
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
