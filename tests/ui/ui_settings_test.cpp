// The settings dialog with its pages, the exclusion and confirmation dialogs, run
// on real windows (under Wine) with the resource library; a helper thread plays
// the user: it finds each dialog as it shows, sends it commands and ends it.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "resources/appres_ids.h"
#include "support/DialogDriver.h"
#include "tests/ui/RecordingUi.h"
#include "tests/ui/UiTestServices.h"
#include "ui/HtmlStatic.h"
#include "ui/SettingsDlg.h"
#include "ui/TextFormat.h"

using namespace Ui;
using TestSupport::DialogDriver;
using TestSupport::WaitForDialog;

namespace {

constexpr unsigned kWait = 10000;
const char kSettingsCaption[] = "Driftwell Accelerator Settings";

std::mutex g_logMutex;
std::vector<std::string> g_log;
void RecordLog(const char* text) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.push_back(text);
}
std::vector<std::string> LogLines() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    return g_log;
}

bool g_admin = true;
bool IsAdminForTest() { return g_admin; }
bool g_videoLocked = false;
void MediaLocksForTest(bool* video, bool* audio) {
    *video = g_videoLocked;
    *audio = false;
}

bool WaitGone(HWND window) {
    for (ULONGLONG end = GetTickCount64() + kWait; GetTickCount64() < end; Sleep(10))
        if (!IsWindow(window) || !IsWindowVisible(window)) return true;
    return false;
}

std::string TextOf(HWND window) {
    char text[1024] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

bool HasVisibleStyle(HWND control) { return (GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE) != 0; }

std::vector<std::string> ListEntries(HWND list) {
    std::vector<std::string> entries;
    int count = int(SendMessageA(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        char text[512] = {};
        SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
        entries.push_back(text);
    }
    return entries;
}

// Opens the exclusion dialog from the advanced page; null when it did not show.
HWND OpenExclusions(CAccSettingsDlg& dialog) {
    PostMessageA(dialog.AdvancedPage().GetHwnd(), WM_COMMAND, IDC_ADV_SITES, 0);
    return WaitForDialog(UiTest::ResString(IDS_EXCL_TITLE), kWait);
}

void End(HWND window, int command) {
    PostMessageA(window, WM_COMMAND, command, 0);
    EXPECT_TRUE(WaitGone(window));
}

// Types a site and presses Add.
void AddSite(HWND exclusions, const char* text) {
    SetWindowTextA(GetDlgItem(exclusions, IDC_EXCL_SITE), text);
    SendMessageA(exclusions, WM_COMMAND, IDC_EXCL_ADD, 0);
}

// Adds a site the dialog should take. A refusal would hold the Add in its message:
// that message is closed and the add reported as refused.
bool AddTaken(HWND exclusions, const char* text) {
    SetWindowTextA(GetDlgItem(exclusions, IDC_EXCL_SITE), text);
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutA(exclusions, WM_COMMAND, IDC_EXCL_ADD, 0, SMTO_NORMAL, kWait, &answer)) return true;
    if (HWND refusal = WaitForDialog(UiTest::ResString(IDS_SITE_INVALID_TITLE), kWait)) End(refusal, IDOK);
    return false;
}

// A click on the Brisk check box, as the page gets it.
void ClickBrisk(HWND page) {
    HWND box = GetDlgItem(page, IDC_ADV_BRISK);
    bool checked = SendMessageA(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
    SendMessageA(box, BM_SETCHECK, checked ? BST_UNCHECKED : BST_CHECKED, 0);
    SendMessageA(page, WM_COMMAND, MAKEWPARAM(IDC_ADV_BRISK, BN_CLICKED), reinterpret_cast<LPARAM>(box));
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(UiTest::UseTestServices(), nullptr);
        Services().logLine = &RecordLog;
        Services().isAdmin = &IsAdminForTest;
        Services().mediaLocks = &MediaLocksForTest;
        g_admin = true;
        g_videoLocked = false;
        {
            std::lock_guard<std::mutex> lock(g_logMutex);
            g_log.clear();
        }
        dialog.Settings().m_ImageQuality = 5;
        dialog.Settings().m_BriskServerEnabled = 1;
        dialog.Settings().m_BriskUserEnabled = 1;
        dialog.Settings().m_ServPopSmtpAccel = 1;
    }
    void TearDown() override {
        Services().logLine = nullptr;
        Services().mediaLocks = nullptr;
    }

    // Runs the settings dialog; the script plays the user on its own thread and must end
    // it. A script that stopped early gets the dialog cancelled, so no run hangs.
    void Run(const std::function<void(HWND)>& script) {
        ui.calls.clear();
        INT_PTR result = -5;
        {
            DialogDriver driver([&] {
                HWND window = WaitForDialog(kSettingsCaption, kWait);
                if (!window) return;
                script(window);
                if (!WaitGone(window)) PostMessageA(window, WM_COMMAND, IDC_SETTINGS_CANCEL, 0);
            });
            result = dialog.DoModal(nullptr);
        }
        EXPECT_EQ(result, 0);
    }

    int Count(const std::string& call) const {
        int n = 0;
        for (const std::string& c : ui.calls) n += c == call;
        return n;
    }

    UiTest::RecordingUi ui;
    CAccSettingsDlg dialog{&ui};
};

}  // namespace

TEST_F(SettingsTest, ExclusionListRoundTripSavesEachSiteOnceAndDoesNotGrow) {
    dialog.Settings().m_UserExclusionList = {"old.example.com"};
    dialog.Settings().recentSitesA = "recent.example.org;news.example.net;";
    std::vector<std::string> listed;
    std::string emptyBoxText, comboShows;
    int comboEntries = -1;
    bool invalidShown = false;
    Run([&](HWND settings) {
        HWND exclusions = OpenExclusions(dialog);
        ASSERT_NE(exclusions, nullptr);
        HWND combo = GetDlgItem(exclusions, IDC_EXCL_SITE);
        comboShows = TextOf(combo);
        comboEntries = int(SendMessageA(combo, CB_GETCOUNT, 0, 0));

        AddSite(exclusions, "  WWW.Fresh-Site.COM ");
        EXPECT_EQ(TextOf(combo), "");  // emptied after an Add
        AddSite(exclusions, "OLD.Example.com");  // listed already, once normalised
        SendMessageA(combo, CB_SETCURSEL, 1, 0);  // picked from the drop-down list
        SendMessageA(exclusions, WM_COMMAND, IDC_EXCL_ADD, 0);

        SetWindowTextA(combo, "bad_site.com");
        PostMessageA(exclusions, WM_COMMAND, IDC_EXCL_ADD, 0);
        HWND invalid = WaitForDialog(UiTest::ResString(IDS_SITE_INVALID_TITLE), kWait);
        invalidShown = invalid != nullptr;
        if (invalid) End(invalid, IDOK);

        SetWindowTextA(combo, "");
        PostMessageA(exclusions, WM_COMMAND, IDC_EXCL_ADD, 0);
        HWND empty = WaitForDialog("Add a site", kWait);
        if (empty) {
            emptyBoxText = TextOf(GetDlgItem(empty, 0xFFFF));
            End(empty, IDOK);
        }
        listed = ListEntries(GetDlgItem(exclusions, IDC_EXCL_LIST));
        End(exclusions, IDC_SETTINGS_OK);
        End(settings, IDC_SETTINGS_OK);
    });
    EXPECT_EQ(comboShows, "recent.example.org");
    EXPECT_EQ(comboEntries, 2);
    EXPECT_TRUE(invalidShown);
    EXPECT_EQ(emptyBoxText, "Please enter a site before clicking 'Add'.");
    EXPECT_EQ(listed, (std::vector<std::string>{"old.example.com", "fresh-site.com", "news.example.net"}));
    const std::vector<std::string> saved = {"old.example.com", "fresh-site.com", "news.example.net"};
    EXPECT_EQ(dialog.Settings().m_UserExclusionList, saved);
    EXPECT_EQ(Count("ApplySettings"), 1);

    // Opened again on what was saved: the same entries, and OK saves the same text.
    for (int round = 0; round < 2; ++round) {
        Run([&](HWND settings) {
            HWND exclusions = OpenExclusions(dialog);
            ASSERT_NE(exclusions, nullptr);
            listed = ListEntries(GetDlgItem(exclusions, IDC_EXCL_LIST));
            End(exclusions, IDC_SETTINGS_OK);
            End(settings, IDC_SETTINGS_OK);
        });
        EXPECT_EQ(listed.size(), 3u);
        EXPECT_EQ(dialog.Settings().m_UserExclusionList, saved);
    }
}

// A pasted address adds its site; a refused entry is told which rule it breaks
// (before what a site name is), its own text shown as text, not markup.
TEST_F(SettingsTest, APastedAddressAddsItsSiteAndARefusalSaysWhy) {
    struct Refused {
        const char* typed;
        UINT reason;
        std::string detail;
    } refused[] = {
        {"bad_site.com", IDS_SITE_WHY_CHARACTER, "_"},
        {"a<b>.example.com", IDS_SITE_WHY_CHARACTER, "&lt;"},
        {"localhost", IDS_SITE_WHY_NO_DOT, ""},
        {"example..com", IDS_SITE_WHY_TWO_DOTS, ""},
        {"-example.com", IDS_SITE_WHY_HYPHEN, ""},
        {"http:///news", IDS_SITE_WHY_NO_NAME, ""},
        {"", IDS_SITE_WHY_TOO_LONG, "256"},  // typed below: a name of 257 characters
    };
    const std::string tooLong = std::string(253, 'a') + ".com";
    const std::string example = UiTest::ResString(IDS_SITE_EXAMPLE);
    const std::string rule = FillFormat(UiTest::ResString(IDS_SITE_INVALID_TEXT), {example, "256", example});
    std::vector<std::string> shown, listed;
    Run([&](HWND settings) {
        HWND exclusions = OpenExclusions(dialog);
        ASSERT_NE(exclusions, nullptr);
        HWND combo = GetDlgItem(exclusions, IDC_EXCL_SITE);
        EXPECT_TRUE(AddTaken(exclusions, "http://www.Example.com/news/today.html?page=2#top"));
        EXPECT_TRUE(AddTaken(exclusions, "https://shop.example.org:8443/"));
        for (const Refused& r : refused) {
            SetWindowTextA(combo, *r.typed ? r.typed : tooLong.c_str());
            PostMessageA(exclusions, WM_COMMAND, IDC_EXCL_ADD, 0);
            HWND message = WaitForDialog(UiTest::ResString(IDS_SITE_INVALID_TITLE), kWait);
            if (!message) {
                shown.push_back("no message");
                continue;
            }
            auto* text = dynamic_cast<Accel::CXHTMLStatic*>(
                Window::FromHandle(GetDlgItem(message, IDC_USER_MESSAGE_TEXT)));
            shown.push_back(text ? text->Text() : "no text");
            End(message, IDOK);
        }
        listed = ListEntries(GetDlgItem(exclusions, IDC_EXCL_LIST));
        End(exclusions, IDC_SETTINGS_OK);
        End(settings, IDC_SETTINGS_OK);
    });
    ASSERT_EQ(shown.size(), std::size(refused));
    for (size_t i = 0; i < shown.size(); ++i) {
        const std::string why = FillFormat(UiTest::ResString(refused[i].reason), {refused[i].detail});
        EXPECT_EQ(shown[i], why + " " + rule) << refused[i].typed;
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"example.com", "shop.example.org"}));
    EXPECT_EQ(dialog.Settings().m_UserExclusionList, (std::vector<std::string>{"example.com", "shop.example.org"}));
}

TEST_F(SettingsTest, RemoveTakesEverySelectedSiteAndCancelInTheExclusionDialogKeepsTheList) {
    dialog.Settings().m_UserExclusionList = {"a.example.com", "b.example.com", "c.example.com", "d.example.com"};
    std::vector<std::string> afterRemove, afterDelete;
    Run([&](HWND settings) {
        HWND exclusions = OpenExclusions(dialog);
        ASSERT_NE(exclusions, nullptr);
        HWND list = GetDlgItem(exclusions, IDC_EXCL_LIST);
        SendMessageA(list, LB_SETSEL, TRUE, 0);
        SendMessageA(list, LB_SETSEL, TRUE, 2);
        SendMessageA(exclusions, WM_COMMAND, IDC_EXCL_REMOVE, 0);
        afterRemove = ListEntries(list);
        SendMessageA(list, LB_SETSEL, TRUE, 1);
        SendMessageA(list, WM_KEYDOWN, VK_DELETE, 0);
        afterDelete = ListEntries(list);
        End(exclusions, IDC_SETTINGS_CANCEL);
        End(settings, IDC_SETTINGS_OK);
    });
    EXPECT_EQ(afterRemove, (std::vector<std::string>{"b.example.com", "d.example.com"}));
    EXPECT_EQ(afterDelete, (std::vector<std::string>{"b.example.com"}));
    EXPECT_EQ(dialog.Settings().m_UserExclusionList,
              (std::vector<std::string>{"a.example.com", "b.example.com", "c.example.com", "d.example.com"}));
}

TEST_F(SettingsTest, CancelAfterTheExclusionDialogsOkKeepsTheListButNotTheImageQuality) {
    dialog.Settings().m_ImageQuality = 4;
    LRESULT position = -1;
    Run([&](HWND settings) {
        HWND slider = GetDlgItem(dialog.ImagePage()->GetHwnd(), IDC_QUALITY_IMAGE);
        position = SendMessageA(slider, TBM_GETPOS, 0, 0);
        SendMessageA(slider, TBM_SETPOS, TRUE, 2);
        HWND exclusions = OpenExclusions(dialog);
        ASSERT_NE(exclusions, nullptr);
        AddSite(exclusions, "kept.example.com");
        End(exclusions, IDC_SETTINGS_OK);
        End(settings, IDC_SETTINGS_CANCEL);
    });
    EXPECT_EQ(position, 0);
    EXPECT_EQ(dialog.Settings().m_UserExclusionList, (std::vector<std::string>{"kept.example.com"}));
    EXPECT_EQ(dialog.Settings().m_ImageQuality, 4);
    EXPECT_EQ(Count("ApplySettings"), 1);
}

TEST_F(SettingsTest, OkReadsTheTrackBarsBackAndLockedLevelsAreDisabled) {
    struct {
        int quality, video, audio;
        int expectQuality;
    } cases[] = {{4, 2, 1, 5}, {1, 0, 2, 0}, {3, 1, 0, 2}};
    for (const auto& c : cases) {
        dialog.Settings().m_ImageQuality = c.quality;
        dialog.Settings().m_VideoAccel = c.video;
        dialog.Settings().m_AudioAccel = c.audio;
        Run([&](HWND settings) { End(settings, IDC_SETTINGS_OK); });
        EXPECT_EQ(dialog.Settings().m_ImageQuality, c.expectQuality) << c.quality;
        EXPECT_EQ(dialog.Settings().m_VideoAccel, c.video);
        EXPECT_EQ(dialog.Settings().m_AudioAccel, c.audio);
    }

    g_videoLocked = true;
    bool enabled[6] = {};
    Run([&](HWND settings) {
        HWND page = dialog.ImagePage()->GetHwnd();
        int ids[6] = {IDC_QUALITY_VIDEO, IDC_QUALITY_VIDEO_LOW, IDC_QUALITY_VIDEO_HIGH,
                      IDC_QUALITY_AUDIO, IDC_QUALITY_AUDIO_LOW, IDC_QUALITY_AUDIO_HIGH};
        for (int i = 0; i < 6; ++i) enabled[i] = IsWindowEnabled(GetDlgItem(page, ids[i])) != FALSE;
        End(settings, IDC_SETTINGS_OK);
    });
    EXPECT_FALSE(enabled[0] || enabled[1] || enabled[2]);
    EXPECT_TRUE(enabled[3] && enabled[4] && enabled[5]);
}

TEST_F(SettingsTest, BriskChangesOnlyWhenTheCheckMarkDiffersAtOk) {
    // twice: back where it was, nothing changes
    Run([&](HWND settings) {
        HWND page = dialog.AdvancedPage().GetHwnd();
        ClickBrisk(page);
        ClickBrisk(page);
        End(settings, IDC_SETTINGS_OK);
    });
    EXPECT_EQ(Count("DisableBrisk") + Count("EnableBrisk"), 0);
    EXPECT_TRUE(dialog.AdvancedPage().BriskState());

    // once, then Cancel: dropped, also at the next OK
    Run([&](HWND settings) {
        ClickBrisk(dialog.AdvancedPage().GetHwnd());
        End(settings, IDC_SETTINGS_CANCEL);
    });
    Run([&](HWND settings) { End(settings, IDC_SETTINGS_OK); });
    EXPECT_EQ(Count("DisableBrisk") + Count("EnableBrisk"), 0);

    // once, then OK
    Run([&](HWND settings) {
        ClickBrisk(dialog.AdvancedPage().GetHwnd());
        End(settings, IDC_SETTINGS_OK);
    });
    EXPECT_EQ(Count("DisableBrisk"), 1);
    EXPECT_FALSE(dialog.AdvancedPage().BriskState());
    std::vector<std::string> log = LogLines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "CAdvancedSettingsDlg::OnEnableBrisk - Brisk DISABLED");

    // the user has it off now: the box starts unchecked and a click turns it on
    dialog.Settings().m_BriskUserEnabled = 0;
    LRESULT check = -1;
    Run([&](HWND settings) {
        HWND page = dialog.AdvancedPage().GetHwnd();
        check = SendMessageA(GetDlgItem(page, IDC_ADV_BRISK), BM_GETCHECK, 0, 0);
        ClickBrisk(page);
        End(settings, IDC_SETTINGS_OK);
    });
    EXPECT_EQ(check, BST_UNCHECKED);
    EXPECT_EQ(Count("EnableBrisk"), 1);
    EXPECT_EQ(LogLines().back(), "CAdvancedSettingsDlg::OnEnableBrisk - Brisk ENABLED");
}

TEST_F(SettingsTest, BriskControlsHideWhenNotOfferedOrAfterAnError) {
    struct {
        int serverEnabled;
        bool errorShown, briskTurnedOff;
        bool visible;
    } cases[] = {{1, false, false, true}, {0, false, false, false}, {1, true, false, false}, {1, false, true, false}};
    for (const auto& c : cases) {
        dialog.Settings().m_BriskServerEnabled = c.serverEnabled;
        dialog.SetErrorFlags(c.errorShown, c.briskTurnedOff);
        bool shown[4] = {};
        Run([&](HWND settings) {
            HWND page = dialog.AdvancedPage().GetHwnd();
            int ids[4] = {IDC_ADV_BRISK_GROUP, IDC_ADV_BRISK, IDC_ADV_BRISK_TEXT, IDC_ADV_CLEAR_BRISK};
            for (int i = 0; i < 4; ++i) shown[i] = HasVisibleStyle(GetDlgItem(page, ids[i]));
            End(settings, IDC_SETTINGS_OK);
        });
        for (bool s : shown) EXPECT_EQ(s, c.visible) << c.serverEnabled << c.errorShown << c.briskTurnedOff;
        EXPECT_EQ(Count("DisableBrisk") + Count("EnableBrisk"), 0);
    }
}

TEST_F(SettingsTest, ClearingTheCacheAsksFirst) {
    std::string question;
    Run([&](HWND settings) {
        HWND page = dialog.AdvancedPage().GetHwnd();
        for (int answer : {IDC_CONFIRM_NO, IDC_CONFIRM_YES}) {
            PostMessageA(page, WM_COMMAND, IDC_ADV_CLEAR_BRISK, 0);
            HWND confirm = WaitForDialog(UiTest::ResString(IDS_CLEAR_BRISK_TITLE), kWait);
            ASSERT_NE(confirm, nullptr);
            question = TextOf(GetDlgItem(confirm, IDC_CONFIRM_QUESTION));
            End(confirm, answer);
        }
        End(settings, IDC_SETTINGS_OK);
    });
    EXPECT_EQ(question, UiTest::ResString(IDS_CLEAR_BRISK_QUESTION));
    EXPECT_EQ(Count("ClearBriskCache"), 1);
    int prompts = 0;
    for (const std::string& line : LogLines())
        prompts += line == "CAdvancedSettingsDlg::OnClearBriskCache - prompting user";
    EXPECT_EQ(prompts, 2);
}

TEST_F(SettingsTest, EmailButtonSwitchesTheInterceptorAndRelabelsItself) {
    ui.emailSwitches = 1;
    std::string button[2], text[2];
    Run([&](HWND settings) {
        HWND page = dialog.AdvancedPage().GetHwnd();
        // installed: asks to remove; then removed: asks to install
        UINT titles[2] = {IDS_EMAIL_REMOVE_TITLE, IDS_EMAIL_INSTALL_TITLE};
        for (int i = 0; i < 2; ++i) {
            PostMessageA(page, WM_COMMAND, IDC_ADV_EMAIL, 0);
            HWND confirm = WaitForDialog(UiTest::ResString(titles[i]), kWait);
            ASSERT_NE(confirm, nullptr) << i;
            End(confirm, IDC_CONFIRM_YES);
            button[i] = TextOf(GetDlgItem(page, IDC_ADV_EMAIL));
            text[i] = TextOf(GetDlgItem(page, IDC_ADV_EMAIL_TEXT));
        }
        End(settings, IDC_SETTINGS_OK);
    });
    EXPECT_EQ(ui.calls[0], "SetEmailAcceleration(-1)");
    EXPECT_EQ(ui.calls[1], "SetEmailAcceleration(1)");
    EXPECT_EQ(button[0], UiTest::ResString(IDS_EMAIL_INSTALL_BUTTON));
    EXPECT_EQ(text[0], UiTest::ResString(IDS_EMAIL_REMOVED_TEXT));
    EXPECT_EQ(button[1], UiTest::ResString(IDS_EMAIL_REMOVE_BUTTON));
    EXPECT_EQ(text[1], UiTest::ResString(IDS_EMAIL_INSTALLED_TEXT));

    // The manager refused: the labels stay.
    ui.emailSwitches = 0;
    Run([&](HWND settings) {
        HWND page = dialog.AdvancedPage().GetHwnd();
        PostMessageA(page, WM_COMMAND, IDC_ADV_EMAIL, 0);
        HWND confirm = WaitForDialog(UiTest::ResString(IDS_EMAIL_REMOVE_TITLE), kWait);
        if (confirm) End(confirm, IDC_CONFIRM_YES);
        button[0] = TextOf(GetDlgItem(page, IDC_ADV_EMAIL));
        End(settings, IDC_SETTINGS_OK);
    });
    EXPECT_EQ(button[0], UiTest::ResString(IDS_EMAIL_REMOVE_BUTTON));
}

TEST_F(SettingsTest, HelpNamesTheShownPageAndTheExclusionHelpOpensItsAddress) {
    dialog.SetInitialTab(kTabImageQuality);
    bool advancedShown = false, imageHidden = false;
    Run([&](HWND settings) {
        SendMessageA(settings, WM_COMMAND, IDC_SETTINGS_HELP, 0);
        SendMessageA(GetDlgItem(settings, IDC_SETTINGS_TAB), TCM_SETCURFOCUS, kTabAdvanced, 0);
        advancedShown = HasVisibleStyle(dialog.AdvancedPage().GetHwnd());
        imageHidden = !HasVisibleStyle(dialog.ImagePage()->GetHwnd());
        SendMessageA(settings, WM_COMMAND, IDC_SETTINGS_HELP, 0);
        HWND exclusions = OpenExclusions(dialog);
        ASSERT_NE(exclusions, nullptr);
        SendMessageA(exclusions, WM_COMMAND, IDC_SETTINGS_HELP, 0);
        End(exclusions, IDC_SETTINGS_CANCEL);
        End(settings, IDC_SETTINGS_CANCEL);
    });
    EXPECT_TRUE(advancedShown);
    EXPECT_TRUE(imageHidden);
    ASSERT_GE(ui.calls.size(), 3u);
    EXPECT_EQ(ui.calls[0], "ShowPage(ImageHelp)");
    EXPECT_EQ(ui.calls[1], "ShowPage(ExclusionHelp)");
    EXPECT_EQ(ui.calls[2], "OpenUrl(" + UiTest::ResString(IDS_EXCL_HELP_URL) + ")");
}

// Run by check_settings_versions.py under an XP-era and a current Windows version.
TEST(SettingsOnThisSystem, EmailControlsShowOnlyOnXpEraSystems) {
    char expect[8] = {};
    if (!GetEnvironmentVariableA("ACC_EXPECT_WINDOWS", expect, sizeof expect)) GTEST_SKIP();
    const bool xp = std::string(expect) == "xp";
    ASSERT_NE(UiTest::UseTestServices(), nullptr);
    UiTest::RecordingUi ui;
    CAccSettingsDlg dialog(&ui);
    dialog.Settings().m_BriskServerEnabled = 1;
    dialog.Settings().m_ServPopSmtpAccel = 1;
    struct {
        int removed;
        bool admin;
        bool button, text, notAdmin;  // on XP; their frame shows there in every case
    } cases[] = {{0, true, true, true, false}, {1, true, true, true, false}, {1, false, false, false, true}};
    for (const auto& c : cases) {
        dialog.Settings().m_RemovedPopSmtpAccel = c.removed;
        g_admin = c.admin;
        Services().isAdmin = &IsAdminForTest;
        bool shown[4] = {};
        {
            DialogDriver driver([&] {
                HWND window = WaitForDialog(kSettingsCaption, kWait);
                if (!window) return;
                HWND page = dialog.AdvancedPage().GetHwnd();
                int ids[4] = {IDC_ADV_EMAIL, IDC_ADV_EMAIL_TEXT, IDC_ADV_NOT_ADMIN, IDC_ADV_EMAIL_GROUP};
                for (int i = 0; i < 4; ++i) shown[i] = HasVisibleStyle(GetDlgItem(page, ids[i]));
                End(window, IDC_SETTINGS_CANCEL);
            });
            dialog.DoModal(nullptr);
        }
        EXPECT_EQ(shown[0], xp && c.button) << c.removed << c.admin;
        EXPECT_EQ(shown[1], xp && c.text) << c.removed << c.admin;
        EXPECT_EQ(shown[2], xp && c.notAdmin) << c.removed << c.admin;
        EXPECT_EQ(shown[3], xp) << c.removed << c.admin;  // never an empty frame
    }
}

TEST_F(SettingsTest, CtrlTabAndCtrlPageUpSwitchThePages) {
    HWND window = dialog.Create(Services().resources, nullptr);
    ASSERT_NE(window, nullptr);
    HWND tab = GetDlgItem(window, IDC_SETTINGS_TAB);
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    auto press = [&](WPARAM key) {
        MSG message{};
        message.hwnd = tab;
        message.message = WM_KEYDOWN;
        message.wParam = key;
        return dialog.PreTranslateMessage(message);
    };
    EXPECT_TRUE(press(VK_TAB));
    EXPECT_EQ(dialog.CurrentTab(), kTabAdvanced);
    EXPECT_TRUE(HasVisibleStyle(dialog.AdvancedPage().GetHwnd()));
    EXPECT_FALSE(HasVisibleStyle(dialog.ImagePage()->GetHwnd()));
    EXPECT_TRUE(press(VK_PRIOR));
    EXPECT_EQ(dialog.CurrentTab(), kTabImageQuality);
    EXPECT_TRUE(HasVisibleStyle(dialog.ImagePage()->GetHwnd()));
    EXPECT_FALSE(press('A'));
    keys[VK_CONTROL] = 0;
    SetKeyboardState(keys);
    EXPECT_FALSE(press(VK_TAB));  // without Ctrl it is the dialog's own Tab
    EXPECT_EQ(dialog.CurrentTab(), kTabImageQuality);
    DestroyWindow(window);
}
