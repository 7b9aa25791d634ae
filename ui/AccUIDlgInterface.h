// What the windows ask of the UI manager (the operations the controls, the
// tray and the toolbar call).
#pragma once

#include <string>
#include <vector>

#include "ui/AccUISettings.h"
#include "ui/WorkArea.h"

struct HWND__;  // a window handle, without the Win32 headers

namespace Ui {

class AccUIDlgInterface {
public:
    virtual ~AccUIDlgInterface() = default;
    // A click on the status area or the status control.
    virtual void OnStatusClick() = 0;
    virtual bool IsBrandMatch() = 0;
    virtual bool IsNotBrandMatch() = 0;
    virtual bool IsFeatureAvailable() = 0;
    virtual bool IsBusy() = 0;

    // From the accelerator thread, through the tray window.
    virtual void OnExternalEnable(bool reEnable) = 0;
    virtual void OnExternalShutdown() = 0;
    virtual void OnStartupError(unsigned errorRow) = 0;
    virtual void OnExternalDisable() = 0;

    // Menu commands and clicks.
    virtual void UserEnable() = 0;
    virtual void UserDisable() = 0;
    virtual void ReShowLastError() = 0;
    virtual void ShowToolbar(bool show) = 0;
    virtual void ShowAbout() = 0;
    virtual void ShowHelp() = 0;
    virtual void ShowLocalHelp(int topic) = 0;
    virtual void ShowSettings(int page) = 0;
    virtual void ShowReferralPage() = 0;
    virtual void ShowSpeedPage() = 0;
    virtual void OnFeatureMenuCommand() = 0;
    virtual void ShowNotice() = 0;
    virtual void OnInactiveMenuCommand() = 0;
    virtual void ShowPatPage() = 0;
    // Installs (1) or removes (-1) the e-mail interceptor, or the menu's modes; non-zero when it switched.
    virtual int SetEmailAcceleration(int mode) = 0;
    virtual void ShowPopupBlockerHelp() = 0;
    // Help of a topic: 0 image quality, 1 excluded sites, 2 pop-up blocker, other: main help.
    virtual void ShowHelpTopic(int topic) = 0;
    virtual void OpenUrl(const std::string& url) = 0;
    // A message of the resource library's texts; 1 when shown, 0 when an open one was raised instead.
    virtual int ShowMessage(unsigned textId, unsigned titleId, HWND__* owner) = 0;
    virtual int SetFeatureState(bool on) = 0;

    // The settings dialog.
    // Takes the open settings dialog's record over and applies it.
    virtual void ApplySettings() = 0;
    virtual void ApplySettingsAndBrisk() = 0;
    virtual int ClearBriskCache() = 0;
    virtual bool IsEmailAccelerationOn() = 0;
    virtual bool IsEmailAccelerationActive() = 0;
    virtual int GetRemovedPopSmtpAccel() = 0;
    virtual int GetUserPopSmtpAccel() = 0;
    virtual int GetUiQuality() = 0;
    virtual void ArmBriskNotice() = 0;
    virtual void DisarmBriskNotice() = 0;
    virtual int EnableDialOnDemand() = 0;
    virtual std::string GetPopupIncludeList() = 0;
    virtual void EnableBrisk() = 0;
    virtual void DisableBrisk() = 0;

    // Questions.
    virtual bool IsToolbarShown() = 0;
    virtual bool IsSAAMode() = 0;
    // True when a message dialog was open (and is now in front).
    virtual bool RaiseMessageDialog() = 0;
    virtual std::vector<std::string> GetExcludedSites() = 0;

    // The toolbar's position, kept by the manager.
    virtual ToolbarPosition* ToolbarPlacement() = 0;
    virtual void SaveToolbarPosition() = 0;
    virtual void OnSystemSettingChange() = 0;
    // The toolbar window's screen rectangle; false without a window.
    virtual bool GetToolbarRect(Box* rect) = 0;
    virtual void HideToolbarIfOffline() = 0;
    virtual void RestoreToolbar() = 0;
};

// The about dialog's record: the engine's version numbers and the local session id.
struct AccUIAboutInfo {
    unsigned engineVersion[3] = {};
    char sessionId[128] = {};
};

}  // namespace Ui
