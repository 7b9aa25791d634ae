// The record in force and how a new parameter record becomes it, whichever way
// it comes (a log-in's collection in either mode, or a thread started again):
// what the user chose in this run is carried over, the rest is the new
// record's. Session state is no part of it (the manager's SessionState).
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "client/params/AcceleratorParams.h"
#include "client/params/PublishedParams.h"
#include "client/params/SettingRows.h"

// A log-in's record on its way in: a component's thread hands it over, and it
// waits until an enable that goes ahead adopts it on the accelerator thread.
// Its own lock keeps the two sides apart, held for no more than a copy.
class IncomingParams {
public:
    IncomingParams() = default;
    IncomingParams(const AcceleratorParams& record, bool waiting) : m_record(record), m_waiting(waiting) {}
    IncomingParams(const IncomingParams&) = delete;
    IncomingParams& operator=(const IncomingParams&) = delete;

    // The record waits (in place of one that still did).
    void Put(const AcceleratorParams& record) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_record = record;
        m_waiting = true;
    }
    // The waiting record, once; false when none waits.
    bool Take(AcceleratorParams& out) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_waiting) return false;
        out = m_record;
        m_waiting = false;
        return true;
    }
    bool IsWaiting() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_waiting;
    }
    // The record last handed over, waiting or taken.
    AcceleratorParams Record() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_record;
    }
    // One value of it, without copying the whole record.
    template <typename Reader>
    auto Read(Reader read) const -> decltype(read(std::declval<const AcceleratorParams&>())) {
        std::lock_guard<std::mutex> hold(m_lock);
        return read(m_record);
    }

private:
    mutable std::mutex m_lock;
    AcceleratorParams m_record;
    bool m_waiting = false;
};

// The one rule for which of the user's settings a new record puts in force.
// For the same user, the user's own settings (as declared) that the user chose
// in this run stay as they are in force, and so does one whose value in force
// is more than a default (read from the store, or a first run's) where the new
// record found nothing stored. The others are the new record's, which read the
// same store. Another user's record is taken as it is: that user chose nothing
// yet. What no collector after a log-in reads (the brand, the manager's own
// words) is carried whoever the user, and so is the machine's state the program
// keeps (what the e-mail interceptor's install or removal did), which every
// record starts from the store with.
AcceleratorParams MergeIntoRecordInForce(const AcceleratorParams& fresh, const AcceleratorParams& inForce,
                                         const SettingRows::RowSet& chosen);

// The record in force. It belongs to one thread at a time (the accelerator
// thread while it runs, the component's otherwise), which reads it as it
// stands; it is written only inside a Change, and when the outermost change
// ends the other threads see the new record, as one published copy. It keeps
// which of the user's own settings the user chose in this run: only a change
// made where the user acts says so.
class RecordInForce {
public:
    // Who writes the record: the program (a collector's value, a first run's, a
    // server's, its own bookkeeping) or the user.
    enum class Whose { Program, User };

    // Starts with an empty record, published (the other threads never find none).
    RecordInForce() { Publish(); }
    // Starts with this record, published.
    explicit RecordInForce(const AcceleratorParams& record) { Start(record); }
    RecordInForce(const RecordInForce&) = delete;
    RecordInForce& operator=(const RecordInForce&) = delete;

    const AcceleratorParams& operator*() const { return m_record; }
    const AcceleratorParams* operator->() const { return &m_record; }
    // The copy the other threads read.
    const PublishedParams& Published() const { return m_published; }

    // The record written: published when the outermost change ends. The
    // program's change is never a choice; the user's makes what it changes
    // among the user's own settings the user's choice.
    class Change {
    public:
        explicit Change(RecordInForce& record, Whose whose = Whose::Program);
        ~Change();
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;
        AcceleratorParams& operator*() { return m_owner.m_record; }
        AcceleratorParams* operator->() { return &m_owner.m_record; }

    private:
        RecordInForce& m_owner;
        // The record as the user's change found it.
        std::optional<AcceleratorParams> m_before;
    };
    // The user's change, where the user acts: the settings dialog, the toolbar,
    // the tray menu, the e-mail switch.
    class Choice : public Change {
    public:
        explicit Choice(RecordInForce& record) : Change(record, Whose::User) {}
    };

    // A new record comes into force (MergeIntoRecordInForce), published when the
    // change it is part of ends; what it changes is no choice of the user's.
    void TakeNew(const AcceleratorParams& fresh);
    // The record the run starts with, published at once: nothing is chosen yet.
    void Start(const AcceleratorParams& record);
    // The user's own settings chosen in this run, by their rows.
    const SettingRows::RowSet& Chosen() const { return m_chosen; }

private:
    void Begin() { ++m_depth; }
    void End();
    void Publish() { m_published.Publish(m_record); }

    AcceleratorParams m_record;
    SettingRows::RowSet m_chosen;
    PublishedParams m_published;
    int m_depth = 0;
};
