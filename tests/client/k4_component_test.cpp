// The accelerator component's retry period, the accelerator windows' message
// maps and the client's end of the dialer IPC, on the framework fakes, recording
// events objects and an in-process dialer endpoint.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "client/component/K4Component.h"
#include "client/k4/AcceleratorWindow.h"
#include "Shared/DataFolder.h"
#include "client/k4/IspClientIpcClient.h"
#include "support/FrameworkFakes.h"
#include "support/TestSupport.h"

namespace {

class RetryPeriod : public ::testing::Test {
protected:
    void SetUp() override { CK4Component::Attach(&fw.exec, &fw.entry); }
    void TearDown() override { CK4Component::Attach(nullptr, nullptr); }
    TestSupport::FrameworkFakes fw;
};

TEST_F(RetryPeriod, LiesWithinTheBoundsOfTheMode) {
    const struct {
        bool saa;
        const char* min;   // null: not stored
        const char* max;
        int low, high;     // every period drawn lies here
    } cases[] = {
        {true, nullptr, nullptr, 10, 60},   // the SAA defaults
        {false, nullptr, nullptr, 0, 0},    // none outside SAA mode: nothing is armed
        {false, "3", "3", 3, 3},
        {false, "2", "9", 2, 9},
        {true, "4", "6", 4, 6},
        {false, "10", "5", 5, 10},          // a maximum below the minimum: at or below it
        {false, "-9", "-3", 0, 0},          // 0 or less counts as none
    };
    for (const auto& c : cases) {
        fw.properties.Clear();
        if (c.saa) {
            fw.properties.Set("k4allowlanmode", "1");
            fw.properties.Set("conntype", "203");
        }
        if (c.min) fw.properties.Set(c.saa ? "saaunretrymin" : "unretrytimemin", c.min);
        if (c.max) fw.properties.Set(c.saa ? "saaunretrymax" : "unretrytimemax", c.max);
        for (int i = 0; i < 5; ++i) {
            int period = CK4Component::Instance().GetRetryPeriod();
            EXPECT_GE(period, c.low) << c.saa << " " << (c.min ? c.min : "-") << " " << (c.max ? c.max : "-");
            EXPECT_LE(period, c.high) << c.saa << " " << (c.min ? c.min : "-") << " " << (c.max ? c.max : "-");
        }
    }
}

// What reaches the manager through the window, as words.
struct RecordingChannels : ManagerChannels {
    std::vector<std::string> calls;
    void Add(const std::string& c) { calls.push_back(c); }
    void OnEngineEvent(const EngineEvent& e) override {
        const std::string w = std::to_string(e.wParam), l = std::to_string(e.lParam);
        switch (e.kind) {
        case EngineEvent::Connected: Add("connected"); break;
        case EngineEvent::Authenticated: Add("authenticated"); break;
        case EngineEvent::Disconnected: Add("disconnected " + w + " " + l); break;
        case EngineEvent::Activity: Add("activity"); break;
        case EngineEvent::Error: Add("error " + w); break;
        case EngineEvent::RateExceeded: Add("rate"); break;
        case EngineEvent::ShuttingDown: Add("shutting down"); break;
        case EngineEvent::Connecting: Add("connecting " + w); break;
        case EngineEvent::MailDestination: Add("mail " + w + " " + l); break;
        case EngineEvent::BriskEnabled: Add("brisk"); break;
        case EngineEvent::MailInstallEnded: Add("mail install ended"); break;
        case EngineEvent::DialRequest: Add("dial request"); break;
        case EngineEvent::TokenRequest: Add("new token"); break;
        case EngineEvent::PrefetchEnded: Add("prefetch ended"); break;
        case EngineEvent::ServerText1: Add("server text 1"); break;
        case EngineEvent::ServerText2: Add("server text 2"); break;
        case EngineEvent::UpdateUrl: Add("update url"); break;
        case EngineEvent::TunnelLost: Add("tunnel lost"); break;
        case EngineEvent::LineFast: Add("line fast"); break;
        case EngineEvent::LineSlow: Add("line slow"); break;
        }
    }
    void OnThreadRequest(ThreadRequest request, int32_t value) override {
        static const char* const names[] = {"enable", "re-enable", "stop", "start-up error", "disable",
                                            "exclusions asked"};
        Add(std::string(names[int(request)]) + (request == ThreadRequest::StartUpError ? " " + std::to_string(value)
                                                                                         : std::string()));
    }
};

TEST(AcceleratorWindowMap, EachEngineMessageBecomesItsEventAndEveryMessageAnswersOne) {
    const struct {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        const char* call;   // null: no event
    } cases[] = {
        {0x4C0, 0, 0, "connected"},
        {0x4C1, 0, 0, "authenticated"},
        {0x4C2, 18, 5, "disconnected 18 5"},
        {0x4C3, 0, 0, "activity"},
        {0x4C4, 7, 0, "error 7"},
        {0x4C5, 0, 0, "shutting down"},
        {0x4C6, 0x0100007F, 0, "connecting 16777343"},
        {0x4C8, 0x5000, 0x0100007F, "mail 20480 16777343"},
        {0x4E0, 0, 0, "brisk"},
        {0x4F0, 0, 0, "mail install ended"},
        {0x4F2, 0, 0, "prefetch ended"},
        // The rest of the engine's list: the manager hears them and decides whose they are.
        {0x4C7, 0, 0, "server text 1"},
        {0x4C9, 0, 0, "server text 2"},
        {0x4CA, 0, 0, "tunnel lost"},
        {0x4CB, 0, 0, "update url"},
        {0x4CC, 0, 0, "line fast"},
        {0x4CD, 0, 0, "line slow"},
        {0x4E1, 0, 0, "dial request"},
        {0x4E2, 0, 0, "new token"},
        {WM_USER + 7, 0, 0, nullptr},
    };
    RecordingChannels events;
    AcceleratorWindow window(&events);
    ASSERT_TRUE(window.Create(GetModuleHandleA(nullptr)));
    EXPECT_EQ(FindWindowA("ACWCN___Class", nullptr), window.GetWindow());
    for (const auto& c : cases) {
        events.calls.clear();
        EXPECT_EQ(SendMessageA(window.GetWindow(), c.message, c.wParam, c.lParam), 1) << std::hex << c.message;
        EXPECT_EQ(events.calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{})
            << std::hex << c.message;
    }
}

// A message that should carry the engine's server information may come from any
// process: a value the engine did not hand out is left alone.
TEST(AcceleratorWindowMap, ForeignServerInformationIsNeverFreed) {
    RecordingChannels events;
    AcceleratorWindow window(&events);
    ASSERT_TRUE(window.Create(GetModuleHandleA(nullptr)));
    std::string block(64, 'x');
    for (UINT message : {0x4C0u, 0x4C1u, 0x4C4u, 0x4C6u, 0x4C7u, 0x4C9u, 0x4CBu})
        EXPECT_EQ(SendMessageA(window.GetWindow(), message, 0, reinterpret_cast<LPARAM>(&block[0])), 1);
    EXPECT_EQ(block, std::string(64, 'x'));
    EXPECT_EQ(events.calls.size(), 7u);
}

// The component's threads ask through the window: each request reaches the
// manager once as itself. The window's class is findable by any process, so the
// same messages from elsewhere (no letter left) are answered and dropped.
TEST(AcceleratorWindowMap, TheComponentsRequestsAreCarriedOutOnlyWhenAskedThroughTheWindow) {
    RecordingChannels events;
    AcceleratorWindow window(&events);
    ASSERT_TRUE(window.Create(GetModuleHandleA(nullptr)));
    auto pump = [&] {
        MSG m;
        while (PeekMessageA(&m, window.GetWindow(), 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    };
    const struct {
        ThreadRequest request;
        int32_t value;
        UINT message;
        const char* call;
    } cases[] = {
        {ThreadRequest::Enable, 0, 2259, "enable"},
        {ThreadRequest::ReEnable, 0, 2259, "re-enable"},
        {ThreadRequest::Stop, 0, 2260, "stop"},
        {ThreadRequest::StartUpError, 31, 2261, "start-up error 31"},
        {ThreadRequest::Disable, 0, 2262, "disable"},
        {ThreadRequest::ExclusionsAsked, 0, 0x4F1, "exclusions asked"},
    };
    for (const auto& c : cases) {
        events.calls.clear();
        ASSERT_TRUE(AcceleratorWindow::Ask(window.GetWindow(), c.request, c.value)) << c.call;
        // The same message once more from outside, before and after the asked one is handled.
        PostMessageA(window.GetWindow(), c.message, c.request == ThreadRequest::StartUpError ? 31 : 0,
                     c.request == ThreadRequest::ReEnable ? 1 : 0);
        pump();
        EXPECT_EQ(SendMessageA(window.GetWindow(), c.message, 0, 0), 1) << c.call;
        EXPECT_EQ(events.calls, std::vector<std::string>{c.call});
    }
    EXPECT_FALSE(AcceleratorWindow::Ask(nullptr, ThreadRequest::Enable, 0));
}

TEST(AcceleratorWindowMap, WithoutEventsEveryMessageOnlyAnswersOne) {
    AcceleratorWindow window(nullptr);
    ASSERT_TRUE(window.Create(GetModuleHandleA(nullptr)));
    for (UINT message : {0x4C0u, 0x4C2u, 0x4C4u, 0x4C8u, 0x4E0u})
        EXPECT_EQ(SendMessageA(window.GetWindow(), message, 1, 0), 1);
}

}  // namespace

namespace {

struct RecordingSolvaneEvents : SolvaneAcceleratorEvents {
    std::vector<std::string> calls;
    void Add(const std::string& c) { calls.push_back(c); }
    void OnDialRequest() override { Add("dial request"); }
    void OnRasStarted() override { Add("ras started"); }
    void OnRasUser() override { Add("ras user"); }
    void OnRasDisconnect() override { Add("ras disconnect"); }
    void OnRasFailed() override { Add("ras failed"); }
    void OnRasClock() override { Add("ras clock"); }
    void OnClockDialComplete() override { Add("clockdial complete"); }
    void OnDodOn() override { Add("dod on"); }
    void OnDodOff() override { Add("dod off"); }
    void OnClockDialOn() override { Add("clockdial on"); }
    void OnClockDialOff() override { Add("clockdial off"); }
    void OnISPshutDownRequest() override { Add("shutdown request"); }
    void OnUsernameAndPassword() override { Add("credentials"); }
    void OnHijackMessage(uintptr_t w, intptr_t l) override {
        Add("hijack " + std::to_string(w) + " " + std::to_string(l));
    }
    void OnLANStarted() override { Add("lan"); }
    void OnNewToken() override { Add("new token"); }
    void OnClockDialTimeout() override { Add("clockdial timeout"); }
};

TEST(SolvaneAcceleratorWindowMap, DialerCommandsAndEngineMessagesReachTheirEvents) {
    const struct {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        const char* engineCall;   // to the manager's channels
        const char* solvaneCall;  // to the SolvaneAcceleratorEvents (the listener's commands)
    } cases[] = {
        {0x4C0, 0, 0, "connected", nullptr},
        {0x4C4, 12, 0, "error 12", nullptr},
        {0x4C7, 0, 0, "server text 1", nullptr},
        {0x4F0, 0, 0, "mail install ended", nullptr},
        {0x4F1, 0, 0, nullptr, nullptr},  // a request not asked through the window
        // The engine's requests of the dialer go through the manager, as its other messages.
        {0x4E1, 0, 0, "dial request", nullptr},
        {0x4E2, 0, 0, "new token", nullptr},
        {5328, 0, 0, nullptr, "ras started"},
        {5329, 0, 0, nullptr, "ras user"},
        // The log-in data is the holder's: the words carry nothing.
        {5330, 3, 4, nullptr, "credentials"},
        {5331, 0, 0, nullptr, "ras disconnect"},
        {5332, 0, 0, nullptr, "ras failed"},
        {5333, 0, 0, nullptr, "ras clock"},
        {5334, 0, 0, nullptr, "clockdial complete"},
        {5335, 0, 0, nullptr, "dod on"},
        {5336, 0, 0, nullptr, "dod off"},
        {5337, 0, 0, nullptr, "clockdial on"},
        {5338, 0, 0, nullptr, "clockdial off"},
        {5339, 0, 0, nullptr, "shutdown request"},
        {5341, 0, 0, nullptr, nullptr},
        {5342, 0, 0, nullptr, "lan"},
        {5343, 9, -1, nullptr, "hijack 9 -1"},
        {5344, 0, 0, nullptr, "clockdial timeout"},
    };
    RecordingChannels events;
    RecordingSolvaneEvents solvane;
    AcceleratorWindow window(&events, &solvane);
    ASSERT_TRUE(window.Create(GetModuleHandleA(nullptr)));
    for (const auto& c : cases) {
        events.calls.clear();
        solvane.calls.clear();
        EXPECT_EQ(SendMessageA(window.GetWindow(), c.message, c.wParam, c.lParam), 1) << c.message;
        auto one = [](const char* call) { return call ? std::vector<std::string>{call} : std::vector<std::string>{}; };
        EXPECT_EQ(events.calls, one(c.engineCall)) << c.message;
        EXPECT_EQ(solvane.calls, one(c.solvaneCall)) << c.message;
    }
    // The plain window leaves the dialer's commands alone.
    AcceleratorWindow plain(&events);
    events.calls.clear();
    ASSERT_TRUE(plain.Create(GetModuleHandleA(nullptr)));
    for (UINT message : {5328u, 5330u, 5343u}) EXPECT_EQ(SendMessageA(plain.GetWindow(), message, 1, 1), 1);
    EXPECT_TRUE(events.calls.empty());
}

}  // namespace

namespace {

// The same rule as the executive's listener: the two dialer brands and any plain word.
TEST(IpcWindowNames, OnlyDialerBrandsBecomeThePrefix) {
    const struct {
        const char* brand;
        const char* suffix;
        const char* name;
    } cases[] = {
        {"Tavi", "rcomexec", "Tavi_rcomexec"},
        {"Plexar", "KTL_Internal_AcceleratorClient_IPC_Window", "Plexar_KTL_Internal_AcceleratorClient_IPC_Window"},
        {"Tavi", "", "Tavi"},
        {"Driftwell", "rcomexec", "Driftwell_rcomexec"},
        {"a_b", "rcomexec", ""},
        {"two words", "rcomexec", ""},
        {"", "rcomexec", ""},
    };
    for (const auto& c : cases) {
        IpcWindowName name;
        name.SetBrand(c.brand);
        EXPECT_EQ(name.Compose(c.suffix), c.name) << c.brand << " " << c.suffix;
    }
}

// The dialer's end: counts the commands it hears.
struct DialerEnd : IpcAsyncListener {
    std::atomic<int> command{-1};
    void OnPeerHello(const IpcHeader*) override {}
    void OnPeerOffline(const IpcHeader*) override {}
    void OnPing(const IpcHeader*) override {}
    void OnIpcCommunique(IpcRecord* r) override { command = r->GetCommand(); }
};

TEST(IspClientIpc, NamedByTheBrandItReachesTheDialerElseItFailsWithItsCodes) {
    IspClientIpcClient* client = IspClientIpcClient::Instance();
    EXPECT_EQ(client, IspClientIpcClient::Instance());
    // Not created yet: nothing is sent.
    EXPECT_EQ(client->PostMessage(44), IspClientIpcClient::kNotSent);
    // Without a resource library there is no brand: an empty name.
    EXPECT_EQ(client->Initialize(nullptr), IspClientIpcClient::kCreateFailed);

    // The program's own brand names the dialer's channel as the executive's listener names its own.
    DialerEnd dialer;
    IpcClient dialerEndpoint;
    dialerEndpoint.SetListener(&dialer, kIpcNotifyCommunique);
    ASSERT_TRUE(dialerEndpoint.Create((GetBrandName() + "_rcomexec").c_str()));
    HMODULE appres = LoadLibraryExA((TestSupport::ExeFolder() + "\\appres.dll").c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(appres, nullptr);
    EXPECT_EQ(client->Initialize(appres), 0u);
    FreeLibrary(appres);
    EXPECT_EQ(client->PostMessage(44), 0u);
    for (int i = 0; i < 200 && dialer.command != 44; ++i) Sleep(10);
    EXPECT_EQ(dialer.command, 44);
    // Redirected: nobody listens on "HijackedWindow".
    client->SetHijacked(true);
    EXPECT_EQ(client->PostMessage(33), IspClientIpcClient::kNotSent);
    client->SetHijacked(false);
    dialerEndpoint.Stop();
}

}  // namespace
