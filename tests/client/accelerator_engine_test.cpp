// The manager and facade over the real engine: starting makes the local port
// listen, a taken port moves the browsers' proxy to the port the engine bound,
// and shutting down stops listening.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "Shared/DataFolder.h"
#include "client/accelerator/AcceleratorManager.h"
#include "client/cache/BrowserCacheWriter.h"

namespace {

struct NullUi : ManagerUi {
    void ShowServiceDisabled() override {}
    void ShowAuthenticated() override {}
    void ShowUnavailable() override {}
    void HideToolbarIfOffline() override {}
    void HideToolbarAndTray() override {}
    void SetError(int32_t) override {}
};

struct QuietComponent : ManagerComponent {
    void NotifyServiceDisabled() override {}
    void NotifyAuthenticated() override {}
    void SetLastKnownIp(const std::string&) override {}
    void RequestReAuth() override {}
    bool IsConnectionValid() override { return false; }
    bool IsSAAMode() override { return false; }
    bool IsDnsReachable() override { return true; }
    void WaitRetryConnection() override {}
    void RecordError(int32_t, const std::string&) override {}
    void Log(const std::string& line) override { std::fprintf(stderr, "%s\n", line.c_str()); }
};

struct PortProxy : ProxySwitch {
    uint32_t port = 0;
    bool Enable(uint32_t p) override {
        port = p;
        return true;
    }
    bool Disable() override { return true; }
};

SOCKET ListenOn(uint16_t port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

uint16_t PortOf(SOCKET s) {
    sockaddr_in a = {};
    int size = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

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
    Accelerator facade(RealEngineCalls(), nullptr, &factory,
                       [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    NullUi ui;
    QuietComponent component;
    PortProxy proxy;
    ManagerParams params;
    params.userName = "user";
    params.authToken = "token";
    params.servers = {{"127.0.0.1", serverPort}};
    params.engine.localPort = PortOf(taken);
    params.engine.objectStoreSizeKB = 1024;
    params.engine.databaseFileName = "dwl-manager-test.db";
    AcceleratorManager manager(facade, ui, component, proxy, params);

    // The engine finds the port taken, keeps the next free one for its next
    // start and ends the thread: this start fails.
    EXPECT_FALSE(manager.Transition(AS_ServiceEnabled, "test"));
    EXPECT_TRUE(facade.StartFailed());
    EXPECT_NE(facade.GetLocalPort(), uint32_t(PortOf(taken)));
    manager.Transition(AS_ServiceDisabled, "test");
    ASSERT_TRUE(manager.Transition(AS_ServiceEnabled, "test"));
    ASSERT_TRUE(manager.Transition(AS_Authenticated, "test"));
    EXPECT_NE(proxy.port, uint32_t(PortOf(taken)));
    EXPECT_EQ(proxy.port, facade.GetLocalPort());
    EXPECT_TRUE(Accepts(proxy.port));

    EXPECT_TRUE(manager.Transition(AS_Shutdown, "test"));
    EXPECT_FALSE(facade.IsInitialised());
    EXPECT_FALSE(Accepts(proxy.port));
    closesocket(taken);
    WSACleanup();
}

}  // namespace
