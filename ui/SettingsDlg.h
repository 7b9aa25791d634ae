// The settings dialog (dialog 111): a picture at the left and two tab pages,
// image quality (dialog 133) and advanced settings (dialog 267). It edits a copy
// of the UI manager's record and hands it back through ApplySettings.
#pragma once

#include <windows.h>
#include <memory>
#include <string>

#include "ui/AccUIDlgInterface.h"
#include "ui/AccUISettings.h"
#include "ui/AdvancedSettingsDlg.h"
#include "ui/Buttons.h"
#include "ui/ColorDlg.h"
#include "ui/DialogIcon.h"
#include "ui/LeftGraphicDlg.h"

namespace Ui {

class CImageQualityDlg : public CColorDlg {
public:
    CImageQualityDlg(int imageQuality, int videoLevel, int audioLevel, bool videoLocked, bool audioLocked);

    HWND Create(HWND parent);
    // The track bars' positions into the record's three levels.
    void ReadBack(AccUISettings& settings) const;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void OnInitDialog();
    int Position(int id) const;

    unsigned m_imageQuality;
    unsigned m_videoLevel;
    unsigned m_audioLevel;
    bool m_videoLocked;
    bool m_audioLocked;
};

enum SettingsTab : int { kTabImageQuality = 0, kTabAdvanced = 1 };

class CAccSettingsDlg : public CLeftGraphicDlg {
public:
    explicit CAccSettingsDlg(AccUIDlgInterface* ui);

    // The record copy the dialog edits; the UI manager fills it before the dialog runs.
    AccUISettings& Settings() { return m_settings; }
    // The UI manager's error flags (an error was reported; it was the server turning Brisk off).
    void SetErrorFlags(bool errorShown, bool serverTurnedOffBrisk);
    void SetInitialTab(int tab) { m_initialTab = tab; }

    INT_PTR DoModal(HWND owner);
    // Ctrl+Tab and its kin switch the pages; true when the message was taken.
    bool PreTranslateMessage(const MSG& message);
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    CImageQualityDlg* ImagePage() { return m_imagePage.get(); }
    CAdvancedSettingsDlg& AdvancedPage() { return m_advanced; }
    int CurrentTab() const;

private:
    void OnInitDialog();
    void ShowTab(int tab);
    void TakeExclusions();
    void OnOk();
    void OnCancel();

    AccUISettings m_settings;
    bool m_errorShown = false;
    bool m_serverTurnedOffBrisk = false;
    AccUIDlgInterface* m_ui;
    CColorTab m_tab;
    std::unique_ptr<CImageQualityDlg> m_imagePage;
    CAdvancedSettingsDlg m_advanced;
    DialogIcon m_icon;
    std::string m_tabTitles[2];
    int m_initialTab = kTabImageQuality;
};

}  // namespace Ui
