/*
 * Turns status events into looks for the sink. OnEvent picks the next state from the current one
 * and drops events that state does not list; SetState stores it and Enter sends its look on. The
 * mark m_showOnEntry can hold back one drawing: it is cleared when a reported page gives way to
 * Authenticated, and set again by the next entry it suppresses. The sink is called from inside
 * OnEvent, after the state has changed.
 */
#include "ui/AccelStatusMachine.h"

#include "resources/appres_ids.h"

namespace Ui {

namespace {

constexpr ColorRef kWhite = 0xFFFFFF;
constexpr ColorRef kGrey = 0x7A7A7A;

// Image frames of the status bitmap.
constexpr unsigned kImageLit = 3;
constexpr unsigned kImageDim = 4;

// Entering these states draws only while the mark is set; the other states draw on each entry.
bool DrawsOnlyWithMark(StatusState s) {
    return s == StatusState::PageReported || s == StatusState::Connecting || s == StatusState::Connected;
}

}  // namespace

StatusLook AccelStatusMachine::LookOf(StatusState state) {
    switch (state) {
    case StatusState::PageReported: return {kImageLit, IDS_STATUS_ACCELERATED, 11, kWhite};
    case StatusState::ServiceDisabled: return {kImageDim, IDS_STATUS_DISABLED, 11, kGrey};
    case StatusState::Unavailable: return {kImageDim, IDS_STATUS_UNAVAILABLE, 13, kGrey};
    case StatusState::Authenticated: return {kImageLit, IDS_STATUS_ACCELERATED, 11, kWhite};
    case StatusState::PrefetchNotice: return {kImageDim, IDS_STATUS_PREFETCH, 9, kGrey};
    case StatusState::Connecting: return {kImageLit, IDS_STATUS_CONNECTING, 9, kWhite};
    case StatusState::Connected: return {kImageLit, IDS_STATUS_CONNECTED, 9, kWhite};
    }
    // Reached only by a value outside the enum; text id 0 then stands for no string.
    return {kImageDim, 0, 13, kGrey};
}

void AccelStatusMachine::Redraw() {
    // Goes straight to the sink, so the mark neither blocks this drawing nor is changed by it.
    if (m_state == StatusState::PageReported) m_sink.ShowLook(LookOf(m_state));
}

void AccelStatusMachine::SetState(StatusState next) {
    // The exit event changes nothing in any state; the entry draws the new look.
    m_state = next;
    Enter();
}

void AccelStatusMachine::Enter() {
    // Example: PageNotExcluded in PageReported clears the mark and draws Authenticated. If
    // Unavailable and then Connecting follow, the Connecting look is skipped and the Unavailable
    // one stays, but the state is Connecting; the next Connected is drawn again.
    if (DrawsOnlyWithMark(m_state) && !m_showOnEntry) {
        m_showOnEntry = true;  // the previous look stays this once
        return;
    }
    m_sink.ShowLook(LookOf(m_state));
}

void AccelStatusMachine::OnEvent(StatusEvent event) {
    using S = StatusState;
    using E = StatusEvent;
    // Entry shows the current state without leaving it, so it is handled before the transitions
    // and can also use up a cleared mark.
    if (event == E::Entry) {
        Enter();
        return;
    }
    switch (m_state) {
    case S::PageReported:
        if (event == E::PageNotExcluded) {
            m_showOnEntry = false;
            SetState(S::Authenticated);
        } else if (event == E::ServiceDisabled) SetState(S::ServiceDisabled);
        else if (event == E::Unavailable) SetState(S::Unavailable);
        else if (event == E::PrefetchNotice) SetState(S::PrefetchNotice);
        break;
    case S::ServiceDisabled:
        if (event == E::Authenticated) SetState(S::Authenticated);
        else if (event == E::Unavailable) SetState(S::Unavailable);
        else if (event == E::PrefetchNotice) SetState(S::PrefetchNotice);
        break;
    case S::Unavailable:
        if (event == E::ServiceDisabled) SetState(S::ServiceDisabled);
        else if (event == E::Authenticated) SetState(S::Authenticated);
        else if (event == E::Connecting) SetState(S::Connecting);
        else if (event == E::PrefetchNotice) SetState(S::PrefetchNotice);
        break;
    // Connecting and Connected are ignored here; the state must first pass through Unavailable or
    // PrefetchNotice.
    case S::Authenticated:
        if (event == E::ServiceDisabled) SetState(S::ServiceDisabled);
        else if (event == E::Unavailable) SetState(S::Unavailable);
        else if (event == E::PrefetchNotice) SetState(S::PrefetchNotice);
        break;
    case S::PrefetchNotice:
        if (event == E::Authenticated) SetState(S::Authenticated);
        else if (event == E::Unavailable) SetState(S::Unavailable);
        else if (event == E::Connecting) SetState(S::Connecting);
        else if (event == E::Connected) SetState(S::Connected);
        break;
    case S::Connecting:
        if (event == E::Unavailable) SetState(S::Unavailable);
        else if (event == E::Connected) SetState(S::Connected);
        else if (event == E::PrefetchNotice) SetState(S::PrefetchNotice);
        break;
    // The only state that leads to PageReported. PageNotExcluded leaves the mark alone here,
    // unlike in PageReported.
    case S::Connected:
        if (event == E::PageReport || event == E::PageExcluded) SetState(S::PageReported);
        else if (event == E::PageNotExcluded) SetState(S::Authenticated);
        else if (event == E::ServiceDisabled) SetState(S::ServiceDisabled);
        else if (event == E::Unavailable) SetState(S::Unavailable);
        else if (event == E::PrefetchNotice) SetState(S::PrefetchNotice);
        break;
    }
}

}  // namespace Ui
