#include "client/k4/AcceleratorWindow.h"

#include "common/engine/DWLCore.h"
#include "common/engine/DWLCoreMessages.h"
#include "framework/AcceleratorIpcListener.h"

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
        DispatchSolvaneMessage(message, wParam, lParam);
    ReleaseServerInfo(message, lParam);
    return 1;
}

void SolvaneAcceleratorWindow::DispatchSolvaneMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    SolvaneAcceleratorEvents* e = m_solvaneEvents;
    switch (message) {
    case WM_DWL_DIAL_REQUEST: e->OnDialRequest(); break;
    case WM_DWL_TOKEN_REQUEST: e->OnNewToken(); break;
    case kAccMsgRasStarted: e->OnRasStarted(); break;
    case kAccMsgRasUser: e->OnRasUser(); break;
    case kAccMsgCredentials: e->OnUsernameAndPassword(uintptr_t(wParam), intptr_t(lParam)); break;
    case kAccMsgRasDisconnect: e->OnRasDisconnect(); break;
    case kAccMsgRasFailed: e->OnRasFailed(); break;
    case kAccMsgRasClock: e->OnRasClock(); break;
    case kAccMsgClockDialComplete: e->OnClockDialComplete(); break;
    case kAccMsgDodOn: e->OnDodOn(); break;
    case kAccMsgDodOff: e->OnDodOff(); break;
    case kAccMsgClockDialOn: e->OnClockDialOn(); break;
    case kAccMsgClockDialOff: e->OnClockDialOff(); break;
    case kAccMsgIspShutdown: e->OnISPshutDownRequest(); break;
    case kAccMsgSelfNotice: break;
    case kAccMsgLan: e->OnLANStarted(); break;
    case kAccMsgHijack: e->OnHijackMessage(uintptr_t(wParam), intptr_t(lParam)); break;
    case kAccMsgClockDialTimeout: e->OnClockDialTimeout(); break;
    default: break;
    }
}
