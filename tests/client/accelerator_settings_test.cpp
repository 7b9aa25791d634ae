// The manager's settings operations: exclusions with their "*." entries,
// applied settings (never reaching an uninitialised engine), adopting the
// component's new record without losing the user's settings, the browsers'
// proxy, the e-mail interceptor and the help pages through the launcher.
#include <gtest/gtest.h>

#include <algorithm>

#include "ManagerBench.h"

namespace {

using namespace ManagerTest;

// The user's names come after the server's, and their "*." forms follow only once the plain names
// are all in. {x.org, y.net} therefore gives x.org, y.net, *.x.org, *.y.net, not alternating
// pairs. Server entries such as "a" pass through without a "*." twin. Lists are compared in order,
// so a reordering fails here.
TEST(AcceleratorSettings, ExclusionListAddsTheUsersSubdomains) {
    struct Case {
        std::vector<std::string> server, user;
        std::list<std::string> expected;
    } cases[] = {
        {{"a"}, {}, {"a"}},
        {{"a"}, {"b.com"}, {"a", "b.com", "*.b.com"}},
        {{}, {"x.org", "y.net"}, {"x.org", "y.net", "*.x.org", "*.y.net"}},
    };
    for (const Case& c : cases) {
        Bench bench;
        bench.Edit()->m_ExclusionList = c.server;
        bench.Edit()->m_UserExclusionList = c.user;
        EXPECT_EQ(bench.core.Browsers().GetExclusionList(), c.expected);
    }
}

// The trace is compared whole and in order, so an extra engine call fails as surely as a missing
// one. The checks on the record and the proxy after it are the same for each row: the engine's
// state decides only which engine calls happen, not what is stored.
TEST(AcceleratorSettings, ApplyReachesTheEngineOnlyWhileItIsInitialised) {
    struct Case {
        const char* name;
        EngineSetup engine;
        int32_t briskUser;
        int32_t video;
        // Brisk and video/audio calls are expected only in the last row. Its user value 0 against
        // a server value 1 gives setBriskEnabled(0), and video 2 with audio 1 gives
        // setV5Settings(2,1). Quality and request settings are sent again in both initialised
        // rows.
        Trace calls;
    } cases[] = {
        {"uninitialised", Uninitialised, 0, 2, {"proxy.UpdateExclusions(LAN1)"}},
        {"only the quality and the requests", InitialisedIdle, 1, 1,
         {"engine.setImageQuality(5)", "engine.setRequestSetting(1=1)", "engine.setRequestSetting(3=1)",
          "proxy.UpdateExclusions(LAN1)"}},
        {"Brisk and video changed", Running, 0, 2,
         {"engine.setBriskEnabled(0)", "engine.setV5Settings(2,1)", "engine.setImageQuality(5)",
          "engine.setRequestSetting(1=1)", "engine.setRequestSetting(3=1)", "proxy.UpdateExclusions(LAN1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.Edit()->m_Connection = "LAN1";
        bench.Edit()->m_AdBlk = 1;
        // ApplySettings follows without a Forget, so the exact comparison depends on Setup leaving
        // no calls of its own in the trace.
        bench.Setup(c.engine);
        Ui::AccUISettings& ui = bench.ui.settings;
        ui.m_ImageQuality = 5;
        ui.m_AdBlkUserSelection = 1;
        ui.m_UserPopSmtpAccel = 1;
        ui.m_BriskUserEnabled = c.briskUser;
        ui.m_BriskServerEnabled = 1;
        ui.m_VideoAccel = c.video;
        ui.m_AudioAccel = 1;
        ui.m_UserExclusionList = {"x.org", "y.net"};
        bench.manager.ApplySettings();
        EXPECT_EQ(bench.trace, c.calls);
        EXPECT_EQ(bench.Params().m_ImageQuality, 5);
        // m_AdBlk 1 in the record together with the user's selection 1 ends as status 3, even when
        // there is no initialised engine to tell.
        EXPECT_EQ(bench.Params().m_AdBlkSts, 3);
        EXPECT_EQ(bench.Params().m_UserExclusionList, (std::vector<std::string>{"x.org", "y.net"}));
        // The "*." entries exist only in the list handed to the proxy. The record keeps the two
        // names as typed, so applying twice cannot pile up wildcards in it.
        EXPECT_EQ(bench.proxy.exclusions, (std::list<std::string>{"x.org", "y.net", "*.x.org", "*.y.net"}));
    }
}

// The settings the user interface holds beside the user's own (the server's
// switches it shows) never go back into the record; the user's own do, and a
// blank exclusion is not kept.
TEST(AcceleratorSettings, ApplyTakesOnlyTheUsersOwnSettingsFromTheUi) {
    Bench bench;
    bench.Edit()->m_BriskServerEnabled = 1;
    bench.Edit()->m_ServPopSmtpAccel = 1;
    bench.Edit()->m_DefEnablePopSmtpAccel = 1;
    bench.Edit()->m_AdBlk = 1;
    bench.Setup(Uninitialised);
    // The UI copy is filled from the record first, so the differences ApplySettings sees are just
    // the ones set below.
    bench.core.Settings().CopyParamsToUi();
    Ui::AccUISettings& ui = bench.ui.settings;
    // The record holds 1 for these four switches and the UI now holds 0. If ApplySettings copied
    // any of them back, the matching check below would read 0.
    ui.m_BriskServerEnabled = 0;
    ui.m_ServPopSmtpAccel = 0;
    ui.m_DefEnablePopSmtpAccel = 0;
    ui.m_AdBlk = 0;
    ui.m_PbUSts = 0;
    ui.m_PbUInclLst = "ads.example";
    ui.m_AudioAccel = 2;
    // The blank sits in the middle, so the test also shows that dropping it keeps the entries on
    // both sides and their order.
    ui.m_UserExclusionList = {"a.example", "", "b.example"};
    bench.manager.ApplySettings();
    EXPECT_EQ(bench.Params().m_BriskServerEnabled, 1);
    EXPECT_EQ(bench.Params().m_ServPopSmtpAccel, 1);
    EXPECT_EQ(bench.Params().m_DefEnablePopSmtpAccel, 1);
    EXPECT_EQ(bench.Params().m_AdBlk, 1);
    EXPECT_EQ(bench.Params().m_PbUSts, 0);
    EXPECT_EQ(bench.Params().m_PbUInclLst, "ads.example");
    EXPECT_EQ(bench.Params().m_AudioAccel, 2);
    EXPECT_EQ(bench.Params().m_UserExclusionList, (std::vector<std::string>{"a.example", "b.example"}));
}

// The component's collection after an AUTH holds the server's fresh values
// and defaults for what the user set; enabling keeps the user's.
TEST(AcceleratorSettings, ExternalEnableAdoptsThePendingRecordKeepingTheUsersSettings) {
    Bench bench;
    // Work on a copy of the pending record and put it back, so fields not named here keep the
    // bench's values.
    AcceleratorParams fresh = bench.pending.Record();
    fresh.m_ProxyAddresses = {{"fresh.example", 81}};
    fresh.m_AuthToken = "fresh-token";
    // The -1 and 0 differ from the user's 1 and 2 set below. Were the pending record adopted as it
    // stands, the quality and video checks would find these values instead.
    fresh.m_ImageQuality = -1;
    fresh.m_VideoAccel = 0;
    bench.pending.Put(fresh);
    // Start from empty settings, load the record, then lay the user's choices on top. In another
    // order CopyParamsToUi would overwrite those choices before they are tested.
    bench.ui.settings = Ui::AccUISettings();
    bench.core.Settings().CopyParamsToUi();
    bench.ui.settings.m_ImageQuality = 1;
    bench.ui.settings.m_VideoAccel = 2;
    bench.ui.settings.m_UserExclusionList = {"mine.org"};
    bench.ui.settings.m_BriskUserEnabled = 0;
    bench.Forget();
    bench.manager.ExternalEnable(false);
    EXPECT_EQ(bench.core.GetState(), AS_ExternalEnabled);
    // The server's half of the merge: host and token must come from the fresh record, while the
    // checks after these cover the user's half.
    EXPECT_TRUE(Has(bench.trace, "engine.setServerHost(fresh.example)"));
    EXPECT_TRUE(Has(bench.trace, "engine.setPassword(fresh-token)"));
    EXPECT_EQ(bench.Params().m_ImageQuality, 1);
    EXPECT_EQ(bench.Params().m_VideoAccel, 2);
    EXPECT_EQ(bench.Params().m_BriskUserEnabled, 0);
    EXPECT_EQ(bench.Params().m_UserExclusionList, std::vector<std::string>{"mine.org"});
    // The engine's own configuration is checked as well as the record. It shows that the user's
    // quality was merged in before the engine was configured, not merely stored afterwards.
    EXPECT_EQ(bench.engine.config.imageQuality, 1u);
    EXPECT_EQ(bench.core.Counters().GetServerName(), "fresh.example");
}

// One failure takes two routes: the UI gets the raw number 39 with its text, while the component
// gets the code that K4Error derives from 39. The caller also learns of it through the false
// result.
TEST(AcceleratorSettings, ProxyFailureIsShownAndRecorded) {
    Bench bench;
    bench.Setup(Running);
    bench.proxy.enableResult = false;
    EXPECT_FALSE(bench.core.EnableProxySettings());
    EXPECT_TRUE(Has(bench.trace, "ui.SetError(39,Failed to correctly enable the browser proxy)"));
    // The expected number is computed through K4Error, so the test follows the error class's
    // encoding instead of repeating it.
    EXPECT_TRUE(Has(bench.trace, "component.ReportClientError(" + std::to_string(K4Error(39).GetCode()) + ")"));
}

TEST(AcceleratorSettings, SaaModeNamesTheActiveConnection) {
    // An empty connection name is a valid case: it reaches the proxy unchanged as "", and only the
    // log line calls it LAN.
    for (const char* name : {"", "Dial Up"}) {
        Bench bench;
        bench.Setup(Running);
        bench.component.saaMode = true;
        bench.machine.connection = name;
        EXPECT_TRUE(bench.core.EnableProxySettings());
        EXPECT_TRUE(Has(bench.trace, std::string("proxy.EnableBrowserProxy(") + name + ")"));
        // *name is the terminating zero for the empty name, which picks the LAN text. The two
        // spaces before "Dial Up" belong to the logged message and must match.
        EXPECT_TRUE(
            bench.Logged(*name ? "Setting the Connection name to  Dial Up" : "Setting the Connection name to LAN"));
    }
}

// Each row gives the installer's starting state and whether its operation succeeds, then the
// result and the three stored flags. Failures differ by mode: a failed turn-off or uninstall
// leaves the user's 1 in place, a failed install keeps it but sets m_LspRegFailure, and a failed
// turn-on sets that flag and drops the choice to 0. Uninstalling what is not installed and the
// unknown mode 7 make no call and return false.
TEST(AcceleratorSettings, EmailAccelerationModes) {
    struct Case {
        int32_t mode;
        bool installed, succeed;
        const char* call;  // null: none
        bool result;
        int32_t user, removed, lspFailure;
        const char* log;  // null: none
    } cases[] = {
        {EAM_Uninstall, false, true, nullptr, false, 1, 0, 0, nullptr},
        {EAM_Uninstall, true, true, "mail.ScheduleUninstall", true, 0, 1, 0,
         "EMail Acceleration software uninstalled."},
        {EAM_Uninstall, true, false, "mail.ScheduleUninstall", false, 1, 0, 0,
         "EMail Acceleration software uninstallation failed"},
        {EAM_TurnOff, true, true, "mail.TurnOff", true, 0, 0, 0, "EMail Acceleration Disabled."},
        {EAM_TurnOff, true, false, "mail.TurnOff", false, 1, 0, 0, "EMail Acceleration Disable Failed."},
        {EAM_Install, false, true, "mail.Install(1)", true, 1, 0, 0, "EMail Acceleration software installed."},
        {EAM_Install, false, false, "mail.Install(1)", false, 1, 0, 1,
         "EMail Acceleration software installation failed."},
        {EAM_TurnOn, true, true, "mail.TurnOn(1)", true, 1, 0, 0, "EMail Acceleration enabled."},
        {EAM_TurnOn, true, false, "mail.TurnOn(1)", false, 0, 0, 1, "Enabling EMail Acceleration failed."},
        {7, true, true, nullptr, false, 1, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.installed ? " installed" : "") + (c.succeed ? "" : " failing"));
        Bench bench;
        // Starting from 1 makes a cleared choice visible. It cannot tell "kept" from "set" for the
        // install rows; the slow-install test starts from 0 for that.
        bench.Edit()->m_UserPopSmtpAccel = 1;
        bench.mail.installed = c.installed;
        bench.mail.succeed = c.succeed;
        bench.Forget();
        EXPECT_EQ(bench.core.Settings().SetEmailAcceleration(c.mode), c.result);
        // A null call means the trace must be empty, whereas a null log below only skips the check
        // and does not demand silence.
        EXPECT_EQ(bench.trace, c.call ? Trace{c.call} : Trace{});
        EXPECT_EQ(bench.Params().m_UserPopSmtpAccel, c.user);
        EXPECT_EQ(bench.Params().m_RemovedPopSmtpAccel, c.removed);
        EXPECT_EQ(bench.Params().m_LspRegFailure, c.lspFailure);
        EXPECT_EQ(bench.ui.settings.m_UserPopSmtpAccel, c.user) << "the UI gets the outcome";
        if (c.log) {
            EXPECT_TRUE(bench.Logged(c.log));
        }
    }
}

// An installer slower than the wait goes on: the user's choice is taken, not
// reported as a failure, and once the installer has ended the record follows
// what it came to.
TEST(AcceleratorSettings, ASlowInstallSettlesWhenTheInstallerEnds) {
    // The values are those expected after settling. Only turn-on changes the user's choice:
    // EAM_Install ends with 0 whether it succeeds or fails, because the record starts at 0 and
    // installing alone does not switch acceleration on.
    struct Case {
        int32_t mode;
        InstallOutcome settled;
        int32_t user, removed, lspFailure;  // after settling
        const char* log;
    } cases[] = {
        {EAM_TurnOn, InstallOutcome::Done, 1, 0, 0, "EMail Acceleration enabled."},
        {EAM_TurnOn, InstallOutcome::Failed, 0, 0, 1, "Enabling EMail Acceleration failed."},
        {EAM_Install, InstallOutcome::Done, 0, 0, 0, "EMail Acceleration software installed."},
        {EAM_Install, InstallOutcome::Failed, 0, 0, 1, "EMail Acceleration software installation failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.settled == InstallOutcome::Done ? " done" : " failed"));
        Bench bench;
        // Both values are the opposite of what a turn-on should leave, so the change to 1 and the
        // cleared removal flag must come from SetEmailAcceleration itself.
        bench.Edit()->m_UserPopSmtpAccel = 0;
        bench.Edit()->m_RemovedPopSmtpAccel = 1;
        bench.mail.install = InstallOutcome::Pending;
        bench.Forget();
        EXPECT_TRUE(bench.core.Settings().SetEmailAcceleration(c.mode)) << "not a failure while the installer runs";
        EXPECT_EQ(bench.Params().m_LspRegFailure, 0);
        // The removal flag is cleared as soon as the request is taken, without waiting for the
        // installer to end.
        EXPECT_EQ(bench.Params().m_RemovedPopSmtpAccel, 0);
        EXPECT_EQ(bench.Params().m_UserPopSmtpAccel, c.mode == EAM_TurnOn ? 1 : 0);
        EXPECT_EQ(bench.ui.settings.m_UserPopSmtpAccel, bench.Params().m_UserPopSmtpAccel);
        EXPECT_TRUE(bench.Logged("EMail Acceleration software is still being installed."));

        // This notice finds the installer still pending, so the wait has to stay open for the next
        // one. Closing it here would leave the real outcome unrecorded.
        bench.mail.settled = InstallOutcome::Pending;
        bench.Event(EngineEvent::MailInstallEnded);  // a notice while it still runs changes nothing
        EXPECT_EQ(bench.Params().m_LspRegFailure, 0);
        bench.mail.settled = c.settled;
        // Drop what the early notice traced, so the comparison below counts only the calls of the
        // settling notice.
        bench.Forget();
        bench.Event(EngineEvent::MailInstallEnded);
        EXPECT_EQ(bench.trace, Trace{"mail.SettleInstall"});
        EXPECT_EQ(bench.Params().m_UserPopSmtpAccel, c.user);
        EXPECT_EQ(bench.Params().m_LspRegFailure, c.lspFailure);
        EXPECT_EQ(bench.ui.settings.m_UserPopSmtpAccel, c.user) << "the UI gets the outcome";
        EXPECT_EQ(bench.ui.settings.m_LspRegFailure, c.lspFailure);
        EXPECT_TRUE(bench.Logged(c.log));
        bench.Forget();
        bench.Event(EngineEvent::MailInstallEnded);
        // An empty trace means that not even mail.SettleInstall is asked again. Once an outcome is
        // recorded the wait is over, and a late duplicate notice cannot change the flags.
        EXPECT_TRUE(bench.trace.empty()) << "settled once";
    }
}

// The engine gets the new value before its HTTP thread is stopped and started again, so the new
// connection is made with the setting in place. With no initialised engine the call returns false.
TEST(AcceleratorSettings, ApplyEmailAccelerationRestartsAConnectedEngine) {
    Bench bench;
    bench.Setup(Uninitialised);
    EXPECT_FALSE(bench.core.Settings().ApplyEmailAcceleration(bench.core.LastEnableResult())) << "no engine";
    // UserEnable brings the engine up and its calls are dropped by Forget below, leaving just the
    // setting and the restart to compare.
    bench.manager.UserEnable();
    bench.Edit()->m_UserPopSmtpAccel = 1;
    bench.Forget();
    EXPECT_TRUE(bench.core.Settings().ApplyEmailAcceleration(bench.core.LastEnableResult()));
    EXPECT_EQ(bench.trace, (Trace{"engine.setEmailAcceleration(1)", "engine.stopHttpThread",
                                  "engine.startHttpThreadAndConnect"}));
}

// Seven pages are requested but six launches are expected. HelpTopic opens the same address as
// Help, LocalHelp builds a file address in the program's folder, and the popup blocker's empty
// address launches nothing and is logged instead.
TEST(AcceleratorSettings, PagesOpenOnlyThroughTheLauncher) {
    Bench bench;
    bench.Edit()->m_HelpUrl = "http://help.example/";
    bench.Edit()->m_HlpImgUrl = "http://help.example/img";
    bench.Edit()->m_HlpExclUrl = "http://help.example/excl";
    bench.Edit()->m_PbHlpUrl = "";
    bench.Edit()->m_SpdUrl = "http://speed.example/";
    bench.Forget();
    for (Ui::Page page : {Ui::Page::Help, Ui::Page::ImageHelp, Ui::Page::ExclusionHelp, Ui::Page::HelpTopic,
                          Ui::Page::Speed, Ui::Page::LocalHelp, Ui::Page::PopupBlockerHelp})
        bench.manager.HandleRequest({Ui::Command::ShowPage, 0, page});
    EXPECT_EQ(bench.trace, (Trace{"launch(http://help.example/)", "launch(http://help.example/img)",
                                  "launch(http://help.example/excl)", "launch(http://help.example/)",
                                  "launch(http://speed.example/)", "launch(file://C:\\prog\\help3589.htm)"}));
    EXPECT_TRUE(bench.Logged("Failed to lauch help page because URL is empty."));
}

#ifdef _WIN32
// Addresses from the server's properties open only as web pages or the
// program's own help page.
TEST(AcceleratorSettings, TheRealLauncherRefusesOtherAddresses) {
    for (const char* url : {"javascript:alert(1)", "file://C:\\Windows\\system32\\calc.exe", "cmd.exe /c del x",
                            "http://a.example/\" -evil", ""})
        EXPECT_FALSE(RealSystemCalls().launchUrl(url)) << url;
}
#endif

TEST(AcceleratorSettings, CompressionRatioFromTheTableOrBuiltIn) {
    Bench bench;
    // The table has an entry for 3 only, so 3 takes 2.5 from it while 2 and 7 fall back to the
    // built-in ratios.
    bench.Edit()->m_CompressionRatios = {{3, 2.5}};
    bench.core.Settings().SetCompressionRatio(3);
    EXPECT_DOUBLE_EQ(bench.core.Counters().GetCompressionRatio(), 2.5);
    bench.core.Settings().SetCompressionRatio(2);
    // An absent table entry is not an error: the built-in 2.546 replaces the earlier 2.5, and the
    // log tells which source was used.
    EXPECT_DOUBLE_EQ(bench.core.Counters().GetCompressionRatio(), 2.546);
    EXPECT_TRUE(bench.Logged("Using hard-coded compression ratio"));
    bench.core.Settings().SetCompressionRatio(7);  // 0.948, and the tracker never goes below 1
    EXPECT_DOUBLE_EQ(bench.core.Counters().GetCompressionRatio(), 1.0);
}

// The browser's media settings are read on each call, but the engine is told only when that read
// reports a change. The first call therefore ends after the read, and the second, with
// mediaUnchanged false, goes on to the engine.
TEST(AcceleratorSettings, BriskOptionsReachTheEngineOnlyWhenChanged) {
    Bench bench;
    bench.Setup(Running);
    bench.core.Settings().ApplyBriskOptions();
    EXPECT_EQ(bench.trace, Trace{"proxy.ReadIEMediaSettings"});
    bench.proxy.mediaUnchanged = false;
    bench.Forget();
    bench.core.Settings().ApplyBriskOptions();
    EXPECT_EQ(bench.trace, (Trace{"proxy.ReadIEMediaSettings", "engine.setBriskOptions"}));
}

// The component's count is reset before the toolbar gets its status, and the redraw comes last so
// that it shows the new status.
TEST(AcceleratorSettings, ResetPopupCount) {
    Bench bench;
    bench.Edit()->m_BrandMatch = 0;
    bench.manager.OnBrandNotice();
    // The brand notice only prepares the toolbar's state; its own calls are not part of what is
    // compared.
    bench.Forget();
    bench.manager.ResetPopupCount();
    EXPECT_EQ(bench.trace, (Trace{"component.ResetPopupBlockCount", "ui.ToolbarStatus(13)", "ui.RedrawToolbarStatus"}));
    EXPECT_EQ(bench.manager.GetToolbarFlag(), 1u);
}

}  // namespace
