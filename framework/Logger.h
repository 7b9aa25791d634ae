// The built-in logger component "RCOM_log": the debug log "dblog.txt" of a debug
// session, the XML error records ("crashlog", "clienterror"), and the error
// collector it owns; crash files of the crash folder become records once the
// client has logged in.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "framework/DebugLog.h"
#include "framework/ErrorCollectorCalls.h"
#include "framework/IExec.h"
#include "framework/ILogger.h"
#include "framework/IPropertiesManager.h"
#include "framework/RComEventQ.h"

// The record texts (the index attribute keeps its "%d" placeholder). Every text
// field is escaped; a null one reads "No Data". Empty when the crash text is null or
// longer than 32000 characters.
std::string CrashLogRecordText(int64_t timestamp, int64_t usrnum, const char* usrid, const char* usrdm,
                               int64_t sesnid, const char* cver, const char* globalid, const char* accelserv,
                               const char* crashText);
std::string ClientErrorRecordText(int64_t timestamp, int64_t usrnum, const char* usrid, const char* usrdm,
                                  int64_t sesnid, const char* cver, const char* k4ver, const char* k4aver,
                                  const char* k4atype, const char* globalid, const char* url, const char* errmsg,
                                  int32_t errnum, const char* ip, const char* accelserv, const char* transcode,
                                  int32_t port, int32_t retcode);

class CLogger : public CRComObjectRootT<CRComThreadSafeModel>,
                public ILogger,
                public IComponent,
                public IRComEventQCallback {
public:
    RCOM_BEGIN_INTERFACE_MAP(CLogger)
        RCOM_INTERFACE_ENTRY(ILogger)
        RCOM_INTERFACE_ENTRY(IComponent)
    RCOM_END_INTERFACE_MAP()

    static const uint32_t kMaxCrashText = 32000;

    CLogger();
    virtual ~CLogger();

    // ILogger
    void Log(ComponentEntry* sender, const char* text, const char* argument) override;
    void LogEvent(ComponentEntry* sender, RComEvent* event) override;
    void StartDebugSession(ComponentEntry* sender, uint32_t mode) override;
    uint32_t SubmitErrorRecord(ComponentEntry* sender, ErrorHelper* record) override;
    bool BuildCrashLogRecord(int64_t timestamp, int64_t usrnum, const char* usrid, const char* usrdm,
                             int64_t sesnid, const char* cver, const char* globalid, const char* accelserv,
                             const char* crashText, ErrorHelper** out) override;

    // IComponent
    uint32_t Initialize(IExec* exec, ComponentEntry* self) override;
    uint8_t Shutdown(uint32_t arg) override;
    uint32_t OnEvent(RComEvent* event) override;
    ComponentEntry* GetEntry() override { return m_self; }

    // IRComEventQCallback: the start task, the stop task and queued tasks.
    void Invoke(void* arg) override;

    // Looks up the properties manager once; true when one is held.
    bool LoadPM();
    // Every crash file of the crash folder ("ktl_crash*xml") becomes a record.
    virtual void ScanCrashLogs() {}
    void DeserializeCrashLog(const std::string& path);
    // The collector's upload period from "xuplsndint".
    void ReadUploadInterval();
    void SendNow() { m_collector->sendNow(); }
    void FindPM() { LoadPM(); }

    // Where the debug log, its backup and the crash files are (the data and crash folders unless set).
    void SetPaths(const std::string& debugLog, const std::string& crashFolder);
    void SetCollectorCalls(const ErrorCollectorCalls* calls) { m_collector = calls; }
    bool IsOnline() const { return m_online; }
    bool AttemptsCrashLogs() const { return m_bAttemptCrashLog; }

    // The process's logger; null when none exists.
    static CLogger* Instance();
    // "uninitialized" until a debug session starts, then its UTC start as 14 digits.
    static const char* LocalSessionId();

protected:
    // Runs after each line, the logger's lock held; CK4Logger keeps the log under its size limit.
    virtual void AfterLine() {}
    // Runs once the properties manager is found, without the logger's lock.
    virtual void OnPropertiesManagerFound() {}
    void WriteLine(const char* line);
    // Closes the log, copies it over the backup and opens it anew, empty; the
    // truncation header when not forced. Lock held.
    void Truncate(bool forced);
    void QueueTask(void (CLogger::*task)());

    RComEventQ* m_queue = nullptr;
    bool m_online = false;
    bool m_collectorRuns = false;
    const ErrorCollectorCalls* m_collector;
    IExec* m_exec = nullptr;
    ComponentEntry* m_self = nullptr;
    // The logger's own lines.
    DebugLog m_log;
    IPropertiesManager* m_pm = nullptr;
    Sync::CriticalSection m_lock;
    bool m_bAttemptCrashLog = true;
    uint64_t m_sessionStart = 0;
    FILE* m_debugLog = nullptr;
    std::string m_debugLogPath;
    std::string m_backupPath;
    std::string m_crashFolder;
};

class CK4Logger : public CLogger {
public:
    static const int32_t kDefaultMaxSize = 262144;

    void ScanCrashLogs() override;
    // Truncates when forced, or when the open log is larger than the limit. Lock held.
    void TruncateIfNeeded(bool forced);
    // "dblogmaxsize" once the properties manager is known; the default until then.
    int64_t GetMaxDebugLogSize() const { return m_maxSize; }

    static bool BuildClientErrorRecord(int64_t timestamp, int64_t usrnum, const char* usrid, const char* usrdm,
                                       int64_t sesnid, const char* cver, const char* k4ver, const char* k4aver,
                                       const char* k4atype, const char* globalid, const char* url,
                                       const char* errmsg, int32_t errnum, const char* ip, const char* accelserv,
                                       const char* transcode, int32_t port, int32_t retcode, ErrorHelper** out);

protected:
    void AfterLine() override { TruncateIfNeeded(false); }
    // The limit is read here, never under the logger's lock: the store logs while it
    // holds its own lock, so the logger must not wait on the store's while it holds its.
    void OnPropertiesManagerFound() override;

    std::atomic<int64_t> m_maxSize{kDefaultMaxSize};
};

// The get function registered as "RCOM_log" (and the export "Get_RCOM_log_Component").
IComponent* Get_RCOM_log_Component();
