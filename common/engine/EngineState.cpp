/*
 * Holds the engine's configuration and, between LinkSession and UnlinkSession, the running session
 * flags with a ring of change events. The client's flag records enter through SetSessionLocked,
 * which queues what changed; the tunnel handler takes a Snapshot, drains the ring with PopEvent
 * and writes back through the setters. The methods here take the lock themselves, except
 * SetSessionLocked and PushEvent, whose callers must already hold it.
 */
#include "common/engine/EngineState.h"

#include <cstring>

#include "Shared/TextCopy.h"
#include "common/core/LogRouter.h"

namespace {

template <size_t N, size_t M>
void CopyText(char (&to)[N], const char (&from)[M]) {
    static_assert(N == M, "same field size");
    CopyTextCut(to, from);
}

}  // namespace

EngineState& EngineState::Instance() {
    static EngineState state;
    return state;
}

void EngineState::Snapshot(TunnelHandlerConfig* out) {
    std::lock_guard<std::mutex> hold(m_lock);
    const DWLCoreConfig& c = m_config;
    CopyText(out->serverHost, c.serverHost);
    CopyText(out->preferredAddress, c.preferredServerAddress);
    // The narrowing loses nothing for the documented range of 1 to 65535.
    out->serverPort = uint16_t(c.serverPort);
    CopyText(out->userName, c.userName);
    CopyText(out->password, c.password);
    out->connectRetries = c.connectRetries;
    out->openRateLimit = c.openRateLimit;
    out->openRatePeriod = c.openRatePeriod;
    out->handshakeTimeout = c.handshakeTimeout;
    out->idlePeriod = c.idlePeriod;
    out->connectRequested = c.connectRequested != 0;
    out->notifyWindow = c.notifyWindow;
    out->imageQuality = c.imageQuality;
    out->lineSpeedTestSize = c.lineSpeedTestSize;
    out->lineSpeedThreshold = c.lineSpeedThreshold;
    out->briskEnabled = c.briskEnabled != 0;
    out->briskOptions = c.briskOptions;
    out->settingsChanged = c.settingsChanged != 0;
    out->connectTimeout = c.connectTimeout;
    out->solvaneMode = c.solvaneMode != 0;
    out->sessionLinked = m_sessionLinked;
    // Copied even when no session is linked; the flags are then left over from the last one, so
    // check sessionLinked first.
    out->session = m_session;
    out->v5Pending = c.v5Pending != 0;
    out->v5First = c.v5First;
    out->v5Second = c.v5Second;
    out->clearCacheForV5 = c.clearCacheForV5 != 0;
}

// Starts from the client's last record and an empty ring, so events of an earlier thread never
// reach the new one.
void EngineState::LinkSession() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_session = SolvaneParameters();
    m_session = m_config.solvaneParameters;
    m_eventHead = 0;
    m_eventCount = 0;
    m_sessionLinked = true;
}

void EngineState::UnlinkSession() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_sessionLinked = false;
    m_eventCount = 0;
}

void EngineState::PushEvent(uint32_t event) {
    if (m_eventCount == kEventQueueSize) {
        // The oldest event goes: the flags themselves are current, only one notice is lost.
        ENGINE_LOG(kLogError, "Session event queue full; dropping event %u", unsigned(m_events[m_eventHead]));
        // Dropping the oldest frees the slot the new event takes: with head 5 and count 256, head
        // becomes 6, count 255, and (6 + 255) % 256 is 5.
        m_eventHead = (m_eventHead + 1) % kEventQueueSize;
        --m_eventCount;
    }
    m_events[(m_eventHead + m_eventCount) % kEventQueueSize] = event;
    ++m_eventCount;
}

void EngineState::QueueEvent(uint32_t event) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_sessionLinked) PushEvent(event);
}

// Compares with the running flags, not the configuration's, because the tunnel handler writes only
// to the former. If it set closeTunnel to 1 and the client's record says 0, PE_CloseTunnel is
// queued. Changes to offlineBrowsing and currentServerTried queue nothing.
void EngineState::SetSessionLocked(const SolvaneParameters& p) {
    if (m_sessionLinked && m_config.solvaneMode) {
        const SolvaneParameters& s = m_session;
        if (p.connectionStatus != s.connectionStatus) PushEvent(PE_ConnectionStatus);
        if (p.authStatus != s.authStatus) PushEvent(PE_AuthStatus);
        if (p.clockDial != s.clockDial) PushEvent(PE_ClockDial);
        if (p.dialOnDemand != s.dialOnDemand) PushEvent(PE_DialOnDemand);
        if (p.closeTunnel != s.closeTunnel) PushEvent(PE_CloseTunnel);
        if (p.clockDialSession != s.clockDialSession) PushEvent(PE_ClockDialSession);
    }
    // Kept without a session too, as LinkSession starts from it.
    m_config.solvaneParameters = p;
    if (m_sessionLinked) m_session = p;
}

bool EngineState::PopEvent(uint32_t* event, SolvaneParameters* session) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Filled even when the queue is empty. An event names only the kind of change, so after two
    // quick changes both events come with the latest flags.
    if (session) *session = m_session;
    if (m_eventCount == 0) return false;
    *event = m_events[m_eventHead];
    m_eventHead = (m_eventHead + 1) % kEventQueueSize;
    --m_eventCount;
    return true;
}

// Like the three setters below, this changes the running flags alone and queues no event; the
// client's next record or LinkSession overwrites the value.
void EngineState::SetCurrentServerTried(bool tried) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_session.currentServerTried = tried;
}

void EngineState::SetCloseTunnel(bool close) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_session.closeTunnel = close;
}

void EngineState::SetAuthStatus(uint32_t status) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_session.authStatus = status;
}

void EngineState::SetConnectionStatus(uint32_t status) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_session.connectionStatus = status;
}

void EngineState::SetSettingsChanged(bool changed) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_config.settingsChanged = changed;
}

void EngineState::SetPreferredAddress(const char* address) {
    std::lock_guard<std::mutex> hold(m_lock);
    memset(m_config.preferredServerAddress, 0, sizeof m_config.preferredServerAddress);
    if (address) strncpy(m_config.preferredServerAddress, address, sizeof m_config.preferredServerAddress - 1);
}

void EngineState::ClearServerHost() {
    std::lock_guard<std::mutex> hold(m_lock);
    memset(m_config.serverHost, 0, sizeof m_config.serverHost);
}

void EngineState::SetV5AckFlags(bool first, bool second) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_config.v5AckFirst = first;
    m_config.v5AckSecond = second;
}

// Reading and clearing under one lock means a request set meanwhile by DWLCore_ClearBriskCache is
// either returned now or kept for the next call.
bool EngineState::TakeClearCacheFlag() {
    std::lock_guard<std::mutex> hold(m_lock);
    bool flag = m_config.clearCacheForV5 != 0;
    m_config.clearCacheForV5 = 0;
    return flag;
}

void EngineState::SetBriskDisabled() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_config.briskEnabled = 0;
}

void EngineState::SetLocalPort(int32_t port) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_config.localHttpPort = port;
}
