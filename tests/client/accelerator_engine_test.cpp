// The manager and facade over the real engine: starting makes the local port
// listen, a taken port moves the engine and the browsers' proxy to the next
// free port within the one enable, and shutting down stops listening.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "Shared/DataFolder.h"
#include "LoopbackListener.h"
#include "ManagerStandIns.h"
#include "client/accelerator/AcceleratorManager.h"
#include "client/cache/BrowserCacheWriter.h"

namespace {

using LoopbackTest::ListenOn;
using LoopbackTest::PortOf;

using namespace ManagerTest;

bool Accepts(uint32_t port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    closesocket(s);
    return ok;
}

TEST(AcceleratorEngine, TakenPortMovesTheProxyAndShutdownStopsListening) {
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    std::error_code ignored;
    std::filesystem::create_directories(GetDataFolder(), ignored);

    SOCKET taken = ListenOn(0);
    ASSERT_NE(taken, INVALID_SOCKET);
    SOCKET closedServer = ListenOn(0);  // a server address that refuses: its port is closed at once
    ASSERT_NE(closedServer, INVALID_SOCKET);
    uint32_t serverPort = PortOf(closedServer);
    closesocket(closedServer);

    WinInetBrowserCacheWriterFactory factory;
    Accelerator facade(RealEngineCalls(), nullptr, &factory, GetDataFolder());
    Trace trace;
    RecordingUi ui(trace);
    RecordingComponent component(trace);
    RecordingProxy proxy(trace);
    RecordingMail mail(trace);
    component.connectionValid = false;
    AcceleratorParams params;
    params.m_UserName = "user";
    params.m_AuthToken = "token";
    params.m_ProxyAddresses = {{"127.0.0.1", serverPort}};
    params.m_LocalAddress = "127.0.0.1";
    params.m_LocalPort = PortOf(taken);
    params.m_DatabaseSize = 1024;
    params.m_DatabaseFileName = "dwl-manager-test.db";
    params.m_ImageQuality = 3;
    RecordInForce record(params);
    IncomingParams pending;
    AcceleratorManager manager({facade, ui, component, proxy, mail, RealSystemCalls()}, record, pending);
    ManagerCore& core = manager.Core();

    // The engine finds the port taken, keeps the next free one for its next
    // start and ends the thread; the manager starts it once more.
    ASSERT_TRUE(core.Transition(AS_ServiceEnabled, "test"));
    EXPECT_FALSE(facade.StartFailed());
    ASSERT_TRUE(core.Transition(AS_Authenticated, "test"));
    const uint32_t bound = facade.GetLocalPort();
    EXPECT_NE(bound, uint32_t(PortOf(taken)));
    EXPECT_EQ(proxy.address, "127.0.0.1:" + std::to_string(bound));
    EXPECT_TRUE(Accepts(bound));

    EXPECT_TRUE(core.Transition(AS_Shutdown, "test"));
    EXPECT_FALSE(facade.IsInitialised());
    EXPECT_FALSE(Accepts(bound));
    closesocket(taken);
    WSACleanup();
}

}  // namespace
