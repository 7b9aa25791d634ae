#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "ClientHooksCapture.h"
#include "FakeEngine.h"
#include "ManagerStandIns.h"
#include "RegistryProbe.h"
#include "client/accelerator/AcceleratorManager.h"
#include "client/accelerator/RealLinks.h"
#include "client/email/EMailAccelLSPMgr.h"
#include "resources/appres_ids.h"
#include "support/TestSupport.h"

using ClientTest::ReadValues;
using ClientTest::Values;

namespace {

// ReadValues gives each value as its type and text, so "sz:0" is the string 0. The tests compare
// whole maps, so an unexpected extra value fails as surely as a wrong one. This set has no WN: a
// failed first install leaves none, while switching off after a success keeps it.
const Values kAllOff = {{"EM_En", "sz:0"}, {"EM_On", "sz:0"}, {"HTTPLP", "sz:0"}, {"P3LP", "sz:0"}, {"SMTPLP", "sz:0"}};
const Values kOn = {{"EM_En", "sz:1"},  {"EM_On", "sz:1"},   {"HTTPLP", "sz:5400"},
                    {"P3LP", "sz:110"}, {"SMTPLP", "sz:0"}, {"WN", "sz:ACWCN___Class"}};

// The control starts instlsp.exe from the same folder, which is why the side files are placed
// beside the test executable.
std::string Bin(const char* name) { return TestSupport::ExeFolder() + "\\" + name; }

// The stand-in installer's side file, and what it was started with.
void Installer(int exitCode, int delayMs = 0) {
    // Installer(2) writes "exit 2" and "delay 0" on two lines. Call it before the control, because
    // the installer is started from inside the control's call.
    TestSupport::WriteFileBytes(Bin("instlsp.cfg"),
                                "exit " + std::to_string(exitCode) + "\ndelay " + std::to_string(delayMs) + "\n");
    // Deleting the old record makes an empty InstallerRuns() mean that no installer has started
    // since this call.
    DeleteFileA(Bin("instlsp.args").c_str());
}
std::string InstallerRuns() { return TestSupport::ReadFileBytes(Bin("instlsp.args")); }

Values EmailValues() { return ReadValues(HKEY_CURRENT_USER, CEMailAccelLSPMgr::kValuesKey); }
// Indexing the returned map yields an empty string for a missing name, so "" means that no removal
// is pending.
std::string PendingRemoval() {
    return ReadValues(HKEY_LOCAL_MACHINE, CEMailAccelLSPMgr::kRunOnceKey)[CEMailAccelLSPMgr::kUninstallValue];
}
// The text need not be a runnable command, because the tests only look at whether the entry is
// still there afterwards.
void SchedulePendingRemoval() {
    ClientTest::WriteValues(HKEY_LOCAL_MACHINE, CEMailAccelLSPMgr::kRunOnceKey,
                            {{CEMailAccelLSPMgr::kUninstallValue, "sz:pending"}});
}

// The running stand-in installer, to wait for its end.
HANDLE OpenInstaller() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry = {};
    // Process32First fails unless dwSize is filled in beforehand.
    entry.dwSize = sizeof entry;
    HANDLE process = nullptr;
    // The search ends at the first match that can be opened. SYNCHRONIZE is all that a wait needs.
    // The result is null when no such process runs, and otherwise the caller must close the
    // handle.
    for (BOOL more = Process32First(snapshot, &entry); more && !process; more = Process32Next(snapshot, &entry))
        if (_stricmp(entry.szExeFile, "instlsp.exe") == 0)
            process = OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID);
    CloseHandle(snapshot);
    return process;
}

class EmailAccelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Dropping the whole key first removes ports or WN left by an earlier run, which would
        // upset the whole-map comparisons.
        ClientTest::DeleteTree(HKEY_CURRENT_USER, CEMailAccelLSPMgr::kValuesKey);
        ClientTest::WriteValues(HKEY_CURRENT_USER, CEMailAccelLSPMgr::kValuesKey, {{"EM_En", "sz:0"}});
    }
    void TearDown() override {
        // The RunOnce entry lies under HKEY_LOCAL_MACHINE and SetUp does not touch it, so it has
        // to be cleared here or it would reach the next test and the next log-on.
        ClientTest::WriteValues(HKEY_LOCAL_MACHINE, CEMailAccelLSPMgr::kRunOnceKey,
                                {{CEMailAccelLSPMgr::kUninstallValue, ""}});
        DeleteFileA(Bin("instlsp.cfg").c_str());
        DeleteFileA(Bin("instlsp.args").c_str());
    }
    // Declared before the manager, so the hooks are in place when it is constructed and are still
    // there when it is destroyed.
    ClientTest::CapturedHooks m_hooks;
    CEMailAccelLSPMgr m_manager;
};

// Turning e-mail acceleration on installs the interceptor; each installer answer
// leaves its values, messages and error report.
TEST_F(EmailAccelTest, InstallerAnswers) {
    // A null log means that no particular line is looked for. showConflict makes a difference for
    // exit code 2: the conflict is shown to the user in one row and kept quiet in the other.
    struct Case {
        int exitCode;
        bool showConflict;
        bool on;
        std::vector<unsigned> messages;
        const char* log;
    } cases[] = {
        {0, true, true, {}, "EMail Accelerator software installed successfully."},
        {1, true, false, {IDS_MSG_LSP_WIN95},
         "OS is Windows 95. Email acceleration is not supported for windows 95 operating system"},
        {2, true, false, {IDS_MSG_LSP_CONFLICT},
         "Email accel LSP installatioin failed because another winsock2 LSP is already installed."},
        {2, false, false, {}, nullptr},
        {-1, true, false, {IDS_MSG_LSP_FAILED},
         "Email accel LSP installation failed because of uanble to load the Winsock."},
        {7, true, false, {IDS_MSG_LSP_FAILED},
         "Unexpected returned value from instlsp.exe. EMail Accelerator software installation failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("exit code " + std::to_string(c.exitCode));
        // The framework calls SetUp once per test, not once per row. Without this call, the first
        // row's success would leave EM_En at 1, and the next TurnOn would skip the installer
        // altogether.
        SetUp();
        m_hooks.Clear();
        Installer(c.exitCode);
        SchedulePendingRemoval();
        EXPECT_EQ(m_manager.TurnOn(c.showConflict), c.on);
        EXPECT_EQ(InstallerRuns(), " -s\n");
        EXPECT_EQ(PendingRemoval(), "") << "a pending removal is dropped before installing";
        EXPECT_EQ(EmailValues(), c.on ? kOn : kAllOff);
        EXPECT_EQ(m_hooks.messages, c.messages);
        for (unsigned title : m_hooks.titles) EXPECT_EQ(title, unsigned(IDS_MESSAGE_TITLE));
        // Row 46 is expected for each failure, including the quiet conflict, which shows no
        // message and logs nothing.
        EXPECT_EQ(m_hooks.rows, c.on ? std::vector<int>{} : std::vector<int>{46});
        if (c.log) {
            EXPECT_TRUE(m_hooks.Logged(c.log));
        }
        if (!c.showConflict) {
            EXPECT_EQ(m_hooks.Lines(), std::vector<std::string>{});
        }
    }
}

TEST_F(EmailAccelTest, AnInstalledInterceptorIsSwitchedOnWithoutTheInstallerOrAdminRights) {
    // EM_En at 1 alone marks the interceptor as installed. The ports, EM_On and WN are absent at
    // this point, so finding kOn afterwards proves that TurnOn wrote them itself.
    ClientTest::WriteValues(HKEY_CURRENT_USER, CEMailAccelLSPMgr::kValuesKey, {{"EM_En", "sz:1"}});
    m_hooks.admin = false;
    Installer(0);
    SchedulePendingRemoval();
    EXPECT_TRUE(m_manager.TurnOn(true));
    EXPECT_EQ(InstallerRuns(), "");
    EXPECT_EQ(PendingRemoval(), "");
    EXPECT_EQ(EmailValues(), kOn);
    EXPECT_TRUE(m_manager.IsActive());
    EXPECT_TRUE(m_hooks.messages.empty());
}

TEST_F(EmailAccelTest, WithoutAdminRightsNothingIsInstalledOrScheduled) {
    m_hooks.admin = false;
    Installer(0);
    EXPECT_FALSE(m_manager.Install(true));
    EXPECT_FALSE(m_manager.ScheduleUninstall());
    EXPECT_EQ(InstallerRuns(), "");
    EXPECT_EQ(PendingRemoval(), "");
    // Both refused calls show the privileges message, hence the two entries.
    EXPECT_EQ(m_hooks.messages, (std::vector<unsigned>{IDS_MSG_LSP_PRIVILEGES, IDS_MSG_LSP_PRIVILEGES}));
    EXPECT_TRUE(m_hooks.Logged("Unable to Install Email Accel software because of lack of proper privileges."));
}

TEST_F(EmailAccelTest, RemovalIsScheduledForTheNextLogOn) {
    ClientTest::WriteValues(HKEY_CURRENT_USER, CEMailAccelLSPMgr::kValuesKey, kOn);
    EXPECT_TRUE(m_manager.ScheduleUninstall());
    // The quotes keep a program path with spaces together as one word of the command line, with
    // the -u switch following outside them.
    EXPECT_EQ(PendingRemoval(), "sz:\"" + Bin("instlsp.exe") + "\" -u");
    Values expected = kAllOff;
    // WN survives the scheduling, although the switches and ports all go to 0.
    expected["WN"] = "sz:ACWCN___Class";
    EXPECT_EQ(EmailValues(), expected);
}

TEST_F(EmailAccelTest, StateValuesAndTheirReading) {
    // The second argument switches on or off while the interceptor stays installed. A first
    // argument of 1 clears the installed mark and wins over the second, so SetState(1, 1) ends
    // with both EM_En and EM_On at 0.
    EXPECT_TRUE(m_manager.SetState(0, 1));
    EXPECT_EQ(EmailValues(), kOn);
    EXPECT_TRUE(m_manager.SetState(0, 0));
    Values off = kAllOff;
    off["EM_En"] = "sz:1";
    off["WN"] = "sz:ACWCN___Class";
    EXPECT_EQ(EmailValues(), off);
    EXPECT_TRUE(m_manager.IsInstalled());
    EXPECT_FALSE(m_manager.IsActive());
    EXPECT_TRUE(m_manager.TurnOff());
    EXPECT_EQ(EmailValues(), off);
    EXPECT_TRUE(m_manager.SetState(1, 1));
    off["EM_En"] = "sz:0";
    EXPECT_EQ(EmailValues(), off);

    // Active needs both values to be the string 1. Other text, a missing value and a DWORD of 1
    // all count as not active.
    struct Case {
        const char* on;
        const char* installed;
        bool active;
    } cases[] = {{"sz:1", "sz:1", true}, {"sz:1", "sz:0", false}, {"sz:yes", "sz:1", false},
                 {"", "sz:1", false},    {"sz:1", "", false},     {"dword:1", "sz:1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.on) + "/" + c.installed);
        // HTTPLP has to be absent before IsActive is called, because its presence afterwards is
        // the proof that the call wrote the ports and did not merely read the switches.
        ClientTest::DeleteTree(HKEY_CURRENT_USER, CEMailAccelLSPMgr::kValuesKey);
        ClientTest::WriteValues(HKEY_CURRENT_USER, CEMailAccelLSPMgr::kValuesKey,
                                {{"EM_On", c.on}, {"EM_En", c.installed}});
        EXPECT_EQ(m_manager.IsActive(), c.active);
        EXPECT_EQ(EmailValues().count("HTTPLP"), c.active ? 1u : 0u) << "ports are written again when active";
    }
    EXPECT_TRUE(m_hooks.Logged("Failed to get Em_On registry key value."));
    EXPECT_TRUE(m_hooks.Logged("Failed to get Em_En registry key value."));
}

TEST_F(EmailAccelTest, AValueTooLongForTheReadBufferCountsAsUnreadable) {
    // The second text is a 1 followed by 200 spaces. A reader that cut it short and parsed the
    // rest would see 1 and report an installed interceptor, so the over-long value has to be
    // refused as a whole.
    ClientTest::WriteValues(HKEY_CURRENT_USER, CEMailAccelLSPMgr::kValuesKey, {{"EM_En", "sz:" + std::string(63, '1')}});
    EXPECT_FALSE(m_manager.IsInstalled());
    ClientTest::WriteValues(HKEY_CURRENT_USER, CEMailAccelLSPMgr::kValuesKey, {{"EM_En", "sz:1" + std::string(200, ' ')}});
    EXPECT_FALSE(m_manager.IsInstalled());
    EXPECT_TRUE(m_hooks.Logged("Failed to get Em_En registry key value."));
}

TEST_F(EmailAccelTest, AnEmptyArgumentTextRunsNothing) {
    Installer(0);
    EXPECT_EQ(m_manager.RunInstLsp(""), CEMailAccelLSPMgr::kNotRun);
    EXPECT_EQ(InstallerRuns(), "");
}

// The manager tests' stand-in beside the real control: the same steps get the same
// answers, and "installed" and "active" follow them alike.
TEST_F(EmailAccelTest, TheManagersStandInAnswersAsTheRealControl) {
    using ManagerTest::RecordingMail;
    ManagerTest::Trace trace;
    RecordingMail standIn(trace);
    EMailInterceptor real;
    // Turning the outcome into text lets steps that return an InstallOutcome and steps that return
    // a bool share one signature and one comparison.
    auto outcome = [](InstallOutcome o) {
        return o == InstallOutcome::Done ? "done" : o == InstallOutcome::Pending ? "pending" : "failed";
    };
    // The steps build on each other, so their order matters. "Switched on again" sets exit code 2
    // although the interceptor is already installed, so neither side may let that code count. The
    // cleared state then removes the installed mark, and the following installs really reach the
    // installer.
    const struct {
        const char* name;
        int installerExit;  // what the installer answers, when it runs
        bool admin;
        std::function<std::string(MailInterceptor&)> call;
    } steps[] = {
        {"nothing yet", 0, true, [](MailInterceptor&) { return std::string(); }},
        {"switched on: installed first", 0, true, [&](MailInterceptor& m) { return outcome(m.TurnOn(true)); }},
        {"switched off", 0, true, [](MailInterceptor& m) { return std::to_string(m.TurnOff()); }},
        {"switched on again", 2, true, [&](MailInterceptor& m) { return outcome(m.TurnOn(true)); }},
        {"removal without the rights", 0, false,
         [](MailInterceptor& m) { return std::to_string(m.ScheduleUninstall()); }},
        {"removal scheduled", 0, true, [](MailInterceptor& m) { return std::to_string(m.ScheduleUninstall()); }},
        {"installed", 0, true, [&](MailInterceptor& m) { return outcome(m.Install(true)); }},
        {"the server's state: on", 0, true, [](MailInterceptor& m) { return std::to_string(m.SetState(0, 1)); }},
        {"the server's state: off", 0, true, [](MailInterceptor& m) { return std::to_string(m.SetState(0, 0)); }},
        {"the server's state: cleared", 0, true, [](MailInterceptor& m) { return std::to_string(m.SetState(1, 1)); }},
        {"an install the installer refuses", 7, true, [&](MailInterceptor& m) { return outcome(m.Install(true)); }},
        {"a switch-on whose install fails", 2, true, [&](MailInterceptor& m) { return outcome(m.TurnOn(false)); }},
        {"an install without the rights", 0, false, [&](MailInterceptor& m) { return outcome(m.Install(true)); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        Installer(step.installerExit);
        m_hooks.admin = step.admin;
        // The double runs no installer and checks no rights, so each step's conditions are
        // translated for it: missing rights make it refuse, and any exit code other than 0 becomes
        // a failed install.
        standIn.succeed = step.admin;
        standIn.install = step.installerExit == 0 ? InstallOutcome::Done : InstallOutcome::Failed;
        const std::string answer = step.call(real);
        EXPECT_EQ(step.call(standIn), answer);
        EXPECT_EQ(standIn.IsInstalled(), real.IsInstalled());
        EXPECT_EQ(standIn.IsActive(), real.IsActive());
    }
    EXPECT_FALSE(real.IsInstalled()) << "the steps end where they began";
}

// An installer that outlives the wait is kept: nothing is marked off, and its
// result settles the values once it has ended.
TEST_F(EmailAccelTest, ASlowInstallerIsWaitedForNotGivenUp) {
    // The ten seconds must exceed the control's own wait, yet end within the 15 seconds allowed
    // further down.
    Installer(0, 10000);
    // False here does not mean failure. The choice is already recorded in EM_On, while EM_En stays
    // 0 until the installer's exit code is known.
    EXPECT_FALSE(m_manager.TurnOn(true));
    Values waiting = EmailValues();
    EXPECT_EQ(waiting["EM_On"], "sz:1");
    EXPECT_EQ(waiting["EM_En"], "sz:0");
    EXPECT_TRUE(m_hooks.messages.empty());
    EXPECT_TRUE(m_hooks.rows.empty());
    EXPECT_FALSE(m_manager.Install(true)) << "no second installer while the first runs";
    EXPECT_EQ(InstallerRuns(), " -s\n");

    HANDLE installer = OpenInstaller();
    // A null handle cannot be waited on, so the test stops here if the installer is not found
    // running.
    ASSERT_TRUE(installer);
    EXPECT_EQ(WaitForSingleObject(installer, 15000), WAIT_OBJECT_0);
    CloseHandle(installer);
    EXPECT_TRUE(m_manager.IsInstalled());
    EXPECT_TRUE(m_manager.IsActive());
    EXPECT_EQ(EmailValues(), kOn);
    EXPECT_TRUE(m_hooks.Logged("EMail Accelerator software installed successfully."));
    EXPECT_TRUE(m_hooks.rows.empty());
}

// The manager over the real control: the user's choice of a slow install is
// taken, not reported as a failure, and the installer's end settles the record
// and the interceptor's values alike.
TEST_F(EmailAccelTest, ASlowInstallSettlesTheManagersRecordWhenTheInstallerEnds) {
    using namespace ManagerTest;
    // Adding two seconds to the control's own limit keeps the installer slower than the wait if
    // that limit is changed.
    Installer(0, CEMailAccelLSPMgr::kInstallWaitMs + 2000);
    struct Notices {
        std::mutex lock;
        std::condition_variable arrived;
        int count = 0;
    };
    // The callback holds its own share of the notices, so they stay valid for as long as the
    // control keeps the callback, whichever is destroyed first.
    auto notices = std::make_shared<Notices>();
    EMailInterceptor mail;
    // Registered before the install starts, so its end cannot pass unnoticed.
    mail.SetInstallEnded([notices] {
        std::lock_guard<std::mutex> hold(notices->lock);
        ++notices->count;
        notices->arrived.notify_all();
    });
    Trace trace;
    FakeEngine::Reset(&trace);
    ScriptedMachine::Reset(&trace);
    int window = 0;
    Accelerator facade(FakeEngine::Calls(), &window, reinterpret_cast<BrowserCacheWriterFactory*>(&window),
                       "C:\\data\\");
    RecordingUi ui(trace);
    RecordingComponent component(trace);
    RecordingProxy proxy(trace);
    RecordInForce params;
    IncomingParams pending;
    // Declared after everything it is given, so it is destroyed before them.
    AcceleratorManager manager({facade, ui, component, proxy, mail, ScriptedMachine::Calls()}, params, pending);
    SettingsInForce& settings = manager.Core().Settings();

    // A pending install counts as success to the manager: the choice is stored as 1 and no
    // registration failure is recorded.
    EXPECT_TRUE(settings.SetEmailAcceleration(EAM_TurnOn));
    EXPECT_EQ(params->m_UserPopSmtpAccel, 1);
    EXPECT_EQ(params->m_LspRegFailure, 0);
    EXPECT_TRUE(m_hooks.messages.empty()) << "no failure shown";
    {
        // The predicate covers a notice that arrived before the wait began as well as spurious
        // wake-ups. The inner scope releases the lock before the manager is called.
        std::unique_lock<std::mutex> hold(notices->lock);
        ASSERT_TRUE(notices->arrived.wait_for(hold, std::chrono::seconds(60), [&] { return notices->count > 0; }));
    }
    // The callback merely counts, so the test passes the news on itself, from its own thread.
    settings.OnMailInstallEnded();
    EXPECT_EQ(EmailValues(), kOn);
    EXPECT_EQ(params->m_UserPopSmtpAccel, 1);
    EXPECT_EQ(params->m_LspRegFailure, 0);
    EXPECT_TRUE(settings.IsEmailAccelerationOn());
    EXPECT_TRUE(m_hooks.rows.empty());
}

}  // namespace
