/*
 * Starts a queue with the address of kStartTask as its start argument. When Invoke receives that
 * address it marks the entry started and broadcasts this; a shutdown event later marks it ready to
 * shut down, and Shutdown stops the queue.
 */
#include "app/StandInComponent.h"

namespace {
// Only its address is used, as a mark that Invoke compares.
const char kStartTask = 0;
}

uint32_t CStandInComponentBase::Initialize(IExec* exec, ComponentEntry* self) {
    if (!exec) return kRComNullPointer;
    m_exec = exec;
    m_entry = self;
    m_queue = new RComEventQ(this, const_cast<char*>(&kStartTask), nullptr, nullptr);
    if (m_queue->Start()) return kRComOk;
    m_queue->StopAndDelete();
    m_queue = nullptr;
    return 1;
}

uint8_t CStandInComponentBase::Shutdown(uint32_t) {
    if (m_queue) m_queue->StopAndDelete();
    m_queue = nullptr;
    return 1;
}

void CStandInComponentBase::Invoke(void* arg) {
    if (arg != &kStartTask) return;
    if (m_entry) m_entry->state = kEntryStarted;
    Broadcast(kEventComponentStarted);
}

uint32_t CStandInComponentBase::OnEvent(RComEvent* event) {
    if (!event || !m_entry) return 0;
    if ((event->id == kEventShutdownWithCode || event->id == kEventShutdownRequest) &&
        m_entry->state != kEntryReadyToShutDown) {
        // Set before the broadcast, so a further shutdown event finds the state changed and sends
        // nothing.
        m_entry->state = kEntryReadyToShutDown;
        Broadcast(kEventReadyToShutDown);
    }
    return 0;
}

void CStandInComponentBase::Broadcast(uint32_t id) {
    RComEvent event{m_entry, id, 0, 0};
    if (m_exec) m_exec->BroadcastEvent(&event);
}
