// Watches one dial-up connection (by its phone-book entry name) from a thread of
// its own and tells the executive, through two plain callbacks, when it drops and
// when it is back. RAS is reached only through the late-bound table RasApi.
//
//     monitor.SetConnectionLostCallback(&OnLost);
//     monitor.SetConnectionRestoredCallback(&OnRestored);
//     monitor.StartMonitoring("My ISP", 5000);
#pragma once

#include <windows.h>
#include <ras.h>
#include <raserror.h>

#include <cstdint>

#include "Shared/SimpleThread.h"
#include "framework/DebugLog.h"

class CRasConnectionMonitor : public SimpleThread {
public:
    typedef void (*Callback)();
    static constexpr uint32_t kMinimumPeriodMs = 5000;
    static constexpr size_t kEntryNameSize = 100;

    // Its lines go to the executive's debug log.
    explicit CRasConnectionMonitor(const DebugLog& log);
    ~CRasConnectionMonitor() override;

    void SetConnectionLostCallback(Callback callback) { m_onLost = callback; }
    void SetConnectionRestoredCallback(Callback callback) { m_onRestored = callback; }
    // Stops a running watch, then watches the named connection every periodMs (at least
    // 5000). False when the name is null, the period 0 or too short, or no such connection is up.
    bool StartMonitoring(const char* entryName, uint32_t periodMs);

    uint32_t Process(void* arg) override;
    void Stop() override;

    // The handle of the last active connection of that entry (null name: the first connection); null when none.
    HRASCONN FindConnection(const char* entryName);
    static bool IsConnected(HRASCONN connection);
    // Fills the process-wide connection list; false (with a logger line) when RAS refuses.
    bool EnumConnections();
    // Frees the process-wide connection list.
    static void FreeConnectionList();

protected:
    // Waits one period for the stop request; true when it came.
    virtual bool WaitForStop(uint32_t periodMs);

private:
    enum class Known { Undecided, Connected, Disconnected };

    Callback m_onLost = nullptr;
    Callback m_onRestored = nullptr;
    HRASCONN m_connection = nullptr;
    uint32_t m_period = 0;
    char m_entryName[kEntryNameSize] = {};
    HANDLE m_stopEvent;
    const DebugLog& m_log;
};
