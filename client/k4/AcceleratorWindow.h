// The hidden accelerator window ("ACWCN___Class") of the accelerator thread. The
// engine reports to the manager through it, the e-mail interceptor hands it the
// destination of each intercepted mail connection, the accelerator component's
// threads send it their requests, and in the dialer's mode it takes the
// dialer's commands (5328 to 5344), which the executive's IPC listener relays to
// its handle. The engine's messages are those of its one list (EngineEvents.h).
#pragma once

#include <windows.h>

#include "Shared/MessageWindow.h"
#include "client/accelerator/ManagerChannels.h"
#include "client/solvane/SolvaneEvents.h"

class AcceleratorWindow : public MessageWindow {
public:
    static constexpr const char* kClassName = "ACWCN___Class";

    // Either may be null: those messages then only answer 1. The dialer's
    // commands reach only a window that has their events (the dialer's mode).
    explicit AcceleratorWindow(ManagerChannels* channels, SolvaneAcceleratorEvents* dialer = nullptr)
        : m_channels(channels), m_dialer(dialer) {}
    ~AcceleratorWindow() override;
    // The window exists before the manager that hears it.
    void SetChannels(ManagerChannels* channels) { m_channels = channels; }
    void SetDialer(SolvaneAcceleratorEvents* dialer) { m_dialer = dialer; }

    bool Create(HINSTANCE instance) { return MessageWindow::Create(instance, kClassName); }
    // Every message answers 1; the ones of the lists become their calls.
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    // How the component's threads ask the window's thread (posted, or sent when
    // they wait for it). The window's class is findable by any process, so a
    // request is carried out only when it was asked through here.
    static bool Ask(void* window, ThreadRequest request, int32_t value);

private:
    ManagerChannels* m_channels;
    SolvaneAcceleratorEvents* m_dialer;
};
