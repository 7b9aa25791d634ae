// The accelerator component "RCOM_k4". Its static part is the process-wide link
// to the framework (the executive, its own entry, the logger and the properties
// manager) and the small services other client code calls directly on its own
// thread: notices, client-error records, the client's properties, resource
// strings and the log. Its one object is the component the executive loads: it
// starts the accelerator thread, enables it after a successful log-in, retries a
// failed one, follows the dial-up connection and takes everything down at
// shutdown (client/k4/K4Lifecycle.cpp).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "Shared/SimpleThread.h"
#include "Shared/Sync/Lockable.h"
#include "client/errors/K4Error.h"
#include "framework/PrefetchSummary.h"
#include "framework/RComEventQ.h"
#include "framework/RComObject.h"

class IExec;
class ILogger;
class IPropertiesManager;
class ITransactionManager;
class ComponentLifecycle;
struct ComponentEntry;
struct AcceleratorParams;

// The accelerator component's own interface: nothing beyond IObject.
class IK4 : public IObject {};

// Event ids of the notices the component broadcasts live in framework/RComEvent.h.
class CK4Component : public IK4, public IComponent, public IRComEventQCallback {
public:
    RCOM_BEGIN_INTERFACE_MAP(CK4Component)
        RCOM_INTERFACE_ENTRY(IK4)
        RCOM_INTERFACE_ENTRY(IComponent)
    RCOM_END_INTERFACE_MAP()

    // The process's one object (made on first use).
    static CK4Component& Instance();

    // ---- the component (client/k4/K4Lifecycle.cpp)
    CK4Component();
    ~CK4Component() override;
    uint32_t Initialize(IExec* exec, ComponentEntry* self) override;
    uint8_t Shutdown(uint32_t arg) override;
    uint32_t OnEvent(RComEvent* event) override;
    ComponentEntry* GetEntry() override { return OwnEntry(); }
    void Invoke(void* arg) override { RComEventQTask::Run(arg); }

    // A dial-up connection is up, or a LAN (Shared by the managers and the statistics thread).
    int IsConnectionValid();
    int LanConnectionIsPresent();
    // Arms the reconnect timer unless it runs; the AUTH retry timer after the pending one.
    void K4WaitRetryConnection();
    void WaitRetryAUTH();
    // Seconds before a retry: at random between the SAA or the plain bounds; 0 for none.
    int GetRetryPeriod();
    void SetStartUpError(const K4Error& error);
    void StartStatistics();
    void StopStatistics();
    // The accelerator thread's parameter record (for the statistics thread), or false without one.
    bool GetUserExclusionText(std::string& out);

    // ---- the framework link
    // The framework link, set once by the component's initialisation (and by tests).
    // The logger and the properties manager are looked up again on next use.
    static void Attach(IExec* exec, ComponentEntry* self);
    static IExec* GetExec();
    static ComponentEntry* OwnEntry();

    // Notices, broadcast synchronously on the caller's thread.
    static void NotifyError(const K4Error& error);   // 10001 with the row's code
    static void NotifyAuthenticated();               // 10002
    static void NotifyServiceDisabled();             // 10003
    static void RequestReAuth();                     // 10004
    static void ReAuth();                            // 10004, logged
    static void AnnounceStarted();                   // own state 4, then 6
    static int SetLanConnected();                    // "conntype" 203, then 203
    static int SetDialUpConnected();                 // 202
    // LAN mode allowed ("k4allowlanmode") and a LAN connection ("conntype" 203).
    static bool IsSAAMode();
    // Allocates the event through the executive, broadcasts and frees it; nothing
    // when the allocation fails.
    static void PostEvent(uint32_t id, uint32_t parameter);

    // A client-error record through the logger; 1 when one was built, 0 without the
    // properties manager.
    static int ReportClientError(const char* transcode, int32_t errnum, int32_t retcode, const char* errmsg,
                                 const char* url, const char* ip, const char* accelserv, int32_t port);
    static int ReportClientError(const char* transcode, int32_t errnum, const char* errmsg, const char* url,
                                 const char* ip, const char* accelserv, int32_t port);

    // Properties. Each answers 0 without the properties manager unless noted.
    static IPropertiesManager* GetPropertiesManager();
    static ILogger* GetLogger();
    // "_" and "usrid", or empty.
    static std::string GetUserSuffix();
    static int GetAuthToken(std::string& out, const char* userName, bool perUserFirst);
    static int GetServerList(std::string& out);
    static int GetPrefetchData(std::string& out);
    static int LoadPrefetchSummary(PrefetchSummary& summary);
    static int SavePrefetchSummary(const PrefetchSummary& summary);
    static int SetLastPrefetchStatus(bool succeeded);
    static int GetLastPrefetchStatus();
    static int IsClockDialAllowed();   // 1 when missing
    static int GetClockDialTimeout(int32_t& out);
    static int GetShowIE();
    static int SetLastKnownIp(const char* ip);
    // "K" for a K session, "W" otherwise.
    static int SetSessionType(bool kSession);
    static int SetPopupBlockCount(int32_t count);
    static int ResetPopupBlockCount();
    static int StoreCredentials(const char* user, const char* password);

    // A string of the resource library (at most 1024 characters), empty when missing.
    static std::string LoadResourceString(UINT id);
    static HMODULE GetResourceModule();
    // One debug-log line from the component; dropped without a logger.
    static void Log(const char* text, const char* argument = nullptr);

    // Parameter collectors and the writer (each 1, or 0 without the properties manager).
    static int CollectSolvaneParams(AcceleratorParams& params);
    static int CollectUserParams(AcceleratorParams& params);
    static int CollectParams(AcceleratorParams& params);
    static int SaveUserParams(const AcceleratorParams& params);
    // The parameter log line: no token, no password.
    static std::string FormatParamsLine(const AcceleratorParams& params);
    // Internet Explorer's "SyncMode5" from "iecachemode" when "updateiecachemode" asks for it;
    // run at the end of every parameter collection.
    static void UpdateIECacheMode();

    // "RCOM_tm", looked up until found.
    ITransactionManager* FindTransactionManager();

private:
    class Parts;
    // Queue handlers.
    void OnQueueStarted();
    void OnQueueStopped();
    void OnComponentStarted(const std::string& sender);
    void EnableAcceleratorThread();
    void OnAuthFailed(int32_t code);
    void OnRasRestored();
    void OnRasLost();
    void OnShutdownRequest();
    bool Queue(void (CK4Component::*handler)(), const char* text = nullptr);
    void PublishClientInfo();

    RComEventQ* m_queue = nullptr;
    int32_t m_lanPresent = 0;
    bool m_ntPlatform = false;
    bool m_initialised = false;
    std::unique_ptr<Parts> m_parts;
    std::unique_ptr<ComponentLifecycle> m_lifecycle;
};

// The get function registered as "RCOM_k4".
IComponent* Get_RCOM_k4_Component();

// The client's debug-log entry point.
void K4LogLine(const char* text, const char* argument = nullptr);
