// The record in force as the threads that do not own it see it: an immutable
// copy, replaced whole by its owner with one pointer swap. A reader keeps the
// copy it took for as long as it likes, whatever the owner does meanwhile.
#pragma once

#include <atomic>
#include <memory>

#include "client/params/AcceleratorParams.h"

class PublishedParams {
public:
    using Snapshot = std::shared_ptr<const AcceleratorParams>;

    // The copy last published; null before the first.
    Snapshot Get() const { return std::atomic_load(&m_snapshot); }
    // Only the record's owner publishes.
    void Publish(const AcceleratorParams& record) {
        std::atomic_store(&m_snapshot, Snapshot(std::make_shared<const AcceleratorParams>(record)));
    }

private:
    Snapshot m_snapshot;
};
