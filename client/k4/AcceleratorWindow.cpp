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

// The engine's server information is freed once the message was handled.
void ReleaseServerInfo(UINT message, LPARAM lParam) {
    if (CarriesServerInfo(message) && lParam) DWLCore_ReleaseServerInfo(reinterpret_cast<ServerMessageBox*>(lParam));
}

}  // namespace

AcceleratorWindow::~AcceleratorWindow() { Destroy(); }

LRESULT AcceleratorWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    DispatchEngineMessage(m_events, message, wParam, lParam);
    ReleaseServerInfo(message, lParam);
    return 1;
}

LRESULT SolvaneAcceleratorWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!DispatchEngineMessage(m_events, message, wParam, lParam) && m_solvaneEvents)
        DispatchSolvaneMessage(*m_solvaneEvents, message, wParam, lParam);
    ReleaseServerInfo(message, lParam);
    return 1;
}
