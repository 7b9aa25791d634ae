// The advanced settings page (dialog 267): the Brisk cache switch and clearing
// it, installing or removing the e-mail interceptor, and the excluded sites.
#pragma once

#include <windows.h>

#include "ui/AccUIDlgInterface.h"
#include "ui/AccUISettings.h"
#include "ui/ColorDlg.h"
#include "ui/ConfirmDialog.h"
#include "ui/ProxyExclusionDlg.h"

namespace Ui {

class CAdvancedSettingsDlg : public CColorDlg {
public:
    CAdvancedSettingsDlg();

    // The UI manager (handed on to the exclusion dialog), the record's Brisk and
    // e-mail fields and the error flags; read when the page is initialised.
    void Setup(AccUIDlgInterface* ui, const AccUISettings& settings, bool errorShown, bool serverTurnedOffBrisk);
    // Set and cleared by the UI manager while the dialog exists.
    void SetBriskHidden(bool hidden) { m_briskHidden = hidden; }
    bool BriskHidden() const { return m_briskHidden; }

    HWND Create(HWND parent);
    // Applies a changed Brisk check mark (the settings dialog's OK).
    void ApplyBriskChange();
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    CProxyExclusionDlg& Exclusions() { return m_exclusions; }
    bool BriskState() const { return m_briskState; }
    bool BriskChanged() const { return m_briskChanged; }
    bool EmailRemoved() const { return m_emailRemoved; }

private:
    void OnInitDialog();
    void OnBriskCheck();
    void OnClearBriskCache();
    void OnEmailAcceleration();
    void ShowEmailTexts();
    void Show(int id, bool show);

    AccUIDlgInterface* m_ui = nullptr;
    bool m_briskHidden = false;
    bool m_briskUserOff = false;
    bool m_emailOffered = false;
    bool m_emailRemoved = false;
    HWND m_briskCheck = nullptr;
    ConfirmDialog m_confirm;
    CProxyExclusionDlg m_exclusions;
    bool m_briskState = true;
    bool m_briskChanged = false;
};

}  // namespace Ui
