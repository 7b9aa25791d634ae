// The accelerator window's message numbers, apart from the listener that posts
// most of them, so that portable code names them too.
#pragma once

#include <cstdint>

// Messages posted to the accelerator window (5339 and 5341 come from no relay:
// the shutdown request has no sender, the Solvane manager posts 5341 to itself).
enum AcceleratorIpcMessage : uint32_t {
    kAccMsgRasStarted = 5328,
    kAccMsgRasUser = 5329,
    kAccMsgCredentials = 5330,
    kAccMsgRasDisconnect = 5331,
    kAccMsgRasFailed = 5332,
    kAccMsgRasClock = 5333,
    kAccMsgClockDialComplete = 5334,
    kAccMsgDodOn = 5335,
    kAccMsgDodOff = 5336,
    kAccMsgClockDialOn = 5337,
    kAccMsgClockDialOff = 5338,
    kAccMsgIspShutdown = 5339,
    kAccMsgSelfNotice = 5341,
    kAccMsgLan = 5342,
    kAccMsgHijack = 5343,
    kAccMsgClockDialTimeout = 5344,
};
