/*
 * Drives MessageWindow with real Win32 windows and class registrations, swapping in a replacement
 * for RegisterClassExA or CreateWindowExA where a test has to count or refuse the call.
 * RecordingWindow stores what its handler receives, so a test can check which messages arrived and
 * when. Class registrations and their use counts are shared by name across the process, so the
 * tests use different class names and bring their counts back to 0.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>
#include <vector>

#include "Shared/MessageWindow.h"
#include "support/SysCallSeam.h"

using TestSupport::ScopedSysCall;

namespace {

const UINT kPing = WM_APP + 1;

class RecordingWindow : public MessageWindow {
public:
    // The ping result depends on both parameters, so SendMessageA returning 40 + 2 = 42 shows that
    // wParam, lParam and the return value pass through unchanged. Other messages are recorded and
    // answered with 0, without a call to the base class.
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        messages.push_back(message);
        if (message == kPing) return LRESULT(wParam + lParam);
        return 0;
    }
    bool Saw(UINT message) const {
        for (UINT m : messages)
            if (m == message) return true;
        return false;
    }
    std::vector<UINT> messages;
};

HINSTANCE Instance() { return GetModuleHandleA(nullptr); }

// Asks the system instead of MessageWindow, so a use count of 0 can be checked against the actual
// registration. cbSize has to be set before the call.
bool ClassRegistered(const char* name) {
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    return GetClassInfoExA(Instance(), name, &wc) != 0;
}

int s_registrations = 0;
// Forwards through RealCalls, because the entry in Calls points back to this function while the
// test's replacement is in place.
ATOM WINAPI CountingRegister(const WNDCLASSEXA* wc) {
    ++s_registrations;
    return Sys::RealCalls().RegisterClassExA(wc);
}

}  // namespace

TEST(MessageWindow, OneRegistrationPerClassNameUntilTheLastUserGoes) {
    const char* name = "AccTestShared_Class";
    s_registrations = 0;
    ScopedSysCall<decltype(Sys::CallTable::RegisterClassExA)> count(Sys::Calls().RegisterClassExA, &CountingRegister);
    RecordingWindow first, second;
    ASSERT_TRUE(first.Create(Instance(), name));
    ASSERT_TRUE(second.Create(Instance(), name));
    EXPECT_EQ(s_registrations, 1);
    EXPECT_EQ(MessageWindow::ClassUseCount(name), 2);
    EXPECT_NE(first.GetWindow(), second.GetWindow());

    EXPECT_TRUE(first.Destroy());
    EXPECT_EQ(MessageWindow::ClassUseCount(name), 1);
    // The second window still depends on the class, so the count falling from 2 to 1 must not
    // unregister it.
    EXPECT_TRUE(ClassRegistered(name));
    EXPECT_TRUE(IsWindow(second.GetWindow()));

    EXPECT_TRUE(second.Destroy());
    EXPECT_EQ(MessageWindow::ClassUseCount(name), 0);
    EXPECT_FALSE(ClassRegistered(name));
}

TEST(MessageWindow, MessagesReachTheHandlerFromCreateUntilDestroyHasDestroyedTheWindow) {
    RecordingWindow window;
    ASSERT_TRUE(window.Create(Instance(), "AccTestRouting_Class"));
    HWND hwnd = window.GetWindow();
    EXPECT_EQ(MessageWindow::FromHandle(hwnd), &window);
    // What the system sent while creating the window arrived before it was mapped.
    EXPECT_FALSE(window.Saw(WM_NCCREATE));
    EXPECT_FALSE(window.Saw(WM_CREATE));
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_EQ(GetParent(hwnd), nullptr);

    EXPECT_EQ(SendMessageA(hwnd, kPing, 40, 2), 42);

    // Another thread posts; the message arrives through this thread's loop.
    std::thread poster([hwnd] { PostMessageA(hwnd, kPing, 1, 1); });
    poster.join();
    MSG msg;
    DWORD until = GetTickCount() + 5000;
    // The ping sent directly above is already recorded, so the size is what keeps the loop waiting
    // for the second message.
    while (!window.Saw(kPing) || window.messages.size() < 2) {
        ASSERT_LT(GetTickCount(), until) << "posted message never arrived";
        // PeekMessageA returns at once on an empty queue, which lets the deadline be checked on
        // the next pass; GetMessageA would block.
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }

    // Fetched while the window still exists, because a destroyed handle can no longer be asked for
    // its procedure.
    WNDPROC procedure = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(hwnd, GWLP_WNDPROC));
    window.messages.clear();
    EXPECT_TRUE(window.Destroy());
    EXPECT_TRUE(window.Saw(WM_DESTROY));
    EXPECT_TRUE(window.Saw(WM_NCDESTROY));
    EXPECT_EQ(window.GetWindow(), nullptr);
    EXPECT_EQ(MessageWindow::FromHandle(hwnd), nullptr);

    // After destruction the handle is no one's: 1, and no handler runs.
    window.messages.clear();
    EXPECT_EQ(CallWindowProcA(procedure, hwnd, kPing, 5, 5), 1);
    EXPECT_TRUE(window.messages.empty());
}

TEST(MessageWindow, ARefusedWindowLeavesTheClassCountAsItWasAndMapsNothing) {
    const char* name = "AccTestRefused_Class";
    auto refuse = +[](DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID) -> HWND {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    };
    {
        // With no other user, the refused create has to undo its own registration as well: count
        // 0, class gone.
        RecordingWindow alone;
        ScopedSysCall<decltype(Sys::CallTable::CreateWindowExA)> fail(Sys::Calls().CreateWindowExA, refuse);
        EXPECT_FALSE(alone.Create(Instance(), name));
        EXPECT_EQ(alone.GetWindow(), nullptr);
        EXPECT_EQ(MessageWindow::ClassUseCount(name), 0);
        EXPECT_FALSE(ClassRegistered(name));
    }
    RecordingWindow holder, refused;
    ASSERT_TRUE(holder.Create(Instance(), name));
    {
        ScopedSysCall<decltype(Sys::CallTable::CreateWindowExA)> fail(Sys::Calls().CreateWindowExA, refuse);
        EXPECT_FALSE(refused.Create(Instance(), name));
    }
    // The refused create may take back its own use and no more: the count is 1 for the holder, not
    // 0 or 2.
    EXPECT_EQ(MessageWindow::ClassUseCount(name), 1);
    EXPECT_TRUE(ClassRegistered(name));
    EXPECT_EQ(MessageWindow::FromHandle(nullptr), nullptr);
    // Destroying the object whose window was refused gives back nothing of the holder's class.
    EXPECT_FALSE(refused.Destroy());
    EXPECT_EQ(MessageWindow::ClassUseCount(name), 1);
    EXPECT_TRUE(holder.Destroy());
    EXPECT_FALSE(ClassRegistered(name));
}

TEST(MessageWindow, ARefusedRegistrationFailsTheCreateAndKeepsNoCount) {
    const char* name = "AccTestNoClass_Class";
    RecordingWindow window;
    {
        ScopedSysCall<decltype(Sys::CallTable::RegisterClassExA)> fail(Sys::Calls().RegisterClassExA,
                                                                       +[](const WNDCLASSEXA*) -> ATOM { return 0; });
        EXPECT_FALSE(window.Create(Instance(), name));
    }
    EXPECT_EQ(MessageWindow::ClassUseCount(name), 0);
    EXPECT_EQ(window.GetWindow(), nullptr);
}

TEST(MessageWindow, AnObjectDeletedWithItsWindowLeavesNoHandleToIt) {
    const char* name = "AccTestForgotten_Class";
    auto* window = new RecordingWindow;
    ASSERT_TRUE(window->Create(Instance(), name));
    HWND hwnd = window->GetWindow();
    delete window;   // its owner forgot Destroy
    EXPECT_EQ(MessageWindow::FromHandle(hwnd), nullptr);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(MessageWindow::ClassUseCount(name), 0);
    EXPECT_FALSE(ClassRegistered(name));
}

TEST(MessageWindow, ASecondCreateIsRefused) {
    RecordingWindow window;
    ASSERT_TRUE(window.Create(Instance(), "AccTestTwice_Class"));
    HWND first = window.GetWindow();
    EXPECT_FALSE(window.Create(Instance(), "AccTestTwice_Class"));
    // The refusal must leave the first window in place and the count at 1, or the single Destroy
    // below would not release the class.
    EXPECT_EQ(window.GetWindow(), first);
    EXPECT_EQ(MessageWindow::ClassUseCount("AccTestTwice_Class"), 1);
    EXPECT_TRUE(window.Destroy());
}
