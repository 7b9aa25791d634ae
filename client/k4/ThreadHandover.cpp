#include "client/k4/ThreadHandover.h"

#include <chrono>

#include "client/utils/K4Lists.h"

namespace {
using Hold = std::lock_guard<std::mutex>;
}  // namespace

AcceleratorParams ThreadHandover::CurrentCopy() {
    const PublishedParams::Snapshot snapshot = m_published.Get();
    return snapshot ? *snapshot : AcceleratorParams();
}

std::string ThreadHandover::UserExclusionText() {
    std::string text;
    if (const PublishedParams::Snapshot snapshot = m_published.Get())
        K4Utils::JoinList(text, snapshot->m_UserExclusionList, ";");
    return text;
}

void ThreadHandover::Keep(const AcceleratorParams& params) {
    Hold hold(m_lock);
    m_current = m_threadRan ? MergeIntoRecordInForce(params, m_current) : params;
    m_published.Publish(m_current);
    m_everAttached = false;
    m_starting = true;
}

bool ThreadHandover::WaitAttached(uint32_t milliseconds) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_attached.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return m_everAttached; });
}

void ThreadHandover::Enable(const AcceleratorParams& fresh) {
    m_pending.Put(fresh);
    {
        Hold hold(m_lock);
        if (m_exclusions) m_exclusions();
    }
    AskEnable(0);
}

void ThreadHandover::ReEnable() { AskEnable(1); }

// Posting under the lock keeps the request from slipping between a Detach and
// the next Attach unheard.
void ThreadHandover::AskEnable(intptr_t reEnable) {
    Hold hold(m_lock);
    if (m_tray) {
        m_calls.post(m_tray, TrayRequest::Enable, 0, reEnable);
    } else if (m_starting) {
        m_enableUnheard = reEnable;
    }
}

// Posting under the lock keeps Stop and Attach from both passing the request on.
void ThreadHandover::Stop() {
    Hold hold(m_lock);
    m_stopAsked = true;
    if (m_tray) m_calls.post(m_tray, TrayRequest::Shutdown, 0, 0);
}

void* ThreadHandover::Tray() {
    Hold hold(m_lock);
    return m_tray;
}

bool ThreadHandover::Attach(void* tray, std::function<void()> exclusions) {
    bool unheard;
    {
        Hold hold(m_lock);
        m_tray = tray;
        m_exclusions = std::move(exclusions);
        m_everAttached = true;
        m_threadRan = true;
        m_starting = false;
        if (m_enableUnheard >= 0 && m_tray && !m_stopAsked) m_calls.post(m_tray, TrayRequest::Enable, 0, m_enableUnheard);
        m_enableUnheard = -1;
        if (m_stopAsked && m_tray) m_calls.post(m_tray, TrayRequest::Shutdown, 0, 0);
        unheard = m_stopAsked && !m_tray;
    }
    m_attached.notify_all();
    return unheard;
}

void ThreadHandover::Detach() {
    Hold hold(m_lock);
    m_tray = nullptr;
    m_exclusions = nullptr;
}
