// The states of the toolbar's status area: which look (image, text, font,
// colour) it shows for the accelerator's events and the page reports.
// Portable; the control (CAccelStatus) draws the looks it is given.
#pragma once

#include <cstdint>

#include "ui/NamedColors.h"

namespace Ui {

enum class StatusEvent {
    Entry = 0,
    NeedleTick = 4,
    PageReport = 5,
    PageExcluded = 6,
    PageNotExcluded = 7,
    ServiceDisabled = 10,
    Authenticated = 11,
    Unavailable = 12,
    StatusRefresh = 13,
    Exit = 14,
    Connecting = 15,
    Connected = 16,
    PrefetchNotice = 17,
};

enum class StatusState {
    PageReported = 2,
    ServiceDisabled = 3,
    Unavailable = 4,  // also the initial state
    Authenticated = 5,
    PrefetchNotice = 6,
    Connecting = 7,
    Connected = 8,
};

struct StatusLook {
    unsigned image;      // frame of the state graphic
    unsigned textId;     // string of the resource library
    int pointSize;       // Arial, bold
    ColorRef color;
};

class StatusLookSink {
public:
    virtual ~StatusLookSink() = default;
    virtual void ShowLook(const StatusLook& look) = 0;
};

class AccelStatusMachine {
public:
    explicit AccelStatusMachine(StatusLookSink& sink) : m_sink(sink) {}

    void OnEvent(StatusEvent event);
    // In the page-reported state, draws its look again.
    void Redraw();

    StatusState State() const { return m_state; }
    bool ShowOnEntry() const { return m_showOnEntry; }
    static StatusLook LookOf(StatusState state);

private:
    void SetState(StatusState next);
    void Enter();

    StatusLookSink& m_sink;
    StatusState m_state = StatusState::Unavailable;
    bool m_showOnEntry = true;
};

}  // namespace Ui
