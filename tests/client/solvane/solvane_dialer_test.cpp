// The Solvane manager's side of the dialer conversation under Wine: the stand-in
// dialer (another process, its own wire code) scripts sessions through the
// executive's IPC listener, the accelerator window hands them to the Solvane
// logic, and the dialer must receive the client's replies. The component's
// services are the real ones over a property store, so the log-in data and the
// "lastprefetch" summary land there.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "SolvaneStandIns.h"
#include "Shared/DataFolder.h"
#include "client/component/K4Component.h"
#include "client/component/K4EntryPoints.h"
#include "client/solvane/SolvaneAdapters.h"
#include "client/solvane/DialerMode.h"
#include "common/engine/DWLCoreMessages.h"
#include "framework/AcceleratorIpcListener.h"
#include "framework/AcceleratorMessages.h"
#include "framework/FrameworkDoubles.h"
#include "framework/IpcClient.h"
#include "framework/RComEvent.h"
#include "support/PipedChild.h"
#include "support/TestSupport.h"

using namespace SolvaneTest;
using namespace FrameworkTest;
using TestSupport::PipedChild;

namespace {

// The client's endpoint towards the dialer.
class IpcDialerLink : public DialerLink {
public:
    IpcDialerLink(const std::string& brand, DWORD dialerProcess) : m_target(brand + "_rcomexec") {
        m_ipc.SetTrustedProcess(dialerProcess);
        m_created = m_ipc.Create((brand + "_KTL_Internal_AcceleratorClient_IPC_Window").c_str());
    }
    bool Send(uint16_t command) override {
        return m_ipc.BroadcastCommunique(m_hijacked ? "HijackedWindow" : m_target.c_str(), command, nullptr, 0) > 0;
    }
    void SetHijacked(bool on) override { m_hijacked = on; }
    bool Created() const { return m_created; }

private:
    IpcClient m_ipc;
    std::string m_target;
    bool m_hijacked = false;
    bool m_created = false;
};

bool IsConnectionValid() { return true; }
bool IsSAAMode() { return false; }
// As the executive hands the dialer's log-in data to the client.
void SetCredentials(void*, const char* text) { K4SetUsernameAndPassword(text); }

class SolvaneDialerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dialer.Started());
        m_exec.AddInterface("RCOM_pm", "IPropertiesManager", static_cast<IPropertiesManager*>(&m_pm));
        CK4Component::Attach(&m_exec, &m_entry);
        // The session's manifest as the log-in reply brings it.
        ASSERT_EQ(1u, m_pm.MergeLogInReply("<ktl_prefetch_data>" + SessionManifest() + "</ktl_prefetch_data>"));
        m_window = CreateWindowExA(0, "STATIC", "solvane", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(0u, m_listener.Start("rcomaccel", nullptr, m_dialer.ProcessId()));
        ASSERT_EQ(m_brand + "_rcomaccel", m_listener.Endpoint().GetChannel());
        m_listener.SetTargetWindow(m_window);
        ASSERT_EQ("opened", m_dialer.Command("open " + m_brand + "_rcomexec"));
        ASSERT_TRUE(m_link.Created());
        // The program's start: disconnected, the engine initialised.
        m_solvane.Core().Transition(AS_Disconnected, "startup sequence ");
    }
    void TearDown() override {
        m_listener.SetTargetWindow(nullptr);
        DestroyWindow(m_window);
        CK4Component::Attach(nullptr, nullptr);
    }
    // Waits for the next message posted to the accelerator window and hands it to
    // the Solvane logic as the window does; the message, or 0 after 10 s. The
    // client's own notices to its window (the first disconnect's, a prefetch
    // engine's end) are handled in their turn on the way.
    UINT Deliver() {
        DWORD start = GetTickCount();
        for (;;) {
            MSG m;
            if (PeekMessageA(&m, m_window, WM_DWL_CONNECTED, 5344, PM_REMOVE)) {
                EngineEvent event;
                if (EngineEventOf(m.message, m.wParam, m.lParam, &event))
                    m_solvane.OnEngineEvent(event);
                else
                    DispatchSolvaneMessage(m_mode->Solvane(), m.message, m.wParam, m.lParam);
                if (m.message == WM_K4_PREFETCH_ENDED || m.message == kAccMsgSelfNotice) continue;
                return m.message;
            }
            DWORD elapsed = GetTickCount() - start;
            if (elapsed >= 10000) return 0;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10000 - elapsed, QS_POSTMESSAGE);
        }
    }
    // The dialer sends the command; the window gets the message it stands for.
    UINT Dialer(const std::string& command) {
        // Every endpoint of the process hears the dialer: the listener's and the client's.
        EXPECT_EQ("posted 2", m_dialer.Command(command)) << command;
        return Deliver();
    }
    UINT Engine(UINT message) {
        PostMessageA(m_window, message, 0, 0);
        return Deliver();
    }
    std::string Expect(int id, int ms = 5000) {
        return m_dialer.Command("expect " + std::to_string(id) + " " + std::to_string(ms), ms + 5000);
    }

    PipedChild m_dialer{TestSupport::ExeFolder() + "\\dialer_standin.exe"};
    std::string m_brand = GetBrandName();
    TestExecutive m_exec;
    MapProperties m_pm;
    ComponentEntry m_entry = NamedEntry("RCOM_k4");
    HWND m_window = nullptr;
    DebugLog m_ipcLog;   // no logger: the listener's lines are dropped
    CAcceleratorIPCListener m_listener{TestSupport::ExeFolder() + "\\appres.dll", m_ipcLog, {&SetCredentials, nullptr}};
    int32_t State() { return m_solvane.Core().GetState(); }

    Trace m_trace;
    // The manager's links record; the dialer's mode runs on the real manager.
    ManagerTest::Bench m_manager;
    K4SolvaneComponent m_component{&IsConnectionValid, &IsSAAMode};
    IpcDialerLink m_link{m_brand, m_dialer.ProcessId()};
    TestPrefetch m_prefetch{m_trace};
    TestSolvaneUi m_ui{m_trace};
    DialerMode* m_mode = nullptr;
    AcceleratorManager m_solvane{{m_manager.facade, m_manager.ui, m_manager.component, m_manager.proxy,
                                  m_manager.mail, ManagerTest::ScriptedMachine::Calls()},
                                 m_manager.record,
                                 m_manager.pending,
                                 DialerMode::Maker({m_component, m_link, m_prefetch, m_ui, &PostToWindow, &m_window},
                                                   &m_mode)};
    static void PostToWindow(void* window, unsigned message) { PostMessageA(*static_cast<HWND*>(window), message, 0, 0); }
};

TEST_F(SolvaneDialerTest, DialUpSessionGetsTheRepliesTheDialerWaitsFor) {
    EXPECT_EQ(5328u, Dialer("send 21"));
    EXPECT_EQ("got 44", Expect(44));
    EXPECT_EQ(9, State());

    // The credentials: stored through the component, the password never logged.
    EXPECT_EQ(5330u, Dialer("text 24 alice;s3cret"));
    EXPECT_EQ("alice", m_pm.values["usrid"]);
    EXPECT_EQ("s3cret", m_pm.values["usrpwd"]);
    EXPECT_EQ("alice", m_solvane.Core().Record()->m_UserName);
    EXPECT_EQ(std::string::npos, m_exec.logger.All().find("s3cret"));

    EXPECT_EQ(5329u, Dialer("send 22"));
    EXPECT_EQ(4, State());
    EXPECT_EQ(1u, m_exec.CountEvents(kEventConnectedDialUp));
    EXPECT_EQ("W", m_pm.values["sessiontype"]);

    EXPECT_EQ(5331u, Dialer("send 26"));
    EXPECT_EQ("got 33", Expect(33));
    EXPECT_EQ(5, State());

    // Browsing while disconnected with dial on demand: the engine asks, the dialer dials.
    EXPECT_EQ(UINT(WM_DWL_DIAL_REQUEST), Engine(WM_DWL_DIAL_REQUEST));
    EXPECT_EQ("got 34", Expect(34));
}

TEST_F(SolvaneDialerTest, TwoClockDialSessionsEachReportCompletionOnce) {
    for (int session = 0; session < 2; ++session) {
        EXPECT_EQ(5333u, Dialer("send 29")) << session;
        EXPECT_EQ(UINT(WM_DWL_AUTHENTICATED), Engine(WM_DWL_AUTHENTICATED));
        EXPECT_EQ("got 35", Expect(35)) << session;
        EXPECT_EQ(5334u, Dialer("send 30"));
        EXPECT_EQ("K", m_pm.values["sessiontype"]);
        m_mode->Solvane().SetInitialAuthDone();  // the component's first log-in is applied
    }
    EXPECT_EQ("timeout 35", Expect(35, 300));

    // What the notifier shows at the next start.
    EXPECT_EQ("http://start.example/", m_pm.values["lastprefetchstartpage"]);
    EXPECT_EQ("http://home.example/", m_pm.values["lastprefetchhomepage"]);
    EXPECT_EQ("http://mail.example/", m_pm.values["lastprefetcheow"]);
    EXPECT_EQ("2", m_pm.values["lastprefetchnewmail"]);
    EXPECT_EQ("1", m_pm.values["lastprefetchstatus"]);
}

TEST_F(SolvaneDialerTest, RasDisconnectDuringASessionEndsItForTheDialer) {
    m_prefetch.completeOnRun = false;
    EXPECT_EQ(5333u, Dialer("send 29"));
    EXPECT_EQ(UINT(WM_DWL_AUTHENTICATED), Engine(WM_DWL_AUTHENTICATED));
    PrefetchItem item{"http://start.example/", "", kItemRoot, kItemInProgress, 1, 0};
    m_mode->ClockDial().OnItemStarted(item);
    EXPECT_EQ(5331u, Dialer("send 26"));
    EXPECT_EQ("got 35", Expect(35));
    EXPECT_EQ("got 33", Expect(33));
    EXPECT_EQ("0", m_pm.values["lastprefetchstatus"]);
}

}  // namespace

namespace {

// The real component's services release a log-in the properties manager holds
// back through the named event, which exists as long as they do.
TEST(SolvaneComponentServices, AnInvalidLogInReleasesTheHeldBackAuthThroughItsEvent) {
    K4SolvaneComponent component(&IsConnectionValid, &IsSAAMode);
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, "DELAY_AUTH_SIGNAL");
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(DWORD(WAIT_TIMEOUT), WaitForSingleObject(event, 0));
    EXPECT_EQ(component.ReleaseDelayedAuth(), 0u);
    EXPECT_EQ(DWORD(WAIT_OBJECT_0), WaitForSingleObject(event, 0));
    CloseHandle(event);

    K4SetUsernameAndPassword("dora;pw;x");
    std::string user, password;
    component.GetCredentials(user, password);
    EXPECT_EQ(user, "dora");
    EXPECT_EQ(password, "pw;x");
}

}  // namespace
