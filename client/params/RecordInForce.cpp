#include "client/params/RecordInForce.h"

AcceleratorParams MergeIntoRecordInForce(const AcceleratorParams& fresh, const AcceleratorParams& inForce,
                                         const SettingRows::RowSet& chosen) {
    AcceleratorParams next = fresh;
    if (fresh.m_UserName == inForce.m_UserName) SettingRows::CopyUserOwn(inForce, next, chosen);
    next.m_BrandMatch = inForce.m_BrandMatch;
    next.m_ReservedFlag = inForce.m_ReservedFlag;
    next.m_UiQuality = inForce.m_UiQuality;
    return next;
}

void RecordInForce::Begin() {
    if (m_depth++ == 0) m_before = m_record;
}

void RecordInForce::End() {
    if (--m_depth != 0) return;
    NoteChoices();
    Publish();
}

void RecordInForce::NoteChoices() { SettingRows::NoteUserOwnChanges(m_before, m_record, m_chosen); }

void RecordInForce::TakeNew(const AcceleratorParams& fresh) {
    Change change(*this);
    NoteChoices();
    if (fresh.m_UserName != m_record.m_UserName) m_chosen.reset();
    m_record = MergeIntoRecordInForce(fresh, m_record, m_chosen);
    m_before = m_record;
}

void RecordInForce::Start(const AcceleratorParams& record) {
    Change change(*this);
    m_record = record;
    m_before = record;
    m_chosen.reset();
}
