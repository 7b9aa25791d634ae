// The accelerator component "RCOM_k4": its process-wide link to the framework
// (the executive, its own entry, the logger and the properties manager) and the
// small services other client code calls directly on its own thread: notices,
// client-error records, the client's properties, resource strings and the log.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "client/errors/K4Error.h"
#include "framework/PrefetchSummary.h"

class IExec;
class ILogger;
class IPropertiesManager;
struct ComponentEntry;
struct AcceleratorParams;

// Event ids of the notices the component broadcasts live in framework/RComEvent.h.
class CK4Component {
public:
    // The framework link, set once by the component's initialisation (and by tests).
    // The logger and the properties manager are looked up again on next use.
    static void Attach(IExec* exec, ComponentEntry* self);
    static IExec* GetExec();
    static ComponentEntry* GetEntry();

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
};

// The client's debug-log entry point.
void K4LogLine(const char* text, const char* argument = nullptr);
