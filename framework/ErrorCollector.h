// The error collector: one worker thread that queues client error and crash
// records, mirrors the queue in the enciphered file "xupl.dat" so that it
// survives a restart, and uploads it as XUPL transactions at a set period and
// whenever asked. Other threads reach it only through its thread messages and
// its stop event.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "Shared/SimpleThread.h"
#include "framework/IExec.h"
#include "framework/ErrorQueue.h"

enum ErrorCollectorMessage : UINT {
    kCollectorRecord = 1025,     // wParam: ErrorHelper*, owned by the collector from then on
    kCollectorPeriod = 1026,     // lParam: milliseconds
    kCollectorOffline = 1027,
    kCollectorSendNow = 1028,
};

struct ErrorCollectorCallbacks {
    std::function<bool(XUPL_Helper*)> upload;
    // -1 when unknown.
    std::function<int64_t()> userNumber;
    std::function<bool(std::string*)> globalId;
    std::function<void(const char*)> log;
    // The machine-key file cipher: the queue never lies on disk in the clear.
    std::function<bool(const std::string& data, const std::string& path)> encryptToFile;
    std::function<bool(const std::string& path, std::string* data)> decryptFile;
};

class ErrorCollector : public SimpleThread {
public:
    static const uint32_t kDefaultPeriodMs = 60000;
    static const uint32_t kMinPeriodSec = 60;
    static const uint32_t kTrimAt = 50001;
    static const uint32_t kKeepBytes = 50000;
    static const uint32_t kStartTimeoutMs = 10000;

    ErrorCollector();
    ~ErrorCollector() override;

    // The process's collector.
    static ErrorCollector* Instance();
    static void DestroyInstance();

    // Only before the thread starts.
    void SetCallbacks(const ErrorCollectorCallbacks& callbacks) { m_callbacks = callbacks; }
    // False while the thread runs; an earlier path's file moves to the new one.
    bool SetFilePath(const std::string& path);
    // Starts the thread and waits until it takes messages.
    bool Start();
    // Seconds; below kMinPeriodSec counts as kMinPeriodSec.
    void SetPeriod(uint32_t seconds);
    void SetOnline(bool online);
    bool IsOnline() const { return m_online; }
    void SendNow();
    // A copy of the record goes to the thread; false when it is not running or the post failed.
    bool Submit(const ErrorHelper* record);

    uint32_t Process(void* arg) override;
    void Stop() override;

    // The queue's own work, on the collector's thread.
    void Load();
    bool Save();
    void Trim();
    void SendQueue();
    uint32_t TotalSize() const;
    size_t Count() const { return m_records.size(); }

private:
    void Log(const char* text);
    void Handle(const MSG& message);
    // Saves, or deletes the file when the queue is empty.
    void Persist();
    void DeleteFront(size_t count);

    std::deque<ErrorHelper*> m_records;
    ErrorCollectorCallbacks m_callbacks;
    std::string m_path;
    uint32_t m_period = kDefaultPeriodMs;
    HANDLE m_stopEvent = nullptr;
    HANDLE m_readyEvent = nullptr;
    std::atomic<bool> m_online{false};
};

// The upload the logger hands the collector: through "RCOM_tm", refused until the
// client is online (logged in); true when the server answered code 0.
bool SendXuplTransaction(IExec* exec, ComponentEntry* self, XUPL_Helper* request, bool online,
                         const std::function<void(const char*)>& log);
