#include "client/params/RecordInForce.h"

#include "client/params/SettingRows.h"

namespace {

// The user's own settings (as declared) and what the manager carries with
// them; a collection reads the settings from the store, which holds them only
// as they were at the last exit.
void TakeUsersFields(AcceleratorParams& next, const AcceleratorParams& cur) {
    SettingRows::CopyUserOwn(cur, next);
    next.m_BrandMatch = cur.m_BrandMatch;
    next.m_ReservedFlag = cur.m_ReservedFlag;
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
    return next;
}

void RecordInForce::TakeNew(const AcceleratorParams& fresh) {
    Change change(*this);
    *change = MergeIntoRecordInForce(fresh, m_record);
}

void RecordInForce::Start(const AcceleratorParams& record) {
    Change change(*this);
    *change = record;
}
