/*
 * Carries parameter records and requests between the component's threads and the accelerator
 * thread. Keep prepares a start, Attach delivers what was asked for meanwhile and wakes
 * WaitAttached, and Detach ends delivery. With a window, requests are posted to it at once;
 * without one, a stop or an enable during a start is remembered in flags.
 */
#include "client/k4/ThreadHandover.h"

#include <chrono>

#include "client/utils/K4Lists.h"

namespace {
using Hold = std::lock_guard<std::mutex>;
}  // namespace

AcceleratorParams ThreadHandover::CurrentCopy() {
    const PublishedParams::Snapshot snapshot = Published().Get();
    return snapshot ? *snapshot : AcceleratorParams();
}

std::string ThreadHandover::UserExclusionText() {
    std::string text;
    if (const PublishedParams::Snapshot snapshot = Published().Get())
        K4Utils::JoinList(text, snapshot->m_UserExclusionList, ";");
    return text;
}

void ThreadHandover::Keep(const AcceleratorParams& params) {
    Hold hold(m_lock);
    if (m_threadRan)
        m_current.TakeNew(params);
    else
        m_current.Start(params);
    // Reset so that WaitAttached waits for the new thread and is not satisfied by the previous
    // one.
    m_everAttached = false;
    m_starting = true;
}

bool ThreadHandover::WaitAttached(uint32_t milliseconds) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_attached.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return m_everAttached; });
}

void ThreadHandover::Enable(const AcceleratorParams& fresh) {
    // Stored before the request is posted, so the thread finds the record when it handles it.
    m_pending.Put(fresh);
    {
        Hold hold(m_lock);
        if (m_window) m_ask(m_window, ThreadRequest::ExclusionsAsked, 0);
    }
    AskEnable(ThreadRequest::Enable);
}

void ThreadHandover::ReEnable() { AskEnable(ThreadRequest::ReEnable); }

// Posting under the lock keeps the request from slipping between a Detach and
// the next Attach unheard.
void ThreadHandover::AskEnable(ThreadRequest request) {
    Hold hold(m_lock);
    if (m_window) {
        m_ask(m_window, request, 0);
    } else if (m_starting) {
        // Only the latest request is kept: Enable followed by ReEnable leaves ReEnable.
        m_enableUnheard = true;
        m_unheardEnable = request;
    }
}

// Posting under the lock keeps Stop and Attach from both passing the request on.
void ThreadHandover::Stop() {
    Hold hold(m_lock);
    m_stopAsked = true;
    if (m_window) m_ask(m_window, ThreadRequest::Stop, 0);
}

void* ThreadHandover::Window() {
    Hold hold(m_lock);
    return m_window;
}

bool ThreadHandover::Attach(void* window) {
    bool unheard;
    {
        Hold hold(m_lock);
        m_window = window;
        m_everAttached = true;
        m_threadRan = true;
        m_starting = false;
        // A pending stop outranks the enable, which is then dropped.
        if (m_enableUnheard && m_window && !m_stopAsked) m_ask(m_window, m_unheardEnable, 0);
        m_enableUnheard = false;
        if (m_stopAsked && m_window) m_ask(m_window, ThreadRequest::Stop, 0);
        unheard = m_stopAsked && !m_window;
    }
    m_attached.notify_all();
    return unheard;
}

void ThreadHandover::Detach() {
    Hold hold(m_lock);
    m_window = nullptr;
}
