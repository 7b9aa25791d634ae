// A full disk under the cache reaches the client as message 0x4C4 with row 26,
// posted to its notification window: here a stand-in window of the test's own.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "CacheTestSupport.h"
#include "Prefetch/CacheSystem.h"
#include "Prefetch/KTLClientCache.h"

using namespace CacheTest;

namespace {

std::vector<std::pair<WPARAM, LPARAM>> g_received;

LRESULT CALLBACK StandInProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == 0x4C4) {
        g_received.emplace_back(w, l);
        return 0;
    }
    return DefWindowProcA(window, message, w, l);
}

int32_t DiskFull(int, const void*, uint32_t) {
    errno = ENOSPC;
    return -1;
}

TEST(ClientWindow, ReceivesRowTwentySixForEachWriteOnAFullDisk) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = StandInProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "CacheClientStandIn";
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND window = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    CacheSys::SetNotificationWindow(window);

    ScopedClock clock(1700000000);
    Fixture f;
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nbody";
    const std::string key = f.Put(response, "http://a.b/kept", false);
    ASSERT_FALSE(key.empty());

    CacheSys::SetWriteCall(DiskFull);
    EXPECT_EQ(f.Put(response, "http://a.b/new"), "");  // the header write
    std::unique_ptr<std::string> h(new std::string(key));
    KTLClientCacheHandle raw = h.get();
    EXPECT_FALSE(f.Cache().PutContent(&raw, "more", 4, true));  // the content write
    CacheSys::SetWriteCall(nullptr);

    MSG message;
    while (PeekMessageA(&message, window, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    CacheSys::SetNotificationWindow(nullptr);
    DestroyWindow(window);
    UnregisterClassA(wc.lpszClassName, wc.hInstance);

    ASSERT_EQ(g_received.size(), 2u);
    for (const auto& m : g_received) {
        EXPECT_EQ(m.first, 26u);
        EXPECT_EQ(m.second, 0);
    }
    // Neither write left a part of its entry behind.
    EXPECT_EQ(ListFiles(f.Root()), std::vector<std::string>{});
}

}  // namespace
