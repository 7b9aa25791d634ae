// The statistics thread: every "asttsndint" seconds it reports the client's
// usage to the transaction server as an ASTT transaction when something changed;
// while there is no connection, and when it stops, the report waits in the
// enciphered "astt.dat" for a later send. After every send or persist it
// rewrites "LastStats.log".
//
// The accelerator component starts it once its accelerator thread runs and stops
// and deletes it when the connection is lost or the component shuts down.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Shared/SimpleThread.h"
#include "client/stats/AsttHelper.h"
#include "client/stats/StatisticsSnapshot.h"
#include "client/stats/StatisticsSource.h"

class IExec;
class IPropertiesManager;
class ITransactionManager;
struct ComponentEntry;

class StatisticsThread : public IntervalThread {
public:
    // dataFolder: where "astt.dat" and "LastStats.log" live (with a trailing
    // backslash); empty for the client's data folder.
    explicit StatisticsThread(const std::string& dataFolder = std::string());
    ~StatisticsThread() override;

    // Keeps the services (SetServices) and starts the thread; false when it did not start.
    bool Start(IExec* exec, ComponentEntry* entry, IPropertiesManager* pm, ITransactionManager* tm,
               StatisticsSource* source);
    void SetServices(IExec* exec, ComponentEntry* entry, IPropertiesManager* pm, ITransactionManager* tm,
               StatisticsSource* source);
    // Signals the thread's end and cancels its own transaction in flight; the
    // owner then joins it.
    void Stop() override;
    // For a start asked while the thread already runs: report again at the next
    // interval even before the connection is known to be back.
    void ClearOfflinePending() { m_offlinePending = false; }

    // "asttsndint" seconds in milliseconds; kInfinite when 0, absent or unreadable.
    uint32_t GetIntervalMs();

    const std::string& AsttPath() const { return m_asttPath; }
    const std::string& LastStatsPath() const { return m_lastStatsPath; }
    // Reports dropped because nothing changed, over the process's life.
    static int DroppedCount();

protected:
    void OnStart() override;
    void OnInterval(bool stopping) override;

private:
    bool HasNewStatistics(const AcceleratorReadings& readings, const DownloadTotals64& downloads);
    StatisticsSnapshot TakeSnapshot(const AcceleratorReadings& readings, const DownloadTotals64& downloads) const;
    std::unique_ptr<ASTT_Helper> BuildAsttRequest(int32_t type, const AcceleratorReadings& readings,
                                                  const ClientStatistics64& bytes, const ClientTimes64& times,
                                                  const DownloadTotals64& downloads, int32_t* status);
    void SendPersistedAstt();
    void PersistAstt(const ASTT_Helper& request);
    // The queued request texts; false when the file exists but cannot be read.
    bool ReadQueue(std::vector<std::string>& queue);
    bool WriteQueue(const std::vector<std::string>& queue);
    void WriteLastStats(const ClientStatistics64& bytes, const ClientTimes64& times, const DownloadTotals64& downloads);
    // Transact, unless a stop came first; the transaction can be cancelled meanwhile.
    uint32_t Send(ASTT_Helper& request);

    int64_t GetInt64Property(const char* name);
    int32_t GetIntProperty(const char* name);
    std::string GetStringProperty(const char* name);

    StatisticsSnapshot m_last;
    IExec* m_exec = nullptr;
    ComponentEntry* m_entry = nullptr;
    IPropertiesManager* m_pm = nullptr;
    ITransactionManager* m_tm = nullptr;
    StatisticsSource* m_source = nullptr;
    std::atomic<bool> m_offlinePending{false};
    std::string m_asttPath;
    std::string m_lastStatsPath;

    std::mutex m_sendLock;
    bool m_stopRequested = false;
    const ASTT_Helper* m_inFlight = nullptr;
};
