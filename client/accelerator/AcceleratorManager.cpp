#include "client/accelerator/AcceleratorManager.h"

#include "client/accelerator/PlainMode.h"
#include "client/hooks/ClientLog.h"

AcceleratorManager::AcceleratorManager(const ManagerLinks& links, RecordInForce& record, IncomingParams& pending,
                                       const ManagerModeMaker& makeMode)
    : m_core(links, record, pending),
      m_pages(links.system, [&record](std::string AcceleratorParams::*field, std::string* address) {
          *address = (*record).*field;
          return true;
      }) {
    links.ui.ShowStarting();
    m_core.Settings().CopyParamsToUi();
    links.accelerator.GetVersion();
    links.ui.SetEngineVersion(links.accelerator.GetVersionNumbers());
    m_mode = makeMode ? makeMode(m_core) : MakePlainMode(m_core);
    m_core.SetMode(m_mode.get());
}

AcceleratorManager::~AcceleratorManager() = default;

// An enable that goes ahead takes a log-in's record still waiting (its enable
// found no connection): the engine starts with it, not with the record before.
void AcceleratorManager::UserEnable() {
    ManagerComponent& component = m_core.Component();
    const bool saa = component.IsSAAMode();
    if (saa && !component.IsConnectionValid()) {
        m_core.Transition(AS_Unavailable, "SAA mode - user tries to turn accel ON but connection not valid");
        return;
    }
    m_core.AdoptPendingParams();
    m_core.Transition(AS_ServiceEnabled, saa ? "SAA mode - user tries to turn accel ON" : "User enabled accelerator");
}

void AcceleratorManager::UserDisable() { m_core.Transition(AS_ServiceDisabled, "User disabled accelerator"); }

// The user interface's part first: whether the toolbar may be hidden, and the toolbar shown.
void AcceleratorManager::ExternalEnable(bool reEnable) {
    m_core.Ui().PrepareExternalEnable();
    m_mode->Operations().ExternalEnable(reEnable);
}

void AcceleratorManager::ExternalDisable() { m_core.Transition(AS_Unavailable, "externally disabled"); }

void AcceleratorManager::ExternalShutdown() {
    m_core.Ui().HideToolbarAndTray();
    if (!m_core.Transition(AS_Shutdown, "shutdown requested"))
        ClientLog("AcceleratorManager error: Failed to ExternalShutdown.");
}

void AcceleratorManager::ReShowLastError() { m_core.Ui().DisplayError(); }

void AcceleratorManager::ReportStartUpError(int32_t row) { m_core.Ui().SetError(row, std::string()); }

void AcceleratorManager::ApplySettings() {
    m_core.Settings().ApplySettings();
    m_core.UpdateProxyExclusions();
}

void AcceleratorManager::ResetPopupCount() {
    m_core.Component().ResetPopupBlockCount();
    m_core.Ui().ToolbarStatus(Ui::StatusEvent::StatusRefresh);
    m_toolbarFlag = 1;
    m_core.Ui().RedrawToolbarStatus();
}

void AcceleratorManager::SetLocalSessionId(const std::string& id) { m_core.Ui().SetLocalSessionId(id.substr(0, 127)); }

void AcceleratorManager::OnBrandNotice() {
    if (m_core.Settings().IsNotBrandMatch()) m_toolbarFlag = 0;
}

void AcceleratorManager::OnPageNotExcluded() { m_core.Ui().ToolbarStatus(Ui::StatusEvent::PageNotExcluded); }

void AcceleratorManager::OnPageExcluded() { m_core.Ui().ToolbarStatus(Ui::StatusEvent::PageExcluded); }

void AcceleratorManager::OnPageReport() { m_core.Ui().ToolbarStatus(Ui::StatusEvent::PageReport); }
