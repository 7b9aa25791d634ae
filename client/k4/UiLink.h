// The accelerator manager and the UI manager, each through the other's
// interface. The accelerator thread's session joins them so; tests compose the
// manager with the real user interface the same way.
#pragma once

#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "client/accelerator/AcceleratorManager.h"
#include "client/component/K4Component.h"
#include "client/hooks/ClientLog.h"
#include "ui/AccUIManager.h"

// Both parts are set once both exist.
class UiLink : public ManagerUi, public Ui::AccUIDataInterface, public Ui::ByteTracEvents {
public:
    // Neither pointer is owned or checked. The calls below go straight through them, so both have
    // to be set before either side makes its first call, and both objects have to outlive their
    // use here.
    AcceleratorManager* manager = nullptr;
    Ui::AccUIManager* ui = nullptr;

    // ---- ManagerUi: what the manager shows
    void ShowStarting() override { ui->ShowStarting(); }
    void ShowServiceDisabled() override { ui->ShowServiceDisabled(); }
    void ShowAuthenticated() override { ui->ShowAuthenticated(); }
    void ShowUnavailable() override { ui->ShowUnavailable(); }
    void HideToolbarIfOffline() override { ui->HideToolbarIfOffline(); }
    void HideToolbarAndTray() override { ui->HideToolbarAndTray(); }
    void PrepareExternalEnable() override { ui->PrepareExternalEnable(); }
    void ShowConnecting() override { ui->ShowConnecting(); }
    void ShowConnected() override { ui->ShowConnected(); }
    void CreateToolbar() override { ui->CreateToolbar(); }
    void CopySettingsToToolbar() override { ui->CopySettingsToToolbar(); }
    void RestoreToolbar() override { ui->RestoreToolbar(); }
    void HideNotifier() override { ui->HideNotifier(); }
    void SetError(int32_t row, const std::string& argument) override {
        // Large enough for the longest row: 13 characters of text, up to 11 for a negative 32-bit
        // number and the terminator make 25.
        char line[48];
        std::snprintf(line, sizeof line, "UI error row %d", int(row));
        ClientLog(line);
        // An empty argument is passed on as null, so the UI manager sees "no argument" and not an
        // empty text.
        ui->SetError(row, argument.empty() ? nullptr : argument.c_str());
    }
    void DisplayError() override { ui->Display(); }
    void OnErrorReported(int32_t row) override { ui->OnErrorReported(row); }
    void OnErrorCleared() override { ui->OnErrorCleared(); }
    void PulseNeedles() override { ui->PulseNeedles(); }
    void ToolbarStatus(Ui::StatusEvent event) override { ui->ToolbarStatus(event); }
    void RedrawToolbarStatus() override { ui->RedrawToolbarStatus(); }
    int32_t GetToolbarDisplayState() override { return ui->ToolbarDisplayState(); }
    Ui::AccUISettings& Settings() override { return ui->Settings(); }
    // The manager gets a reference where the UI manager gives a pointer, so the placement must
    // exist by the time this is called.
    Ui::ToolbarPosition& Placement() override { return *ui->ToolbarPlacement(); }
    void SetEngineVersion(const uint32_t version[3]) override {
        // Copied number by number into the About data; the caller's array must hold three and is
        // not kept.
        for (int i = 0; i < 3; ++i) ui->About().engineVersion[i] = version[i];
    }
    void SetLocalSessionId(const std::string& id) override {
        // Cut to the size of the About field and always terminated, so a longer id loses its end.
        std::snprintf(ui->About().sessionId, sizeof ui->About().sessionId, "%s", id.c_str());
    }

    // ---- AccUIDataInterface: what the windows ask of the manager
    int Handle(const Ui::Request& request) override { return manager->HandleRequest(request); }
    bool IsBrandMatch() override { return manager->Core().Settings().IsBrandMatch(); }
    // Fixed answer: the windows are told that no feature is available, without asking the manager.
    bool IsFeatureAvailable() override { return false; }
    bool IsMinToolbarAllowed() override { return manager->Core().Settings().IsMinToolbarAllowed(); }
    bool IsDnsReachable() override { return manager->Core().IsDnsReachable(); }
    int GetUiQuality() override { return manager->Core().Settings().GetUiQuality(); }
    int GetState() override { return manager->Core().GetState(); }
    std::vector<std::string> GetExclusionList() override {
        // The manager keeps a list and the windows want a vector, so they get their own copy;
        // changing it does not alter the manager's exclusions.
        std::list<std::string> list = manager->Core().Browsers().GetExclusionList();
        return std::vector<std::string>(list.begin(), list.end());
    }

    // ---- ByteTracEvents: the tray window's relays (the pop-up, feature and period
    // notices change nothing)
    void OnPopupBlocked(bool) override {}
    void OnFeatureNotice() override {}
    void OnBrandNotice() override { manager->OnBrandNotice(); }
    void OnPeriodEnd() override {}
    void OnActivityBegin(uint32_t tick) override { manager->Core().Counters().OnActivityBegin(tick); }
    void OnActivityBytes(uint32_t tick, uint32_t bytes) override {
        manager->Core().Counters().OnActivityBytes(tick, bytes);
    }
    void OnActivityEnd(uint32_t tick, uint32_t bytes) override {
        // The end of an activity is counted as one more portion of bytes: a call with 100 bytes
        // and then an end with 50 add two entries under their ticks. The counters get no separate
        // end signal.
        manager->Core().Counters().OnActivityBytes(tick, bytes);
    }
    // The report's text is dropped; the manager learns only that a page was reported.
    void OnPageReport(const std::string&) override { manager->OnPageReport(); }
    void OnPageExcluded() override { manager->OnPageExcluded(); }
    void OnPageNotExcluded() override { manager->OnPageNotExcluded(); }
};
