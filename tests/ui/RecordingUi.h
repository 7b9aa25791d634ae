// A UI manager that writes down every call made on it, as "Name" or "Name(arg)".
#pragma once

#include <string>
#include <vector>

#include "ui/AccUIDlgInterface.h"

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

    void OnStatusClick() override { Note("OnStatusClick"); }
    bool IsBrandMatch() override { return brandMatch; }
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
    void SetEmailAcceleration(int mode) override { Note("SetEmailAcceleration", mode); }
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

private:
    void Note(const char* name) { calls.push_back(name); }
    void Note(const char* name, int arg) { calls.push_back(std::string(name) + "(" + std::to_string(arg) + ")"); }
};

}  // namespace UiTest
