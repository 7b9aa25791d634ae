#include "client/k4/AcceleratorWindow.h"

#include "common/engine/DWLCore.h"
#include "common/engine/DWLCoreMessages.h"

namespace {

// The messages that bring a copy of the server information in lParam.
bool CarriesServerInfo(UINT message) {
    switch (message) {
    case WM_DWL_CONNECTED:
    case WM_DWL_AUTHENTICATED:
    case WM_DWL_ERROR:
    case WM_DWL_CONNECTING:
    case WM_DWL_SERVER_TEXT1:
    case WM_DWL_SERVER_TEXT2:
    case WM_DWL_UPDATE_URL:
        return true;
    default:
        return false;
    }
}

}  // namespace

AcceleratorWindow::~AcceleratorWindow() { Destroy(); }

LRESULT AcceleratorWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_events) {
        switch (message) {
        case WM_DWL_CONNECTED: m_events->OnConnected(); break;
        case WM_DWL_AUTHENTICATED: m_events->OnAuthenticated(); break;
        case WM_DWL_DISCONNECTED: m_events->OnDisconnected(uint32_t(wParam), intptr_t(lParam)); break;
        case WM_DWL_ACTIVITY: m_events->OnActivity(); break;
        case WM_DWL_ERROR: m_events->OnError(uint32_t(wParam)); break;
        case WM_DWL_THREAD_ENDED: m_events->OnShuttingDown(); break;
        case WM_DWL_CONNECTING: m_events->OnConnecting(uint32_t(wParam)); break;
        case WM_DWL_MAIL_DESTINATION: m_events->OnMailDestination(uintptr_t(wParam), intptr_t(lParam)); break;
        case WM_DWL_PCONF_ACCEPTED: m_events->OnBriskEnabled(); break;
        default: break;
        }
    }
    if (CarriesServerInfo(message) && lParam)
        DWLCore_ReleaseServerInfo(reinterpret_cast<ServerMessageBox*>(lParam));
    return 1;
}
