// The one object through which the accelerator manager drives the user
// interface and through which the windows ask things of the manager. It owns
// the tray icon with its tray window, the toolbar, the message, settings and
// about dialogs and the task-bar notifier; everything runs on the accelerator thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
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
#include "ui/win/MessageFilter.h"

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
    // An event of the toolbar's status area (page reports, the count's refresh), when there is a toolbar.
    void ToolbarStatus(StatusEvent event);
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
    // Every message of the thread before it is dispatched, from the thread's loop and
    // from the modal loops of dialogs; true when consumed.
    bool PreTranslateMessage(MSG* message) { return m_filter.Filter(message); }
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
    // The windows' requests: what is the user interface's own is done here, the
    // rest goes on to the manager (a command without a manager answers 0).
    int Handle(const Request& request) override;
    bool IsToolbarShown() override { return m_toolbar && m_toolbar->IsShown(); }
    bool IsSAAMode() override { return m_component && m_component->IsSAAMode(); }
    bool IsBrandMatch() override { return m_data && m_data->IsBrandMatch(); }
    std::vector<std::string> GetExcludedSites() override {
        return m_data ? m_data->GetExclusionList() : std::vector<std::string>();
    }
    ToolbarPosition* ToolbarPlacement() override { return &m_placement; }
    bool GetToolbarRect(Box* rect) override;

    // ---- what the requests do here (the manager's looks use some of them too)
    void ShowToolbar(bool show);
    void ShowSettings(int page);
    void ShowAbout();
    // Takes the open settings dialog's record over and applies it.
    void ApplySettings();
    void EnableBrisk() { SetBriskUserEnabled(1); }
    void DisableBrisk() { SetBriskUserEnabled(0); }
    // The toolbar's place into the kept placement.
    void SaveToolbarPosition();
    void HideToolbarIfOffline();
    void RestoreToolbar();
    // The component's enable is about to be carried out: whether the user may
    // hide the toolbar, and the toolbar shown (in SAA mode only with a usable connection).
    void PrepareExternalEnable();
    // True when a message dialog was open (and is now in front).
    bool RaiseMessageDialog();
    // A message of the resource library's texts; 1 when shown, 0 when an open one was raised instead.
    int ShowMessage(unsigned textId, unsigned titleId, HWND owner);
    // The feature the service may offer: a message saying why it cannot be had.
    int SetFeatureState(bool on);

    // ---- IUIErrorHandler
    void ShowError(const std::string& text, const std::string& title) override;

protected:
    // Runs a new message dialog in place of the kept one; the id that ended it.
    virtual INT_PTR RunMessageDialog(const std::string& text, const std::string& title, HWND owner);

private:
    // A request the manager carries out: its answer, 0 without a manager.
    int Forward(const Request& request) { return m_data ? m_data->Handle(request) : 0; }
    int SetEmailAcceleration(const Request& request);
    bool IsFeatureAvailable() { return !m_data || m_data->IsFeatureAvailable(); }
    bool IsBusy() const { return false; }
    int GetUiQuality() { return m_data ? m_data->GetUiQuality() : 5; }

    void SetUpTrayIcon();
    bool FilterMessage(MSG* message);
    // Whether a look shows the toolbar: not at all, by its own rule, or always.
    enum class ToolbarShow { Keep, ByRule, Always };
    // The tray's look (its icon added first when the shell has none) and the toolbar's, when there is one.
    void Look(DisplayState state, bool addIcon, ToolbarShow show);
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
    // Last: it hands messages to the windows above while it lives.
    MessageFilterHook m_filter{[this](MSG* message) { return FilterMessage(message); }};
};

}  // namespace Ui
