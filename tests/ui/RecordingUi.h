// A UI manager, and a listener of the tray window, that write down every call
// made on them, as "Name" or "Name(args)".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/AccUIDataInterface.h"
#include "ui/AccUIDlgInterface.h"
#include "ui/ByteTracEvents.h"

namespace UiTest {

class RecordingUi : public Ui::AccUIDlgInterface {
public:
    std::vector<std::string> calls;
    bool toolbarShown = false;
    bool saaMode = false;
    bool dialogOpen = false;
    bool brandMatch = false;
    std::vector<std::string> excludedSites;
    Ui::ToolbarPosition placement;
    bool hasPlacement = true;
    int emailSwitches = 0;  // what SetEmailAcceleration answers
    bool hasToolbarRect = false;
    Ui::Box toolbarRect{};

    void OnStatusClick() override { Note("OnStatusClick"); }
    bool IsBrandMatch() override { return brandMatch; }
    bool IsNotBrandMatch() override { return !brandMatch; }
    bool IsFeatureAvailable() override { return false; }
    bool IsBusy() override { return false; }
    void OnExternalEnable(bool reEnable) override { Note("OnExternalEnable", reEnable); }
    void OnExternalShutdown() override { Note("OnExternalShutdown"); }
    void OnStartupError(unsigned row) override { Note("OnStartupError", static_cast<int>(row)); }
    void OnExternalDisable() override { Note("OnExternalDisable"); }
    void UserEnable() override { Note("UserEnable"); }
    void UserDisable() override { Note("UserDisable"); }
    void ReShowLastError() override { Note("ReShowLastError"); }
    void ShowToolbar(bool show) override { Note("ShowToolbar", show); }
    void ShowAbout() override { Note("ShowAbout"); }
    void ShowHelp() override { Note("ShowHelp"); }
    void ShowLocalHelp(int topic) override { Note("ShowLocalHelp", topic); }
    void ShowSettings(int page) override { Note("ShowSettings", page); }
    void ShowReferralPage() override { Note("ShowReferralPage"); }
    void ShowSpeedPage() override { Note("ShowSpeedPage"); }
    void OnFeatureMenuCommand() override { Note("OnFeatureMenuCommand"); }
    void ShowNotice() override { Note("ShowNotice"); }
    void OnInactiveMenuCommand() override { Note("OnInactiveMenuCommand"); }
    void ShowPatPage() override { Note("ShowPatPage"); }
    int SetEmailAcceleration(int mode) override {
        Note("SetEmailAcceleration", mode);
        return emailSwitches;
    }
    void ShowPopupBlockerHelp() override { Note("ShowPopupBlockerHelp"); }
    int ShowMessage(unsigned textId, unsigned titleId, HWND__*) override {
        calls.push_back("ShowMessage(" + std::to_string(textId) + "," + std::to_string(titleId) + ")");
        return 1;
    }
    int SetFeatureState(bool on) override {
        Note("SetFeatureState", on);
        return 0;
    }
    void ApplySettingsAndBrisk() override { Note("ApplySettingsAndBrisk"); }
    bool IsEmailAccelerationOn() override { return false; }
    bool IsEmailAccelerationActive() override { return false; }
    int GetRemovedPopSmtpAccel() override { return 0; }
    int GetUserPopSmtpAccel() override { return 0; }
    int GetUiQuality() override { return 5; }
    void ArmBriskNotice() override { Note("ArmBriskNotice"); }
    void DisarmBriskNotice() override { Note("DisarmBriskNotice"); }
    std::string GetPopupIncludeList() override { return std::string(); }
    bool IsToolbarShown() override { return toolbarShown; }
    bool IsSAAMode() override { return saaMode; }
    bool RaiseMessageDialog() override {
        Note("RaiseMessageDialog");
        return dialogOpen;
    }
    std::vector<std::string> GetExcludedSites() override { return excludedSites; }
    Ui::ToolbarPosition* ToolbarPlacement() override { return hasPlacement ? &placement : nullptr; }
    void SaveToolbarPosition() override { Note("SaveToolbarPosition"); }
    void OnSystemSettingChange() override { Note("OnSystemSettingChange"); }
    void ApplySettings() override { Note("ApplySettings"); }
    void ShowHelpTopic(int topic) override { Note("ShowHelpTopic", topic); }
    void OpenUrl(const std::string& url) override { calls.push_back("OpenUrl(" + url + ")"); }
    int ClearBriskCache() override {
        Note("ClearBriskCache");
        return 1;
    }
    void EnableBrisk() override { Note("EnableBrisk"); }
    void DisableBrisk() override { Note("DisableBrisk"); }
    void HideToolbarIfOffline() override { Note("HideToolbarIfOffline"); }
    int EnableDialOnDemand() override {
        Note("EnableDialOnDemand");
        return 1;
    }
    bool GetToolbarRect(Ui::Box* rect) override {
        if (hasToolbarRect) *rect = toolbarRect;
        return hasToolbarRect;
    }
    void RestoreToolbar() override { Note("RestoreToolbar"); }

private:
    void Note(const char* name) { calls.push_back(name); }
    void Note(const char* name, int arg) { calls.push_back(std::string(name) + "(" + std::to_string(arg) + ")"); }
};

// The accelerator manager as the tray window's listener.
class RecordingListener : public Ui::ByteTracEvents {
public:
    std::vector<std::string> calls;
    void OnPopupBlocked(bool flag) override { calls.push_back("OnPopupBlocked(" + std::to_string(flag) + ")"); }
    void OnFeatureNotice() override { calls.push_back("OnFeatureNotice"); }
    void OnBrandNotice() override { calls.push_back("OnBrandNotice"); }
    void OnPeriodEnd() override { calls.push_back("OnPeriodEnd"); }
    void OnActivityBegin(uint32_t v) override { calls.push_back("OnActivityBegin(" + std::to_string(v) + ")"); }
    void OnActivityBytes(uint32_t a, uint32_t b) override {
        calls.push_back("OnActivityBytes(" + std::to_string(a) + "," + std::to_string(b) + ")");
    }
    void OnActivityEnd(uint32_t a, uint32_t b) override {
        calls.push_back("OnActivityEnd(" + std::to_string(a) + "," + std::to_string(b) + ")");
    }
    void OnPageReport(const std::string& text) override { calls.push_back("OnPageReport(" + text + ")"); }
    void OnPageExcluded() override { calls.push_back("OnPageExcluded"); }
    void OnPageNotExcluded() override { calls.push_back("OnPageNotExcluded"); }
};

// The accelerator manager behind the UI manager, and its component. What the
// real manager does in return (show the last error, keep a start-up error) the
// test puts in as hooks.
class RecordingData : public Ui::AccUIDataInterface, public Ui::AccUIComponent {
public:
    std::vector<std::string> calls;
    std::function<void()> onReShowLastError;
    std::function<void(int)> onReportStartUpError;
    bool brandMatch = false, featureAvailable = false, minToolbarAllowed = false, dnsReachable = true;
    bool saaMode = false, connectionValid = true;
    int uiQuality = 5, state = 6;
    std::vector<std::string> exclusions;

    void ReShowLastError() override {
        Note("ReShowLastError");
        if (onReShowLastError) onReShowLastError();
    }
    void UserEnable() override { Note("UserEnable"); }
    void UserDisable() override { Note("UserDisable"); }
    void ExternalEnable(bool reEnable) override { Note("ExternalEnable", reEnable); }
    void ExternalDisable() override { Note("ExternalDisable"); }
    void ExternalShutdown() override { Note("ExternalShutdown"); }
    void ReportStartUpError(int row) override {
        Note("ReportStartUpError", row);
        if (onReportStartUpError) onReportStartUpError(row);
    }
    void ApplySettings() override { Note("ApplySettings"); }
    void ApplyBriskOptions() override { Note("ApplyBriskOptions"); }
    void ApplyBriskEnabled() override { Note("ApplyBriskEnabled"); }
    int ClearBriskCache() override { return Note("ClearBriskCache"), 1; }
    int SetEmailAcceleration(int mode) override { return Note("SetEmailAcceleration", mode), 1; }
    bool IsEmailAccelerationOn() override { return true; }
    bool ApplyEmailAcceleration() override { return true; }
    int EnableDialOnDemand() override { return Note("EnableDialOnDemand"), 1; }
    void ArmBriskNotice() override { Note("ArmBriskNotice"); }
    void DisarmBriskNotice() override { Note("DisarmBriskNotice"); }
    void ShowHelp() override { Note("ShowHelp"); }
    void ShowPopupBlockerHelp() override { Note("ShowPopupBlockerHelp"); }
    void ShowSpeedPage() override { Note("ShowSpeedPage"); }
    void ShowReferralPage() override { Note("ShowReferralPage"); }
    void ShowPatPage() override { Note("ShowPatPage"); }
    void ShowLocalHelp(int topic) override { Note("ShowLocalHelp", topic); }
    void ShowHelpTopic(int topic) override { Note("ShowHelpTopic", topic); }
    void OpenUrl(const std::string& url) override { calls.push_back("OpenUrl(" + url + ")"); }
    bool IsNotBrandMatch() override { return !brandMatch; }
    bool IsBrandMatch() override { return brandMatch; }
    bool IsFeatureAvailable() override { return featureAvailable; }
    bool IsMinToolbarAllowed() override { return minToolbarAllowed; }
    bool IsDnsReachable() override { return dnsReachable; }
    int GetUiQuality() override { return uiQuality; }
    int GetState() override { return state; }
    std::vector<std::string> GetExclusionList() override { return exclusions; }
    bool IsSAAMode() override { return saaMode; }
    bool IsConnectionValid() override { return connectionValid; }

private:
    void Note(const char* name) { calls.push_back(name); }
    void Note(const char* name, int arg) { calls.push_back(std::string(name) + "(" + std::to_string(arg) + ")"); }
};

}  // namespace UiTest
