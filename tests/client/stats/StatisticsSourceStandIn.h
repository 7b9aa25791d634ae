// The statistics thread's source as a stand-in: the readings a test sets, and the
// manager's counters as the manager keeps them, accrued since the reporting period
// began. Usage adds to them and a new period starts them again at zero, as the
// manager's source does (statistics_source_test runs the two on the same cases).
// Portable.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "client/stats/StatisticsSource.h"

namespace StatsTest {

class FakeSource : public StatisticsSource {
public:
    // The usage of a connected session so far, in its first reporting period.
    FakeSource() {
        readings.hasThread = readings.hasManager = readings.hasManagerParams = true;
        readings.exclusionList = "a.com;b.org";
        readings.imageQuality = 3;
        readings.state = 3;
        readings.serverIp = "10.0.0.1";
        readings.serverAddress = "qz.example";
        readings.connectionSpeed = 44.5;
        readings.briskServerEnabled = 1;
        ClientStatistics64 bytes;
        for (int k = 0; k < CSC_Count; ++k) bytes.counters[k] = 1001ull * (k + 1);
        ClientTimes64 times;
        times.onSeconds = 120;
        times.offSeconds = 30;
        times.errorSeconds = 4;
        DownloadTotals64 downloads;
        downloads.bytes = 65536;
        downloads.timeMs = 1500;
        Use(bytes, times, downloads);
    }
    // More usage in the current period.
    void Use(const ClientStatistics64& bytes, const ClientTimes64& times,
             const DownloadTotals64& downloads = DownloadTotals64()) {
        std::lock_guard<std::mutex> hold(lock);
        m_bytes = m_bytes.Add(bytes);
        m_times = m_times.Add(times);
        m_downloads = m_downloads.Add(downloads);
    }
    void Read(AcceleratorReadings& out) override {
        std::lock_guard<std::mutex> hold(lock);
        out = readings;
    }
    void GetPeriodTotals(ClientStatistics64& b, ClientTimes64& t, DownloadTotals64& d) override {
        std::lock_guard<std::mutex> hold(lock);
        b = m_bytes;
        t = m_times;
        d = m_downloads;
    }
    void StartNewPeriods() override {
        std::lock_guard<std::mutex> hold(lock);
        ++newPeriods;
        m_bytes = ClientStatistics64();
        m_times = ClientTimes64();
        m_downloads = DownloadTotals64();
    }
    bool EngineStatisticsChanged() override {
        ++engineReads;
        return engineChanged;
    }
    bool IsConnectionValid() override { return connected; }
    bool IsSAAMode() override { return saa; }
    bool IsSolvaneMode() override { return false; }
    void ReportNoConnection(const std::string& address) override {
        std::lock_guard<std::mutex> hold(lock);
        noConnectionReports.push_back(address);
    }

    std::mutex lock;
    AcceleratorReadings readings;
    std::atomic<int> newPeriods{0};
    std::atomic<int> engineReads{0};
    std::atomic<bool> engineChanged{false};
    std::atomic<bool> connected{true};
    std::atomic<bool> saa{false};
    std::vector<std::string> noConnectionReports;

private:
    ClientStatistics64 m_bytes;
    ClientTimes64 m_times;
    DownloadTotals64 m_downloads;
};

}  // namespace StatsTest
