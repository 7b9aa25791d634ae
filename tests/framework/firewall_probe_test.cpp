// The firewall probe, the TCP client socket and the Winsock start-up guard, under
// Wine: a closed port, an injected WSAEACCES answered by the box watcher, the
// prompt limit and the failures that are only logged.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <atomic>
#include <string>

#include "Shared/Comm/CommExceptions.h"
#include "Shared/Comm/FirewallProbe.h"
#include "Shared/Comm/TcpSocket.h"
#include "Shared/Comm/WsaStartup.h"
#include "support/CapturingLogger.h"
#include "support/MessageBoxWatcher.h"
#include "support/SysCallSeam.h"
#include "support/TestSupport.h"

namespace {

// Replaces single entries of a system call table, so that a refused connection can be injected
// into RunFirewallProbe and Winsock start-ups counted without a real firewall. The replacement
// functions share two process-wide counters: g_started is the balance of start-ups over clean-ups,
// and g_startedAtConnect is that balance at the moment connect was called, -1 until then. Each
// probe test works from a fixed prompt count and limit, then reads back the log lines and the
// message boxes seen. The guard and the socket are also tested directly.
std::atomic<int> g_started{0};
std::atomic<int> g_startedAtConnect{-1};

int WINAPI CountingStartup(WORD version, LPWSADATA data) {
    int result = Sys::RealCalls().WSAStartup(version, data);
    if (result == 0) ++g_started;
    return result;
}
// Counts down before the real call and whatever its result, so the counter follows clean-up calls
// made, not clean-ups that succeeded.
int WINAPI CountingCleanup() {
    --g_started;
    return Sys::RealCalls().WSACleanup();
}
// SOCKET_ERROR carries no reason by itself; the caller gets it from the thread's last error, so
// that must be set before returning. WSAEACCES is the 10013 expected in the log.
int WINAPI RefuseAccess(SOCKET, const sockaddr*, int) {
    g_startedAtConnect = g_started.load();
    WSASetLastError(WSAEACCES);
    return SOCKET_ERROR;
}

// A loopback port nothing listens on.
uint16_t ClosedPort() {
    Comm::WsaStartup winsock;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    // The port in the address is still zero, so the system picks a free one, and getsockname is
    // what tells which. The socket never listens, so a later connection is refused.
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    closesocket(s);
    return ntohs(address.sin_port);
}

bool Logged(const TestSupport::CapturingLogger& logger, const std::string& text) {
    for (auto& line : logger.Lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

class FirewallProbeTest : public testing::Test {
protected:
    void SetUp() override {
        m_resources = LoadLibraryA((TestSupport::ExeFolder() + "\\appres.dll").c_str());
        ASSERT_NE(nullptr, m_resources);
        // The prompt count outlasts a single probe, so each test starts it again from zero, with
        // room for two prompts.
        ResetFirewallPromptCount();
        SetFirewallMaxDisplay(2);
    }
    void TearDown() override { FreeLibrary(m_resources); }
    HMODULE m_resources = nullptr;
};

TEST_F(FirewallProbeTest, ClosedPortIsLoggedWithoutAPrompt) {
    TestSupport::CapturingLogger logger;
    TestSupport::MessageBoxWatcher watcher(IDNO);
    RunFirewallProbe("127.0.0.1", ClosedPort());
    EXPECT_TRUE(Logged(logger, "Firewall Test Connect Failure 10061")) << testing::PrintToString(logger.Lines());
    EXPECT_TRUE(Logged(logger, "CantConnectSocketException"));
    EXPECT_EQ(0u, GetFirewallPromptCount());
    EXPECT_TRUE(watcher.Seen().empty());
}

TEST_F(FirewallProbeTest, AccessRefusedPromptsUpToTheLimit) {
    TestSupport::CapturingLogger logger;
    TestSupport::MessageBoxWatcher watcher(IDNO);
    TestSupport::ScopedSysCall<decltype(Sys::CallTable::WSAStartup)> startup(Sys::Calls().WSAStartup, &CountingStartup);
    TestSupport::ScopedSysCall<decltype(Sys::CallTable::WSACleanup)> cleanup(Sys::Calls().WSACleanup, &CountingCleanup);
    TestSupport::ScopedSysCall<decltype(Sys::CallTable::connect)> refuse(Sys::Calls().connect, &RefuseAccess);
    // Three refusals against a limit of two: the third must neither raise the count nor show a
    // box. Port 80 is never contacted, since connect is replaced.
    for (int i = 0; i < 3; ++i) RunFirewallProbe("127.0.0.1", 80);

    EXPECT_EQ(2u, GetFirewallPromptCount());
    auto seen = watcher.Seen();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("Server Connection Error", seen[0].caption);
    char text[512] = {};
    // The expected text is read from the same resource library, so a reworded string does not
    // break the test.
    LoadStringA(m_resources, 3644, text, sizeof text);
    EXPECT_EQ(text, seen[0].text);
    EXPECT_TRUE(Logged(logger, "Firewall Test Connect Failure 10013"));
    // Winsock was still started when the socket connected, and ended afterwards.
    EXPECT_GE(g_startedAtConnect.load(), 1);
    EXPECT_EQ(0, g_started.load());
}

TEST_F(FirewallProbeTest, LimitZeroNeverPrompts) {
    SetFirewallMaxDisplay(0);
    TestSupport::MessageBoxWatcher watcher(IDNO);
    TestSupport::ScopedSysCall<decltype(Sys::CallTable::connect)> refuse(Sys::Calls().connect, &RefuseAccess);
    RunFirewallProbe("127.0.0.1", 80);
    EXPECT_EQ(0u, GetFirewallPromptCount());
    EXPECT_TRUE(watcher.Seen().empty());
}

TEST_F(FirewallProbeTest, UnknownHostIsLoggedAsAFirewallCheck) {
    TestSupport::CapturingLogger logger;
    // The top-level name "invalid" is reserved and never resolves, so the failure comes from the
    // name lookup, before any connection.
    RunFirewallProbe("no-such-host.invalid", 80);
    EXPECT_TRUE(Logged(logger, "Firewall check"));
    EXPECT_TRUE(Logged(logger, "Cant get host by name."));
}

TEST(WsaStartupTest, OtherVersionThrowsAfterEndingTheStartUp) {
    TestSupport::ScopedSysCall<decltype(Sys::CallTable::WSAStartup)> startup(
        Sys::Calls().WSAStartup, +[](WORD version, LPWSADATA data) -> int {
            int result = Sys::RealCalls().WSAStartup(version, data);
            // The real start-up has been made; only the version it reports is altered, so the
            // guard has something to give back when it refuses.
            data->wVersion = MAKEWORD(2, 2);
            ++g_started;
            return result;
        });
    TestSupport::ScopedSysCall<decltype(Sys::CallTable::WSACleanup)> cleanup(Sys::Calls().WSACleanup, &CountingCleanup);
    g_started = 0;
    try {
        Comm::WsaStartup winsock;
        FAIL() << "no exception";
    } catch (const Comm::CantFindWinSockVersionException& e) {
        EXPECT_EQ("Cant load Winsock version 1.1. Ws2_32.dll expects the caller to use Winsock version 2.2. ",
                  e.Message());
    }
    // A constructor that throws gets no destructor call, so the guard has to clean up itself
    // before throwing: one up, one down, zero left.
    EXPECT_EQ(0, g_started.load());
}

TEST(TcpSocketTest, BadAddressAndCloseTwice) {
    Comm::WsaStartup winsock;
    EXPECT_THROW(Comm::TcpSocket("not an address", 80), Comm::CantConvertToBinaryInternetAddress);
    // ClosedPort starts and ends Winsock itself; start-ups are counted per process, so the outer
    // guard keeps it running.
    Comm::TcpSocket socket("127.0.0.1", ClosedPort());
    try {
        socket.Connect();
        FAIL() << "connected to a closed port";
    } catch (const Comm::CantConnectSocketException& e) {
        EXPECT_EQ(WSAECONNREFUSED, e.GetWsaError());
    }
    socket.Close();
    EXPECT_NO_THROW(socket.Close());
}

}  // namespace
