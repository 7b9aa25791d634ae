// The one object through which the accelerator manager drives the user
// interface and through which the windows ask things of the manager. It owns
// the tray icon with its tray window, the toolbar, the message, settings and
// about dialogs and the task-bar notifier; everything runs on the accelerator thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/AboutDlg.h"
#include "ui/AccUIDataInterface.h"
#include "ui/AccUIDlgInterface.h"
#include "ui/AccUISettings.h"
#include "ui/ByteTracEvents.h"
#include "ui/MessageDialogs.h"
#include "ui/SettingsDlg.h"
#include "ui/TaskBarNotifier.h"
#include "ui/ToolBarDlg.h"
#include "ui/TrayIcon.h"

namespace Ui {

// The display end of the error route.
class IUIErrorHandler {
public:
    virtual ~IUIErrorHandler() = default;
    virtual void ShowError(const std::string& text, const std::string& title) = 0;
};

// The keeper of the last error: its row and the text of the row's message.
class AccUIErrorHandler {
public:
    virtual ~AccUIErrorHandler() = default;

    // Keeps the row and its message (the argument in place of the message's "%s");
    // shows it when the error table says the user sees this row.
    void SetError(int row, const char* argument = nullptr);
    // Shows the kept text again.
    void Display();

    int LastErrorRow() const { return m_row; }
    const std::string& LastErrorText() const { return m_text; }

protected:
    void SetTarget(IUIErrorHandler* target) { m_target = target; }

private:
    IUIErrorHandler* m_target = nullptr;
    std::string m_text;
    int m_row = 0;
};

class AccUIManager : public AccUIDlgInterface, public AccUIErrorHandler, public IUIErrorHandler {
public:
    // Tray icon frames, their pace and the tips.
    static constexpr UINT kTrayFrameInterval = 250;

    AccUIManager(AccUIDataInterface* data, ByteTracEvents* listener);
    ~AccUIManager() override;
    AccUIManager(const AccUIManager&) = delete;
    AccUIManager& operator=(const AccUIManager&) = delete;

    // ---- the looks, one per accelerator state
    void ShowStarting();
    void ShowServiceDisabled();
    void ShowAuthenticated();
    void ShowConnected();
    void ShowUnavailable();
    void ShowConnecting();
    void ShowPrefetchNotice();
    // Engine activity: both needles take a pulse step.
    void PulseNeedles();
    void HideToolbarAndTray();

    // ---- the toolbar
    void CreateToolbar();
    // The toolbar's display state (its menu's), 0 while there is no toolbar; any thread.
    int32_t ToolbarDisplayState() const { return m_toolbarDisplayState; }
    // The kept placement into the toolbar; false without toolbar.
    bool CopySettingsToToolbar();
    void ShowOrHideToolbar(bool show);
    void ToolbarStatusEvent5() { ToolbarStatus(StatusEvent::PageReport); }
    void ToolbarStatusEvent6() { ToolbarStatus(StatusEvent::PageExcluded); }
    void ToolbarStatusEvent7() { ToolbarStatus(StatusEvent::PageNotExcluded); }
    void ToolbarStatusEvent13() { ToolbarStatus(StatusEvent::StatusRefresh); }
    void RedrawToolbarStatus();

    // ---- the task-bar notifier (after a clock-dial prefetch)
    // Made once, with the seconds it stays up.
    void CreateNotifier(unsigned staySeconds);
    void ShowNotifier();
    void HideNotifier();
    // The last prefetch's summary for the notifier, when there is one.
    void SetNotifierData(const PrefetchSummary& summary);

    // ---- errors and messages
    void OnErrorReported(int row);
    void OnErrorCleared();
    // Shows a message unless one is open already, which is raised instead: 1 shown, 0 raised.
    int ShowErrorMessage(const std::string& text, const std::string& title, HWND owner);
    // Replaces an open message dialog.
    INT_PTR ShowMessageById(UINT textId, UINT titleId, HWND owner);

    // ---- the accelerator thread
    // The target of the component's messages 2259 to 2262.
    HWND GetTrayWindowHandle() { return m_tray.Window().GetWindow(); }
    // Every message of the thread before it is dispatched; true when consumed.
    bool PreTranslateMessage(MSG* message);
    // Every window gone and every object deleted; the tray icon is kept.
    void CloseWindows();

    // The newest sites of the browser's URL history, each followed by ";", for the
    // settings dialog; false when the history cannot be read.
    static bool CollectRecentSites(std::string* out);

    void SetComponent(AccUIComponent* component) { m_component = component; }
    AccUISettings& Settings() { return m_settings; }
    AccUIAboutInfo& About() { return m_about; }
    bool ErrorShown() const { return m_errorShown; }
    bool ServerTurnedOffBrisk() const { return m_serverTurnedOffBrisk; }
    CAccToolBarDlg* Toolbar() { return m_toolbar.get(); }
    CAccSettingsDlg* SettingsDialog() { return m_settingsDialog.get(); }
    CTaskBarNotifier* Notifier() { return m_notifier.get(); }
    TrayRevAnimate& Tray() { return m_tray; }

    // ---- AccUIDlgInterface
    void OnStatusClick() override {}
    bool IsBrandMatch() override { return Ask(&AccUIDataInterface::IsBrandMatch, false); }
    bool IsNotBrandMatch() override { return Ask(&AccUIDataInterface::IsNotBrandMatch, true); }
    bool IsFeatureAvailable() override { return Ask(&AccUIDataInterface::IsFeatureAvailable, true); }
    bool IsBusy() override { return false; }
    void OnExternalEnable(bool reEnable) override;
    void OnExternalShutdown() override { Tell(&AccUIDataInterface::ExternalShutdown); }
    void OnStartupError(unsigned errorRow) override;
    void OnExternalDisable() override { Tell(&AccUIDataInterface::ExternalDisable); }
    void UserEnable() override { Tell(&AccUIDataInterface::UserEnable); }
    void UserDisable() override { Tell(&AccUIDataInterface::UserDisable); }
    void ReShowLastError() override { Tell(&AccUIDataInterface::ReShowLastError); }
    void ShowToolbar(bool show) override;
    void ShowAbout() override;
    void ShowHelp() override { Tell(&AccUIDataInterface::ShowHelp); }
    void ShowLocalHelp(int topic) override { Tell(&AccUIDataInterface::ShowLocalHelp, topic); }
    void ShowSettings(int page) override;
    void ShowReferralPage() override { Tell(&AccUIDataInterface::ShowReferralPage); }
    void ShowSpeedPage() override { Tell(&AccUIDataInterface::ShowSpeedPage); }
    void OnFeatureMenuCommand() override;
    void ShowNotice() override;
    void OnInactiveMenuCommand() override {}
    void ShowPatPage() override { Tell(&AccUIDataInterface::ShowPatPage); }
    int SetEmailAcceleration(int mode) override;
    void ShowPopupBlockerHelp() override { Tell(&AccUIDataInterface::ShowPopupBlockerHelp); }
    void ShowHelpTopic(int topic) override { Tell(&AccUIDataInterface::ShowHelpTopic, topic); }
    void OpenUrl(const std::string& url) override { Tell(&AccUIDataInterface::OpenUrl, url); }
    int ShowMessage(unsigned textId, unsigned titleId, HWND owner) override;
    int SetFeatureState(bool on) override;
    void ApplySettings() override;
    void ApplySettingsAndBrisk() override;
    int ClearBriskCache() override { return Ask(&AccUIDataInterface::ClearBriskCache, 0); }
    bool IsEmailAccelerationOn() override { return Ask(&AccUIDataInterface::IsEmailAccelerationOn, false); }
    bool IsEmailAccelerationActive() override { return Ask(&AccUIDataInterface::ApplyEmailAcceleration, false); }
    int GetRemovedPopSmtpAccel() override { return m_settings.removedPopSmtpAccel; }
    int GetUserPopSmtpAccel() override { return m_settings.userPopSmtpAccel; }
    int GetUiQuality() override { return Ask(&AccUIDataInterface::GetUiQuality, 5); }
    void ArmBriskNotice() override { Tell(&AccUIDataInterface::ArmBriskNotice); }
    void DisarmBriskNotice() override { Tell(&AccUIDataInterface::DisarmBriskNotice); }
    int EnableDialOnDemand() override { return Ask(&AccUIDataInterface::EnableDialOnDemand, 0); }
    std::string GetPopupIncludeList() override { return m_settings.popupIncludeList; }
    void EnableBrisk() override { SetBriskUserEnabled(1); }
    void DisableBrisk() override { SetBriskUserEnabled(0); }
    bool IsToolbarShown() override { return m_toolbar && m_toolbar->IsShown(); }
    bool IsSAAMode() override { return m_component && m_component->IsSAAMode(); }
    bool RaiseMessageDialog() override;
    std::vector<std::string> GetExcludedSites() override {
        return Ask(&AccUIDataInterface::GetExclusionList, std::vector<std::string>());
    }
    ToolbarPosition* ToolbarPlacement() override { return &m_placement; }
    void SaveToolbarPosition() override;
    void OnSystemSettingChange() override { Tell(&AccUIDataInterface::ApplyBriskOptions); }
    bool GetToolbarRect(Box* rect) override;
    void HideToolbarIfOffline() override;
    void RestoreToolbar() override;

    // ---- IUIErrorHandler
    void ShowError(const std::string& text, const std::string& title) override;

protected:
    // Runs a new message dialog in place of the kept one; the id that ended it.
    virtual INT_PTR RunMessageDialog(const std::string& text, const std::string& title, HWND owner);

private:
    // A request for the manager: its answer, or the fallback without a manager.
    template <typename R, typename... Params, typename... Args>
    R Ask(R (AccUIDataInterface::*op)(Params...), R fallback, Args&&... args) {
        return m_data ? (m_data->*op)(std::forward<Args>(args)...) : fallback;
    }
    template <typename... Params, typename... Args>
    void Tell(void (AccUIDataInterface::*op)(Params...), Args&&... args) {
        if (m_data) (m_data->*op)(std::forward<Args>(args)...);
    }

    void SetUpTrayIcon();
    // Whether a look shows the toolbar: not at all, by its own rule, or always.
    enum class ToolbarShow { Keep, ByRule, Always };
    // The tray's look (its icon added first when the shell has none) and the toolbar's, when there is one.
    void Look(DisplayState state, bool addIcon, ToolbarShow show);
    void ToolbarStatus(StatusEvent event);
    HWND ToolbarWindow() const;
    void SetBriskUserEnabled(int enabled);
    void NoteToolbarState();

    AccUISettings m_settings;
    AccUIAboutInfo m_about;
    ToolbarPosition m_placement;
    AccUIDataInterface* m_data;
    TrayRevAnimate m_tray;
    bool m_errorShown = false;
    bool m_serverTurnedOffBrisk = false;
    // Shared so a dialog replaced while its modal run is on the stack outlives that run.
    std::shared_ptr<CUserMsgDlg> m_messageDialog;
    std::unique_ptr<CAccToolBarDlg> m_toolbar;
    // The toolbar's display state for other threads (the statistics).
    std::atomic<int32_t> m_toolbarDisplayState{0};
    std::unique_ptr<CAccSettingsDlg> m_settingsDialog;
    bool m_settingsRunning = false;  // its modal run is on the stack
    std::unique_ptr<CAccAboutDlg> m_aboutDialog;
    bool m_aboutRunning = false;  // its modal run is on the stack
    AccUIComponent* m_component = nullptr;
    std::unique_ptr<CTaskBarNotifier> m_notifier;
};

}  // namespace Ui
