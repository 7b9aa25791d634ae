/*
 * Polls one dial-up connection and reports changes through the lost and restored callbacks.
 * StartMonitoring ends an earlier watch, looks up the handle by entry name and starts the thread;
 * Process then waits a period, checks the state and calls back only when it differs from the last
 * one known. Lookups go through a connection list shared by all monitors and guarded by
 * s_listLock. Stop only signals the event, so Join must follow it before the monitor's state is
 * reused or destroyed.
 */
#include "framework/RasConnectionMonitor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Shared/Ex/Exception.h"
#include "Shared/RasApiBinder.h"
#include "Shared/Sync/Lockable.h"

namespace {

// Shared by every monitor: the last enumeration's records.
Sync::CriticalSection s_listLock;
RASCONNA* s_connections = nullptr;
DWORD s_listBytes = 0;
DWORD s_listCount = 0;

const int kEnumAttempts = 5;

}  // namespace

// The event is manual-reset: once set, it stays set until StartMonitoring clears it, so a stop
// request is not lost between waits.
CRasConnectionMonitor::CRasConnectionMonitor(const DebugLog& log)
    : m_stopEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)), m_log(log) {}

CRasConnectionMonitor::~CRasConnectionMonitor() {
    Stop();
    Join();
    // The list is shared, but FindConnection fills it anew under the lock, so other monitors do
    // not depend on records kept from before.
    FreeConnectionList();
    if (m_stopEvent) CloseHandle(m_stopEvent);
}

void CRasConnectionMonitor::Stop() {
    if (m_stopEvent) SetEvent(m_stopEvent);
}

bool CRasConnectionMonitor::WaitForStop(uint32_t periodMs) {
    return WaitForSingleObject(m_stopEvent, periodMs) == WAIT_OBJECT_0;
}

bool CRasConnectionMonitor::StartMonitoring(const char* entryName, uint32_t periodMs) {
    // The running watch ends first, since its thread uses the name, handle and period set below.
    // It stays ended even if the new request is then refused.
    if (IsRunning()) {
        Stop();
        Join();
    }
    if (!entryName || periodMs == 0) return false;
    snprintf(m_entryName, sizeof m_entryName, "%s", entryName);
    m_connection = FindConnection(m_entryName);
    if (!m_connection) {
        m_log.Line("No RAS connection : ", m_entryName);
        return false;
    }
    m_log.Line("Monitoring RAS connectoid: ", m_entryName);
    // A period of 4999 is refused and 5000 is accepted.
    if (periodMs < kMinimumPeriodMs) {
        m_log.Line(
            "CRasConnectionMonitor::StartMonitoring() - dwPeriod is too short (must be > 5 seconds). Can not start.",
            m_entryName);
        return false;
    }
    m_period = periodMs;
    // Without this, the stop signal of the previous watch would end the new thread at its first
    // wait.
    ResetEvent(m_stopEvent);
    return Start(nullptr);
}

uint32_t CRasConnectionMonitor::Process(void*) {
    try {
        // Undecided matches neither state, so the first check calls one of the callbacks even if
        // nothing has changed since the start.
        Known known = Known::Undecided;
        for (;;) {
            if (WaitForStop(m_period)) {
                m_log.Line("Exiting from RASMON thread!");
                return 0;
            }
            if (IsConnected(m_connection)) {
                if (known != Known::Connected) {
                    m_log.Line(m_entryName, "Connected");
                    if (m_onRestored) m_onRestored();
                    known = Known::Connected;
                }
            } else {
                if (known != Known::Disconnected) {
                    m_log.Line(m_entryName, "Disconnected");
                    if (m_onLost) m_onLost();
                    known = Known::Disconnected;
                }
                // A connection dialled again under the same entry has a new handle.
                m_connection = FindConnection(m_entryName);
            }
        }
    }
    EX_PASS_ON("CRasConnectionMonitor::Process")
}

bool CRasConnectionMonitor::IsConnected(HRASCONN connection) {
    if (!connection) return false;
    RASCONNSTATUSA status;
    memset(&status, 0, sizeof status);
    // RAS needs the structure's size filled in before the call.
    status.dwSize = sizeof status;
    return RasApi.RasGetConnectStatus(connection, &status) == 0 && status.rasconnstate == RASCS_Connected;
}

void CRasConnectionMonitor::FreeConnectionList() {
    Sync::ScopedLock lock(s_listLock);
    free(s_connections);
    s_connections = nullptr;
    s_listBytes = 0;
    s_listCount = 0;
}

bool CRasConnectionMonitor::EnumConnections() {
    Sync::ScopedLock lock(s_listLock);
    DWORD size = sizeof(RASCONNA);
    s_listCount = 0;
    DWORD result = ERROR_BUFFER_TOO_SMALL;
    // A too-small buffer makes RAS write the needed byte count into size, and the next pass
    // allocates that much. The attempts are bounded because the number of connections can grow
    // between calls.
    for (int attempt = 0; attempt < kEnumAttempts && result == ERROR_BUFFER_TOO_SMALL; ++attempt) {
        free(s_connections);
        s_connections = static_cast<RASCONNA*>(calloc(1, size));
        s_listBytes = s_connections ? size : 0;
        s_listCount = 0;
        if (!s_connections) {
            result = ERROR_NOT_ENOUGH_MEMORY;
            break;
        }
        s_connections->dwSize = sizeof(RASCONNA);
        result = RasApi.RasEnumConnections(s_connections, &size, &s_listCount);
    }
    if (result != 0) {
        char code[16];
        snprintf(code, sizeof code, "%lu", result);
        m_log.Line("RasEnumConnection error", code);
        s_listCount = 0;
        return false;
    }
    return true;
}

HRASCONN CRasConnectionMonitor::FindConnection(const char* entryName) {
    // Held until the handle is copied out, so no other thread can replace the list during the
    // search. EnumConnections takes the same lock again, so it must be one its owner can re-enter.
    Sync::ScopedLock lock(s_listLock);
    if (!EnumConnections() || s_listCount == 0) return nullptr;
    if (!entryName) return s_connections[0].hrasconn;
    HRASCONN found = nullptr;
    // The second condition keeps the reads within the allocated bytes, whatever count RAS
    // reported.
    for (DWORD i = 0; i < s_listCount && (i + 1) * sizeof(RASCONNA) <= s_listBytes; ++i) {
        // The comparison is case-sensitive, and the loop goes on after a match, so a later record
        // of the same name wins.
        if (lstrcmpA(s_connections[i].szEntryName, entryName) == 0)
            found = s_connections[i].hrasconn;
        else
            m_log.Line("Unexpected connectoid", s_connections[i].szEntryName);
    }
    return found;
}
