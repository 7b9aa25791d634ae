#include "client/k4/ThreadHandover.h"

#include <chrono>

#include "client/utils/K4Lists.h"

AcceleratorParams ThreadHandover::CurrentCopy() {
    ParamsHold hold(m_lock);
    return m_current;
}

std::string ThreadHandover::UserExclusionText() {
    ParamsHold hold(m_lock);
    std::string text;
    K4Utils::JoinList(text, m_current.m_UserExclusionList, ";");
    return text;
}

void ThreadHandover::Keep(const AcceleratorParams& params) {
    ParamsHold hold(m_lock);
    m_current = m_threadRan ? MergeIntoRecordInForce(params, m_current) : params;
    m_everAttached = false;
    m_starting = true;
}

bool ThreadHandover::WaitAttached(uint32_t milliseconds) {
    std::unique_lock<ParamsLock> hold(m_lock);
    return m_attached.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return m_everAttached; });
}

void ThreadHandover::Enable(const AcceleratorParams& fresh) {
    {
        ParamsHold hold(m_lock);
        m_pending.record = fresh;
        m_pending.waiting = true;
        if (m_exclusions) m_exclusions();
    }
    AskEnable(0);
}

void ThreadHandover::ReEnable() { AskEnable(1); }

// Posting under the lock keeps the request from slipping between a Detach and
// the next Attach unheard.
void ThreadHandover::AskEnable(intptr_t reEnable) {
    ParamsHold hold(m_lock);
    if (m_tray) {
        m_calls.post(m_tray, TrayRequest::Enable, 0, reEnable);
    } else if (m_starting) {
        m_enableUnheard = reEnable;
    }
}

// Posting under the lock keeps Stop and Attach from both passing the request on.
void ThreadHandover::Stop() {
    ParamsHold hold(m_lock);
    m_stopAsked = true;
    if (m_tray) m_calls.post(m_tray, TrayRequest::Shutdown, 0, 0);
}

void* ThreadHandover::Tray() {
    ParamsHold hold(m_lock);
    return m_tray;
}

bool ThreadHandover::Attach(void* tray, std::function<void()> exclusions) {
    bool unheard;
    {
        ParamsHold hold(m_lock);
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
    ParamsHold hold(m_lock);
    m_tray = nullptr;
    m_exclusions = nullptr;
}
