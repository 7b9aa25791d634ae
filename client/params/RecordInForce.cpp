#include "client/params/RecordInForce.h"

AcceleratorParams MergeIntoRecordInForce(const AcceleratorParams& fresh, const AcceleratorParams& inForce,
                                         const SettingRows::RowSet& chosen) {
    AcceleratorParams next = fresh;
    if (fresh.m_UserName == inForce.m_UserName) {
        // A default never replaces a value in force that is more than one.
        const SettingRows::RowSet kept = chosen | (fresh.m_NotStored & ~inForce.m_NotStored);
        SettingRows::CopyUserOwn(inForce, next, kept);
        next.m_NotStored &= ~kept;
    }
    next.m_BrandMatch = inForce.m_BrandMatch;
    next.m_ReservedFlag = inForce.m_ReservedFlag;
    next.m_UiQuality = inForce.m_UiQuality;
    // What the e-mail interceptor's install or removal did in this run: the store
    // holds it only as the last exit left it.
    next.m_RemovedPopSmtpAccel = inForce.m_RemovedPopSmtpAccel;
    next.m_LspRegFailure = inForce.m_LspRegFailure;
    return next;
}

RecordInForce::Change::Change(RecordInForce& record, Whose whose) : m_owner(record) {
    if (whose == Whose::User) m_before = m_owner.m_record;
    m_owner.Begin();
}

RecordInForce::Change::~Change() {
    if (m_before) SettingRows::NoteUserOwnChanges(*m_before, m_owner.m_record, m_owner.m_chosen);
    m_owner.End();
}

void RecordInForce::End() {
    if (--m_depth == 0) Publish();
}

void RecordInForce::TakeNew(const AcceleratorParams& fresh) {
    Change change(*this);
    if (fresh.m_UserName != m_record.m_UserName) m_chosen.reset();
    m_record = MergeIntoRecordInForce(fresh, m_record, m_chosen);
}

void RecordInForce::Start(const AcceleratorParams& record) {
    Change change(*this);
    m_record = record;
    m_chosen.reset();
}
