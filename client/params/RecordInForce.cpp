#include "client/params/RecordInForce.h"

namespace {

// The fields the user (or the program on the user's behalf) changes while it
// runs; a collection reads them from the store, which holds them only as they
// were at the last exit.
void TakeUsersFields(AcceleratorParams& next, const AcceleratorParams& cur) {
    next.m_VideoAccel = cur.m_VideoAccel;
    next.m_AudioAccel = cur.m_AudioAccel;
    next.m_ToolbarAdjusted = cur.m_ToolbarAdjusted;
    next.m_UserExclusionList = cur.m_UserExclusionList;
    next.m_PbUSts = cur.m_PbUSts;
    next.m_PbCrsrSts = cur.m_PbCrsrSts;
    next.m_PbPlySts = cur.m_PbPlySts;
    next.m_AdBlkUserSelection = cur.m_AdBlkUserSelection;
    next.m_BriskUserEnabled = cur.m_BriskUserEnabled;
    next.m_UserPopSmtpAccel = cur.m_UserPopSmtpAccel;
    next.m_RemovedPopSmtpAccel = cur.m_RemovedPopSmtpAccel;
    next.m_LspRegFailure = cur.m_LspRegFailure;
    next.m_PbUInclLst = cur.m_PbUInclLst;
    next.m_BrandMatch = cur.m_BrandMatch;
    next.m_ReservedFlag = cur.m_ReservedFlag;
    next.m_BhoDisabled = cur.m_BhoDisabled;
    next.m_ShowIEWarning = cur.m_ShowIEWarning;
    next.m_IEWarningCount = cur.m_IEWarningCount;
    next.m_MinTbUser = cur.m_MinTbUser;
    next.m_UiQuality = cur.m_UiQuality;
}

// -1 means not known yet: the other record's value stands in.
int32_t Choose(int32_t first, int32_t second) { return first != -1 ? first : second; }

}  // namespace

AcceleratorParams MergeIntoRecordInForce(const AcceleratorParams& fresh, const AcceleratorParams& inForce) {
    AcceleratorParams next = fresh;
    if (fresh.m_UserName == inForce.m_UserName) {
        TakeUsersFields(next, inForce);
        next.m_ImageQuality = Choose(inForce.m_ImageQuality, fresh.m_ImageQuality);
        next.m_ToolbarX = Choose(inForce.m_ToolbarX, fresh.m_ToolbarX);
        next.m_ToolbarY = Choose(inForce.m_ToolbarY, fresh.m_ToolbarY);
    } else {
        next.m_ImageQuality = Choose(fresh.m_ImageQuality, inForce.m_ImageQuality);
        next.m_ToolbarX = Choose(fresh.m_ToolbarX, inForce.m_ToolbarX);
        next.m_ToolbarY = Choose(fresh.m_ToolbarY, inForce.m_ToolbarY);
    }
    // The dialer's and the engine's latest word on the session.
    next.m_Dod = inForce.m_Dod;
    next.m_ClockDial = inForce.m_ClockDial;
    next.m_CloseTunnel = inForce.m_CloseTunnel;
    next.m_AuthStatus = inForce.m_AuthStatus;
    next.m_ConnectionStatus = inForce.m_ConnectionStatus;
    return next;
}
