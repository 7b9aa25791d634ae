// The notifier's decisions without a window: where it slides out on each task-bar
// edge, the slide under timers ticked by hand, and its rows from a summary.
#include <gtest/gtest.h>

#include <string>

#include "ui/NotifierLogic.h"

using namespace Ui;

namespace {

constexpr int kW = 240, kH = 180;     // the notifier
constexpr int kSW = 1024, kSH = 768;  // the screen

NotifierScreen Screen(Box work) {
    NotifierScreen s;
    s.workArea = work;
    s.screenWidth = kSW;
    s.screenHeight = kSH;
    return s;
}

struct PlaceCase {
    const char* name;
    NotifierScreen screen;
    TaskbarEdge edge;
    int left, top, bottom;
};

}  // namespace

TEST(NotifierPlacement, FollowsTheTaskBarsEdge) {
    NotifierScreen autoHide = Screen({0, 0, kSW, kSH});
    autoHide.hasTrayWindow = true;
    autoHide.trayWindow = {0, kSH - 2, kSW, kSH + 28};  // 30 high, mostly off the screen
    NotifierScreen autoHideLeft = autoHide;
    autoHideLeft.trayWindow = {-58, 0, 2, kSH};  // higher than wide: not raised
    NotifierScreen withToolbar = Screen({0, 0, kSW, kSH - 30});
    withToolbar.hasToolbar = true;
    withToolbar.toolbar = {700, 650, 1000, 700};  // under the notifier's top, around its left edge
    NotifierScreen toolbarAside = withToolbar;
    toolbarAside.toolbar = {100, 650, 400, 700};  // not around the notifier's left edge
    NotifierScreen toolbarAbove = withToolbar;
    toolbarAbove.toolbar = {700, 500, 1000, 550};  // above the notifier's top

    const PlaceCase cases[] = {
        {"bottom", Screen({0, 0, kSW, kSH - 30}), TaskbarEdge::Bottom, kSW - kW, kSH - 30 - kH, kSH - 30},
        {"top", Screen({0, 30, kSW, kSH}), TaskbarEdge::Top, kSW - kW, 30, 30 + kH},
        {"left", Screen({60, 0, kSW, kSH}), TaskbarEdge::Left, 60, kSH - kH, kSH},
        {"right", Screen({0, 0, kSW - 60, kSH}), TaskbarEdge::Right, kSW - 60 - kW, kSH - kH, kSH},
        {"none", Screen({0, 0, kSW, kSH}), TaskbarEdge::Right, kSW - kW, kSH - kH, kSH},
        {"auto-hide bottom", autoHide, TaskbarEdge::Right, kSW - kW, kSH - 30 - kH, kSH - 30},
        {"auto-hide left", autoHideLeft, TaskbarEdge::Right, kSW - kW, kSH - kH, kSH},
        {"toolbar below", withToolbar, TaskbarEdge::Bottom, kSW - kW, 650 - kH, 650},
        {"toolbar aside", toolbarAside, TaskbarEdge::Bottom, kSW - kW, kSH - 30 - kH, kSH - 30},
        {"toolbar above", toolbarAbove, TaskbarEdge::Bottom, kSW - kW, kSH - 30 - kH, kSH - 30},
    };
    for (const PlaceCase& c : cases) {
        NotifierPlacement p = PlaceNotifier(c.screen, kW, kH);
        EXPECT_EQ(p.edge, c.edge) << c.name;
        EXPECT_EQ(p.left, c.left) << c.name;
        EXPECT_EQ(p.top, c.top) << c.name;
        EXPECT_EQ(p.bottom, c.bottom) << c.name;
    }
}

namespace {

// Ticks the timer until the slide asks for something other than placing; the count of ticks.
int TickUntilSettled(NotifierSlide& slide, unsigned timer, SlideStep* last) {
    int ticks = 0;
    do {
        *last = slide.Tick(timer);
        ++ticks;
    } while (last->place && ticks < 10000);
    return ticks;
}

}  // namespace

TEST(NotifierSlide, SlidesInStaysAndSlidesOut) {
    NotifierSlide slide(5, 7);
    SlideStep step;
    ASSERT_TRUE(slide.Show(&step));
    EXPECT_TRUE(step.fresh);
    EXPECT_EQ(step.start, kTimerSlideIn);
    EXPECT_EQ(step.startPeriodMs, 12u);
    EXPECT_EQ(slide.State(), SlideState::Hidden);

    for (int h = 1; h <= 4; ++h) {
        step = slide.Tick(kTimerSlideIn);
        EXPECT_TRUE(step.place);
        EXPECT_EQ(step.start, 0u);
        EXPECT_EQ(slide.VisibleHeight(), h);
        EXPECT_EQ(slide.State(), SlideState::SlidingIn);
    }
    step = slide.Tick(kTimerSlideIn);  // fully out: the stay starts
    EXPECT_TRUE(step.place);
    EXPECT_EQ(step.start, kTimerStay);
    EXPECT_EQ(step.startPeriodMs, 7000u);
    step = slide.Tick(kTimerSlideIn);  // one beyond: the slide-in ends
    EXPECT_FALSE(step.place);
    EXPECT_EQ(step.stop[0], kTimerSlideIn);
    EXPECT_EQ(slide.State(), SlideState::Shown);
    EXPECT_EQ(slide.VisibleHeight(), 5);

    EXPECT_FALSE(slide.Show(&step));  // shown: nothing

    step = slide.Tick(kTimerStay);
    EXPECT_EQ(step.stop[0], kTimerStay);
    EXPECT_TRUE(step.hide);
    step = slide.Hide();
    EXPECT_EQ(step.start, kTimerSlideOut);
    EXPECT_EQ(step.stop[0], kTimerSlideIn);
    EXPECT_EQ(step.stop[1], kTimerStay);

    EXPECT_EQ(TickUntilSettled(slide, kTimerSlideOut, &step), 6);  // 4, 3, 2, 1, 0, then below 0
    EXPECT_EQ(step.stop[0], kTimerSlideOut);
    EXPECT_TRUE(step.slidOut);
    EXPECT_EQ(slide.VisibleHeight(), 0);
    EXPECT_EQ(slide.State(), SlideState::SlidingOut);

    ASSERT_TRUE(slide.Show(&step));  // after the slide-out: from the start again
    EXPECT_TRUE(step.fresh);
    EXPECT_EQ(slide.Tick(kTimerSlideIn).place, true);
    EXPECT_EQ(slide.VisibleHeight(), 1);
}

TEST(NotifierSlide, ShowWhileSlidingOutTurnsRoundAtTheCurrentHeight) {
    NotifierSlide slide(10, 3);
    SlideStep step;
    slide.Show(&step);
    TickUntilSettled(slide, kTimerSlideIn, &step);
    slide.Hide();
    for (int i = 0; i < 4; ++i) slide.Tick(kTimerSlideOut);
    ASSERT_EQ(slide.VisibleHeight(), 6);

    ASSERT_TRUE(slide.Show(&step));
    EXPECT_FALSE(step.fresh);
    EXPECT_FALSE(step.slidOut);  // the window stays up while it turns round
    EXPECT_EQ(step.stop[0], kTimerSlideOut);
    EXPECT_EQ(step.stop[1], kTimerStay);
    EXPECT_EQ(step.start, kTimerSlideIn);
    slide.Tick(kTimerSlideIn);
    EXPECT_EQ(slide.VisibleHeight(), 7);
    EXPECT_EQ(slide.State(), SlideState::SlidingIn);
    EXPECT_FALSE(slide.Show(&step));  // sliding in: nothing
}

TEST(NotifierSlide, StayOfZeroEndsAtOnceAndHideBeforeShowStartsNothing) {
    NotifierSlide slide(3, 0);
    SlideStep step = slide.Hide();
    EXPECT_EQ(step.start, 0u);
    slide.Show(&step);
    slide.Tick(kTimerSlideIn);
    slide.Tick(kTimerSlideIn);
    step = slide.Tick(kTimerSlideIn);
    EXPECT_EQ(step.start, kTimerStay);
    EXPECT_EQ(step.startPeriodMs, 0u);
}

TEST(NotifierTexts, RowsFollowTheSummary) {
    PrefetchSummary s;
    s.user = "ann";
    s.date = "May 1";
    s.newMailCount = 3;
    s.eow = "http://mail.example.com/inbox";
    s.startPage = "http://start.example.com/";
    s.homePage = "http://www.example.com/http://x";
    PrefetchSummary kept = NotifierSummary(s);
    EXPECT_EQ(kept.homePage, "www.example.com/http://x");  // only the first one goes

    NotifierTexts t = BuildNotifierTexts(kept, "%s, your pages of %s", "%d new messages", "Start page");
    EXPECT_EQ(t.header, "ann, your pages of May 1");
    EXPECT_TRUE(t.rows[0].exists);
    EXPECT_EQ(t.rows[0].text, "3 new messages");
    EXPECT_EQ(t.rows[0].link, s.eow);
    EXPECT_EQ(t.rows[1].text, "Start page");
    EXPECT_EQ(t.rows[1].link, s.startPage);
    EXPECT_TRUE(t.rows[2].exists);
    EXPECT_EQ(t.rows[2].text, "www.example.com/http://x");
    EXPECT_EQ(t.rows[2].link, "www.example.com/http://x");

    s.newMailCount = 0;
    EXPECT_TRUE(BuildNotifierTexts(NotifierSummary(s), "", "%d", "").rows[0].exists);
    s.newMailCount = -1;
    s.homePage.clear();
    t = BuildNotifierTexts(NotifierSummary(s), "", "%d", "");
    EXPECT_FALSE(t.rows[0].exists);
    EXPECT_TRUE(t.rows[1].exists);
    EXPECT_FALSE(t.rows[2].exists);
}
