/*
 * Sends numbered commands to the dialer's window through a broadcast IPC endpoint. Initialize
 * turns the resource library's brand into a name prefix and creates the endpoint under it.
 * PostMessage builds its target from the same prefix, so it has to come after Initialize. Both log
 * the endpoint's status on failure but return a fixed code in its place.
 */
#include "client/k4/IspClientIpcClient.h"

#include <cstdio>

#include "Shared/Sync/Win32Mutex.h"
#include "client/component/K4Component.h"
#include "client/hooks/ClientLog.h"
#include "framework/AcceleratorIpcListener.h"
#include "resources/appres_ids.h"

bool IpcWindowName::SetBrand(const std::string& brand) {
    if (!IsDialerBrand(brand)) return false;
    m_prefix = brand;
    return true;
}

std::string IpcWindowName::Compose(const std::string& suffix) const {
    if (m_prefix.empty() || suffix.empty()) return m_prefix;
    return m_prefix + "_" + suffix;
}

IspClientIpcClient* IspClientIpcClient::Instance() {
    static Win32Mutex guard("_ISP_CLIENT_IPC_CLIENT_");
    static IspClientIpcClient* instance = nullptr;
    // Held over the test and the creation, so two threads arriving together cannot each make an
    // instance.
    Win32MutexLock hold(guard);
    if (!instance) instance = new IspClientIpcClient();
    return instance;
}

uint32_t IspClientIpcClient::Initialize(HMODULE resources) {
    // Zeroed, so a null library hands SetBrand an empty name and not stray bytes.
    char brand[261] = {};
    if (resources) LoadStringA(resources, IDS_BRAND_NAME, brand, sizeof brand);
    m_windowName.SetBrand(brand);
    std::string name = m_windowName.Compose("KTL_Internal_AcceleratorClient_IPC_Window");
    if (!m_ipcIspClient.Create(name.c_str())) {
        char line[128];
        std::snprintf(line, sizeof line, "IspClientIpcClient::Initialize() m_ipcIspClient.Create() failed with error: %x",
                      unsigned(m_ipcIspClient.GetStatus()));
        ClientLog(line);
        return kCreateFailed;
    }
    return 0;
}

uint32_t IspClientIpcClient::PostMessage(uint16_t command) {
    // The redirected name carries no brand prefix.
    std::string target = m_hijacked ? std::string("HijackedWindow") : m_windowName.Compose("rcomexec");
    char line[160];
    // Only a result above 0 counts as sent.
    if (m_ipcIspClient.BroadcastCommunique(target.c_str(), command, nullptr, 0) > 0) {
        std::snprintf(line, sizeof line, "Sending IPC message %d", int(command & 0xFFFF));
        ClientLog(line);
        return 0;
    }
    std::snprintf(line, sizeof line,
                  "IspClientIpcClient::PostMessage() m_ipcIspClient.BroadcastCommunique() failed with error: %x",
                  unsigned(m_ipcIspClient.GetStatus()));
    ClientLog(line);
    return kNotSent;
}
