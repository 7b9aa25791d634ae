// The built-in component "RCOM_tm": runs the client's transactions with the
// provider's transaction server, one at a time for any caller. Each is an XML
// request POSTed over plain TCP to "cfip1" with the session in a request header;
// the body is DES-enciphered unless "encrypt" is 0, transient network errors are
// retried, server commands go to the executive and every failure becomes a client
// error record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Shared/Sync/Lockable.h"
#include "framework/HttpPostData.h"
#include "framework/IExec.h"
#include "framework/ILogger.h"
#include "framework/IPropertiesManager.h"
#include "framework/ITransactionManager.h"
#include "framework/RComEventQ.h"

class CTransactionManager : public CRComObjectRootT<CRComThreadSafeModel>,
                            public ITransactionManager,
                            public IComponent,
                            public IRComEventQCallback {
public:
    RCOM_BEGIN_INTERFACE_MAP(CTransactionManager)
        RCOM_INTERFACE_ENTRY(IComponent)
        RCOM_INTERFACE_ENTRY(ITransactionManager)
    RCOM_END_INTERFACE_MAP()

    static const uint16_t kDefaultPort = 6789;
    static const uint32_t kMaxTimeoutSec = 300;

    CTransactionManager();
    virtual ~CTransactionManager();

    // ITransactionManager
    uint32_t Transact(ComponentEntry* sender, Trans_Helper* transaction) override;
    void Cancel() override;
    void CancelTransaction(const Trans_Helper* transaction) override;

    // IComponent
    uint32_t Initialize(IExec* exec, ComponentEntry* self) override;
    uint8_t Shutdown(uint32_t arg) override;
    uint32_t OnEvent(RComEvent* event) override;
    ComponentEntry* GetEntry() override { return m_entry; }

    void Invoke(void* arg) override;

    // Reads the settings; false (members unchanged) when one is missing.
    virtual bool LoadSettings();
    // The request headers (no line end after the last); 101, or 107 when the host does not resolve.
    virtual uint32_t BuildRequestHeader(const char* code, uint32_t bodyLength, std::string* headers,
                                        std::string* address) = 0;
    virtual void ReportError(const char* code, uint32_t errorNumber, uint32_t returnCode, const char* text,
                             const char* address) = 0;

    // For a caller that has no event from "RCOM_pm" (tests, a late start).
    void SetPropertiesManager(IPropertiesManager* pm) { m_pm = pm; }
    void Log(const char* text, const char* argument = "");
    // The logger component, looked up on first use; null without one.
    ILogger* Logger();

protected:
    // Posts with retries; 101 with the reply, else the failure's code.
    uint32_t SendWithRetry(const std::string& headers, const char* body, uint32_t bodyLength, std::string* reply,
                           bool* encrypted);
    bool IsRetried(uint32_t code);
    bool IsConnected();
    bool IsCurrentCancelled();
    void SetCurrent(const Trans_Helper* transaction);
    std::string GetStringProperty(const char* name);
    void CheckConnection();
    void FindPropertiesManager();
    // Runs the work on the component's queue thread with a copy of the text.
    void Queue(std::function<void(const char*)> work, const char* text = nullptr);

    ComponentEntry* m_entry = nullptr;
    IPropertiesManager* m_pm = nullptr;
    IExec* m_exec = nullptr;
    ILogger* m_logger = nullptr;
    std::string m_userId;
    int64_t m_sessionId = 0;
    int64_t m_userNumber = 0;
    std::string m_globalId;
    std::string m_userDomain;
    std::string m_phoneNumber;
    std::string m_host;
    std::string m_clientVersion;
    uint16_t m_port = kDefaultPort;
    uint32_t m_timeoutMs = 60000;
    uint32_t m_retries = 3;
    bool m_encrypt = true;
    bool m_settingsLoaded = false;
    IObject* m_traceWriter = nullptr;
    RComEventQ* m_queue = nullptr;
    Sync::CriticalSection m_transactionLock;
    // The transaction being carried and whether its caller cancelled it.
    Sync::CriticalSection m_currentLock;
    const Trans_Helper* m_current = nullptr;
    bool m_currentCancelled = false;
    HttpPostData m_transport;
};

class CK4TransactionManager : public CTransactionManager {
public:
    bool LoadSettings() override;
    uint32_t BuildRequestHeader(const char* code, uint32_t bodyLength, std::string* headers,
                                std::string* address) override;
    void ReportError(const char* code, uint32_t errorNumber, uint32_t returnCode, const char* text,
                     const char* address) override;

    // The session header's XML (one line).
    std::string BuildSessionHeader(const char* address, uint64_t time, const char* buildId) const;

private:
    std::string m_phoneLocation;
    std::string m_k4Version;
    std::string m_k4BuildVersion;
    std::string m_k4Type;
};

// The get function registered as "RCOM_tm".
IComponent* Get_RCOM_tm_Component();
