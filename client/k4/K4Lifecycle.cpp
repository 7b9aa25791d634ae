// The accelerator component as the executive sees it: its queue thread's
// handlers, which the lifecycle carries out over the real parts, and the
// connection checks.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <atomic>

#include <BuildSettings.h>

#include "client/component/ComponentLifecycle.h"
#include "client/component/K4Component.h"
#include "client/component/K4EntryPoints.h"
#include "client/hooks/ClientLog.h"
#include "client/k4/AcceleratorThread.h"
#include "client/params/AcceleratorParams.h"
#include "client/params/PropertyKeys.h"
#include "client/stats/ManagerStatisticsSource.h"
#include "client/stats/StatisticsThread.h"
#include "client/utils/K4Utils.h"
#include "framework/IExec.h"
#include "framework/ILogger.h"
#include "framework/IPropertiesManager.h"
#include "framework/ITransactionManager.h"
#include "framework/Logger.h"

namespace {

typedef BOOL(WINAPI* IsNetworkAliveFn)(LPDWORD flags);
// The LAN bit of IsNetworkAlive's flags; the function reports other kinds of connection in other
// bits.
const DWORD kNetworkAliveLan = 1;

bool ConnectionValid() { return CK4Component::Instance().IsConnectionValid() != 0; }
bool SAAMode() { return CK4Component::IsSAAMode(); }
bool SolvaneMode() { return IsSolvaneMode(); }
// Takes the source, code and text from the error table's row, so the report carries the same
// wording as that row; only the server address comes from the caller.
void ReportAsttNoConnection(const char* serverAddress) {
    K4Error row(kK4StatsNoConnection);
    CK4Component::ReportClientError(row.GetSource(), row.GetCode(), row.GetText(), nullptr, nullptr, serverAddress, 0);
}
const StatisticsComponentCalls kStatisticsCalls = {&ConnectionValid, &SAAMode, &SolvaneMode, &ReportAsttNoConnection};

// The export is looked up at run time, on the first call, and kept for the life of the process.
// Callers test the object before calling through it, because the library or the function may not
// be there.
K4Utils::LibraryFunction& NetworkAlive() {
    static K4Utils::LibraryFunction function("sensapi.dll", "IsNetworkAlive", false);
    return function;
}

// The cached answer of FindTransactionManager, null until a lookup succeeds. It is read and
// written without a lock, hence atomic.
std::atomic<ITransactionManager*> g_transactions{nullptr};

// The accelerator thread as the lifecycle drives it.
class ThreadPart : public LifecycleThread {
public:
    // Takes ownership: the accelerator thread object is deleted together with this part.
    explicit ThreadPart(AcceleratorThread* thread) : m_thread(thread) {}
    bool StartWithParams(const AcceleratorParams& params) override { return m_thread->StartWithParams(params); }
    bool IsRunning() override { return m_thread->IsRunning(); }
    bool HasManager() override { return m_thread->HasManager(); }
    void SetLocalSessionId(const std::string& id) override { m_thread->SetLocalSessionId(id); }
    void Enable(const AcceleratorParams& params) override { m_thread->Enable(params); }
    void ReEnable() override { m_thread->ReEnable(); }
    void Stop() override { m_thread->Stop(); }
    // The thread's Join answers 0 when it has ended; the lifecycle expects true for that.
    bool Join(uint32_t milliseconds) override { return m_thread->Join(milliseconds) == 0; }
    AcceleratorParams GetCurrentParams() override { return m_thread->GetCurrentParams(); }
    std::string GetUserExclusionText() override { return m_thread->GetUserExclusionText(); }
    void* Window() override { return m_thread->GetWindow(); }
    AcceleratorThread& Get() { return *m_thread; }

private:
    std::unique_ptr<AcceleratorThread> m_thread;
};

// The statistics thread with its view of the accelerator thread, which it
// reads until it has stopped.
class StatisticsPart : public LifecycleStatistics {
public:
    // The statistics thread reads m_source through a plain pointer, so it has to be joined before
    // the members are destroyed.
    ~StatisticsPart() override { Stop(); }
    StatisticsStart Start(LifecycleThread* thread) override {
        // The cast relies on NewThread, which makes ThreadPart objects only; another
        // LifecycleThread passed here would break it. A null thread keeps the source of an earlier
        // start, so NoAcceleratorThread means that there is no source at all.
        if (thread) m_source.reset(static_cast<ThreadPart*>(thread)->Get().NewStatisticsSource(kStatisticsCalls));
        if (!m_source) return StatisticsStart::NoAcceleratorThread;
        IPropertiesManager* pm = CK4Component::GetPropertiesManager();
        if (!pm) return StatisticsStart::NoProperties;
        ITransactionManager* tm = CK4Component::Instance().FindTransactionManager();
        if (!tm) return StatisticsStart::NoTransactions;
        if (!m_thread.Start(CK4Component::GetExec(), CK4Component::OwnEntry(), pm, tm, m_source.get()))
            return StatisticsStart::NotStarted;
        return StatisticsStart::Started;
    }
    // Blocks until the statistics thread has ended; after it returns, that thread no longer uses
    // the source.
    void Stop() override {
        m_thread.Stop();
        m_thread.Join();
    }
    void ClearOfflinePending() override { m_thread.ClearOfflinePending(); }

private:
    std::unique_ptr<StatisticsSource> m_source;
    StatisticsThread m_thread;
};

// A one-shot timer on its own thread.
class OneShotTimer : public RetryTimer {
public:
    // The callback runs on the timer's thread and is reached through this object, so that thread
    // has to end before the object does.
    ~OneShotTimer() override {
        m_thread.Stop();
        m_thread.Join();
    }
    // The callback is replaced without a lock, so an earlier run must have ended (Stop, then Join)
    // before the timer is started again.
    void Start(uint32_t milliseconds, std::function<void()> callback) override {
        m_callback = std::move(callback);
        m_thread.Start(milliseconds, &OneShotTimer::Run, this);
    }
    // Only asks the timer to stop; a caller that needs the callback to be over has to call Join as
    // well.
    void Stop() override { m_thread.Stop(); }
    void Join() override { m_thread.Join(); }
    bool IsRunning() override { return m_thread.IsRunning(); }

private:
    static void Run(void* self) { static_cast<OneShotTimer*>(self)->m_callback(); }
    std::function<void()> m_callback;
    OneTimeThread m_thread;
};

}  // namespace

// The framework's services and the real parts, for the lifecycle.
class CK4Component::Parts : public LifecycleParts {
public:
    std::unique_ptr<LifecycleThread> NewThread() override {
        return std::unique_ptr<LifecycleThread>(new ThreadPart(
            new AcceleratorThread(GetExec()->GetInstanceHandle(), GetExec()->GetResourceModule(), &Instance(),
                                  new K4AcceleratorCallback(OwnEntry(), GetPropertiesManager(), &Instance()))));
    }
    std::unique_ptr<LifecycleStatistics> NewStatistics() override {
        return std::unique_ptr<LifecycleStatistics>(new StatisticsPart());
    }
    // Each occasion has its own collector, and each reports success as non-zero. A value outside
    // the three cases collects nothing and returns false.
    bool Collect(ParamsCollector collector, AcceleratorParams& params) override {
        switch (collector) {
        case ParamsCollector::Dialer: return CollectSolvaneParams(params) != 0;
        case ParamsCollector::StartUp: return CollectUserParams(params) != 0;
        case ParamsCollector::AfterLogIn: return CollectParams(params) != 0;
        }
        return false;
    }
    void Save(const AcceleratorParams& params) override {
        // The settings are handed over first, so that the properties manager's Save, which
        // follows, includes them.
        SaveUserParams(params);
        if (IPropertiesManager* pm = GetPropertiesManager()) pm->Save();
    }
    bool IsSolvaneMode() override { return ::IsSolvaneMode(); }
    bool IsSAAMode() override { return CK4Component::IsSAAMode(); }
    int32_t GetInt(const char* name, int32_t fallback) override {
        IPropertiesManager* pm = GetPropertiesManager();
        // Preset to the fallback, which is therefore the answer while there is no properties
        // manager.
        int32_t value = fallback;
        if (pm) pm->GetInt(OwnEntry(), name, &value);
        return value;
    }
    bool GetBool(const char* name, bool fallback) override {
        IPropertiesManager* pm = GetPropertiesManager();
        // The store keeps booleans as 32-bit integers: the fallback goes in as 1 or 0, and a
        // non-zero value comes back as true.
        int32_t value = fallback ? 1 : 0;
        if (pm) pm->GetBool(OwnEntry(), name, &value);
        return value != 0;
    }
    void PublishClientInfo() override { Instance().PublishClientInfo(); }
    std::string LocalSessionId() override { return CLogger::LocalSessionId(); }
    void ReAuth() override { RequestReAuth(); }
    uint32_t Now() override { return uint32_t(time(nullptr)); }

    // The lifecycle holds references to both timers, so they live here with the other parts and
    // not inside the lifecycle.
    OneShotTimer authTimer;
    OneShotTimer reconnectTimer;
};

// The downcast holds because Get_RCOM_k4_Component returns the built-in component made for this
// very class.
CK4Component& CK4Component::Instance() { return *static_cast<CK4Component*>(Get_RCOM_k4_Component()); }

IComponent* Get_RCOM_k4_Component() { return GetBuiltInComponent<CK4Component>(); }

// The lifecycle is built from references into m_parts, so m_parts has to be constructed before it
// and outlive it.
CK4Component::CK4Component()
    : m_parts(new Parts()),
      m_lifecycle(new ComponentLifecycle(*m_parts, AcceleratorThread::AskCall(), m_parts->authTimer,
                                         m_parts->reconnectTimer)) {}

// The timers stop (and are joined) before what their callbacks use goes.
CK4Component::~CK4Component() {
    m_parts->authTimer.Stop();
    m_parts->authTimer.Join();
    m_parts->reconnectTimer.Stop();
    m_parts->reconnectTimer.Join();
}

// ---- the framework contract

uint32_t CK4Component::Initialize(IExec* exec, ComponentEntry* self) {
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version)) return 0;
    m_ntPlatform = version.dwPlatformId == VER_PLATFORM_WIN32_NT;
    m_lanPresent = 0;
    // The executive and the entry have to be in place before the queue starts: its first task
    // already looks up interfaces through them.
    Attach(exec, self);
    // Forgets a manager found through an earlier executive, so the queue's first task looks it up
    // afresh.
    g_transactions = nullptr;
    if (exec) exec->AddRef();
    // The two tasks run when the queue starts and when it stops. Each gives up its own task object
    // first and then calls the handler, which needs only the captured component.
    m_queue = new RComEventQ(this, RComEventQTask::Create([this](RComEventQTask* t) {
                                 RComEventQTask::Release(t, 1);
                                 OnQueueStarted();
                             }),
                             this, RComEventQTask::Create([this](RComEventQTask* t) {
                                 RComEventQTask::Release(t, 1);
                                 OnQueueStopped();
                             }));
    // A queue that did not start is deleted and its pointer cleared, which makes OnEvent ignore
    // events from then on; the caller gets 1.
    if (!m_queue->Start()) {
        m_queue->StopAndDelete();
        m_queue = nullptr;
        return 1;
    }
    m_initialised = true;
    ClientLog("Started K4 event queue thread.");
    return 0;
}

uint8_t CK4Component::Shutdown(uint32_t) {
    if (m_queue) m_queue->StopAndDelete();
    // Cleared so that later events are dropped by OnEvent's null test and a second Shutdown does
    // nothing.
    m_queue = nullptr;
    return 1;
}

// Wraps a member function without arguments as a task for the queue thread. The task's text
// argument is ignored, and so is the second parameter here.
bool CK4Component::Queue(void (CK4Component::*handler)(), const char*) {
    return RComEventQTask::Post(m_queue, this, [this, handler](const char*) { (this->*handler)(); });
}

// Sorts the executive's events. All those acted on, except the shutdown requests, are posted to
// the queue, so the caller does not wait for their work. Events are ignored while there is no
// queue, and the result is 0 in every case.
uint32_t CK4Component::OnEvent(RComEvent* event) {
    if (!event || !m_queue) return 0;
    switch (event->id) {
    case kEventShutdownWithCode:
    case kEventShutdownRequest:
        // Runs on the calling thread and not through the queue, so the event returns only after
        // the parts have been told to stop.
        OnShutdownRequest();
        break;
    case kEventComponentStarted: {
        const char* sender = event->sender ? event->sender->name : "";
        // The length is bounded by the size of the name array, in case the name fills it without a
        // terminator. The sizeof does not read the sender, so a null one is fine here.
        std::string name(sender, strnlen(sender, sizeof(event->sender->name)));
        RComEventQTask::Post(m_queue, this, [this](const char* text) { OnComponentStarted(text ? text : ""); },
                             name.c_str());
        break;
    }
    case kEventDialUpRestored: Queue(&CK4Component::OnRasRestored); break;
    case kEventDialUpLost: Queue(&CK4Component::OnRasLost); break;
    case kEventAuthSucceeded: Queue(&CK4Component::EnableAcceleratorThread); break;
    case kEventAuthFailed: {
        // Copied out now, since the task runs later and must not depend on the event still being
        // there.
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
        ClientLog("Found ITransactionManager.");
    } else {
        ClientLog("ITransactionManager not found.");
    }
    return found;
}

void CK4Component::OnQueueStarted() {
    FindTransactionManager();
    // Without a properties manager the accelerator thread is not started here; OnComponentStarted
    // does it once RCOM_pm reports in.
    if (GetPropertiesManager()) {
        ClientLog("Found IPropertiesManager.");
        m_lifecycle->StartAcceleratorThread();
    } else {
        ClientLog("IPropertiesManager not found.");
    }
    ClientLog("Waiting for events.");
}

void CK4Component::OnQueueStopped() { ClientLog("Cleanup done...Exiting."); }

// Makes up for components that start after this one. If the properties manager was already found
// when the queue started, its start event asks for the accelerator thread a second time.
void CK4Component::OnComponentStarted(const std::string& sender) {
    if (sender == "RCOM_tm") {
        FindTransactionManager();
    } else if (sender == "RCOM_pm") {
        if (GetPropertiesManager()) m_lifecycle->StartAcceleratorThread();
    }
}

void CK4Component::EnableAcceleratorThread() { m_lifecycle->EnableAcceleratorThread(); }

void CK4Component::OnAuthFailed(int32_t code) { m_lifecycle->OnAuthFailed(code); }

int CK4Component::GetRetryPeriod() { return m_lifecycle->GetRetryPeriod(); }

void CK4Component::WaitRetryAUTH() { m_lifecycle->WaitRetryAUTH(); }

void CK4Component::K4WaitRetryConnection() { m_lifecycle->K4WaitRetryConnection(); }

void CK4Component::OnRasRestored() { m_lifecycle->OnRasRestored(); }

void CK4Component::OnRasLost() { m_lifecycle->OnRasLost(); }

void CK4Component::SetStartUpError(const K4Error& error) { m_lifecycle->SetStartUpError(error.GetRow()); }

void CK4Component::StartStatistics() { m_lifecycle->StartStatistics(); }

void CK4Component::StopStatistics() { m_lifecycle->StopStatistics(); }

bool CK4Component::GetUserExclusionText(std::string& out) { return m_lifecycle->GetUserExclusionText(out); }

// ---- shutdown

void CK4Component::OnShutdownRequest() {
    ComponentEntry* self = OwnEntry();
    // Only the call that manages to mark the entry goes on; otherwise nothing is stopped and no
    // ready event is sent.
    if (!self || !MarkEntryReadyToShutDown(self)) return;
    m_lifecycle->StopAll();
    // Sent after StopAll returns, because it tells the executive that this component is ready.
    PostEvent(kEventReadyToShutDown, 0);
}

// ---- connection

int CK4Component::LanConnectionIsPresent() {
    // Tries IsNetworkAlive first, and on NT falls back to reaching a test host. Where neither
    // gives an answer, m_lanPresent keeps its last value, which is 0 after Initialize.
    if (NetworkAlive()) {
        ClientLog("CK4Component::LanConnectionIsPresent() - Using IsNetworkAlive() to detect LAN?");
        DWORD flags = 0;
        BOOL alive = NetworkAlive().As<IsNetworkAliveFn>()(&flags);
        // The flags must equal 1 exactly: 1 gives a LAN, while 3 (the LAN bit and another) or a
        // failed call gives 0.
        m_lanPresent = alive && flags == kNetworkAliveLan ? 1 : 0;
    } else if (!m_ntPlatform) {
        ClientLog("CK4Component::LanConnectionIsPresent() - Could not determine LAN detection method");
    } else {
        ClientLog("CK4Component::LanConnectionIsPresent() - NT platform detected");
        K4Utils::Reachability r = K4Utils::IsDestinationReachable(ACC_REACHABILITY_TEST_HOST);
        if (r == K4Utils::kReachabilityUnknown) {
            ClientLog("CK4Component::LanConnectionIsPresent() - unable to perform LAN detection");
        } else {
            ClientLog("CK4Component::LanConnectionIsPresent() - Using IsDestinationReachable() to detect LAN?");
            m_lanPresent = r == K4Utils::kReachable ? 1 : 0;
        }
    }
    return m_lanPresent;
}

int CK4Component::IsConnectionValid() {
    // Dial-up is checked first and settles the answer, so the LAN test, which may have to contact
    // a host, runs only without it.
    if (K4Utils::GetDialupConnectionState() == K4Utils::kDialupConnected) {
        ClientLog("CK4Component::IsConnectionValid() - Dial-up connection detected");
        return 1;
    }
    int lan = LanConnectionIsPresent();
    char line[128];
    std::snprintf(line, sizeof line, "CK4Component::IsConnectionValid() %s a LAN connection.",
                  lan ? "has" : "does not have");
    ClientLog(line);
    return lan;
}

void CK4Component::PublishClientInfo() {
    IPropertiesManager* pm = GetPropertiesManager();
    if (!pm) return;
    std::string text;
    if (K4Utils::GetOSVersionString(text)) pm->PutString(OwnEntry(), PropertyKey::kOsVersion, text.c_str());
    // Emptied between lookups so that one value cannot end up under the next key. The first three
    // are stored only when their lookup succeeds.
    text.clear();
    if (K4Utils::GetDefaultBrowser(text)) pm->PutString(OwnEntry(), PropertyKey::kDefaultBrowser, text.c_str());
    text.clear();
    if (K4Utils::GetIEVersionFromRegistry(text)) pm->PutString(OwnEntry(), PropertyKey::kIEVersion, text.c_str());
    text.clear();
    K4Utils::GetFirefoxVersion(text);
    // Stored whatever the lookup answered, so a text left empty replaces the version published
    // earlier.
    pm->PutString(OwnEntry(), PropertyKey::kFirefoxVersion, text.c_str());
}
