// The browsers' proxy in the dialer's mode: the LAN settings are pointed at the
// program as well as the dial-up connection's, and the proxy is withdrawn where
// it must not stand: without the user's log-in data, and while disconnected
// with a usable line, on a LAN or without dial on demand (in the disconnected
// state with dial on demand it stays, so that a browser's request makes the
// engine ask the dialer to dial). Runs on the accelerator thread. Portable.
#pragma once

#include "client/accelerator/ManagerCore.h"
#include "client/solvane/SolvaneLinks.h"

class DialerProxy : public DialerBrowsers {
public:
    DialerProxy(ManagerCore& core, SolvaneComponent& component) : m(core), m_component(component) {}
    DialerProxy(const DialerProxy&) = delete;
    DialerProxy& operator=(const DialerProxy&) = delete;

    bool SetProxySettings(bool force) override;
    bool DisableProxySettings() override;

private:
    void Withdraw(const char* line);

    ManagerCore& m;
    SolvaneComponent& m_component;
    bool m_applied = false;
};
