// The task-bar notifier's decisions, apart from its window: which edge it slides
// out of and where it stops, the slide's states and timers, and its rows built
// from the last prefetch's summary. Portable.
#pragma once

#include <string>

#include "framework/PrefetchSummary.h"
#include "ui/WorkArea.h"

namespace Ui {

enum class TaskbarEdge { Bottom = 200, Top = 201, Right = 202, Left = 203 };

// What placing the notifier looks at, read each time it is placed.
struct NotifierScreen {
    Box workArea{};
    int screenWidth = 0;
    int screenHeight = 0;
    bool hasTrayWindow = false;  // the task bar's own window
    Box trayWindow{};
    bool hasToolbar = false;     // the floating toolbar's window
    Box toolbar{};
};

struct NotifierPlacement {
    TaskbarEdge edge = TaskbarEdge::Right;
    int left = 0, top = 0, bottom = 0;
};

NotifierPlacement PlaceNotifier(const NotifierScreen& screen, int width, int height);

// The slide: one pixel per tick of the slide timers; the stay timer starts once it is out.
enum class SlideState { Hidden = 0, SlidingIn = 1, Shown = 2, SlidingOut = 3 };
enum NotifierTimer : unsigned { kTimerSlideIn = 100, kTimerSlideOut = 101, kTimerStay = 103 };
constexpr unsigned kSlideTickMs = 12;

// What the window does after a step: timers to stop and start, and whether to put
// itself at the current height (at the placement's bottom, or top for edge 201).
struct SlideStep {
    unsigned stop[2] = {0, 0};
    unsigned start = 0;
    unsigned startPeriodMs = 0;
    bool place = false;
    bool hide = false;  // the stay time is over: Hide runs
    bool slidOut = false;  // the slide-out is over: the window hides
    bool fresh = false; // a Show from nothing: the window is shown and placed anew
};

class NotifierSlide {
public:
    NotifierSlide(int windowHeight, unsigned staySeconds) : m_windowHeight(windowHeight), m_staySeconds(staySeconds) {}

    void SetWindowHeight(int height) { m_windowHeight = height; }
    // The window is gone: the next Show starts from nothing.
    void Reset() {
        m_state = SlideState::Hidden;
        m_height = 0;
    }
    SlideState State() const { return m_state; }
    int VisibleHeight() const { return m_height; }

    // A Show: false when it is already sliding in or shown; otherwise the slide-in
    // starts (from 0, or from the current height when it was sliding out).
    bool Show(SlideStep* step);
    // Hide: the slide-in and the stay end, the slide-out starts.
    SlideStep Hide();
    SlideStep Tick(unsigned timer);

private:
    int m_windowHeight;
    unsigned m_staySeconds;
    SlideState m_state = SlideState::Hidden;
    int m_height = 0;
};

// The notifier's texts and links for one Show.
struct NotifierRow {
    bool exists = false;
    std::string text;
    std::string link;
};

struct NotifierTexts {
    std::string header;
    NotifierRow rows[3];
};

// The summary as the notifier keeps it: the first "http://" of the home page removed.
PrefetchSummary NotifierSummary(PrefetchSummary summary);
// headerFormat: user then date (%s %s); mailFormat: the count (%d).
NotifierTexts BuildNotifierTexts(const PrefetchSummary& summary, const std::string& headerFormat,
                                 const std::string& mailFormat, const std::string& startPageText);

}  // namespace Ui
