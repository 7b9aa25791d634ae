// The byte-tracking and page events the tray window relays to the manager.
#include "client/accelerator/AcceleratorManager.h"

void AcceleratorManager::OnPopupBlocked(bool) {}

void AcceleratorManager::OnFeatureNotice() {}

void AcceleratorManager::OnBrandNotice() {
    if (IsNotBrandMatch()) m_toolbarFlag = 0;
}

void AcceleratorManager::OnPeriodEnd() {}

void AcceleratorManager::OnPageNotExcluded() { m_ui.ToolbarStatus(Ui::StatusEvent::PageNotExcluded); }

void AcceleratorManager::OnPageExcluded() { m_ui.ToolbarStatus(Ui::StatusEvent::PageExcluded); }

void AcceleratorManager::OnPageReport() { m_ui.ToolbarStatus(Ui::StatusEvent::PageReport); }
