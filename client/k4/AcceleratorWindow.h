// The hidden accelerator window ("ACWCN___Class") of the accelerator thread: the
// engine reports to the manager through it, and the e-mail interceptor hands it
// the destination of each intercepted mail connection.
#pragma once

#include <windows.h>

#include "Shared/MessageWindow.h"
#include "client/k4/AcceleratorEvents.h"

class AcceleratorWindow : public MessageWindow {
public:
    static constexpr const char* kClassName = "ACWCN___Class";

    // events may be null: then every message only answers 1.
    explicit AcceleratorWindow(AcceleratorEvents* events) : m_events(events) {}
    ~AcceleratorWindow() override;

    bool Create(HINSTANCE instance) { return MessageWindow::Create(instance, kClassName); }
    // Every message answers 1; the engine's messages become event calls.
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    AcceleratorEvents* m_events;
};
