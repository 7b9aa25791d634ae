/*
 * Decides where the notifier stands and what its timers do, without touching a window.
 * PlaceNotifier infers the task bar's edge from the gap between work area and screen.
 * NotifierSlide holds the state and the visible height, and answers each Show, Hide or timer tick
 * with a SlideStep for the owner to carry out; the state moves on in Tick, so the timers named
 * there must really run.
 */
#include "ui/NotifierLogic.h"

#include "ui/TextFormat.h"

namespace Ui {

namespace {

const char kHttpPrefix[] = "http://";

void PlaceBottomRight(const NotifierScreen& s, int width, int height, NotifierPlacement* p) {
    const Box& w = s.workArea;
    p->left = w.right - width;
    p->top = w.bottom - height;
    p->bottom = w.bottom;
    const Box& tray = s.trayWindow;
    // A work area as high as the screen leaves no room for a horizontal task bar, which is taken
    // as one that hides itself. With a screen 1080 high and a bar 40 high, the bottom moves from
    // 1080 to 1040.
    bool autoHide = s.hasTrayWindow && tray.right - tray.left > tray.bottom - tray.top &&
                    w.bottom - w.top >= s.screenHeight;
    if (autoHide) {
        p->bottom -= tray.bottom - tray.top;
        p->top = p->bottom - height;
    }
    const Box& bar = s.toolbar;
    // Tested after the task bar's correction because it uses the corrected top. The notifier then
    // stands on the toolbar instead of covering it.
    if (s.hasToolbar && bar.top >= p->top && p->left >= bar.left && p->left <= bar.right) {
        p->bottom = bar.top;
        p->top = p->bottom - height;
    }
}

}  // namespace

NotifierPlacement PlaceNotifier(const NotifierScreen& s, int width, int height) {
    const Box& w = s.workArea;
    NotifierPlacement p;
    if (w.left == 0 && w.right == s.screenWidth && w.bottom < s.screenHeight) {
        p.edge = TaskbarEdge::Bottom;
        PlaceBottomRight(s, width, height, &p);
    } else if (w.left == 0 && w.top > 0) {
        p.edge = TaskbarEdge::Top;
        p.left = w.right - width;
        p.top = w.top;
        p.bottom = w.top + height;
    } else if (w.left > 0 && w.top == 0) {
        p.edge = TaskbarEdge::Left;
        p.left = w.left;
        p.top = w.bottom - height;
        p.bottom = w.bottom;
    } else {
        // Also reached when the work area fills the screen, so PlaceBottomRight's check for a
        // hidden bar matters here.
        p.edge = TaskbarEdge::Right;
        PlaceBottomRight(s, width, height, &p);
    }
    return p;
}

bool NotifierSlide::Show(SlideStep* step) {
    *step = SlideStep();
    if (m_state == SlideState::SlidingIn || m_state == SlideState::Shown) return false;
    // A slide-out caught midway turns round at its current height; its timer must stop or both
    // would move the window. At height 0 it counts as a new start.
    if (m_state == SlideState::SlidingOut && m_height > 0) {
        step->stop[0] = kTimerSlideOut;
        step->stop[1] = kTimerStay;
    } else {
        m_height = 0;
        step->fresh = true;
    }
    step->start = kTimerSlideIn;
    step->startPeriodMs = kSlideTickMs;
    return true;
}

SlideStep NotifierSlide::Hide() {
    SlideStep step;
    step.stop[0] = kTimerSlideIn;
    step.stop[1] = kTimerStay;
    if (m_state == SlideState::Hidden) return step;
    step.start = kTimerSlideOut;
    step.startPeriodMs = kSlideTickMs;
    return step;
}

SlideStep NotifierSlide::Tick(unsigned timer) {
    SlideStep step;
    switch (timer) {
    case kTimerSlideIn:
        m_state = SlideState::SlidingIn;
        // With a window height of 3, ticks 1 to 3 place the window and the third starts the stay
        // timer. The fourth goes past the end, is set back to 3 and stops the slide.
        if (++m_height > m_windowHeight) {
            m_height = m_windowHeight;
            step.stop[0] = kTimerSlideIn;
            m_state = SlideState::Shown;
            break;
        }
        step.place = true;
        if (m_height == m_windowHeight) {
            step.start = kTimerStay;
            step.startPeriodMs = m_staySeconds * 1000;
        }
        break;
    case kTimerSlideOut:
        m_state = SlideState::SlidingOut;
        // Height 0 is still placed; the tick after it ends the slide.
        if (--m_height < 0) {
            m_height = 0;
            step.stop[0] = kTimerSlideOut;
            step.slidOut = true;
            break;
        }
        step.place = true;
        break;
    case kTimerStay:
        step.stop[0] = kTimerStay;
        step.hide = true;
        break;
    default:
        break;
    }
    return step;
}

PrefetchSummary NotifierSummary(PrefetchSummary summary) {
    size_t at = summary.homePage.find(kHttpPrefix);
    // sizeof counts the terminating zero, hence the - 1: seven characters go.
    if (at != std::string::npos) summary.homePage.erase(at, sizeof kHttpPrefix - 1);
    return summary;
}

NotifierTexts BuildNotifierTexts(const PrefetchSummary& summary, const std::string& headerFormat,
                                 const std::string& mailFormat, const std::string& startPageText) {
    NotifierTexts texts;
    texts.header = FillFormat(headerFormat, {summary.user, summary.date});
    // A negative count drops the mail row, while 0 still shows it.
    texts.rows[0] = {summary.newMailCount >= 0, FillFormat(mailFormat, {std::to_string(summary.newMailCount)}),
                     summary.eow};
    texts.rows[1] = {true, startPageText, summary.startPage};
    texts.rows[2] = {!summary.homePage.empty(), summary.homePage, summary.homePage};
    return texts;
}

}  // namespace Ui
