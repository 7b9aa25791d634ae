/*
 * Turns a window message number into a call on the event interface, so the listener's message loop
 * needs no knowledge of the handlers. The return value tells the caller whether the number was one
 * of these events.
 */
#include "client/solvane/SolvaneEvents.h"

#include "framework/AcceleratorMessages.h"

bool DispatchSolvaneMessage(SolvaneAcceleratorEvents& e, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case kAccMsgRasStarted: e.OnRasStarted(); break;
    case kAccMsgRasUser: e.OnRasUser(); break;
    case kAccMsgCredentials: e.OnUsernameAndPassword(); break;
    case kAccMsgRasDisconnect: e.OnRasDisconnect(); break;
    case kAccMsgRasFailed: e.OnRasFailed(); break;
    case kAccMsgRasClock: e.OnRasClock(); break;
    case kAccMsgClockDialComplete: e.OnClockDialComplete(); break;
    case kAccMsgDodOn: e.OnDodOn(); break;
    case kAccMsgDodOff: e.OnDodOff(); break;
    case kAccMsgClockDialOn: e.OnClockDialOn(); break;
    case kAccMsgClockDialOff: e.OnClockDialOff(); break;
    case kAccMsgIspShutdown: e.OnISPshutDownRequest(); break;
    case kAccMsgLan: e.OnLANStarted(); break;
    // The one case that passes the message's parameters on; the other handlers get none.
    case kAccMsgHijack: e.OnHijackMessage(wParam, lParam); break;
    case kAccMsgClockDialTimeout: e.OnClockDialTimeout(); break;
    default: return false;
    }
    return true;
}
