// Until the accelerator client is built: a table that does nothing.
#include "framework/ClientCalls.h"

namespace {
void ResetBrowserProxy() {}
void TurnOnSolvaneMode() {}
void SetSolvaneWindowCallback(void (*)(HWND)) {}
void SetUsernameAndPassword(const char*) {}
}  // namespace

const ClientCalls& GetClientCalls() {
    static const ClientCalls calls = {ResetBrowserProxy, TurnOnSolvaneMode, SetSolvaneWindowCallback,
                                      SetUsernameAndPassword};
    return calls;
}
