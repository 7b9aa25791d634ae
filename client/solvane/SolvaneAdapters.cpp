/*
 * Connects the Solvane interfaces to the accelerator component's static services, the properties
 * manager and the prefetch engine. Calls are mostly passed straight through, with integer answers
 * turned into bool and strings into C strings. The properties manager is fetched anew for each
 * property call, and its absence is reported as failure or, when saving, passed over. The one
 * resource kept by the component adapter is the named event that releases a delayed log-in,
 * created in the constructor and closed in the destructor.
 */
#include "client/solvane/SolvaneAdapters.h"

#include <windows.h>

#include <cstdlib>

#include "client/component/K4Component.h"
#include "client/component/K4EntryPoints.h"
#include "client/errors/K4Error.h"
#include "client/hooks/ClientLog.h"
#include "framework/IPropertiesManager.h"

// The event is auto-reset and starts unsignalled, so one signal releases one waiter and the event
// then resets itself. Its name lets a waiter open the same event; if it already exists, Windows
// returns a handle to the existing one.
K4SolvaneComponent::K4SolvaneComponent(bool (*isConnectionValid)(), bool (*isSAAMode)())
    : m_isConnectionValid(isConnectionValid),
      m_isSAAMode(isSAAMode),
      m_authEvent(CreateEventA(nullptr, FALSE, FALSE, "DELAY_AUTH_SIGNAL")) {
    if (!m_authEvent)
        ClientLog(("solvane - failed to create the auth event due to " + std::to_string(GetLastError())).c_str());
}

K4SolvaneComponent::~K4SolvaneComponent() {
    if (m_authEvent) CloseHandle(m_authEvent);
}

bool K4SolvaneComponent::IsAvailable() { return CK4Component::GetExec() != nullptr; }
// A check that was not supplied answers false, here and in IsConnectionValid.
bool K4SolvaneComponent::IsSAAMode() { return m_isSAAMode && m_isSAAMode(); }
bool K4SolvaneComponent::IsConnectionValid() { return m_isConnectionValid && m_isConnectionValid(); }

bool K4SolvaneComponent::PutInt(const char* name, int32_t value) {
    IPropertiesManager* pm = CK4Component::GetPropertiesManager();
    return pm && pm->PutInt(CK4Component::OwnEntry(), name, value);
}

bool K4SolvaneComponent::PutString(const char* name, const std::string& value) {
    IPropertiesManager* pm = CK4Component::GetPropertiesManager();
    return pm && pm->PutString(CK4Component::OwnEntry(), name, value.c_str());
}

void K4SolvaneComponent::SaveProperties() {
    if (IPropertiesManager* pm = CK4Component::GetPropertiesManager()) pm->Save();
}

bool K4SolvaneComponent::GetAuthToken(const std::string& user, std::string& out) {
    return CK4Component::GetAuthToken(out, user.c_str(), true) != 0;
}

bool K4SolvaneComponent::GetServerList(std::string& out) { return CK4Component::GetServerList(out) != 0; }

// Empties the output first, so every failure leaves an empty string. A null value counts as
// failure even if the manager reported success.
bool K4SolvaneComponent::GetString(const char* name, std::string& out) {
    out.clear();
    IPropertiesManager* pm = CK4Component::GetPropertiesManager();
    char* value = nullptr;
    if (!pm || !pm->GetString(CK4Component::OwnEntry(), name, &value) || !value) return false;
    out = value;
    // The text belongs to the properties manager, so it is copied first and then given back to the
    // same manager to free.
    pm->Free(CK4Component::OwnEntry(), value);
    return true;
}

void K4SolvaneComponent::SetDialUpConnected() { CK4Component::SetDialUpConnected(); }
void K4SolvaneComponent::SetLanConnected() { CK4Component::SetLanConnected(); }
void K4SolvaneComponent::SetSessionType(bool kSession) { CK4Component::SetSessionType(kSession); }
void K4SolvaneComponent::AnnounceStarted() { CK4Component::AnnounceStarted(); }
void K4SolvaneComponent::ReAuth() { CK4Component::ReAuth(); }
void K4SolvaneComponent::ReportClientError(int32_t row, const std::string& message) {
    // The service takes a source and a code, and K4Error derives both from the single row.
    K4Error error(row);
    CK4Component::ReportClientError(error.GetSource(), error.GetCode(), message.c_str(), nullptr, nullptr, nullptr, 0);
}

void K4SolvaneComponent::StoreCredentials(const std::string& user, const std::string& password) {
    CK4Component::StoreCredentials(user.c_str(), password.c_str());
}

bool K4SolvaneComponent::GetPrefetchData(std::string& out) { return CK4Component::GetPrefetchData(out) != 0; }
bool K4SolvaneComponent::IsClockDialAllowed() { return CK4Component::IsClockDialAllowed() != 0; }
bool K4SolvaneComponent::GetClockDialTimeout(int32_t& seconds) { return CK4Component::GetClockDialTimeout(seconds) != 0; }
bool K4SolvaneComponent::GetShowIE() { return CK4Component::GetShowIE() != 0; }
void K4SolvaneComponent::SetLastPrefetchStatus(bool succeeded) { CK4Component::SetLastPrefetchStatus(succeeded); }
// Only the value 1 means success. Comparing with != 0, as the neighbours do, would also accept
// other nonzero answers.
bool K4SolvaneComponent::GetLastPrefetchStatus() { return CK4Component::GetLastPrefetchStatus() == 1; }
void K4SolvaneComponent::SavePrefetchSummary(const PrefetchSummary& summary) {
    CK4Component::SavePrefetchSummary(summary);
}
bool K4SolvaneComponent::LoadPrefetchSummary(PrefetchSummary& summary) {
    return CK4Component::LoadPrefetchSummary(summary) != 0;
}
void K4SolvaneComponent::GetCredentials(std::string& user, std::string& password) {
    UsernameAndPassword::Instance().Get(user, password);
}
// Returns 0 on success and a nonzero error otherwise. With a null event SetEvent is not called and
// the last error may be 0, so ERROR_INVALID_HANDLE stands in to keep a failure from looking like
// success.
uint32_t K4SolvaneComponent::ReleaseDelayedAuth() {
    if (m_authEvent && SetEvent(m_authEvent)) return 0;
    const uint32_t error = GetLastError();
    return error ? error : uint32_t(ERROR_INVALID_HANDLE);
}
void K4SolvaneComponent::DebugOutput(const char* text) { OutputDebugStringA(text); }

bool PrefetchEngineSession::Start(IPrefetchNotifications* notifications, const std::string& manifest,
                                  uint32_t minutes, bool showBrowser) {
    return m_engine.Start(notifications, manifest, minutes, showBrowser);
}

// The notice was the thread's last act: its end is a moment away.
bool PrefetchEngineSession::AwaitEnd() { return m_engine.AwaitEnd(5000); }
