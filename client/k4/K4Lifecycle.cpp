// The accelerator component's lifecycle: the queue thread's handlers, the
// log-in outcome, the dial-up connection, the retry timers and shutdown.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <atomic>

#include <BuildSettings.h>

#include "client/component/K4Component.h"
#include "client/component/K4EntryPoints.h"
#include "client/k4/AcceleratorThread.h"
#include "client/params/AcceleratorParams.h"
#include "client/params/PropertyKeys.h"
#include "framework/ConnectionState.h"
#include "client/stats/ManagerStatisticsSource.h"
#include "client/stats/StatisticsThread.h"
#include "client/utils/K4Utils.h"
#include "framework/IExec.h"
#include "framework/ILogger.h"
#include "framework/IPropertiesManager.h"
#include "framework/ITransactionManager.h"
#include "framework/Logger.h"

namespace {

// How long shutdown waits for the accelerator thread to end.
const uint32_t kThreadStopTimeoutMs = 30000;

typedef BOOL(WINAPI* IsNetworkAliveFn)(LPDWORD flags);
const DWORD kNetworkAliveLan = 1;

bool ConnectionValid() { return CK4Component::Instance().IsConnectionValid() != 0; }
bool SAAMode() { return CK4Component::IsSAAMode(); }
bool SolvaneMode() { return IsSolvaneMode(); }
void ReportAsttNoConnection(const char* serverAddress) {
    K4Error row(kK4StatsNoConnection);
    CK4Component::ReportClientError(row.GetSource(), row.GetCode(), row.GetText(), nullptr, nullptr, serverAddress, 0);
}
void LogStatistics(const char* line) { CK4Component::Log(line); }
const StatisticsComponentCalls kStatisticsCalls = {&ConnectionValid, &SAAMode, &SolvaneMode, &ReportAsttNoConnection,
                                                   &LogStatistics};

K4Utils::LibraryFunction& NetworkAlive() {
    static K4Utils::LibraryFunction function("sensapi.dll", "IsNetworkAlive", false);
    return function;
}

std::atomic<ITransactionManager*> g_transactions{nullptr};

// The AUTH failure codes: the error row shown and whether a retry is armed.
struct AuthFailureRow {
    int32_t code;
    int32_t row;
    bool retried;
};
const AuthFailureRow kAuthFailures[] = {
    {602, kK4AuthUserMismatch, false}, {603, kK4AuthOutdated, false},   {604, kK4AuthUserMismatch, false},
    {605, kK4AuthBooted, false},       {609, kK4AuthServiceDown, true}, {600, kK4AuthUnknown, true},
    {608, kK4AuthUnknown, true},
};

int32_t GetIntOr(const char* name, int32_t fallback) {
    IPropertiesManager* pm = CK4Component::GetPropertiesManager();
    int32_t value = fallback;
    if (pm) pm->GetInt(CK4Component::OwnEntry(), name, &value);
    return value;
}

bool GetBoolOr(const char* name, bool fallback) {
    IPropertiesManager* pm = CK4Component::GetPropertiesManager();
    int32_t value = fallback ? 1 : 0;
    if (pm) pm->GetBool(CK4Component::OwnEntry(), name, &value);
    return value != 0;
}

}  // namespace

CK4Component& CK4Component::Instance() { return *static_cast<CK4Component*>(Get_RCOM_k4_Component()); }

IComponent* Get_RCOM_k4_Component() { return GetBuiltInComponent<CK4Component>(); }

CK4Component::~CK4Component() {
    m_AuthRetryTimer.Stop();
    m_AuthRetryTimer.Join();
    m_ReconnectRetryTimer.Stop();
    m_ReconnectRetryTimer.Join();
}

// ---- the framework contract

uint32_t CK4Component::Initialize(IExec* exec, ComponentEntry* self) {
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version)) return 0;
    m_ntPlatform = version.dwPlatformId == VER_PLATFORM_WIN32_NT;
    m_lanPresent = 0;
    Attach(exec, self);
    g_transactions = nullptr;
    if (exec) exec->AddRef();
    m_queue = new RComEventQ(this, RComEventQTask::Create([this](RComEventQTask* t) {
                                 RComEventQTask::Release(t, 1);
                                 OnQueueStarted();
                             }),
                             this, RComEventQTask::Create([this](RComEventQTask* t) {
                                 RComEventQTask::Release(t, 1);
                                 OnQueueStopped();
                             }));
    if (!m_queue->Start()) {
        m_queue->StopAndDelete();
        m_queue = nullptr;
        return 1;
    }
    m_initialised = true;
    Log("Started K4 event queue thread.");
    return 0;
}

uint8_t CK4Component::Shutdown(uint32_t) {
    if (m_queue) m_queue->StopAndDelete();
    m_queue = nullptr;
    return 1;
}

bool CK4Component::Queue(void (CK4Component::*handler)(), const char*) {
    return RComEventQTask::Post(m_queue, this, [this, handler](const char*) { (this->*handler)(); });
}

uint32_t CK4Component::OnEvent(RComEvent* event) {
    if (!event || !m_queue) return 0;
    switch (event->id) {
    case kEventShutdownWithCode:
    case kEventShutdownRequest:
        OnShutdownRequest();
        break;
    case kEventComponentStarted: {
        const char* sender = event->sender ? event->sender->name : "";
        std::string name(sender, strnlen(sender, sizeof(event->sender->name)));
        RComEventQTask::Post(m_queue, this, [this](const char* text) { OnComponentStarted(text ? text : ""); },
                             name.c_str());
        break;
    }
    case kEventDialUpRestored: Queue(&CK4Component::OnRasRestored); break;
    case kEventDialUpLost: Queue(&CK4Component::OnRasLost); break;
    case kEventAuthSucceeded: Queue(&CK4Component::EnableAcceleratorThread); break;
    case kEventAuthFailed: {
        int32_t code = int32_t(event->value);
        RComEventQTask::Post(m_queue, this, [this, code](const char*) { OnAuthFailed(code); });
        break;
    }
    default: break;
    }
    return 0;
}

// ---- queue handlers

ITransactionManager* CK4Component::FindTransactionManager() {
    ITransactionManager* found = g_transactions;
    if (found || !GetExec()) return found;
    void* answer = nullptr;
    if (GetExec()->LookupInterface("RCOM_tm", "ITransactionManager", &answer) == kRComOk && answer) {
        found = static_cast<ITransactionManager*>(answer);
        g_transactions = found;
        Log("Found ITransactionManager.");
    } else {
        Log("ITransactionManager not found.");
    }
    return found;
}

void CK4Component::OnQueueStarted() {
    FindTransactionManager();
    if (GetPropertiesManager()) {
        Log("Found IPropertiesManager.");
        StartAcceleratorThread();
    } else {
        Log("IPropertiesManager not found.");
    }
    Log("Waiting for events.");
}

void CK4Component::OnQueueStopped() { Log("Cleanup done...Exiting."); }

void CK4Component::OnComponentStarted(const std::string& sender) {
    if (sender == "RCOM_tm") {
        FindTransactionManager();
    } else if (sender == "RCOM_pm") {
        if (GetPropertiesManager()) StartAcceleratorThread();
    }
}

void CK4Component::StartAcceleratorThread() {
    Sync::ScopedLock hold(m_lock);
    if (m_stopping) return;
    if (m_pAcceleratorThread) {
        // A thread whose parameters could not be collected is started on the next try.
        if (m_pAcceleratorThread->IsRunning()) return;
    } else {
        Log("Starting AcceleratorThread.");
        m_pAcceleratorThread =
            new AcceleratorThread(GetExec()->GetInstanceHandle(), GetExec()->GetResourceModule(), this,
                                  new K4AcceleratorCallback(OwnEntry(), GetPropertiesManager(), this));
    }
    AcceleratorParams params;
    int collected = IsSolvaneMode() ? CollectSolvaneParams(params) : CollectUserParams(params);
    if (!collected) {
        Log("Failed to start AcceleratorThread because could not collect accelerator parameters.");
        return;
    }
    if (!m_pAcceleratorThread->StartWithParams(params)) Log("AcceleratorThread did not start in time.");
    if (m_pAcceleratorThread->HasManager()) m_pAcceleratorThread->SetLocalSessionId(CLogger::LocalSessionId());
    PublishClientInfo();
    CheckLanMode();
}

void CK4Component::EnableAcceleratorThread() {
    m_lastAuthFailure = 0;
    Log("Enabling AcceleratorThread.");
    {
        Sync::ScopedLock hold(m_lock);
        if (m_stopping) return;
        if (m_pAcceleratorThread && !m_pAcceleratorThread->IsRunning()) {
            // The start failed to collect its parameters: try again now.
            Sync::ScopedUnlock release(m_lock);
            StartAcceleratorThread();
        }
        if (m_stopping) return;
        if (!m_pAcceleratorThread) {
            Log("Failed to Enable AcceleratorThread because m_pAcceleratorThread == NULL.");
            return;
        }
        AcceleratorParams params;
        int collected = IsSolvaneMode() ? CollectSolvaneParams(params) : CollectParams(params);
        if (!collected) {
            Log("Failed to enable AcceleratorThread because could not collect Accelerator parameters.");
            return;
        }
        m_pAcceleratorThread->Enable(params);
    }
    StartStatistics();
}

void CK4Component::OnAuthFailed(int32_t code) {
    m_lastAuthFailure = code;
    int32_t row = kK4AuthUnknown;
    bool retried = false;
    for (const AuthFailureRow& r : kAuthFailures) {
        if (r.code == code) {
            row = r.row;
            retried = r.retried;
        }
    }
    if (retried) WaitRetryAUTH();
    SetStartUpError(K4Error(row));
}

int CK4Component::GetRetryPeriod() {
    bool saa = IsSAAMode();
    int32_t low = GetIntOr(saa ? PropertyKey::kLanRetryMin : PropertyKey::kRetryMin, saa ? 10 : 0);
    int32_t high = GetIntOr(saa ? PropertyKey::kLanRetryMax : PropertyKey::kRetryMax, saa ? 60 : 0);
    srand(unsigned(time(nullptr)));
    double r = double(rand() % 32768);
    int result = int(r / 32767.0 * double(high - low)) + low;
    return result > 0 ? result : 0;
}

void CK4Component::WaitRetryAUTH() {
    Log("CK4Component::WaitRetryAUTH() - Waiting wait period, then will re-AUTH.");
    int seconds = GetRetryPeriod();
    if (seconds <= 0) {
        Log("CK4Component::WaitRetryAUTH() - Failed to WaitRetry because nTime <= 0.");
        return;
    }
    // The pending re-AUTH happens first.
    if (m_AuthRetryTimer.IsRunning()) m_AuthRetryTimer.Join();
    Sync::ScopedLock hold(m_timerLock);
    if (m_stopping) return;
    m_AuthRetryTimer.Start(uint32_t(seconds) * 1000u, &CK4Component::ReAuthTimer, this);
}

void CK4Component::K4WaitRetryConnection() {
    Log("CK4Component::K4WaitRetryConnection() - Waiting wait period, then will reconnect.");
    int seconds = GetRetryPeriod();
    if (seconds <= 0) {
        Log("CK4Component::K4WaitRetryConnection() - Failed to WaitRetry because nTime <= 0.");
        return;
    }
    Sync::ScopedLock hold(m_timerLock);
    if (m_stopping) return;
    if (m_ReconnectRetryTimer.IsRunning()) {
        Log("CK4Component::K4WaitRetryConnection() - m_ReconnectRetryTimer is ALREADY RUNNING!");
        return;
    }
    m_ReconnectRetryTimer.Start(uint32_t(seconds) * 1000u, &CK4Component::ReEnableTimer, this);
}

void CK4Component::ReAuthTimer(void*) { ReAuth(); }

void CK4Component::ReEnableTimer(void* self) { static_cast<CK4Component*>(self)->ReEnableAcceleratorThread(); }

void CK4Component::ReEnableAcceleratorThread() {
    Log("Re-enabling AcceleratorThread.");
    Sync::ScopedLock hold(m_lock);
    if (m_stopping) return;
    if (!m_pAcceleratorThread) {
        Log("Failed to re-enable AcceleratorThread because m_pAcceleratorThread == NULL.");
        return;
    }
    m_pAcceleratorThread->ReEnable();
}

void CK4Component::OnRasRestored() {
    m_ReconnectRetryTimer.Stop();
    m_ReconnectRetryTimer.Join();
    m_AuthRetryTimer.Stop();
    m_AuthRetryTimer.Join();
    if (m_lastAuthFailure == 0) {
        ReEnableAcceleratorThread();
        StartStatistics();
    } else {
        ReAuth();
    }
}

void CK4Component::OnRasLost() {
    Log("Disabling AcceleratorThread.");
    bool found = false;
    HWND tray = TrayWindowOrLog("Failed to Disable AcceleratorThread because m_pAcceleratorThread == NULL.", found);
    if (!found) return;
    // Sent without the lock: the accelerator thread may be busy with the user meanwhile.
    if (tray) AcceleratorThread::Disable(tray);
    StopStatistics();
}

void CK4Component::SetStartUpError(const K4Error& error) {
    bool found = false;
    HWND tray = TrayWindowOrLog("Failed to set StartUpError because pAcceleratorThread == NULL.", found);
    if (tray) AcceleratorThread::SetStartUpError(tray, error);
}

HWND CK4Component::TrayWindowOrLog(const char* missing, bool& found) {
    Sync::ScopedLock hold(m_lock);
    found = m_pAcceleratorThread != nullptr;
    if (!found) Log(missing);
    return found ? m_pAcceleratorThread->GetTrayWindow() : nullptr;
}

// ---- shutdown

void CK4Component::OnShutdownRequest() {
    ComponentEntry* self = OwnEntry();
    if (!self || self->state == kEntryReadyToShutDown) return;
    self->state = kEntryReadyToShutDown;
    StopAll();
    PostEvent(kEventReadyToShutDown, 0);
}

void CK4Component::StopAll() {
    {
        Sync::ScopedLock hold(m_timerLock);
        m_stopping = true;
    }
    // Timer callbacks take the thread lock: join them before holding it.
    m_ReconnectRetryTimer.Stop();
    m_ReconnectRetryTimer.Join();
    m_AuthRetryTimer.Stop();
    m_AuthRetryTimer.Join();
    // Queue handlers hold the lock while they use the thread objects.
    Sync::ScopedLock hold(m_lock);
    StopStatistics();
    if (!m_pAcceleratorThread) return;
    AcceleratorThread* thread = m_pAcceleratorThread;
    m_pAcceleratorThread = nullptr;
    bool ended = true;
    if (thread->IsRunning()) {
        thread->Stop();
        ended = thread->Join(kThreadStopTimeoutMs) == 0;
    }
    if (!ended) {
        // Never freed under a running thread: left to the process.
        Log("AcceleratorThread did not end; its parameters are not saved.");
        return;
    }
    // The thread synchronised the manager's settings into its record before it ended.
    SaveUserParams(thread->GetCurrentParams());
    if (IPropertiesManager* pm = GetPropertiesManager()) pm->Save();
    delete thread;
}

// ---- statistics

void CK4Component::StartStatistics() {
    Sync::ScopedLock hold(m_lock);
    if (m_stopping) return;
    if (m_pStatisticsThread) {
        m_pStatisticsThread->ClearOfflinePending();
        return;
    }
    Log("Starting StatisticsThread.");
    // Kept even when it cannot start: a later call then only clears its flag.
    m_pStatisticsThread = new StatisticsThread();
    if (m_pAcceleratorThread && !m_statisticsSource)
        m_statisticsSource = m_pAcceleratorThread->NewStatisticsSource(kStatisticsCalls);
    ITransactionManager* tm = nullptr;
    if (!m_statisticsSource) {
        Log("Failed to StartStatistics because AcceleratorThread not valid.");
    } else if (!GetPropertiesManager()) {
        Log("Failed to StartStatistics because could not find PM.");
    } else if (!(tm = FindTransactionManager())) {
        Log("Failed to StartStatistics because could not find TM.");
    } else if (!m_pStatisticsThread->Start(GetExec(), OwnEntry(), GetPropertiesManager(), tm, m_statisticsSource)) {
        Log("Failed to StartStatistics because StatisticsThread would not Start.");
    }
}

void CK4Component::StopStatistics() {
    Log("Stopping StatisticsThread.");
    Sync::ScopedLock hold(m_lock);
    if (m_pStatisticsThread) {
        // Its last interval persists the report; it reads the manager until it ends.
        m_pStatisticsThread->Stop();
        m_pStatisticsThread->Join();
        delete m_pStatisticsThread;
        m_pStatisticsThread = nullptr;
    }
    delete m_statisticsSource;
    m_statisticsSource = nullptr;
}

bool CK4Component::GetUserExclusionText(std::string& out) {
    Sync::ScopedLock hold(m_lock);
    if (!m_pAcceleratorThread) return false;
    out = m_pAcceleratorThread->GetUserExclusionText();
    return true;
}

// ---- connection

int CK4Component::LanConnectionIsPresent() {
    if (NetworkAlive()) {
        Log("CK4Component::LanConnectionIsPresent() - Using IsNetworkAlive() to detect LAN?");
        DWORD flags = 0;
        BOOL alive = NetworkAlive().As<IsNetworkAliveFn>()(&flags);
        m_lanPresent = alive && flags == kNetworkAliveLan ? 1 : 0;
    } else if (!m_ntPlatform) {
        Log("CK4Component::LanConnectionIsPresent() - Could not determine LAN detection method");
    } else {
        Log("CK4Component::LanConnectionIsPresent() - NT platform detected");
        K4Utils::Reachability r = K4Utils::IsDestinationReachable(ACC_REACHABILITY_TEST_HOST);
        if (r == K4Utils::kReachabilityUnknown) {
            Log("CK4Component::LanConnectionIsPresent() - unable to perform LAN detection");
        } else {
            Log("CK4Component::LanConnectionIsPresent() - Using IsDestinationReachable() to detect LAN?");
            m_lanPresent = r == K4Utils::kReachable ? 1 : 0;
        }
    }
    return m_lanPresent;
}

int CK4Component::IsConnectionValid() {
    if (K4Utils::GetDialupConnectionState() == K4Utils::kDialupConnected) {
        Log("CK4Component::IsConnectionValid() - Dial-up connection detected");
        return 1;
    }
    int lan = LanConnectionIsPresent();
    char line[128];
    std::snprintf(line, sizeof line, "CK4Component::IsConnectionValid() %s a LAN connection.",
                  lan ? "has" : "does not have");
    Log(line);
    return lan;
}

void CK4Component::PublishClientInfo() {
    IPropertiesManager* pm = GetPropertiesManager();
    if (!pm) return;
    std::string text;
    if (K4Utils::GetOSVersionString(text)) pm->PutString(OwnEntry(), "osversion", text.c_str());
    text.clear();
    if (K4Utils::GetDefaultBrowser(text)) pm->PutString(OwnEntry(), "defbrowser", text.c_str());
    text.clear();
    if (K4Utils::GetIEVersionFromRegistry(text)) pm->PutString(OwnEntry(), "ieversion", text.c_str());
    text.clear();
    K4Utils::GetFirefoxVersion(text);
    pm->PutString(OwnEntry(), "ffversion", text.c_str());
}

void CK4Component::CheckLanMode() {
    if (GetIntOr(PropertyKey::kConnectionType, int32_t(kConnectedDialUp)) == int32_t(kConnectedLan) &&
        !GetBoolOr(PropertyKey::kLanModeAllowed, false))
        SetStartUpError(K4Error(kK4LanModeNotAllowed));
}
