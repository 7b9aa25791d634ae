// A UI manager, an accelerator manager and a listener of the tray window that
// write down every request and call made on them, as "Name" or "Name(argument)".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/AccUIDataInterface.h"
#include "ui/AccUIDlgInterface.h"
#include "ui/ByteTracEvents.h"

namespace UiTest {

// Test doubles that append text to their own `calls` list when a request or event reaches them,
// and answer queries from public fields the test sets. Both Handle methods use Describe, which
// takes page names from here, so the UI side and the data side write the same request alike.
// Queries leave no entry. The lists grow until the test clears them, and the order between two
// objects' lists is not kept. A page without a case here is written as "?".
inline const char* PageName(Ui::Page page) {
    switch (page) {
        case Ui::Page::Help: return "Help";
        case Ui::Page::PopupBlockerHelp: return "PopupBlockerHelp";
        case Ui::Page::Speed: return "Speed";
        case Ui::Page::Referral: return "Referral";
        case Ui::Page::Pat: return "Pat";
        case Ui::Page::LocalHelp: return "LocalHelp";
        case Ui::Page::PsHelp: return "PsHelp";
        case Ui::Page::ImageHelp: return "ImageHelp";
        case Ui::Page::ExclusionHelp: return "ExclusionHelp";
        case Ui::Page::PopupBlockerTopic: return "PopupBlockerTopic";
        case Ui::Page::HelpTopic: return "HelpTopic";
    }
    return "?";
}

// A request as the recorders write it: its command, and its argument where it has one.
inline std::string Describe(const Ui::Request& r) {
    using Ui::Command;
    // Builds the "Name(argument)" form: "ShowSettings" with value 2 becomes "ShowSettings(2)".
    auto with = [](const char* name, const std::string& argument) { return std::string(name) + "(" + argument + ")"; };
    // Only four commands write an argument, each from the request field it uses: value, page or
    // text. For the rest, whatever those fields hold is left out, so a test cannot see it in the
    // list.
    switch (r.command) {
        case Command::Enable: return "Enable";
        case Command::Disable: return "Disable";
        case Command::ReShowLastError: return "ReShowLastError";
        case Command::ShowToolbar: return "ShowToolbar";
        case Command::HideToolbar: return "HideToolbar";
        case Command::ShowSettings: return with("ShowSettings", std::to_string(r.value));
        case Command::ShowAbout: return "ShowAbout";
        case Command::ShowNotice: return "ShowNotice";
        case Command::FeatureItem: return "FeatureItem";
        case Command::StatusClick: return "StatusClick";
        case Command::InactiveItem: return "InactiveItem";
        case Command::RaiseMessageDialog: return "RaiseMessageDialog";
        case Command::ShowPage: return with("ShowPage", PageName(r.page));
        case Command::OpenUrl: return with("OpenUrl", r.text);
        case Command::ApplySettings: return "ApplySettings";
        case Command::ClearBriskCache: return "ClearBriskCache";
        case Command::EnableBrisk: return "EnableBrisk";
        case Command::DisableBrisk: return "DisableBrisk";
        case Command::SetEmailAcceleration: return with("SetEmailAcceleration", std::to_string(r.value));
        case Command::SystemSettingChange: return "SystemSettingChange";
        case Command::SaveToolbarPosition: return "SaveToolbarPosition";
        case Command::HideToolbarIfOffline: return "HideToolbarIfOffline";
        case Command::EnableDialOnDemand: return "EnableDialOnDemand";
    }
    // Reached by a command without a case above, since the switch has no default. A new command is
    // recorded as "?" until it gets its own line.
    return "?";
}

// The UI manager as the windows see it.
class RecordingUi : public Ui::AccUIDlgInterface {
public:
    std::vector<std::string> calls;
    bool toolbarShown = false;
    bool saaMode = false;
    bool dialogOpen = false;
    bool brandMatch = false;
    std::vector<std::string> excludedSites;
    // Handed out by address, so changes a caller makes through the pointer stay here for the test
    // to read.
    Ui::ToolbarPosition placement;
    // When false, ToolbarPlacement answers null, as if there were no placement to give.
    bool hasPlacement = true;
    int emailSwitches = 0;  // what SetEmailAcceleration answers
    bool hasToolbarRect = false;
    Ui::Box toolbarRect{};

    // Records first and then answers; nothing is carried out. ShowToolbar, for example, leaves
    // toolbarShown as it was, so a test that needs the new state must set the field itself.
    int Handle(const Ui::Request& request) override {
        calls.push_back(Describe(request));
        switch (request.command) {
            // Lets the test choose whether a message dialog counts as already open; with the
            // default of false the answer is 0.
            case Ui::Command::RaiseMessageDialog: return dialogOpen ? 1 : 0;
            case Ui::Command::SetEmailAcceleration: return emailSwitches;
            case Ui::Command::ClearBriskCache:
            case Ui::Command::EnableDialOnDemand: return 1;
            default: return 0;
        }
    }
    bool IsToolbarShown() override { return toolbarShown; }
    bool IsSAAMode() override { return saaMode; }
    bool IsBrandMatch() override { return brandMatch; }
    std::vector<std::string> GetExcludedSites() override { return excludedSites; }
    Ui::ToolbarPosition* ToolbarPlacement() override { return hasPlacement ? &placement : nullptr; }
    bool GetToolbarRect(Ui::Box* rect) override {
        // The caller's rectangle is written only when there is one to give; otherwise it keeps its
        // old contents and the answer is false.
        if (hasToolbarRect) *rect = toolbarRect;
        return hasToolbarRect;
    }
};

// The accelerator manager as the tray window's listener.
class RecordingListener : public Ui::ByteTracEvents {
public:
    // Events are listed in order of arrival, with their arguments in the text, so one comparison
    // checks both order and values.
    std::vector<std::string> calls;
    // std::to_string takes the flag as an integer, so true is written as "OnPopupBlocked(1)", not
    // "OnPopupBlocked(true)".
    void OnPopupBlocked(bool flag) override { calls.push_back("OnPopupBlocked(" + std::to_string(flag) + ")"); }
    void OnFeatureNotice() override { calls.push_back("OnFeatureNotice"); }
    void OnBrandNotice() override { calls.push_back("OnBrandNotice"); }
    void OnPeriodEnd() override { calls.push_back("OnPeriodEnd"); }
    void OnActivityBegin(uint32_t v) override { calls.push_back("OnActivityBegin(" + std::to_string(v) + ")"); }
    void OnActivityBytes(uint32_t a, uint32_t b) override {
        // The two numbers are joined by a comma without a blank: 10 and 20 give
        // "OnActivityBytes(10,20)". Expected strings must match that exactly.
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
    // Called from inside Handle, so it may call back into the code under test before the request
    // returns. It may stay empty.
    std::function<void()> onReShowLastError;
    // The defaults describe a connection that is valid with DNS reachable, and the optional
    // features off; a test changes just the fields it is about.
    bool brandMatch = false, featureAvailable = false, minToolbarAllowed = false, dnsReachable = true;
    bool saaMode = false, connectionValid = true;
    int uiQuality = 5, state = 6;
    std::vector<std::string> exclusions;

    int Handle(const Ui::Request& request) override {
        // Recorded before the hook runs, so anything the hook causes to be recorded here comes
        // after the request that led to it.
        calls.push_back(Describe(request));
        switch (request.command) {
            case Ui::Command::ReShowLastError:
                if (onReShowLastError) onReShowLastError();
                return 0;
            case Ui::Command::ClearBriskCache:
            // Answers 1 here, while RecordingUi answers the same command from emailSwitches, which
            // starts at 0.
            case Ui::Command::SetEmailAcceleration:
            case Ui::Command::EnableDialOnDemand: return 1;
            default: return 0;
        }
    }
    bool IsBrandMatch() override { return brandMatch; }
    bool IsFeatureAvailable() override { return featureAvailable; }
    bool IsMinToolbarAllowed() override { return minToolbarAllowed; }
    bool IsDnsReachable() override { return dnsReachable; }
    int GetUiQuality() override { return uiQuality; }
    int GetState() override { return state; }
    // Returns a copy, so a caller that edits its list leaves the one set by the test unchanged.
    std::vector<std::string> GetExclusionList() override { return exclusions; }
    bool IsSAAMode() override { return saaMode; }
    bool IsConnectionValid() override { return connectionValid; }
};

}  // namespace UiTest
