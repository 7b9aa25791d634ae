// The task-bar notifier on a real window (under Wine) with the resource library.
// Its timers are ticked by hand: the test sends WM_TIMER and never pumps messages,
// so the window's own timers never fire.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <string>

#include "resources/appres_ids.h"
#include "tests/ui/RecordingUi.h"
#include "tests/ui/UiTestServices.h"
#include "ui/TaskBarNotifier.h"

using namespace Ui;

namespace {

constexpr int kWidth = 240, kHeight = 180;  // the background bitmap at 96 DPI

PrefetchSummary Summary() {
    PrefetchSummary s;
    s.user = "ann";
    s.date = "May 1";
    s.newMailCount = 2;
    s.eow = "http://mail.example.com/inbox";
    s.startPage = "http://start.example.com/";
    s.homePage = "http://www.example.com/";
    return s;
}

RECT WorkArea() {
    RECT r{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &r, 0);
    return r;
}

RECT WindowRect(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return r;
}

void Tick(HWND window, unsigned timer, int times) {
    for (int i = 0; i < times; ++i) SendMessageA(window, WM_TIMER, timer, 0);
}

class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(UiTest::UseTestServices(), nullptr); }
    UiTest::RecordingUi ui;
};

}  // namespace

TEST_F(NotifierTest, SlidesOutOfTheWorkAreasCornerStaysAndSlidesBack) {
    CTaskBarNotifier notifier(&ui, 5);
    notifier.SetData(Summary());
    notifier.Show();
    HWND window = notifier.GetHwnd();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(IsWindowVisible(window));
    const RECT work = WorkArea();

    Tick(window, kTimerSlideIn, 40);
    RECT r = WindowRect(window);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(notifier.State(), SlideState::SlidingIn);
    EXPECT_EQ(r.right, work.right);
    EXPECT_EQ(r.bottom, work.bottom);
    EXPECT_EQ(r.right - r.left, kWidth);
    EXPECT_EQ(r.bottom - r.top, 40);
    EXPECT_TRUE(GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOPMOST);

    notifier.Show();  // sliding in: nothing happens
    EXPECT_EQ(notifier.VisibleHeight(), 40);

    Tick(window, kTimerSlideIn, kHeight - 40 + 1);
    EXPECT_EQ(notifier.State(), SlideState::Shown);
    r = WindowRect(window);
    EXPECT_EQ(r.bottom - r.top, kHeight);
    EXPECT_EQ(r.bottom, work.bottom);

    Tick(window, kTimerStay, 1);  // the stay is over
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(ui.calls[0], "HideToolbarIfOffline");
    Tick(window, kTimerSlideOut, 100);
    r = WindowRect(window);
    EXPECT_EQ(r.bottom - r.top, kHeight - 100);
    EXPECT_EQ(r.bottom, work.bottom);

    notifier.Show();  // sliding out: it turns round where it is
    EXPECT_TRUE(IsWindowVisible(window));
    Tick(window, kTimerSlideIn, 10);
    EXPECT_EQ(notifier.State(), SlideState::SlidingIn);
    EXPECT_EQ(notifier.VisibleHeight(), kHeight - 90);

    SendMessageA(window, WM_COMMAND, IDC_NOTIFIER_CLOSE, 0);
    Tick(window, kTimerSlideOut, kHeight);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(notifier.VisibleHeight(), 0);
    DestroyWindow(window);
}

TEST_F(NotifierTest, StopsAboveTheToolbarUnderIt) {
    const RECT work = WorkArea();
    ui.hasToolbarRect = true;
    ui.toolbarRect = {work.right - 300, work.bottom - 60, work.right - 20, work.bottom - 10};
    CTaskBarNotifier notifier(&ui, 5);
    notifier.SetData(Summary());
    notifier.Show();
    Tick(notifier.GetHwnd(), kTimerSlideIn, kHeight + 1);
    RECT r = WindowRect(notifier.GetHwnd());
    EXPECT_EQ(r.bottom, work.bottom - 60);
    EXPECT_EQ(r.top, work.bottom - 60 - kHeight);
    DestroyWindow(notifier.GetHwnd());
}

TEST_F(NotifierTest, RowsFollowTheSummaryAndOpenThroughTheLauncher) {
    CTaskBarNotifier notifier(&ui, 5);
    PrefetchSummary s = Summary();
    s.newMailCount = -1;
    notifier.SetData(s);
    notifier.Show();
    HWND window = notifier.GetHwnd();
    Tick(window, kTimerSlideIn, kHeight + 1);
    UpdateWindow(window);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);

    EXPECT_FALSE(IsWindowVisible(GetDlgItem(window, IDC_NOTIFIER_ROW1)));
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(window, IDC_NOTIFIER_ROW2)));
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(window, IDC_NOTIFIER_ROW3)));
    EXPECT_EQ(UiTest::ResString(IDS_NOTIFIER_HEADER), "%s, your pages of %s are ready");
    EXPECT_EQ(notifier.Texts().header, "ann, your pages of May 1 are ready");
    EXPECT_EQ(notifier.Texts().rows[2].text, "www.example.com/");

    ui.calls.clear();
    SendMessageA(window, WM_COMMAND, IDC_NOTIFIER_ROW1, 0);  // no such row
    SendMessageA(window, WM_COMMAND, IDC_NOTIFIER_ROW3, 0);
    const RECT& start = notifier.RowTextRect(1);
    SendMessageA(window, WM_LBUTTONDOWN, 0, MAKELPARAM(start.left + 2, (start.top + start.bottom) / 2));
    SendMessageA(window, WM_LBUTTONDOWN, 0, MAKELPARAM(5, 5));  // on no link
    ASSERT_EQ(UiTest::Launched().size(), 2u);
    EXPECT_EQ(UiTest::Launched()[0], "http://www.example.com/");
    EXPECT_EQ(UiTest::Launched()[1], "http://start.example.com/");
    EXPECT_EQ(ui.calls, (std::vector<std::string>{"EnableDialOnDemand", "EnableDialOnDemand"}));
    DestroyWindow(window);
}

TEST_F(NotifierTest, AShortLinkIsNarrowedToItsTextALongOneDoesNotFit) {
    struct {
        std::string homePage;
        bool fits;
    } cases[] = {{"www.example.com", true}, {"www." + std::string(80, 'w') + ".example.com/a/long/path", false}};
    for (const auto& c : cases) {
        CTaskBarNotifier notifier(&ui, 5);
        PrefetchSummary s = Summary();
        s.homePage = c.homePage;
        notifier.SetData(s);
        notifier.Show();
        EXPECT_EQ(notifier.RowFits(2), c.fits) << c.homePage;
        const RECT& r = notifier.RowTextRect(2);
        if (c.fits) {
            EXPECT_LT(r.right, 185);
            EXPECT_GT(r.right, r.left + 40);
        } else {
            EXPECT_EQ(r.right, 185);
        }
        DestroyWindow(notifier.GetHwnd());
    }
}

namespace {

// The notifier's tooltip windows that show.
int ShownTooltips(HWND notifier) {
    struct Search {
        HWND owner;
        int shown = 0;
    } search{notifier};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM lParam) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lParam);
            char name[64] = {};
            GetClassNameA(window, name, sizeof name);
            if (std::string(name) == TOOLTIPS_CLASSA && GetWindow(window, GW_OWNER) == s->owner &&
                IsWindowVisible(window))
                ++s->shown;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.shown;
}

}  // namespace

TEST_F(NotifierTest, AHeaderThatDoesNotFitGetsATooltipOnceTheWindowIsOut) {
    CTaskBarNotifier notifier(&ui, 5);
    PrefetchSummary s = Summary();
    s.user.clear();
    for (int i = 0; i < 30; ++i) s.user += "Annabel ";
    notifier.SetData(s);
    notifier.Show();
    HWND window = notifier.GetHwnd();
    EXPECT_FALSE(notifier.HeaderFits());
    EXPECT_TRUE(notifier.RowFits(1));
    const LPARAM overHeader = MAKELPARAM(20, 70);

    Tick(window, kTimerSlideIn, 20);
    SendMessageA(window, WM_MOUSEMOVE, 0, overHeader);
    EXPECT_EQ(ShownTooltips(window), 0);  // not while it slides

    Tick(window, kTimerSlideIn, kHeight);
    SendMessageA(window, WM_MOUSEMOVE, 0, overHeader);
    EXPECT_EQ(ShownTooltips(window), 1);
    const RECT& start = notifier.RowTextRect(1);
    SendMessageA(window, WM_MOUSEMOVE, 0, MAKELPARAM(start.left + 2, start.top + 5));  // a link that fits
    EXPECT_EQ(ShownTooltips(window), 0);
    DestroyWindow(window);
}
