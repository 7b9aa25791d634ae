// The properties manager the program instantiates ("RCOM_pm"): the store, and the
// client's log-in. Once the transaction manager and the accelerator component have
// both started, it has the accelerator client build the AUTH request, sends it,
// merges the server's answer (only names the server may set) and announces the
// outcome as event 400 or 401; event 10004 repeats the log-in.
#pragma once

#include <string>

#include "framework/ITransactionManager.h"
#include "framework/PropertiesManager.h"

class Trans_Helper;

class CK4PropertiesManager : public CPropertiesManager {
public:
    // Log-in phases, kept in the component entry's state.
    enum AuthState : int32_t {
        kAuthWaiting = kEntryStarted,          // neither has started
        kAuthDone = 5,                         // the log-in ran, either way
        kAuthTmStarted = 8,                    // waiting for the accelerator component
        kAuthK4Started = 9,                    // waiting for the transaction manager
    };
    // Results of SendAuth.
    enum AuthResult : uint32_t { kAuthOk = 0, kAuthNotSent = 600, kAuthNothingMerged = 601 };
    static const int32_t kMaxAuthDelaySec = 120;

    void OnQueueStart() override;
    uint32_t OnEvent(RComEvent* event) override;

    // Files a "clienterror" record through the logger; true when one was built.
    bool ReportClientError(const char* code, int32_t errorNumber, int32_t returnCode, const char* text,
                           const char* url, const char* ip, int32_t port);
    void BeginAuth(bool renewal);
    uint32_t SendAuth();
    // The request from the collected values, or null.
    Trans_Helper* CreateAuthHelper();

    // Names the AUTH reply may set.
    static bool IsServerSettable(const char* name);
    // The user's start page, canonical and escaped for the request; empty when unread.
    std::string ReadHomePage();

protected:
    void OnComponentStarted(const char* name);
    void ApplyDpiMarker();
    // The server's data merged by the allow-list; 1 when something was stored.
    uint32_t MergeReply(const char* data);
    std::string GetText(const char* name);

    ITransactionManager* TransactionManager() { return static_cast<ITransactionManager*>(m_transactionManager); }
};

// The get function registered as "RCOM_pm".
IComponent* Get_RCOM_pm_Component();
