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
    m_current = params;
}

bool ThreadHandover::WaitAttached(uint32_t milliseconds) {
    std::unique_lock<ParamsLock> hold(m_lock);
    return m_attached.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return m_everAttached; });
}

void ThreadHandover::Enable(const AcceleratorParams& fresh) {
    void* tray;
    {
        ParamsHold hold(m_lock);
        m_pending = fresh;
        if (m_exclusions) m_exclusions();
        tray = m_tray;
    }
    if (tray) m_calls.post(tray, TrayRequest::Enable, 0, 0);
}

void ThreadHandover::ReEnable() {
    void* tray;
    {
        ParamsHold hold(m_lock);
        m_pending = m_current;
        tray = m_tray;
    }
    if (tray) m_calls.post(tray, TrayRequest::Enable, 0, 1);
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
