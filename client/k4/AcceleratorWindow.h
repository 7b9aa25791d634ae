// The hidden accelerator window ("ACWCN___Class") of the accelerator thread: the
// engine reports to the manager through it, and the e-mail interceptor hands it
// the destination of each intercepted mail connection.
#pragma once

#include <windows.h>

#include "Shared/MessageWindow.h"
#include "client/accelerator/AcceleratorEvents.h"
#include "client/solvane/SolvaneEvents.h"

class AcceleratorWindow : public MessageWindow {
public:
    static constexpr const char* kClassName = "ACWCN___Class";

    // events may be null: then every message only answers 1.
    explicit AcceleratorWindow(AcceleratorEvents* events) : m_events(events) {}
    // The window exists before the manager that hears it.
    void SetEvents(AcceleratorEvents* events) { m_events = events; }
    ~AcceleratorWindow() override;

    bool Create(HINSTANCE instance) { return MessageWindow::Create(instance, kClassName); }
    // Every message answers 1; the engine's messages become event calls.
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    AcceleratorEvents* m_events;
};

// The Solvane form: the engine's messages go to the events object, and the
// dialer's commands (5328 to 5344) and the engine's dial and token requests to
// the Solvane events. Its handle is handed to the executive's IPC listener.
class SolvaneAcceleratorWindow : public AcceleratorWindow {
public:
    // Either pointer may be null: those messages then only answer 1.
    SolvaneAcceleratorWindow(SolvaneAcceleratorEvents* solvaneEvents, AcceleratorEvents* events)
        : AcceleratorWindow(events), m_solvaneEvents(solvaneEvents) {}
    void SetSolvaneEvents(SolvaneAcceleratorEvents* events) { m_solvaneEvents = events; }

    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    SolvaneAcceleratorEvents* m_solvaneEvents;
};
