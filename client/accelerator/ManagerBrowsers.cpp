/*
 * Collects the excluded sites, the local proxy's address and the browser values from the record in
 * force and passes them to the proxy switch. The values must be handed over before the browsers
 * are switched, so PointAtProgram runs Prepare itself. m_pointed follows successful switches only,
 * in both directions.
 */
#include "client/accelerator/ManagerBrowsers.h"

#include <vector>

#include "client/hooks/ClientLog.h"
#include "client/utils/K4Lists.h"

ManagerBrowsers::ManagerBrowsers(RecordInForce& record, ProxySwitch& proxy, Accelerator& engine,
                                 ManagerComponent& component, const ManagerSystemCalls& system)
    : m_record(record), m_proxy(proxy), m_engine(engine), m_component(component), m_system(system) {}

std::list<std::string> ManagerBrowsers::GetExclusionList() const {
    const AcceleratorParams& p = *m_record;
    std::list<std::string> out(p.m_ExclusionList.begin(), p.m_ExclusionList.end());
    out.insert(out.end(), p.m_UserExclusionList.begin(), p.m_UserExclusionList.end());
    // The prefix is put on a copy, so the record keeps the user's plain entries. A server entry a
    // and a user entry b give a, b, then b with its wildcard prefix.
    std::vector<std::string> wildcards = p.m_UserExclusionList;
    K4Utils::PrefixWildcards(wildcards);
    out.insert(out.end(), wildcards.begin(), wildcards.end());
    return out;
}

void ManagerBrowsers::UpdateExclusions(bool withLan) {
    const std::list<std::string> list = GetExclusionList();
    const std::string& connection = m_record->m_Connection;
    m_proxy.UpdateExclusions(list, connection);
    // Without a named connection the first call was the LAN's already.
    if (withLan && !connection.empty()) m_proxy.UpdateExclusions(list, std::string());
}

// The browsers are pointed at the port the engine actually bound, which it
// raises while the configured one is taken.
void ManagerBrowsers::Prepare() {
    // The record is opened for change because SAA mode writes the active connection's name into
    // it.
    RecordInForce::Change p(m_record);
    uint32_t port = m_engine.GetLocalPort();
    // Port 0 from the engine falls back to the configured one. With m_LocalPort 5000, an engine on
    // 5001 gives an address ending in ":5001", and an answer of 0 gives ":5000".
    if (port == 0) port = uint32_t(p->m_LocalPort);
    const std::string address = p->m_LocalAddress + ":" + std::to_string(port);
    if (m_component.IsSAAMode()) {
        p->m_Connection = m_system.activeConnection();
        if (p->m_Connection.empty())
            ClientLog("Setting the Connection name to LAN");
        else
            ClientLog("Setting the Connection name to ", p->m_Connection);
    }
    ClientLog("Setting the Connection name to ", p->m_Connection);
    m_proxy.SetProxySettings(address, GetExclusionList(), p->m_PacFileAddress, uint32_t(p->m_BrowserHttp11),
                             uint32_t(p->m_BrowserProxyHttp11), uint32_t(p->m_BrowserMaxCon10),
                             uint32_t(p->m_BrowserMaxCon11));
}

bool ManagerBrowsers::PointAtProgram() {
    // Prepare comes before m_Connection is read, since in SAA mode it may have just changed the
    // name.
    Prepare();
    const bool ok = m_proxy.EnableBrowserProxy(m_record->m_Connection);
    if (ok) m_pointed = true;
    return ok;
}

bool ManagerBrowsers::AddImageMenu() { return m_proxy.AddImageContextMenu(); }

// The menu is removed even when the proxy could not be switched off. False can therefore also mean
// that only the menu failed, with m_pointed already cleared.
bool ManagerBrowsers::PutBack() {
    const bool off = m_proxy.DisableBrowserProxy();
    if (off) m_pointed = false;
    const bool menu = m_proxy.RemoveImageContextMenu();
    return off && menu;
}
