/*
 * Points the browsers' proxy settings at the accelerator's local port and takes them back, for
 * either the LAN or one named connection.
 */
#include "client/k4/BrowserProxy.h"

#include <list>

#include "client/browser/BrowserSettingsManager.h"

BrowserProxy::BrowserProxy() : m_settings(new BrowserSettingsManager()) {}
BrowserProxy::~BrowserProxy() = default;

bool BrowserProxy::Enable(const AcceleratorParams& p, uint32_t port) {
    std::list<std::string> exclusions(p.m_ExclusionList.begin(), p.m_ExclusionList.end());
    exclusions.insert(exclusions.end(), p.m_UserExclusionList.begin(), p.m_UserExclusionList.end());
    std::string address = (p.m_LocalAddress.empty() ? std::string("127.0.0.1") : p.m_LocalAddress) + ":" +
                          std::to_string(port);
    m_settings->SetProxySettings(address, exclusions, p.m_PacFileAddress, uint32_t(p.m_BrowserHttp11),
                                 uint32_t(p.m_BrowserProxyHttp11), uint32_t(p.m_BrowserMaxCon10),
                                 uint32_t(p.m_BrowserMaxCon11));
    m_lan = p.m_Connection.empty();
    m_enabled = m_lan ? m_settings->EnableLanProxy() : m_settings->EnableBrowserProxy(p.m_Connection);
    return m_enabled;
}

bool BrowserProxy::Disable() {
    // After a failed Enable there is nothing to undo here, and that counts as success.
    if (!m_enabled) return true;
    // Cleared before the attempt, so a second call returns true without trying again, even if this
    // one fails.
    m_enabled = false;
    return m_lan ? m_settings->DisableLanProxy() : m_settings->DisableBrowserProxy();
}
