/*
 * Receives command records from an IPC channel and turns them into messages for the accelerator
 * window. Start builds the channel name from a brand string in a resource library and registers
 * the listener. From then on each record goes through OnIpcCommunique, which logs it, drops window
 * commands while no window is known, and then either posts a message from a table or handles the
 * command in a switch. The window handle and the launcher's event are file-wide state guarded by
 * one named mutex, and the private helpers that use them rely on the caller holding it.
 */
#include "framework/AcceleratorIpcListener.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "Shared/Mod/LoadedDll.h"
#include "Shared/Sync/Win32Mutex.h"
#include "Shared/SystemHelpers.h"
#include "resources/appres_ids.h"

namespace {

// Indexed directly by command id, so the order is fixed: id 2 gives "KTLIPC_LAUNCH_EXEC". An entry
// inserted in the middle would shift every later name in the log.
const char* const kCommandNames[kDialerCommandNames] = {
    "KTLIPC_SHUTDOWN", "KTLIPC_EXECINITIALIZED", "KTLIPC_LAUNCH_EXEC", "KTLIPC_SELFLAUNCH_EXEC",
    "KTLIPC_RELAUNCH_EXEC", "KTLIPC_TOGGLELASTBROWSERDISCONNECT", "KTLIPC_DISPLAYSYSINFO",
    "KTLIPC_CONNECTION_STATE", "KTLIPC_QUERY_CONNECTION_STATE", "KTLIPC_BOOTDATAAUTHENTICATE",
    "KTLIPC_TERMINATE_BOOT", "KTLIPC_START_EMAIL_ANIMATION", "KTLIPC_STOP_EMAIL_ANIMATION",
    "KTLIPC_TOGGLEAUTORUN", "KTLIPC_QUERYLASTBROWSERDISCONNECT", "KTLIPC_QUERYAUTORUN",
    "KTLIPC_LASTBROWSERDISCONNECTSTATE", "KTLIPC_AUTORUNSTATE", "KTLIPC_GETCONNECTIONSETTING",
    "KTLIPC_SETCONNECTIONSETTING", "KTLIPC_SHOWLOGIN", "KTLIPC_CONN_RAS_STARTED", "KTLIPC_CONN_RAS_USER",
    "KTLIPC_CONN_LAN", "KTLIPC_SET_USERNAME_PW", "KTLIPC_CONN_RAS_FAILED", "KTLIPC_CONN_RAS_DISCONNECT",
    "KTLIPC_DOD_ON", "KTLIPC_DOD_OFF", "KTLIPC_CONN_RAS_CLOCK", "KTLIPC_ISP_CLOCKDIAL_COMPLETE",
    "KTLIPC_CLOCKDIAL_ON", "KTLIPC_CLOCKDIAL_OFF", "KTLIPC_CONN_RAS_DISCONNECTED", "KTLIPC_DOD_DIAL",
    "KTLIPC_ACCEL_CLOCKDIAL_COMPLETE", "KTLIPC_RELAUNCH_EXEC_RECONNECT_RAS_LOST",
    "KTLIPC_RELAUNCH_EXEC_AUTORECONNECT_RAS_LOST", "KTLIPC_RELAUNCH_EXEC_HIDDEN", "KTLIPC_EXEC_FATAL_ERROR",
    "KTLIPC_TOGGLE_DOS", "KTLIPC_GET_DOS_SETTINGS", "KTLIPC_TERMINATE_EXEC", "KTLIPC_RELAUNCH_EXEC_SHOW_LOGIN",
    "KTLIPC_CONN_RAS_STARTED_ACK", "KTLIPC_EXEC_SHUTTING_DOWN", "KTLIPC_QUERY_DOD",
    "KTLIPC_ISP_CLOCKDIAL_TIMEOUT",
};

// Commands that only post a message.
struct PostedCommand {
    uint16_t id;
    UINT message;
};
// Searched before the switch in OnIpcCommunique, so an id listed here never reaches a case there.
// These messages carry no payload; lParam stays at its default.
const PostedCommand kPostedCommands[] = {
    {kDialerRasStarted, kAccMsgRasStarted},         {kDialerRasUser, kAccMsgRasUser},
    {kDialerLan, kAccMsgLan},                       {kDialerRasFailed, kAccMsgRasFailed},
    {kDialerRasDisconnect, kAccMsgRasDisconnect},   {kDialerDodOn, kAccMsgDodOn},
    {kDialerDodOff, kAccMsgDodOff},                 {kDialerRasClock, kAccMsgRasClock},
    {kDialerClockDialComplete, kAccMsgClockDialComplete}, {kDialerClockDialOn, kAccMsgClockDialOn},
    {kDialerClockDialOff, kAccMsgClockDialOff},     {kDialerClockDialTimeout, kAccMsgClockDialTimeout},
};

// Shared with the client: the accelerator window and the launcher's event, and their lock.
Win32Mutex& WindowLock() {
    static Win32Mutex lock("_ACCEL_WINDOW_HANDLE_");
    return lock;
}
HWND s_acceleratorWindow = nullptr;
HANDLE s_launcherEvent = nullptr;

// Yields the fallback when the payload is missing or shorter than 4 bytes; bytes after the fourth
// are ignored. The memcpy reads the word in host byte order without needing an aligned buffer.
uint32_t FirstWord(const IpcRecord& record, uint32_t fallback) {
    if (!record.HasData() || record.GetDataLength() < 4) return fallback;
    uint32_t value;
    memcpy(&value, record.GetData(), 4);
    return value;
}

}  // namespace

bool IsDialerBrand(const std::string& brand) {
    // The dialer brands, and the product's own brand as its resource library names
    // it: a plain word, so the channel name stays one name.
    if (brand == "Tavi" || brand == "Plexar") return true;
    if (brand.empty()) return false;
    // A brand such as "My_App" fails on the underscore, which is also the separator Start puts
    // before the suffix. The cast matters because isalnum is undefined for negative char values
    // other than EOF.
    for (char c : brand)
        if (!isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

const char* DialerCommandName(uint32_t id) { return id < uint32_t(kDialerCommandNames) ? kCommandNames[id] : "Unknown"; }

HWND GetAcceleratorWindowHandle() {
    Win32MutexLock lock(WindowLock());
    return s_acceleratorWindow;
}

CAcceleratorIPCListener::CAcceleratorIPCListener(const std::string& resourceLibrary, const AcceleratorIpcHooks& hooks)
    : m_hooks(hooks) {
    // Mapped as data, for its resources only. On failure the handle stays null and Start works
    // with an empty brand.
    m_resources = LoadLibraryExA(resourceLibrary.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

CAcceleratorIPCListener::~CAcceleratorIPCListener() {
    m_ipc.Stop();
    if (m_resources) FreeLibrary(m_resources);
}

uint32_t CAcceleratorIPCListener::Start(const char* channelSuffix, HANDLE launcherEvent, DWORD launcherProcessId) {
    {
        Win32MutexLock lock(WindowLock());
        // Stored before the channel exists, so a window command arriving early already finds the
        // event to signal. The handle is borrowed and is not closed here.
        s_launcherEvent = launcherEvent;
    }
    std::string brand = m_resources ? LoadResourceString(m_resources, IDS_BRAND_NAME) : std::string();
    if (brand.size() > 260) brand.resize(260);
    m_prefix = IsDialerBrand(brand) ? brand : std::string();
    // Brand "Tavi" with suffix "1" gives "Tavi_1". A refused brand or a null suffix gives an empty
    // name, which is still passed to Create.
    std::string channel = m_prefix.empty() || !channelSuffix ? std::string() : m_prefix + "_" + channelSuffix;
    m_ipc.SetTrustedProcess(launcherProcessId);
    if (!m_ipc.Create(channel.c_str())) return kNotStarted;
    m_ipc.SetListener(this, kIpcNotifyAll);
    return 0;
}

// The caller must hold WindowLock. The handle is stored before the event is set, so whoever the
// event wakes finds the new window.
void CAcceleratorIPCListener::StoreWindowAndSignal(HWND window) {
    s_acceleratorWindow = window;
    if (s_launcherEvent && !SetEvent(s_launcherEvent)) {
        char text[64];
        snprintf(text, sizeof text, "SetEvent Failed with %lx", GetLastError());
        Log(text);
    }
}

void CAcceleratorIPCListener::SetTargetWindow(HWND window) {
    Win32MutexLock lock(WindowLock());
    StoreWindowAndSignal(window);
}

bool CAcceleratorIPCListener::IsAcceleratorCommand(uint32_t id) const {
    // These ids are dropped while no window is known. Id 26 is not among them, nor are 5340 and
    // 5343, so those are still logged and dispatched without a window.
    return (id >= 21 && id <= 25) || (id >= 27 && id <= 35) || id == 44 || id == 47 || id == 50000 ||
           id == 50001 || (id >= 5328 && id <= 5344 && id != 5340 && id != 5343);
}

void CAcceleratorIPCListener::Log(const char* text) {
    if (m_hooks.log) m_hooks.log(m_hooks.context, text);
}

void CAcceleratorIPCListener::Post(UINT message, LPARAM lParam) {
    // PostMessage queues and returns without waiting for the window's thread, so the lock the
    // caller holds is not kept for the handler's run.
    if (s_acceleratorWindow) PostMessageA(s_acceleratorWindow, message, 0, lParam);
}

void CAcceleratorIPCListener::HandleCredentials(const IpcRecord& record) {
    char line[300];
    if (!record.HasData()) {
        snprintf(line, sizeof line, "%s Username received", "NULL");
    } else if (record.GetDataLength() == 0) {
        snprintf(line, sizeof line, "%s Username received", "Zero Length");
    } else {
        // The payload is taken by its length, as nothing here guarantees a terminating null.
        std::string text(reinterpret_cast<const char*>(record.GetData()), record.GetDataLength());
        // Only the user's part: the password never reaches a log.
        std::string user = text;
        SplitDialerCredentials(text, &user, nullptr);
        // The limit of 250 keeps the line whole: with the 18 characters around the name and the
        // null it needs at most 269 of 300 bytes.
        snprintf(line, sizeof line, "Username %.250s received", user.c_str());
        // Runs before the message is posted, so the hook has the full text by the time the window
        // reacts. Missing or empty payloads skip the hook but still post the message.
        if (m_hooks.setCredentials) m_hooks.setCredentials(m_hooks.context, text.c_str());
    }
    Log(line);
    Post(kAccMsgCredentials);
}

void CAcceleratorIPCListener::OnIpcCommunique(IpcRecord* record) {
    if (!record) return;
    uint32_t id = record->GetCommand();
    char line[128];
    snprintf(line, sizeof line, "CAcceleratorIPCListener::OnIpcCommunique: Command: %x received", id);
    Log(line);
    snprintf(line, sizeof line, "Received IPC 0x%x::%s", id, DialerCommandName(id));

    // Held until return, so the window tested below is the one the message goes to. The log and
    // credential hooks called from here on run under this lock too.
    Win32MutexLock lock(WindowLock());
    if (!s_acceleratorWindow && IsAcceleratorCommand(id)) return;
    Log(line);
    if (m_alert) MessageBoxA(nullptr, line, "ACCELERATOR IPC MSG ALERT", MB_ICONWARNING);

    for (const PostedCommand& c : kPostedCommands) {
        if (c.id == id) {
            Post(c.message);
            return;
        }
    }
    switch (id) {
    case kDialerSetUserNamePassword:
        HandleCredentials(*record);
        break;
    case kDialerAcceleratorWindow:
        StoreWindowAndSignal(IpcWireToWindow(FirstWord(*record, 0)));
        break;
    case kDialerHijack:
        // A bare command posts 1, while an explicit payload of 0 posts 0.
        Post(kAccMsgHijack, LPARAM(FirstWord(*record, 1)));
        break;
    case kDialerAlert:
        // Any non-zero word turns on the message box for later commands; zero or a missing payload
        // turns it off.
        m_alert = FirstWord(*record, 0);
        break;
    default:
        break;
    }
}
