// The Solvane-mode executive's receiver of the dialer's commands: an IPC endpoint
// on brand + "_rcomaccel" that turns each command into a message posted to the
// client's accelerator window. Only the launcher's process is heard.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "framework/AcceleratorMessages.h"
#include "framework/DebugLog.h"
#include "framework/IpcClient.h"

// The dialer's commands (ids 0 to 47 carry the names of the log lines).
enum DialerCommand : uint16_t {
    kDialerRasStarted = 21,
    kDialerRasUser = 22,
    kDialerLan = 23,
    kDialerSetUserNamePassword = 24,
    kDialerRasFailed = 25,
    kDialerRasDisconnect = 26,
    kDialerDodOn = 27,
    kDialerDodOff = 28,
    kDialerRasClock = 29,
    kDialerClockDialComplete = 30,
    kDialerClockDialOn = 31,
    kDialerClockDialOff = 32,
    kClientRasDisconnected = 33,
    kClientDodDial = 34,
    kClientClockDialComplete = 35,
    kClientRasStartedAck = 44,
    kDialerClockDialTimeout = 47,
    kDialerAcceleratorWindow = 5340,
    kDialerHijack = 50000,
    kDialerAlert = 50001,
};
const int kDialerCommandNames = 48;
// Whether the resource library's brand names a dialer channel: the dialer brands
// "Tavi" and "Plexar" and any other brand of letters and digits.
bool IsDialerBrand(const std::string& brand);
// The name of a command id below 48, else "Unknown".
const char* DialerCommandName(uint32_t id);

// What the listener needs of its host: the client's credential store.
struct AcceleratorIpcHooks {
    // The record's text, user name and password separated by ";".
    void (*setCredentials)(void* context, const char* text);
    void* context;
};

// The accelerator window as the listener knows it, shared with the client under the
// mutex "_ACCEL_WINDOW_HANDLE_".
HWND GetAcceleratorWindowHandle();

class CAcceleratorIPCListener : public IpcAsyncListener {
public:
    static constexpr uint32_t kNotStarted = 0x80070052;

    // resourceLibrary: the path of "appres.dll", whose string 2013 is the brand. Its
    // lines go to the executive's debug log.
    CAcceleratorIPCListener(const std::string& resourceLibrary, const DebugLog& log, const AcceleratorIpcHooks& hooks);
    ~CAcceleratorIPCListener() override;
    CAcceleratorIPCListener(const CAcceleratorIPCListener&) = delete;
    CAcceleratorIPCListener& operator=(const CAcceleratorIPCListener&) = delete;

    // The endpoint on brand prefix + "_" + suffix, hearing only the launcher's process.
    // 0, or kNotStarted when the endpoint was not made (a brand that is not a dialer
    // brand gives no channel).
    uint32_t Start(const char* channelSuffix, HANDLE launcherEvent, DWORD launcherProcessId);
    // Keeps the accelerator window and sets the launcher's event.
    void SetTargetWindow(HWND window);
    virtual bool IsAcceleratorCommand(uint32_t id) const;

    void OnPeerHello(const IpcHeader*) override {}
    void OnPeerOffline(const IpcHeader*) override {}
    void OnPing(const IpcHeader*) override {}
    void OnIpcCommunique(IpcRecord* record) override;

    IpcClient& Endpoint() { return m_ipc; }
    const std::string& GetPrefix() const { return m_prefix; }

private:
    void Post(UINT message, LPARAM lParam = 0);
    void StoreWindowAndSignal(HWND window);
    void HandleCredentials(const IpcRecord& record);

    IpcClient m_ipc;
    HMODULE m_resources = nullptr;
    std::string m_prefix;
    uint32_t m_alert = 0;
    const DebugLog& m_log;
    AcceleratorIpcHooks m_hooks;
};
