// The Solvane-mode executive: the executive of the launcher's hand-over plus the
// listener of the dialer's IPC commands, which it starts before the components
// load and points at the client's accelerator window once that exists.
#pragma once

#include "framework/AcceleratorIpcListener.h"
#include "framework/Executive.h"

class CSolvaneK4Executive : public CK4Executive {
public:
    CSolvaneK4Executive(HINSTANCE instance, const char* commandLine, const char* resourceLibrary,
                        const char* executableFile = "k4exec.exe");
    ~CSolvaneK4Executive() override;

    CAcceleratorIPCListener& Listener() { return m_listener; }

protected:
    // Solvane mode on in the client, the listener started on "rcomaccel" hearing only the
    // launcher's process, and the client's callback for its accelerator window.
    void BeforeComponents() override;
    // Until the client's window exists, the main window stands in as the listener's target.
    void AfterMainWindow() override;

private:
    static void IpcCredentials(void* executive, const char* text);
    static void AcceleratorWindowReady(HWND window);

    CAcceleratorIPCListener m_listener;
};
