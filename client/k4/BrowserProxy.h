// The browsers' proxy switch of a running accelerator: Internet Explorer's
// settings of the record's connection (the LAN settings when it names none)
// pointed at the local proxy, and the user's own put back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/params/AcceleratorParams.h"

class BrowserSettingsManager;

class BrowserProxy {
public:
    BrowserProxy();
    ~BrowserProxy();

    // Points the browsers at the local address of the record and the port.
    bool Enable(const AcceleratorParams& params, uint32_t port);
    bool Disable();

private:
    std::unique_ptr<BrowserSettingsManager> m_settings;
    bool m_enabled = false;
    bool m_lan = false;
};
