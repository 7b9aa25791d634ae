// The client's end of the dialer IPC: the commands the Solvane manager sends to
// the dialer (one per process, made on first use, never deleted).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "framework/IpcClient.h"

// The brand prefix of the IPC window names, by the rule the executive's listener
// names its channel with (IsDialerBrand); none for any other brand.
class IpcWindowName {
public:
    // Only a dialer brand becomes the prefix; true when it did.
    bool SetBrand(const std::string& brand);
    // The prefix, "_" and the suffix; only the prefix (possibly empty) when either is empty.
    std::string Compose(const std::string& suffix) const;

private:
    std::string m_prefix;
};

class IspClientIpcClient {
public:
    static constexpr uint32_t kCreateFailed = 0x8007065F;
    static constexpr uint32_t kNotSent = 0x80004005;

    static IspClientIpcClient* Instance();

    // The endpoint named after the resource library's brand; 0, or kCreateFailed.
    uint32_t Initialize(HMODULE resources);
    // One command to the dialer (or to the window the dialer redirected us to); 0, or kNotSent.
    uint32_t PostMessage(uint16_t command);
    // While on, commands go to "HijackedWindow".
    void SetHijacked(bool on) { m_hijacked = on ? 1 : 0; }

private:
    IspClientIpcClient() = default;

    IpcClient m_ipcIspClient;
    IpcWindowName m_windowName;
    volatile uint32_t m_hijacked = 0;
};
