/*
 * Sorts the accelerator window's messages into component requests, engine events and dialer
 * commands, and lets other threads put requests to it. Ask leaves a letter in a process-wide
 * mailbox, and HandleMessage carries out a request only if it can collect the matching letter.
 */
#include "client/k4/AcceleratorWindow.h"

#include "Shared/WindowMail.h"
#include "common/engine/DWLCore.h"

namespace {

// The engine's server information is freed once the message was handled.
void ReleaseServerInfo(UINT message, LPARAM lParam) {
    if (CarriesServerInfo(message) && lParam) DWLCore_ReleaseServerInfo(reinterpret_cast<ServerMessageBox*>(lParam));
}

// The letters of the component's requests.
WindowMailbox& RequestMail() {
    static WindowMailbox mailbox;
    return mailbox;
}

}  // namespace

AcceleratorWindow::~AcceleratorWindow() {
    // Done before Destroy, while GetWindow still gives the handle that the letters were addressed
    // to.
    RequestMail().Forget(GetWindow());
    Destroy();
}

bool AcceleratorWindow::Ask(void* window, ThreadRequest request, int32_t value) {
    if (!window) return false;
    const ThreadRequestMessage m = MessageOf(request, value);
    WindowLetter letter{window, m.message, m.wParam, m.lParam, {}};
    // Deposited before the message goes out, or the window's thread could handle the message
    // first, find no letter and drop the request.
    RequestMail().Deposit(&letter, false);
    if (IsWaitedFor(request)) {
        SendMessageA(HWND(window), m.message, m.wParam, m.lParam);
        return true;
    }
    return PostMessageA(HWND(window), m.message, m.wParam, m.lParam) != 0;
}

LRESULT AcceleratorWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    ThreadRequest request;
    int32_t value = 0;
    EngineEvent event;
    if (RequestOf(message, wParam, lParam, &request, &value)) {
        WindowLetter letter;
        if (RequestMail().Collect(GetWindow(), message, wParam, lParam, &letter) && m_channels)
            m_channels->OnThreadRequest(request, value);
    } else if (EngineEventOf(message, wParam, lParam, &event)) {
        if (m_channels) m_channels->OnEngineEvent(event);
    } else if (m_dialer) {
        DispatchSolvaneMessage(*m_dialer, message, wParam, lParam);
    }
    // Runs after the dispatch and even without a receiver, so receivers may use the server
    // information only during their call.
    ReleaseServerInfo(message, lParam);
    return 1;
}
