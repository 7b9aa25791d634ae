// The status words the client reports for Brisk acceleration and the pop-up
// blocker, worked out from the server's and the user's switches. Portable.
#pragma once

#include <cstdint>

enum BriskStatus : int32_t {
    BS_NoRecord = 0,            // no parameter record
    BS_ServerOffUserOn = 1,     // the server does not allow it; the user asked for it
    BS_ServerOnUserOff = 2,     // the server allows it; the user turned it off
    BS_On = 3,
};

// 3 only when the server allows Brisk (flag 1) and the user wants it; the
// server refusing and the user not asking is 0, never on.
inline int32_t ComputeBriskStatus(int32_t serverEnabled, int32_t userEnabled) {
    if (serverEnabled == 1) return userEnabled ? BS_On : BS_ServerOnUserOff;
    return userEnabled ? BS_ServerOffUserOn : BS_NoRecord;
}

// 2 for the blocker allowed plus 1 for the user's choice; 3 means on.
inline int32_t ComputePopupBlockerStatus(int32_t adBlock, int32_t userSelection) {
    return (adBlock ? 2 : 0) + (userSelection ? 1 : 0);
}
