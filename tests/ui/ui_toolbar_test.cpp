// The toolbar on real Win32 with the resource library: the show rule, keeping
// it on the work area, the position mark, the needle under manual ticks, the
// looks, and the clicks on the speedometer and the status area.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "resources/appres_ids.h"
#include "tests/ui/RecordingUi.h"
#include "tests/ui/UiTestServices.h"
#include "ui/DpiScaling.h"
#include "ui/ToolBarDlg.h"
#include "ui/UiServices.h"

using namespace Ui;

namespace {

// Pins the screen to 96 dpi, the scale at which the window is exactly as large as its background
// picture. The size checks and the fixed click offsets below hold only at that scale.
bool Dpi96(int* x, int* y) {
    *x = *y = 96;
    return true;
}

class ToolbarTest : public ::testing::Test {
protected:
    // Runs anew before each test on a fresh fixture, so no placement or recorded call leaks from
    // one test to the next. The position mark is set here because a placement without it is
    // shifted on show, which would upset the tests that expect their stored position back.
    void SetUp() override {
        ASSERT_NE(UiTest::UseTestServices(), nullptr);
        SetScreenDpiReader(&Dpi96);
        ui.placement = {};
        ui.placement.positionAdjusted = true;
    }
    Box WindowBox(CAccToolBarDlg& toolbar) {
        RECT r{};
        GetWindowRect(toolbar.GetHwnd(), &r);
        return {r.left, r.top, r.right, r.bottom};
    }
    // The primary monitor's desktop without the taskbar, in screen coordinates. Its origin need
    // not be 0, 0, which is why expectations add work.left and work.top.
    Box Work() {
        RECT r{};
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &r, 0);
        return {r.left, r.top, r.right, r.bottom};
    }
    // The background picture's size: the window's at 96 dpi.
    SIZE Picture() {
        // Zeroed first: if the picture cannot be loaded, GetObject fills in nothing and the size
        // stays 0 by 0, which the first test rejects before it compares anything.
        BITMAP info{};
        HBITMAP bitmap = LoadBitmapA(Services().resources, MAKEINTRESOURCEA(IDB_TOOLBAR_BACKGROUND));
        GetObjectA(bitmap, sizeof info, &info);
        DeleteObject(bitmap);
        return {info.bmWidth, info.bmHeight};
    }
    UiTest::RecordingUi ui;
};

}  // namespace

TEST_F(ToolbarTest, ShownItKeepsToTheWorkAreaFromAnyStoredPosition) {
    const Box work = Work();
    const SIZE size = Picture();
    ASSERT_GT(size.cx, 0);
    struct Case {
        const char* what;
        int x, y;
        int expectX, expectY;  // relative to the work area; -1: its far edge
    } cases[] = {
        {"no stored position", -1, -1, 0, 0},
        {"off the far corner", 20000, 20000, -1, -1},
        {"above and to the left", -3000, -3000, 0, 0},
        {"inside", 40, 50, 40, 50},
    };
    for (const Case& c : cases) {
        ui.placement.x = c.x;
        ui.placement.y = c.y;
        CAccToolBarDlg toolbar(&ui);
        toolbar.Show();
        ASSERT_TRUE(toolbar.IsWindow()) << c.what;
        EXPECT_TRUE(toolbar.IsShown()) << c.what;
        EXPECT_TRUE(IsWindowVisible(toolbar.GetHwnd())) << c.what;
        const Box box = WindowBox(toolbar);
        EXPECT_EQ(box.right - box.left, size.cx) << c.what;
        EXPECT_EQ(box.bottom - box.top, size.cy) << c.what;
        // A negative expectation means flush with the far edge. With a work area ending at 1920
        // and a picture 300 wide, the left edge must be 1620; the "inside" case simply lands at
        // work.left + 40.
        EXPECT_EQ(box.left, c.expectX < 0 ? work.right - size.cx : work.left + c.expectX) << c.what;
        EXPECT_EQ(box.top, c.expectY < 0 ? work.bottom - size.cy : work.top + c.expectY) << c.what;
    }
}

// An unmarked position is shifted by 132 pixels when shown, so 100 becomes 232, and the mark is
// set in the same step. Saving then stores the shifted value with the mark, so the second toolbar
// stays at 232 instead of moving on to 364.
TEST_F(ToolbarTest, APositionFromBeforeTheMarkMovesRightOnce) {
    ui.placement.x = 100;
    ui.placement.y = 80;
    ui.placement.positionAdjusted = false;
    {
        CAccToolBarDlg toolbar(&ui);
        toolbar.ShowForced();
        EXPECT_EQ(WindowBox(toolbar).left, Work().left + 232);
        EXPECT_TRUE(ui.placement.positionAdjusted);
        toolbar.SavePosition();
    }
    EXPECT_EQ(ui.placement.x, Work().left + 232);
    CAccToolBarDlg again(&ui);
    again.ShowForced();
    EXPECT_EQ(WindowBox(again).left, Work().left + 232);
}

// Hidden before its window was ever made (the dialer's mode starts so), the toolbar
// keeps the stored position, and the window it opens later stands there.
TEST_F(ToolbarTest, HiddenBeforeItHasAWindowItKeepsTheStoredPosition) {
    ui.placement.x = 140;
    ui.placement.y = 90;
    CAccToolBarDlg toolbar(&ui);
    // With no window there is no rectangle to read a position from, so hiding must leave the
    // stored 140, 90 alone.
    toolbar.Hide();
    EXPECT_FALSE(toolbar.IsWindow());
    EXPECT_EQ(toolbar.Placement().x, 140);
    EXPECT_EQ(toolbar.Placement().y, 90);
    toolbar.Show();
    ASSERT_TRUE(toolbar.IsShown());
    EXPECT_EQ(WindowBox(toolbar).left, Work().left + 140);
    EXPECT_EQ(WindowBox(toolbar).top, Work().top + 90);
    toolbar.Hide();  // now with a window: where it stands
    EXPECT_EQ(ui.placement.x, Work().left + 140);
    EXPECT_EQ(ui.placement.y, Work().top + 90);
}

TEST_F(ToolbarTest, TheCloseButtonHidesForGoodOnlyWhenHidingIsAllowed) {
    for (bool allowHide : {false, true}) {
        // Both passes share one ui, so the closed mark is reset to let the second start as an open
        // toolbar.
        ui.placement.userClosed = false;
        CAccToolBarDlg toolbar(&ui);
        toolbar.Placement().allowHide = allowHide;
        toolbar.Show();
        ASSERT_TRUE(toolbar.IsShown());
        // Drops whatever showing the toolbar recorded, so that the comparison sees the click
        // alone.
        ui.calls.clear();
        SendMessageA(toolbar.GetHwnd(), WM_COMMAND, MAKEWPARAM(IDC_TOOLBAR_CLOSE, BN_CLICKED), 0);
        // The button only asks the manager. The recording manager writes the request down without
        // acting on it, so the test has to hide the toolbar itself.
        EXPECT_EQ(ui.calls, std::vector<std::string>{"HideToolbar"});
        toolbar.Hide();  // what the manager does for ShowToolbar(false)
        EXPECT_FALSE(toolbar.IsShown());
        EXPECT_FALSE(IsWindowVisible(toolbar.GetHwnd()));
        toolbar.Show();
        // After the close click a plain Show brings the toolbar back only if hiding was not
        // allowed; otherwise the user's choice stands until ShowForced overrides it.
        EXPECT_EQ(toolbar.IsShown(), !allowHide) << allowHide;
        EXPECT_EQ(IsWindowVisible(toolbar.GetHwnd()) != FALSE, !allowHide) << allowHide;
        toolbar.ShowForced();  // the user asks for it
        EXPECT_TRUE(toolbar.IsShown());
    }
}

TEST_F(ToolbarTest, TheNeedleClimbsAndFallsUnderManualTicks) {
    CAccToolBarDlg toolbar(&ui);
    toolbar.ShowForced();
    toolbar.SetLook(DisplayState::Connected);
    std::vector<unsigned> frames;
    for (int i = 0; i < 12; ++i) {
        toolbar.Pulse();
        // Sent straight to the window procedure, so the tick is handled before the frame is read.
        // The test pumps no messages, so the real timer adds no ticks of its own.
        SendMessageA(toolbar.GetHwnd(), WM_TIMER, CAccToolBarDlg::kNeedleTimer, 0);
        frames.push_back(toolbar.ShownFrame());
    }
    for (int i = 0; i < 3; ++i) {
        SendMessageA(toolbar.GetHwnd(), WM_TIMER, CAccToolBarDlg::kNeedleTimer, 0);
        frames.push_back(toolbar.ShownFrame());
    }
    // Ten pulsed ticks climb from 1 to 10. The last two pulsed ticks already fall, to 9 and 8,
    // because a needle that has reached the top turns back despite further pulses. The three ticks
    // without a pulse go on to 7, 6 and 5.
    EXPECT_EQ(frames, (std::vector<unsigned>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 9, 8, 7, 6, 5}));
}

TEST_F(ToolbarTest, EachLookSetsNeedleFrameStatusAndMenu) {
    struct Case {
        DisplayState state;
        NeedleMode mode;
        unsigned frame;
        StatusState status;
    } cases[] = {
        {DisplayState::Authenticated, NeedleMode::Falling, 0, StatusState::Authenticated},
        {DisplayState::ServiceDisabled, NeedleMode::FrozenSpecial, 11, StatusState::ServiceDisabled},
        {DisplayState::PrefetchNotice, NeedleMode::FrozenSpecial, 11, StatusState::PrefetchNotice},
        {DisplayState::Connecting, NeedleMode::FrozenSpecial, 11, StatusState::Connecting},
        {DisplayState::Connected, NeedleMode::Falling, 0, StatusState::Connected},
        {DisplayState::Unavailable, NeedleMode::Frozen, 12, StatusState::Unavailable},
    };
    // One toolbar goes through all the looks, so each must also undo the one before: Connected has
    // to return to frame 0 from Connecting's 11.
    CAccToolBarDlg toolbar(&ui);
    toolbar.ShowForced();
    for (const Case& c : cases) {
        toolbar.SetLook(c.state);
        EXPECT_EQ(toolbar.Needle().Mode(), c.mode) << static_cast<int>(c.state);
        EXPECT_EQ(toolbar.ShownFrame(), c.frame) << static_cast<int>(c.state);
        EXPECT_EQ(toolbar.Status().State(), c.status) << static_cast<int>(c.state);
        EXPECT_EQ(toolbar.Menu().GetDisplayState(), c.state);
        toolbar.Pulse();  // the still looks stay still
        SendMessageA(toolbar.GetHwnd(), WM_TIMER, CAccToolBarDlg::kNeedleTimer, 0);
        // A pulse and a tick lift a moving needle from 0 to 1, while the frozen ones hold 11 or
        // 12.
        EXPECT_EQ(toolbar.ShownFrame(), c.mode == NeedleMode::Falling ? 1u : c.frame);
    }
}

TEST_F(ToolbarTest, TheSpeedometerShowsTheLastErrorOnlyWhenUnavailable) {
    CAccToolBarDlg toolbar(&ui);
    toolbar.ShowForced();
    // Client coordinates at 96 dpi: x 20 falls on the speedometer, x 150 on the status area.
    const LPARAM speedometer = MAKELPARAM(20, 10), status = MAKELPARAM(150, 10);
    toolbar.SetLook(DisplayState::Connected);
    SendMessageA(toolbar.GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, speedometer);
    EXPECT_TRUE(ui.calls.empty());
    toolbar.SetLook(DisplayState::Unavailable);
    SendMessageA(toolbar.GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, speedometer);
    SendMessageA(toolbar.GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, status);
    // The list is never cleared, so it also shows that each click made exactly one request.
    EXPECT_EQ(ui.calls, (std::vector<std::string>{"ReShowLastError", "StatusClick"}));
}

TEST_F(ToolbarTest, DraggingOffTheWorkAreaIsUndoneWhileMovingAndAtTheNextTick) {
    const Box work = Work();
    CAccToolBarDlg toolbar(&ui);
    toolbar.ShowForced();
    const SIZE size = Picture();
    RECT proposed{work.left - 50, work.top + 10, work.left - 50 + size.cx, work.top + 10 + size.cy};
    // The handler corrects the proposed rectangle in place, as Windows expects for WM_MOVING: the
    // left edge, 50 pixels outside, comes back to the work area while the top keeps its offset of
    // 10.
    SendMessageA(toolbar.GetHwnd(), WM_MOVING, WMSZ_TOP, reinterpret_cast<LPARAM>(&proposed));
    EXPECT_EQ(proposed.left, work.left);
    EXPECT_EQ(proposed.top, work.top + 10);

    // Moving the window by code sends no WM_MOVING, so it really ends up hanging over the right
    // edge, and only the next needle tick pulls it back.
    SetWindowPos(toolbar.GetHwnd(), nullptr, work.right - 100, work.top + 20, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(ui.calls, std::vector<std::string>{"SaveToolbarPosition"});  // WM_MOVE told the manager
    SendMessageA(toolbar.GetHwnd(), WM_TIMER, CAccToolBarDlg::kNeedleTimer, 0);
    EXPECT_EQ(WindowBox(toolbar).right, work.right);
    EXPECT_EQ(WindowBox(toolbar).top, work.top + 20);
}

TEST_F(ToolbarTest, TheGripDragsTheWindow) {
    CAccToolBarDlg toolbar(&ui);
    toolbar.ShowForced();
    RECT r{};
    GetWindowRect(toolbar.GetHwnd(), &r);
    // The hit test takes screen coordinates, hence the window's corner is added. Answering
    // HTCAPTION makes Windows drag the window as if by a title bar; 100 pixels in, the point is
    // past the grip and must stay clickable.
    EXPECT_EQ(SendMessageA(toolbar.GetHwnd(), WM_NCHITTEST, 0, MAKELPARAM(r.left + 5, r.top + 10)), HTCAPTION);
    EXPECT_NE(SendMessageA(toolbar.GetHwnd(), WM_NCHITTEST, 0, MAKELPARAM(r.left + 100, r.top + 10)), HTCAPTION);
}
