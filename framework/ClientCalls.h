// What start-up asks of the accelerator client, as one call table.
// ClientCallsDefault.cpp gives a table that does nothing until the client is
// built; the client's own file replaces it.
#pragma once

#include <windows.h>

struct ClientCalls {
    // Restores browser proxy settings left over from an earlier run.
    void (*resetBrowserProxy)();
    // Solvane mode: the accelerator's process-wide flag on.
    void (*turnOnSolvaneMode)();
    // The accelerator thread hands its Solvane window to this callback once it exists.
    void (*setSolvaneWindowCallback)(void (*callback)(HWND window));
    // The dialer's credentials (user name and password separated by ";") into the client's store.
    void (*setUsernameAndPassword)(const char* text);
};

const ClientCalls& GetClientCalls();
