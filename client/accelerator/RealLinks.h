// The real parts behind the manager's links: Internet Explorer's proxy
// settings, the e-mail interceptor and the machine (RealSystemCalls).
#pragma once

#include <functional>
#include <string>

#include "client/accelerator/ManagerLinks.h"
#include "client/browser/BrowserSettingsManager.h"
#include "client/email/EMailAccelLSPMgr.h"

class BrowserProxySwitch : public ProxySwitch {
public:
    // basePath: where the user's saved settings live below HKEY_CURRENT_USER;
    // empty for the default.
    explicit BrowserProxySwitch(const std::string& basePath = std::string()) : m_settings(basePath) {}

    void SetProxySettings(const std::string& localProxyAddress, const std::list<std::string>& exclusions,
                          const std::string& pacAddress, uint32_t http11, uint32_t proxyHttp11, uint32_t maxCon10,
                          uint32_t maxCon11) override {
        m_settings.SetProxySettings(localProxyAddress, exclusions, pacAddress, http11, proxyHttp11, maxCon10,
                                    maxCon11);
    }
    bool EnableBrowserProxy(const std::string& connectionName) override {
        return m_settings.EnableBrowserProxy(connectionName);
    }
    bool DisableBrowserProxy() override { return m_settings.DisableBrowserProxy(); }
    bool EnableLanProxy() override { return m_settings.EnableLanProxy(); }
    bool DisableLanProxy() override { return m_settings.DisableLanProxy(); }
    bool UpdateExclusions(const std::list<std::string>& exclusions, const std::string& connectionName) override {
        return m_settings.UpdateExclusions(exclusions, connectionName);
    }
    bool ReadIEMediaSettings(BriskOptions& options) override { return m_settings.ReadIEMediaSettings(options); }
    bool AddImageContextMenu() override { return m_settings.AddImageContextMenu() != 0; }
    bool RemoveImageContextMenu() override { return m_settings.RemoveImageContextMenu() != 0; }

private:
    BrowserSettingsManager m_settings;
};

class EMailInterceptor : public MailInterceptor {
public:
    // How the accelerator thread hears that a pending installer has ended (called
    // on a thread of its own, possibly after this object is gone: it must hold
    // nothing of it).
    void SetInstallEnded(std::function<void()> notice) { m_installEnded = std::move(notice); }

    bool IsInstalled() override { return m_control.IsInstalled(); }
    bool IsActive() override { return m_control.IsActive(); }
    bool WritePorts() override { return m_control.WritePorts(); }
    bool TurnOff() override { return m_control.TurnOff(); }
    InstallOutcome TurnOn(bool showConflictMessage) override {
        return Outcome(m_control.TurnOn(showConflictMessage));
    }
    InstallOutcome Install(bool showConflictMessage) override {
        return Outcome(m_control.Install(showConflictMessage));
    }
    InstallOutcome SettleInstall(bool showConflictMessage) override {
        if (CEMailAccelLSPMgr::SettlePendingInstall(showConflictMessage)) return InstallOutcome::Pending;
        return m_control.IsInstalled() ? InstallOutcome::Done : InstallOutcome::Failed;
    }
    bool ScheduleUninstall() override { return m_control.ScheduleUninstall(); }
    bool SetState(uint32_t clear, uint32_t mode) override { return m_control.SetState(clear, mode); }

private:
    // A refusal while an installer still runs is no failure yet: its end is announced.
    InstallOutcome Outcome(bool done) {
        if (done) return InstallOutcome::Done;
        if (!CEMailAccelLSPMgr::IsInstallPending()) return InstallOutcome::Failed;
        if (m_installEnded) CEMailAccelLSPMgr::NotifyWhenInstallEnds(m_installEnded);
        return InstallOutcome::Pending;
    }

    CEMailAccelLSPMgr m_control;
    std::function<void()> m_installEnded;
};
