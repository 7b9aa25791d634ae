/*
 * Hooks an IPC listener into the base executive's start-up: CK4Executive::Run calls the first
 * override once the launcher's block is mapped, which starts the listener, and the second once the
 * main window exists, which gives it a first target. The static callbacks take no member context
 * and work through the client's call table or the global executive.
 */
#include "framework/SolvaneExecutive.h"

#include "framework/ClientCalls.h"
#include "framework/LauncherBlock.h"

CSolvaneK4Executive::CSolvaneK4Executive(HINSTANCE instance, const char* commandLine, const char* resourceLibrary,
                                         const char* executableFile)
    : CK4Executive(instance, commandLine, resourceLibrary, executableFile),
      m_listener(resourceLibrary, m_log, AcceleratorIpcHooks{&IpcCredentials, this}) {}

CSolvaneK4Executive::~CSolvaneK4Executive() {
    // The listener's thread calls into this object: it ends before the rest goes.
    m_listener.Endpoint().Stop();
}

void CSolvaneK4Executive::IpcCredentials(void*, const char* text) {
    if (GetClientCalls().setUsernameAndPassword) GetClientCalls().setUsernameAndPassword(text);
}

void CSolvaneK4Executive::AcceleratorWindowReady(HWND window) {
    // The callback brings only a window, so the object is found through GetExecutive; the cast
    // gives null for another kind of executive, and the window is then ignored.
    if (CSolvaneK4Executive* exec = dynamic_cast<CSolvaneK4Executive*>(GetExecutive())) exec->m_listener.SetTargetWindow(window);
}

void CSolvaneK4Executive::BeforeComponents() {
    const ClientCalls& client = GetClientCalls();
    client.turnOnSolvaneMode();
    const LauncherBlock* block = static_cast<const LauncherBlock*>(m_launcherBlock);
    // Without the launcher's process id nobody could be trusted: the listener stays off.
    if (block && block->processId) m_listener.Start("rcomaccel", m_launcherEvent, block->processId);
    client.setSolvaneWindowCallback(&AcceleratorWindowReady);
}

void CSolvaneK4Executive::AfterMainWindow() {
    if (m_mainWindow) m_listener.SetTargetWindow(m_mainWindow);
}
