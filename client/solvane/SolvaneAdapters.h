// The real links of the Solvane logic: the accelerator component's services and
// the prefetch engine.
#pragma once

#include "client/prefetch/PrefetchEngine.h"
#include "client/solvane/SolvaneLinks.h"

// Forwards to the accelerator component's services.
class K4SolvaneComponent : public SolvaneComponent {
public:
    // The component's checks of the machine's connection and of SAA mode. The
    // event that releases a held-back log-in exists as long as this object.
    K4SolvaneComponent(bool (*isConnectionValid)(), bool (*isSAAMode)());
    ~K4SolvaneComponent() override;
    // The destructor closes the event handle, so a copy would close the same handle a second time.
    K4SolvaneComponent(const K4SolvaneComponent&) = delete;
    K4SolvaneComponent& operator=(const K4SolvaneComponent&) = delete;

    bool IsAvailable() override;
    bool IsSAAMode() override;
    bool IsConnectionValid() override;
    // False also when no properties manager is available, so the caller cannot tell that case from
    // a refused write.
    bool PutInt(const char* name, int32_t value) override;
    bool PutString(const char* name, const std::string& value) override;
    // The output is overwritten in every case: it holds the value on success and is empty on
    // failure.
    bool GetString(const char* name, std::string& out) override;
    void SaveProperties() override;
    bool GetAuthToken(const std::string& user, std::string& out) override;
    bool GetServerList(std::string& out) override;
    void SetDialUpConnected() override;
    void SetLanConnected() override;
    void SetSessionType(bool kSession) override;
    void AnnounceStarted() override;
    void ReAuth() override;
    void ReportClientError(int32_t row, const std::string& message) override;
    void StoreCredentials(const std::string& user, const std::string& password) override;
    bool GetPrefetchData(std::string& out) override;
    bool IsClockDialAllowed() override;
    bool GetClockDialTimeout(int32_t& seconds) override;
    bool GetShowIE() override;
    void SetLastPrefetchStatus(bool succeeded) override;
    // True only for a stored status of exactly 1.
    bool GetLastPrefetchStatus() override;
    void SavePrefetchSummary(const PrefetchSummary& summary) override;
    bool LoadPrefetchSummary(PrefetchSummary& summary) override;
    void GetCredentials(std::string& user, std::string& password) override;
    // Zero means the event was signalled; every failure, including an event that was never
    // created, gives a nonzero error code.
    uint32_t ReleaseDelayedAuth() override;
    void DebugOutput(const char* text) override;

private:
    // May be null, which the method of the same purpose answers with false.
    bool (*m_isConnectionValid)();
    bool (*m_isSAAMode)();
    // Owned by this object and null when creation failed. A Windows HANDLE is a void pointer, so
    // the header can declare it without including windows.h.
    void* m_authEvent;
};

// The client's prefetch engine, one session at a time.
class PrefetchEngineSession : public PrefetchSessionEngine {
public:
    bool Start(IPrefetchNotifications* notifications, const std::string& manifest, uint32_t minutes,
               bool showBrowser) override;
    bool Run() override { return m_engine.Run(); }
    void Stop() override { m_engine.Stop(); }
    // The notice is taken by value and moved on, which spares a second copy of whatever the
    // function has captured.
    void SetEndNotice(std::function<void()> notice) override { m_engine.SetEndNotice(std::move(notice)); }
    void AskToStop() override { m_engine.AskToStop(); }
    bool AwaitEnd() override;
    void SetItemTimeout(uint32_t seconds) override { m_engine.SetItemTimeout(seconds); }
    int32_t GetNewMessageCount() override { return m_engine.GetNewMessageCount(); }
    uint32_t GetStatus(PrefetchStatus& out) override { return m_engine.GetStatus(out); }

private:
    // Held by value, so all calls reach the same engine and it lives exactly as long as this
    // adapter.
    CPrefetchEngine m_engine;
};
