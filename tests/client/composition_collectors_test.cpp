// The control path as the program composes it (CompositionRig.h) with the
// component's real collectors reading a property store: which of the user's
// settings a log-in's record puts in force. A value the user chose in this run
// stays; a value that is only a default gives way to the log-in's; a log-in as
// another user brings that user's own settings.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "CompositionRig.h"
#include "client/component/K4Component.h"
#include "client/params/SettingRows.h"
#include "support/FrameworkFakes.h"
#include "support/TestSupport.h"

namespace {

using namespace CompositionTest;
using ManagerTest::Has;
typedef std::map<std::string, std::string> Store;

class CollectorsComposition : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = TestSupport::ExeFolder() + "\\appres.dll";
        fw.exec.resourceModule = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(fw.exec.resourceModule, nullptr);
        CK4Component::Attach(&fw.exec, &fw.entry);
    }
    void TearDown() override {
        CK4Component::Attach(nullptr, nullptr);
        FreeLibrary(fw.exec.resourceModule);
    }
    void Load(const Store& store) {
        fw.properties.Clear();
        for (const auto& kv : store) fw.properties.Set(kv.first, kv.second);
    }
    // The rig with the component's own collectors.
    std::unique_ptr<Rig> RealRig(Mode mode) {
        std::unique_ptr<Rig> rig(new Rig(mode));
        rig->collect = [](ParamsCollector collector, AcceleratorParams& params) {
            switch (collector) {
            case ParamsCollector::Dialer: return CK4Component::CollectSolvaneParams(params) != 0;
            case ParamsCollector::StartUp: return CK4Component::CollectUserParams(params) != 0;
            case ParamsCollector::AfterLogIn: return CK4Component::CollectParams(params) != 0;
            }
            return false;
        };
        rig->save = [](const AcceleratorParams& params) { CK4Component::SaveUserParams(params); };
        return rig;
    }
    TestSupport::FrameworkFakes fw;
};

// What the log-in's reply left in the store: the token and the server.
const Store kLogIn = {{"authtoken", "T0K"}, {"qzips", "qz.example:80"}, {"k4dbsize", "100"}};

Store With(Store store, const Store& more) {
    for (const auto& kv : more) store[kv.first] = kv.second;
    return store;
}

// The image quality the engine asks for after a plain start, a log-in and its
// enable, and the toolbar's place in force: a value that is only a default
// gives way to the log-in's, the user's stored choice stands, and a choice made
// in the settings during the run survives the next log-in.
TEST_F(CollectorsComposition, WhichImageQualityAndToolbarPlaceALogInPutsInForce) {
    const struct {
        const char* name;
        Store store;  // at the start; the log-in's user is "joe"
        bool changeDuringTheRun;
        uint32_t quality;
        int32_t x, y;
    } cases[] = {
        {"the machine's first run, no user known at the start, nothing stored: 2", kLogIn, false, 2, -1, -1},
        {"the user's first run, nothing stored: 2", With(kLogIn, {{"usrid", "joe"}}), false, 2, -1, -1},
        {"a first run with the provider's defaults: theirs",
         With(kLogIn, {{"usrid", "joe"}, {"k4defimagequality", "3"}, {"k4deftoolbarx", "40"},
                       {"k4deftoolbary", "50"}}),
         false, 3, 40, 50},
        {"the user's stored choice",
         With(kLogIn, {{"usrid", "joe"}, {"k4notfirsttime_joe", "1"}, {"k4imagequality_joe", "4"},
                       {"k4toolbarx_joe", "300"}, {"k4toolbary_joe", "200"}}),
         false, 4, 300, 200},
        {"changed in the settings during the run",
         With(kLogIn, {{"usrid", "joe"}, {"k4notfirsttime_joe", "1"}, {"k4imagequality_joe", "4"},
                       {"k4toolbarx_joe", "300"}, {"k4toolbary_joe", "200"}}),
         true, 1, 500, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.store);
        std::unique_ptr<Rig> rig = RealRig(Mode::Plain);
        ASSERT_TRUE(rig->Start());
        fw.properties.Set("usrid", "joe");
        ASSERT_TRUE(rig->LogIn());
        if (c.changeDuringTheRun) {
            rig->Run([&rig] {
                rig->ui.settings.m_ImageQuality = 1;
                rig->ui.placement.x = 500;
                rig->ui.placement.y = 600;
            });
            rig->UserAsks({Ui::Command::ApplySettings});
            ASSERT_TRUE(rig->LogIn()) << "the next log-in";
        }
        EXPECT_EQ(rig->engine.imageQuality, c.quality);
        const AcceleratorParams inForce = rig->InForce();
        EXPECT_EQ(inForce.m_ImageQuality, int32_t(c.quality));
        EXPECT_EQ(inForce.m_ToolbarX, c.x);
        EXPECT_EQ(inForce.m_ToolbarY, c.y);
        rig->lifecycle.StopAll();
        EXPECT_EQ(fw.properties.Value("k4imagequality_joe"), std::to_string(c.quality)) << "saved at the exit";
    }
}

// A user's first run logs in twice in one run (a token the accelerator refused,
// a line that came back): the second log-in finds no stored quality and is no
// longer on a first run, but the quality in force stays the first run's (the
// provider's default, else 2) unless the user chose another between the two,
// and the exit stores what is in force. The dialer's mode has no first-run
// rule: its default stays as it is, and a choice stays the same way.
TEST_F(CollectorsComposition, TheFirstRunsQualityStaysAtTheRunsSecondLogIn) {
    const struct {
        const char* name;
        Mode mode;
        Store store;
        int32_t chosen;  // between the log-ins; -1 none
        uint32_t first, second;
    } cases[] = {
        {"the first run's 2", Mode::Plain, {}, -1, 2, 2},
        {"the provider's default", Mode::Plain, {{"k4defimagequality", "3"}}, -1, 3, 3},
        {"a choice between the log-ins", Mode::Plain, {}, 4, 2, 4},
        {"the default", Mode::Dialer, {}, -1, 0, 0},
        {"the provider's default", Mode::Dialer, {{"k4defimagequality", "3"}}, -1, 3, 3},
        {"a choice between the log-ins", Mode::Dialer, {}, 4, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode == Mode::Plain ? "plain mode: " : "dialer's mode: ") + c.name);
        Load(With(With(kLogIn, {{"usrid", "joe"}}), c.store));
        std::unique_ptr<Rig> rig = RealRig(c.mode);
        ASSERT_TRUE(rig->Start());
        if (c.mode == Mode::Dialer) {
            rig->Dialer(&SolvaneAcceleratorEvents::OnRasStarted);
            rig->Dialer(&SolvaneAcceleratorEvents::OnRasUser);
        }
        ASSERT_TRUE(rig->LogIn());
        EXPECT_EQ(rig->InForce().m_ImageQuality, int32_t(c.first)) << "after the first log-in";
        EXPECT_EQ(rig->engine.imageQuality, c.first) << "after the first log-in";
        if (c.chosen >= 0) {
            rig->Run([&rig, &c] { rig->ui.settings.m_ImageQuality = c.chosen; });
            rig->UserAsks({Ui::Command::ApplySettings});
        }
        ASSERT_TRUE(rig->LogIn()) << "the second log-in";
        EXPECT_EQ(rig->InForce().m_ImageQuality, int32_t(c.second)) << "after the second log-in";
        EXPECT_EQ(rig->engine.imageQuality, c.second) << "after the second log-in";
        rig->lifecycle.StopAll();
        EXPECT_EQ(fw.properties.Value("k4imagequality_joe"), std::to_string(c.second)) << "saved at the exit";
    }
}

// The user's own Brisk switch, turned on in the settings, is a choice the next
// log-in keeps, in both modes: the engine runs with Brisk from the choice on,
// and the exit saves it (clock dial off, so that clock dial's need of Brisk
// plays no part).
TEST_F(CollectorsComposition, TheUsersOwnBriskSwitchIsAChoiceALogInKeeps) {
    for (Mode mode : {Mode::Plain, Mode::Dialer}) {
        SCOPED_TRACE(mode == Mode::Plain ? "plain mode" : "dialer's mode");
        Load(With(kLogIn, {{"usrid", "joe"}, {"k4notfirsttime_joe", "1"}, {"brisk_userenabled_joe", "0"},
                           {"clockdial", "0"}}));
        std::unique_ptr<Rig> rig = RealRig(mode);
        ASSERT_TRUE(rig->Start());
        if (mode == Mode::Dialer) {
            rig->Dialer(&SolvaneAcceleratorEvents::OnRasStarted);
            rig->Dialer(&SolvaneAcceleratorEvents::OnRasUser);
        }
        ASSERT_TRUE(rig->LogIn());
        ASSERT_EQ(rig->InForce().m_BriskUserEnabled, 0);
        EXPECT_FALSE(rig->engine.brisk) << "the user's off";
        rig->Run([&rig] { rig->ui.settings.m_BriskUserEnabled = 1; });
        rig->UserAsks({Ui::Command::ApplySettings});
        ASSERT_TRUE(rig->Settle());
        EXPECT_TRUE(rig->engine.brisk) << "the user's on";
        ASSERT_TRUE(rig->LogIn());
        EXPECT_EQ(rig->InForce().m_BriskUserEnabled, 1);
        EXPECT_TRUE(rig->engine.brisk) << "after the next log-in";
        rig->lifecycle.StopAll();
        EXPECT_EQ(fw.properties.Value("brisk_userenabled_joe"), "1") << "saved at the exit";
        EXPECT_EQ(fw.properties.Value("brisksts_joe"), "3") << "saved at the exit";
    }
}

// The dialer's steps, as its commands reach the accelerator window, and the component's log-in.
void LineUp(Rig& r) {
    r.Dialer(&SolvaneAcceleratorEvents::OnRasStarted);
    r.Dialer(&SolvaneAcceleratorEvents::OnRasUser);
}
void HandOver(Rig& r) {
    r.dialerComponent.user = "joe";
    r.dialerComponent.password = "pw";
    r.Dialer(&SolvaneAcceleratorEvents::OnUsernameAndPassword);
}
void ClockDialOn(Rig& r) { r.Dialer(&SolvaneAcceleratorEvents::OnClockDialOn); }
void SessionLineUp(Rig& r) {
    r.Dialer(&SolvaneAcceleratorEvents::OnRasStarted);
    r.Dialer(&SolvaneAcceleratorEvents::OnRasClock);
}
void HangUp(Rig& r) { r.Dialer(&SolvaneAcceleratorEvents::OnRasDisconnect); }
void LogIn(Rig& r) { EXPECT_TRUE(r.LogIn()) << "a log-in"; }

// The server allows Brisk and the user turned it off, as the store holds it.
// Clock dial browses the cache offline, which needs Brisk: the engine runs with
// Brisk while clock dial is on, after a log-in too, whatever order the dialer's
// events and the log-ins came in, and without it once clock dial is off. The
// user's own switch stays off in the record and in the settings, and the exit
// saves it so, clock dial on or off.
TEST_F(CollectorsComposition, ClockDialRunsTheEngineWithBriskAndLeavesTheUsersSwitch) {
    using Steps = std::vector<void (*)(Rig&)>;
    const Store user = {{"usrid", "joe"}, {"brisk_serverenabled", "1"}, {"brisk_userenabled_joe", "0"},
                        {"brisksts_joe", "2"}};
    const Store returning = {{"k4notfirsttime_joe", "1"}, {"usrpwd_joe", "pw"}};
    const struct {
        const char* name;
        Store store;
        Steps steps;  // to the log-in after clock dial came on, or the exit
        bool clockDialOffAtTheEnd;
    } cases[] = {
        {"a returning user's hand-over", With(returning, {{"clockdial", "0"}}),
         {LineUp, HandOver, ClockDialOn, SessionLineUp, LogIn}, false},
        {"a first run's hand-over, which collects the record again", {{"clockdial", "0"}},
         {LineUp, ClockDialOn, HandOver, SessionLineUp, LogIn}, true},
        {"a first run's hand-over after the line is up for the session", {{"clockdial", "0"}},
         {ClockDialOn, SessionLineUp, HandOver, LogIn}, false},
        {"a normal dial before the session", With(returning, {{"clockdial", "0"}}),
         {LineUp, HandOver, LogIn, HangUp, ClockDialOn, SessionLineUp, LogIn}, true},
        {"clock dial turned on after the first log-in", With(returning, {{"clockdial", "0"}}),
         {LineUp, HandOver, LogIn, ClockDialOn, LogIn}, false},
        {"clock dial on from the start", With(returning, {{"clockdial", "1"}}),
         {LineUp, HandOver, SessionLineUp, LogIn}, true},
        {"the exit before a log-in", With(returning, {{"clockdial", "0"}}), {LineUp, HandOver, ClockDialOn}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Load(With(With(kLogIn, user), c.store));
        std::unique_ptr<Rig> rig = RealRig(Mode::Dialer);
        ASSERT_TRUE(rig->Start());
        for (auto step : c.steps) step(*rig);
        ASSERT_TRUE(rig->Settle());
        EXPECT_TRUE(rig->engine.brisk) << "the engine's Brisk while clock dial is on";
        EXPECT_EQ(rig->InForce().m_BriskUserEnabled, 0) << "the user's switch in force";
        EXPECT_EQ(rig->ui.settings.m_BriskUserEnabled, 0) << "the user's switch in the settings";
        EXPECT_EQ(rig->InForce().m_BriskSts, 2);
        if (c.clockDialOffAtTheEnd) {
            rig->Dialer(&SolvaneAcceleratorEvents::OnClockDialOff);
            ASSERT_TRUE(rig->Settle());
            EXPECT_FALSE(rig->engine.brisk) << "clock dial off";
        }
        rig->lifecycle.StopAll();
        EXPECT_EQ(fw.properties.Value("brisk_userenabled_joe"), "0") << "saved at the exit";
        EXPECT_EQ(fw.properties.Value("brisksts_joe"), "2") << "saved at the exit";
    }
}

// A log-in as another user than the one the program started with: that user's
// own settings come from the store (or, where none is stored, from the declared
// values), never the starting values of a record nobody filled. For an
// administrator the e-mail set-up then follows that user's choice; it never
// schedules the interceptor's removal.
TEST_F(CollectorsComposition, ALogInAsAnotherUserBringsThatUsersOwnSettings) {
    const Store joe = {{"k4notfirsttime_joe", "1"}, {"k4imagequality_joe", "4"}, {"uexclulst_joe", "joe.example"},
                       {"userpopsmtpaccel_joe", "0"}, {"pbusts_joe", "1"}};
    const struct {
        const char* name;
        Mode mode;
        Store other;  // what the store holds of the other user
        int32_t quality;
        std::vector<std::string> sites;
        int32_t popSmtp;
        int32_t popupUserOn;
    } cases[] = {
        {"settings stored", Mode::Plain,
         {{"k4notfirsttime_ann", "1"}, {"k4imagequality_ann", "3"}, {"uexclulst_ann", "ann.example"},
          {"userpopsmtpaccel_ann", "1"}, {"pbusts_ann", "0"}},
         3, {"ann.example"}, 1, 0},
        {"nothing stored", Mode::Plain, {{"k4notfirsttime_ann", "1"}}, 0, {}, 0, 1},
        {"settings stored", Mode::Dialer,
         {{"k4notfirsttime_ann", "1"}, {"k4imagequality_ann", "3"}, {"uexclulst_ann", "ann.example"},
          {"userpopsmtpaccel_ann", "1"}, {"pbusts_ann", "0"}},
         3, {"ann.example"}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode == Mode::Plain ? "plain mode: " : "dialer's mode: ") + c.name);
        Load(With(With(kLogIn, joe), c.other));
        fw.properties.Set("usrid", "joe");
        std::unique_ptr<Rig> rig = RealRig(c.mode);
        rig->machine.admin = true;
        rig->mail.installed = true;
        ASSERT_TRUE(rig->Start());
        if (c.mode == Mode::Dialer) {
            rig->Dialer(&SolvaneAcceleratorEvents::OnRasStarted);
            rig->Dialer(&SolvaneAcceleratorEvents::OnRasUser);
        }
        ASSERT_EQ(rig->InForce().m_UserName, "joe");
        fw.properties.Set("usrid", "ann");  // the log-in is ann's
        ASSERT_TRUE(rig->LogIn());
        const AcceleratorParams inForce = rig->InForce();
        EXPECT_EQ(inForce.m_UserName, "ann");
        EXPECT_EQ(inForce.m_ImageQuality, c.quality);
        EXPECT_EQ(inForce.m_UserExclusionList, c.sites);
        EXPECT_EQ(inForce.m_UserPopSmtpAccel, c.popSmtp);
        EXPECT_EQ(inForce.m_PbUSts, c.popupUserOn);
        EXPECT_FALSE(Has(rig->trace, "mail.ScheduleUninstall")) << "the interceptor stays";
        rig->lifecycle.StopAll();
        EXPECT_EQ(fw.properties.Value("uexclulst_joe"), "joe.example") << "joe's settings are still joe's";
    }
}

// A start without a stored user (no "usrid"): the collectors know no e-mail
// switch for anybody. For an administrator with the interceptor installed (a
// reinstall that reset the store, say; never removed) the start of acceleration
// leaves it installed; it never schedules its removal. The dialer's mode starts
// the engine at its start, the plain mode at the log-in's enable.
TEST_F(CollectorsComposition, AStartWithoutAUserLeavesTheInterceptorInstalled) {
    for (Mode mode : {Mode::Plain, Mode::Dialer}) {
        SCOPED_TRACE(mode == Mode::Plain ? "plain mode" : "dialer's mode");
        Load(With(kLogIn, {{"removedpopsmtpaccel", "0"}}));
        std::unique_ptr<Rig> rig = RealRig(mode);
        rig->machine.admin = true;
        rig->mail.installed = true;
        ASSERT_TRUE(rig->Start());
        if (mode == Mode::Plain) {
            ASSERT_TRUE(rig->LogIn());
        }
        ASSERT_TRUE(rig->engine.initialised) << "acceleration started";
        EXPECT_FALSE(Has(rig->trace, "mail.ScheduleUninstall"));
        EXPECT_TRUE(rig->mail.installed);
        rig->lifecycle.StopAll();
    }
}

// The engine's e-mail request setting as last set: its value, or "" when never set.
std::string EmailRequestSetting(const FakeEngine& engine) {
    std::string value;
    for (const std::string& entry : engine.requestSettings)
        if (entry.compare(0, 2, "3=") == 0) value = entry.substr(2);
    return value;
}

// A first run, the provider's e-mail default on: the start of acceleration
// installs the e-mail interceptor (the dialer's mode at its start, the plain
// mode at the log-in's enable). What the install did is the machine's state: a
// later log-in's record, which reads the store as the last exit left it,
// changes none of it. The record and the settings say what the install did,
// the engine is told the user's e-mail switch, and the exit saves the state. A
// failed install's flag stays the same way, and a good install clears an
// earlier failure's. The start's install is no choice of the user's. An
// interceptor the user removed in an earlier run stays removed.
TEST_F(CollectorsComposition, WhatTheStartsInstallDidSurvivesALogIn) {
    const struct {
        const char* name;
        Store store;
        bool installs;  // the installer works
        int32_t userSwitch, removed, failed;
        const char* emailSetting;  // the engine's after the log-in; "" never set
    } cases[] = {
        {"the install", {}, true, 1, 0, 0, "1"},
        {"the install after an earlier one failed", {{"lspregfailure", "1"}}, true, 1, 0, 0, "1"},
        {"the install fails", {}, false, 1, 1, 1, ""},
        {"removed in an earlier run, the user's switch off",
         {{"k4notfirsttime_joe", "1"}, {"userpopsmtpaccel_joe", "0"}, {"removedpopsmtpaccel", "1"}}, true, 0, 1, 0,
         ""},
    };
    for (Mode mode : {Mode::Plain, Mode::Dialer}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(mode == Mode::Plain ? "plain mode: " : "dialer's mode: ") + c.name);
            Load(With(With(kLogIn, {{"usrid", "joe"}, {"defenablepopsmtpaccel", "1"}}), c.store));
            std::unique_ptr<Rig> rig = RealRig(mode);
            rig->machine.admin = true;
            rig->mail.succeed = c.installs;
            ASSERT_TRUE(rig->Start());
            if (mode == Mode::Dialer) LineUp(*rig);
            ASSERT_TRUE(rig->LogIn());
            const bool installed = std::any_of(rig->trace.begin(), rig->trace.end(), [](const std::string& call) {
                return call.rfind("mail.Install(", 0) == 0;
            });
            ASSERT_EQ(installed, c.userSwitch == 1) << "the start installs by the user's switch";
            EXPECT_EQ(rig->mail.installed, c.removed == 0);
            ASSERT_TRUE(rig->LogIn()) << "the next log-in";
            const AcceleratorParams inForce = rig->InForce();
            EXPECT_EQ(inForce.m_UserPopSmtpAccel, c.userSwitch);
            EXPECT_EQ(inForce.m_RemovedPopSmtpAccel, c.removed);
            EXPECT_EQ(inForce.m_LspRegFailure, c.failed);
            EXPECT_EQ(rig->ui.settings.m_RemovedPopSmtpAccel, c.removed) << "the settings";
            EXPECT_EQ(rig->ui.settings.m_LspRegFailure, c.failed) << "the settings";
            EXPECT_EQ(EmailRequestSetting(rig->engine), c.emailSetting);
            EXPECT_EQ(rig->mail.installed, c.removed == 0) << "after the log-in";
            bool chosen = true;
            rig->Run([&rig, &chosen] { chosen = rig->manager->Core().Record().Chosen().any(); });
            EXPECT_FALSE(chosen) << "nothing is the user's choice";
            rig->lifecycle.StopAll();
            EXPECT_EQ(fw.properties.Value("removedpopsmtpaccel"), std::to_string(c.removed)) << "saved at the exit";
            EXPECT_EQ(fw.properties.Value("lspregfailure"), std::to_string(c.failed)) << "saved at the exit";
        }
    }
}

// The user's e-mail switch, turned on from the tray menu, is a choice: the next
// log-in's record, which reads the switch the store still holds (off), keeps
// it, the engine is told it, and the exit saves it, in both modes.
TEST_F(CollectorsComposition, TheUsersEmailSwitchIsAChoiceALogInKeeps) {
    for (Mode mode : {Mode::Plain, Mode::Dialer}) {
        SCOPED_TRACE(mode == Mode::Plain ? "plain mode" : "dialer's mode");
        Load(With(kLogIn, {{"usrid", "joe"}, {"k4notfirsttime_joe", "1"}, {"userpopsmtpaccel_joe", "0"},
                           {"removedpopsmtpaccel", "0"}}));
        std::unique_ptr<Rig> rig = RealRig(mode);
        rig->machine.admin = true;
        rig->mail.installed = true;
        ASSERT_TRUE(rig->Start());
        if (mode == Mode::Dialer) LineUp(*rig);
        ASSERT_TRUE(rig->LogIn());
        ASSERT_EQ(rig->InForce().m_UserPopSmtpAccel, 0);
        rig->UserAsks({Ui::Command::SetEmailAcceleration, EAM_TurnOn});  // the tray menu's e-mail on
        ASSERT_TRUE(rig->Settle());
        ASSERT_EQ(rig->InForce().m_UserPopSmtpAccel, 1);
        ASSERT_TRUE(rig->LogIn()) << "the next log-in";
        EXPECT_EQ(rig->InForce().m_UserPopSmtpAccel, 1);
        EXPECT_EQ(rig->ui.settings.m_UserPopSmtpAccel, 1) << "the settings";
        EXPECT_EQ(EmailRequestSetting(rig->engine), "1");
        rig->lifecycle.StopAll();
        EXPECT_EQ(fw.properties.Value("userpopsmtpaccel_joe"), "1") << "saved at the exit";
    }
}

// Every one of the user's own settings, from the settings table: stored for a
// user with a value that is neither the declared one nor the one a record
// starts with, and the value the record must then hold.
struct OwnValue {
    const SettingRows::Row* row;
    std::string stored;
};

std::vector<OwnValue> UsersOwnValues() {
    std::vector<OwnValue> values;
    for (const SettingRows::Row& row : SettingRows::AllRows()) {
        if (!SettingRows::IsUsersOwn(row.decl)) continue;
        const Setting::Decl& d = row.decl;
        std::string stored;
        switch (d.type) {
        case Setting::Type::Text: stored = std::string("own-") + d.key; break;
        case Setting::Type::List: stored = std::string("a-") + d.key + ".example;b-" + d.key + ".example"; break;
        case Setting::Type::Bool: stored = d.initial ? "0" : "1"; break;
        case Setting::Type::Int:
            for (int64_t v = d.HasRange() ? d.low : 1; stored.empty() && v <= (d.HasRange() ? d.high : 9); ++v)
                if (v != d.initial && v != d.dialer && v != d.plain) stored = std::to_string(v);
            break;
        default: break;
        }
        values.push_back({&row, stored});
    }
    return values;
}

// The field of the row as the stored text would give it.
std::string FieldText(const SettingRows::Row& row, const AcceleratorParams& p) {
    const SettingRows::Field& f = row.field;
    if (f.text) return p.*f.text;
    if (f.number) return std::to_string(p.*f.number);
    std::string joined;
    if (f.list)
        for (const std::string& item : p.*f.list) joined += (joined.empty() ? "" : ";") + item;
    return joined;
}

Store StoredFor(const std::string& user, const std::vector<OwnValue>& values) {
    Store store = {{"k4notfirsttime_" + user, "1"}};
    for (const OwnValue& v : values) store[std::string(v.row->key()) + "_" + user] = v.stored;
    return store;
}

void ExpectInForce(const std::vector<OwnValue>& values, const AcceleratorParams& inForce, const char* when) {
    for (const OwnValue& v : values) EXPECT_EQ(FieldText(*v.row, inForce), v.stored) << v.row->key() << " " << when;
}

// Each of the user's own settings the exit saves comes back: at the next start
// and after a log-in of the same user, and at a log-in as another user (whose
// record the start did not read), in both modes.
TEST_F(CollectorsComposition, EveryOneOfTheUsersOwnSettingsComesBackAtAStartAndALogIn) {
    const std::vector<OwnValue> values = UsersOwnValues();
    ASSERT_GE(values.size(), 17u) << "the user's own settings, as the table declares them";
    std::set<std::string> keys;
    for (const OwnValue& v : values) {
        ASSERT_FALSE(v.stored.empty()) << v.row->key() << ": no value of its type to store";
        keys.insert(v.row->key());
    }
    ASSERT_TRUE(keys.count("k4videoaccel") && keys.count("k4audioaccel"));
    for (Mode mode : {Mode::Plain, Mode::Dialer}) {
        for (bool anotherUser : {false, true}) {
            SCOPED_TRACE(std::string(mode == Mode::Plain ? "plain mode: " : "dialer's mode: ") +
                         (anotherUser ? "a log-in as another user" : "a start and a log-in of the same user"));
            // Another user's start: the first user has nothing stored, so what is in force is declared.
            // Clock dial off: no server's lock on Brisk in the dialer's mode.
            Load(With(With(kLogIn, {{"usrid", "joe"}, {"clockdial", "0"}}),
                      anotherUser ? StoredFor("ann", values) : StoredFor("joe", values)));
            if (anotherUser) fw.properties.Set("k4notfirsttime_joe", "1");
            std::unique_ptr<Rig> rig = RealRig(mode);
            ASSERT_TRUE(rig->Start());
            if (mode == Mode::Dialer) {
                rig->Dialer(&SolvaneAcceleratorEvents::OnRasStarted);
                rig->Dialer(&SolvaneAcceleratorEvents::OnRasUser);
            }
            ASSERT_TRUE(rig->Settle());
            if (!anotherUser) ExpectInForce(values, rig->InForce(), "after the start");
            if (anotherUser) fw.properties.Set("usrid", "ann");
            ASSERT_TRUE(rig->LogIn());
            ExpectInForce(values, rig->InForce(), "after the log-in");
            rig->lifecycle.StopAll();
        }
    }
}

}  // namespace
