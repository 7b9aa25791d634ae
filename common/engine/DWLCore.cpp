// The engine's call interface and its HTTP thread.
#include "common/engine/DWLCore.h"

#include <winsock2.h>
#include <windows.h>

#include <cstring>
#include <mutex>
#include <new>

#include "Shared/DataFolder.h"
#include "Shared/SimpleThread.h"
#include "Shared/TextCopy.h"
#include "common/core/ByteStatistics.h"
#include "common/core/LogRouter.h"
#include "common/engine/AcceleratorSettings.h"
#include "common/engine/ClientTunnelHandler.h"
#include "common/engine/EngineNotify.h"
#include "common/engine/EngineState.h"
#include "common/engine/PrefetchHooks.h"
#include "Prefetch/PrefetchEngineHooks.h"
#include "common/engine/ProxyFactory.h"
#include "common/engine/ProxyPrefetch.h"
#include "common/engine/ServerInfo.h"
#include "common/instrumentation/Instrumentation.h"
#include "common/log/LogFileEncryptor.h"
#include "common/log/LogFileWriter.h"
#include "common/net/Socket.h"
#include "common/tunnel/TunnelPacket.h"
#include "content/accel/AcceleratedProxyLinks.h"

namespace {

// Used for each bounded wait on a thread that should end: the destructor's, a failed start's and
// DWLCore_StopHTTPThread's.
constexpr uint32_t kStopWait = 30000;   // ms: the loop notices a stop within about a second
constexpr uint32_t kStartWait = 120000; // ms: opening the object store and the listeners

PrefetchHooks g_noPrefetch;
// Not null at any time, because SetPrefetchHooks puts g_noPrefetch in place of a null argument.
// Callers use GetPrefetchHooks() without a check.
PrefetchHooks* g_hooks = &g_noPrefetch;

// Cuts a text that fills its whole array: a char[4] holding "abcd" becomes "abc". N is deduced
// from the array, so a plain pointer does not compile here.
template <size_t N>
void Terminate(char (&text)[N]) {
    text[N - 1] = '\0';
}

// ---- the HTTP thread -------------------------------------------------------------

class HTTPThread : public SimpleThread {
public:
    // Process runs on this object, so the destructor waits for the thread to end before the object
    // goes away.
    ~HTTPThread() override { Join(kStopWait); }
    uint32_t Process(void*) override;
    // Sets the flag only. Unlike DWLCore_RequestStop it sends no wake-up datagram, so the loop
    // sees the flag once its current wait of at most a second is over.
    void Stop() override { EngineState::Instance().stopRequested.store(true); }
};

// Stays allocated after the thread has ended; the next StartThread deletes it. Its handle and Join
// are therefore still usable in DWLCore_StopHTTPThread.
HTTPThread* g_thread = nullptr;

// Kernel objects found by name, so code outside this thread can open them; StartThread does so
// with mainLoopStarted. A null handle means that the object was not made, and each use checks for
// that.
struct NamedObjects {
    HANDLE singleInstance = nullptr;
    HANDLE mainLoopStarted = nullptr;
    HANDLE emailEnabled = nullptr;
    HANDLE acceleratorStatus = nullptr;
    HANDLE lspSerialized = nullptr;
    HANDLE portHack = nullptr;

    // Must run on the HTTP thread, since only the thread that owns a mutex can release it.
    void Close() {
        for (HANDLE* h : {&emailEnabled, &acceleratorStatus, &lspSerialized, &portHack}) {
            if (*h) CloseHandle(*h);
            *h = nullptr;
        }
        // The thread lets its own mutexes go, so a later start can take them again.
        for (HANDLE* h : {&mainLoopStarted, &singleInstance}) {
            if (*h) {
                // mainLoopStarted is still owned here when the start failed before the loop; this
                // release then ends the wait in StartThread. After a normal run it was released
                // earlier, and the second release just fails without effect.
                ReleaseMutex(*h);
                CloseHandle(*h);
            }
            *h = nullptr;
        }
    }
};

// Listens on 127.0.0.1; a null result when it cannot.
Socket* Listen(int32_t port) {
    // The caller owns the socket it gets. A socket that cannot listen is deleted here, so a null
    // result leaves nothing to free.
    Socket* s = new (std::nothrow) Socket();
    if (!s) return nullptr;
    if (!s->Listen(uint16_t(port), "127.0.0.1", true, 0x7FFFFFF, SOCK_STREAM, IPPROTO_TCP)) {
        delete s;
        return nullptr;
    }
    return s;
}

// Sets up the store, the listeners, the client cache and the handler in that order, then stays in
// handler->Run() until a stop. Any step that must not fail records its error row and breaks out of
// the do block, so that success and failure share the cleanup below it.
uint32_t HTTPThread::Process(void*) {
    EngineState& engine = EngineState::Instance();
    NamedObjects named;
    named.singleInstance = CreateMutexA(nullptr, TRUE, "DriftwellHTTPThreadSingleInstance");
    if (!named.singleInstance || GetLastError() == ERROR_ALREADY_EXISTS) {
        ENGINE_LOG(kLogError, "Another HTTP thread runs; this one ends");
        // When the name already exists CreateMutexA still returns a valid handle, but without
        // ownership. It is closed and not released.
        if (named.singleInstance) CloseHandle(named.singleInstance);
        EnginePostMessage(WM_DWL_THREAD_ENDED, 0, 0);
        return 0;
    }
    // Created owned. StartThread waits on this mutex, so it stays held until the loop is about to
    // run or the start has failed.
    named.mainLoopStarted = CreateMutexA(nullptr, TRUE, "DriftwellHTTPThreadMainLoopStarted");
    engine.httpThreadId.store(GetCurrentThreadId());
    MSG msg;
    PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the thread has a queue for 0x4C8 from now on
    named.emailEnabled = CreateEventA(nullptr, TRUE, FALSE, "DriftwellEmailAccelerationEnabled");
    named.acceleratorStatus = CreateEventA(nullptr, TRUE, FALSE, "DriftwellAcceleratorStatus");
    // Creating an event whose name already exists opens it in its present state. The reset makes
    // sure that neither event reads as set before the loop runs.
    if (named.emailEnabled) ResetEvent(named.emailEnabled);
    if (named.acceleratorStatus) ResetEvent(named.acceleratorStatus);
    named.lspSerialized = CreateSemaphoreA(nullptr, 1, 1, "DriftwellEmailLSPSerialized");
    named.portHack = CreateSemaphoreA(nullptr, 5, 5, "DriftwellHTTPListeningPortHack");

    DWLCoreConfig config;
    {
        // The thread works from one copy, so a setter called during the start cannot change the
        // ports or paths halfway. It also keeps the lock free during the slow steps that follow.
        std::lock_guard<std::mutex> hold(engine.Lock());
        config = engine.Config();
    }
    uint32_t row = 0;
    bool hasRow = false;
    Socket* http = nullptr;
    Socket* pop3 = nullptr;
    Socket* smtp = nullptr;
    ClientTunnelHandler* handler = nullptr;
    bool email = config.emailAcceleration != 0;
    bool storeStarted = false;

    do {
        // The listeners themselves are made by listening.
        if (!ContentLibrary::StartObjectStore(config.objectStorePath, config.objectStoreSizeKB)) {
            ENGINE_LOG(kLogError, "The object store could not be opened or made");
            row = DWLE_ContentLibrary, hasRow = true;
            break;
        }
        storeStarted = true;
        if (ByteStatistics* stats = ByteStatistics::GetInstance()) stats->Reset();

        // The configured HTTP port, or the next free one above it: that one is
        // kept for the next start and the client hears row 21.
        int32_t port = config.localHttpPort;
        // Stops at the first port that opens; 65536 attempts are enough to go once round the whole
        // range.
        for (uint32_t attempt = 0; attempt < 65536; ++attempt) {
            http = Listen(port);
            if (http) break;
            // Wraps from 65535 to 1 and leaves out 0, because binding port 0 asks the system for a
            // free port of its own choice.
            port = port >= 65535 ? 1 : port + 1;
        }
        if (!http) {
            row = DWLE_NoLocalPort, hasRow = true;
            break;
        }
        // Read back from the socket, because with a configured port of 0 only the socket knows the
        // number it got.
        int32_t bound = ntohs(http->LocalAddress().sin_port);
        engine.SetLocalPort(bound);
        // With 8080 configured and taken, 8081 opens and is stored, and the thread then ends with
        // the PortRaised row instead of serving on it. A configured 0 is no conflict: the loop
        // goes on with the port the system gave.
        if (port != config.localHttpPort && config.localHttpPort != 0) {
            ENGINE_LOG(kLogError, "Local HTTP port %d is taken; %d is free and is used from the next start",
                       int(config.localHttpPort), int(bound));
            row = DWLE_PortRaised, hasRow = true;
            break;
        }
        // A port outside 1 to 65535 means no listener for that protocol and no error. A listener
        // that fails is reported and turns email off, which keeps the event below unset, but the
        // thread goes on with HTTP.
        if (email) {
            if (config.pop3Port >= 1 && config.pop3Port <= 65535) {
                pop3 = Listen(config.pop3Port);
                if (!pop3) {
                    EnginePostMessage(WM_DWL_ERROR, DWLE_Pop3Listener, 0);
                    email = false;
                }
            }
            if (config.smtpPort >= 1 && config.smtpPort <= 65535) {
                smtp = Listen(config.smtpPort);
                if (!smtp) {
                    EnginePostMessage(WM_DWL_ERROR, DWLE_SmtpListener, 0);
                    email = false;
                }
            }
        }
        PrefetchHooks* hooks = GetPrefetchHooks();
        // A cache left initialised by an earlier run is kept. A failure here is not fatal: it
        // disables brisk, tells the client and goes on.
        if (!hooks->IsClientCacheInitialized() && !hooks->InitializeClientCache(config)) {
            engine.SetBriskDisabled();
            EnginePostMessage(WM_DWL_ERROR, DWLE_ClientCache, 0);
        }
        DWLCore_PublishSettings();
        engine.LinkSession();
        engine.stopRequested.store(false);

        handler = new (std::nothrow) ClientTunnelHandler(http, pop3, smtp);
        // The handler can exist without a usable session, so both are checked. The cleanup deletes
        // it in either case.
        if (!handler || !handler->IsValid()) {
            row = DWLE_CreateFailed, hasRow = true;
            break;
        }
        if (email && (pop3 || smtp) && named.emailEnabled) SetEvent(named.emailEnabled);
        // The flag has to be set before the mutex is released: StartThread wakes on the release
        // and then reads the flag to tell a running loop from a failed start.
        engine.mainLoopStarted.store(true);
        if (named.mainLoopStarted) ReleaseMutex(named.mainLoopStarted);
        if (named.acceleratorStatus) SetEvent(named.acceleratorStatus);

        handler->Run();

        // Withdraws both signals as soon as the loop is over, before the listeners are closed.
        if (named.emailEnabled) ResetEvent(named.emailEnabled);
        if (named.acceleratorStatus) ResetEvent(named.acceleratorStatus);
    } while (false);

    // The handler goes first because it holds plain pointers to the three listeners. Those not
    // opened are null, which delete accepts.
    delete handler;
    delete http;
    delete pop3;
    delete smtp;
    if (storeStarted) ContentLibrary::ShutdownObjectStore();
    engine.UnlinkSession();
    engine.httpThreadId.store(0);
    // The error row is posted ahead of the thread-ended message, so the client hears the reason
    // before the end.
    if (hasRow) EnginePostMessage(WM_DWL_ERROR, row, 0);
    EnginePostMessage(WM_DWL_THREAD_ENDED, 0, 0);
    // Last, because the single-instance name has to cover the whole teardown. A second HTTP thread
    // that starts earlier finds the name and ends, instead of competing for the ports and the
    // store.
    named.Close();
    return 0;
}

// Returns 1 only when the loop is running. The engine lock is held just for the checks and the
// final update: the new thread takes the same lock to copy the configuration, so holding it across
// the wait would stall the start.
uint32_t StartThread(bool connect) {
    EngineState& engine = EngineState::Instance();
    {
        std::lock_guard<std::mutex> hold(engine.Lock());
        if (!engine.initialised || engine.running) return 0;
        // Set before the thread exists, so the first configuration it copies already asks for a
        // connection.
        if (connect) engine.Config().connectRequested = 1;
    }
    delete g_thread;  // a previous thread has ended
    g_thread = new (std::nothrow) HTTPThread();
    if (!g_thread) return 0;
    engine.mainLoopStarted.store(false);
    // A previous stop left this flag set.
    engine.stopRequested.store(false);
    if (!g_thread->Start()) return 0;

    // The thread releases "DriftwellHTTPThreadMainLoopStarted" when its loop runs.
    HANDLE started = nullptr;
    // The thread needs a moment to create the mutex. Each failed try waits up to 100 ms on the
    // thread's own handle, so 20 tries give it about two seconds, and a thread that ends early
    // breaks the loop at once.
    for (int tries = 0; tries < 20 && !started; ++tries) {
        started = OpenMutexA(SYNCHRONIZE, FALSE, "DriftwellHTTPThreadMainLoopStarted");
        if (!started) {
            if (WaitForSingleObject(g_thread->GetHandle(), 100) == WAIT_OBJECT_0) break;  // it ended early
        }
    }
    if (started) {
        HANDLE both[2] = {started, g_thread->GetHandle()};
        DWORD r = WaitForMultipleObjects(2, both, FALSE, kStartWait);
        // Index 0 is the mutex, and an abandoned mutex is acquired as well, so both results need a
        // release. Index 1 (the thread ended) or a timeout gives no ownership.
        if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0) ReleaseMutex(started);
        // An open handle would keep the named mutex alive, and the next thread's CreateMutexA
        // would then open the old object without owning it.
        CloseHandle(started);
    }
    // Getting the mutex is no proof of success, since a failed start releases it too in
    // NamedObjects::Close. The flag decides.
    if (!engine.mainLoopStarted.load()) {
        DWLCore_RequestStop();  // a thread still starting ends at its first pass
        g_thread->Join(kStopWait);
        return 0;
    }
    std::lock_guard<std::mutex> hold(engine.Lock());
    engine.running = true;
    return 1;
}

}  // namespace

PrefetchHooks* GetPrefetchHooks() { return g_hooks; }
void SetPrefetchHooks(PrefetchHooks* hooks) { g_hooks = hooks ? hooks : &g_noPrefetch; }

// ---- the call interface ------------------------------------------------------------

uint32_t DWLCore_Initialize(const DWLCoreConfig* config) {
    EngineState& engine = EngineState::Instance();
    std::lock_guard<std::mutex> hold(engine.Lock());
    // The checks come before any change, so a refused call leaves the engine as it was. A second
    // call without a shutdown in between is refused too.
    if (!config || engine.initialised || config->imageQuality > 5 || !config->objectStorePath[0]) return 0;
    if (config->clientDatabaseFlag >= 1 && !config->clientDatabasePath[0]) return 0;
    if (!config->browserCacheWriterFactory || config->objectStoreSizeKB < 1) return 0;

    DWLCoreConfig& c = engine.Config();
    // Replaces the whole configuration, including values that setters without an initialised check
    // stored earlier.
    c = *config;
    Terminate(c.userName);
    Terminate(c.password);
    Terminate(c.serverHost);
    Terminate(c.preferredServerAddress);
    Terminate(c.objectStorePath);
    Terminate(c.clientDatabasePath);
    Terminate(c.clientCacheFolder);
    // A configuration that names a client cache folder gets the cache and prefetching.
    SetPrefetchHooks(c.clientCacheFolder[0] ? GetPrefetchEngineHooks() : nullptr);
    InstallProxyPrefetch();

    Instrumentation::GetInstance();
    if (c.userName[0]) DeriveLogFileKey(c.userName);
    InstallEngineLogWriters(c.logLevel);

    AcceleratorSettings::CreateInstance();
    AcceleratedProxyLinks::SetBrowserCacheWriterFactory(c.browserCacheWriterFactory);
    engine.imageQuality.store(c.imageQuality);
    // Gets the address of the atomic and not its value, so a later store by
    // DWLCore_SetImageQuality is visible through it.
    ContentLibrary::Start(&engine.imageQuality);
    // Winsock must be started before the HTTP thread opens its listeners; DWLCore_Shutdown holds
    // the matching cleanup.
    Socket::WsaStartup();
    ByteStatistics::Create(c.initialStatistics[0], c.initialStatistics[1], c.initialStatistics[2],
                           c.initialStatistics[3]);
    engine.initialised = true;
    return 1;
}

uint32_t DWLCore_Shutdown() {
    EngineState& engine = EngineState::Instance();
    std::lock_guard<std::mutex> hold(engine.Lock());
    // The running loop uses the sockets, statistics and settings taken down below, so
    // DWLCore_StopHTTPThread has to succeed first.
    if (!engine.initialised || engine.running) return 0;
    ByteStatistics::Destroy();
    Socket::WsaCleanup();
    ContentLibrary::Shutdown();
    AcceleratorSettings::DestroyInstance();
    AcceleratedProxyLinks::SetBrowserCacheWriterFactory(nullptr);
    LogRouter::GetInstance()->DeleteAllWriters();
    engine.initialised = false;
    return 1;
}

uint32_t DWLCore_StartHTTPThread() { return StartThread(false); }
uint32_t DWLCore_StartHTTPThreadAndConnect() { return StartThread(true); }

// Asks the loop to stop and waits (bounded) for the thread to end. The thread
// releases its single-instance mutex itself, so the next start can take it.
uint32_t DWLCore_StopHTTPThread() {
    EngineState& engine = EngineState::Instance();
    {
        // The lock is let go before the join, because the loop takes it on each pass and could not
        // reach its end while this call held it.
        std::lock_guard<std::mutex> hold(engine.Lock());
        if (!engine.initialised || !engine.running) return 0;
    }
    DWLCore_RequestStop();
    // On a timeout running stays true. Start and shutdown are then still refused, and the stop can
    // be called again.
    if (g_thread && g_thread->Join(kStopWait) != 0) {
        ENGINE_LOG(kLogError, "The HTTP thread did not end within %u ms", unsigned(kStopWait));
        return 0;
    }
    std::lock_guard<std::mutex> hold(engine.Lock());
    engine.running = false;
    return 1;
}

uint32_t DWLCore_GetHTTPThreadId(uint32_t* threadId) {
    EngineState& engine = EngineState::Instance();
    std::lock_guard<std::mutex> hold(engine.Lock());
    // running changes only through start and stop calls, so after a thread has ended by itself
    // this still succeeds, with an id of 0.
    if (!engine.initialised || !engine.running || !threadId) return 0;
    *threadId = engine.httpThreadId.load();
    return 1;
}

uint32_t DWLCore_GetVersion(uint32_t version[3]) {
    if (!version) return 0;
    version[0] = kTunnelProtocolMajor;
    version[1] = kTunnelProtocolMinor;
    version[2] = kTunnelProtocolBuild;
    return 1;
}

uint32_t DWLCore_GetLocalPort(uint32_t* port) {
    EngineState& engine = EngineState::Instance();
    std::lock_guard<std::mutex> hold(engine.Lock());
    if (!engine.initialised || !port) return 0;
    *port = uint32_t(engine.Config().localHttpPort);
    return 1;
}

uint32_t DWLCore_SetUserName(const char* userName) {
    EngineState& engine = EngineState::Instance();
    {
        std::lock_guard<std::mutex> hold(engine.Lock());
        if (!engine.initialised || !CopyTextIfFits(engine.Config().userName, userName)) return 0;
    }
    // Reached only when the new name was accepted, so a refused name leaves the old key in use.
    DeriveLogFileKey(userName);
    return 1;
}

uint32_t DWLCore_SetPassword(const char* password) {
    EngineState& engine = EngineState::Instance();
    std::lock_guard<std::mutex> hold(engine.Lock());
    return engine.initialised && CopyTextIfFits(engine.Config().password, password) ? 1 : 0;
}

uint32_t DWLCore_SetServerHost(const char* host) {
    EngineState& engine = EngineState::Instance();
    std::lock_guard<std::mutex> hold(engine.Lock());
    return engine.initialised && CopyTextIfFits(engine.Config().serverHost, host) ? 1 : 0;
}

uint32_t DWLCore_SetServerPort(int32_t port) {
    EngineState& engine = EngineState::Instance();
    std::lock_guard<std::mutex> hold(engine.Lock());
    if (!engine.initialised || port < 1 || port > 65535) return 0;
    engine.Config().serverPort = uint32_t(port);
    return 1;
}

uint32_t DWLCore_SetImageQuality(uint32_t quality) {
    EngineState& engine = EngineState::Instance();
    std::lock_guard<std::mutex> hold(engine.Lock());
    if (!engine.initialised || quality > 5) return 0;
    // The quality is held twice: in the configuration, for the getter and the handler's copy, and
    // in the atomic that the content library was given. Both change under one lock.
    engine.Config().imageQuality = quality;
    engine.imageQuality.store(quality);
    // The client cache's threshold follows, so a copy kept at a lower quality is not served.
    GetPrefetchHooks()->SetCacheImageQuality(quality);
    return 1;
}

uint32_t DWLCore_GetImageQuality(uint32_t* quality) {
    if (!quality) return 0;
    EngineState& engine = EngineState::Instance();
    std::lock_guard<std::mutex> hold(engine.Lock());
    *quality = engine.Config().imageQuality;
    return 1;
}

uint32_t DWLCore_SetEmailAcceleration(uint32_t enabled) {
    EngineState& engine = EngineState::Instance();
    std::lock_guard<std::mutex> hold(engine.Lock());
    if (!engine.initialised || enabled > 1) return 0;
    // The POP3 and SMTP listeners are opened only while the thread starts, so a change made during
    // a run opens or closes none until the next start.
    engine.Config().emailAcceleration = enabled;
    return 1;
}

uint32_t DWLCore_SetRequestSetting(int32_t row, const void* value) {
    EngineState& engine = EngineState::Instance();
    {
        std::lock_guard<std::mutex> hold(engine.Lock());
        if (!engine.initialised) return 0;
    }
    // Valid rows are 0 to kRowCount - 1.
    if (row < 0 || row >= AcceleratorSettings::kRowCount) return 0;
    AcceleratorSettings* settings = AcceleratorSettings::GetInstance();
    return settings && settings->SetValue(row, value) ? 1 : 0;
}

uint32_t DWLCore_SetBriskEnabled(uint32_t enabled) {
    EngineState& engine = EngineState::Instance();
    std::lock_guard<std::mutex> hold(engine.Lock());
    // Any nonzero value counts as 1. There is no initialised check, and a value set before
    // DWLCore_Initialize is overwritten there.
    engine.Config().briskEnabled = enabled ? 1 : 0;
    engine.Config().settingsChanged = 1;
    return 1;
}

uint32_t DWLCore_SetBriskOptions(const BriskOptions* options) {
    // Null means nothing to change and counts as success.
    if (!options) return 1;
    EngineState& engine = EngineState::Instance();
    std::lock_guard<std::mutex> hold(engine.Lock());
    engine.Config().briskOptions = *options;
    engine.Config().settingsChanged = 1;
    return 1;
}

uint32_t DWLCore_SetV5Settings(uint32_t first, uint32_t second) {
    EngineState& engine = EngineState::Instance();
    std::lock_guard<std::mutex> hold(engine.Lock());
    // The pair and its pending mark change under one lock, so a pass cannot copy a new first value
    // with an old second one.
    engine.Config().v5First = first;
    engine.Config().v5Second = second;
    engine.Config().v5Pending = 1;
    return 1;
}

uint32_t DWLCore_SetSolvaneParameters(const SolvaneParameters* parameters) {
    EngineState& engine = EngineState::Instance();
    std::lock_guard<std::mutex> hold(engine.Lock());
    if (!engine.initialised || !parameters) return 0;
    engine.SetSessionLocked(*parameters);
    return 1;
}

uint32_t DWLCore_BeginOfflineMode() {
    // Takes no engine lock and goes to whichever hooks are installed, which is g_noPrefetch when
    // no client cache folder was configured.
    GetPrefetchHooks()->BeginOfflineMode();
    return 1;
}

uint32_t DWLCore_EndOfflineMode() {
    GetPrefetchHooks()->EndOfflineMode();
    return 1;
}

uint32_t DWLCore_SetCacheUserName(const char* userName) {
    GetPrefetchHooks()->SetCacheUserName(userName);
    return 1;
}

uint32_t DWLCore_GetStatistics(DWLCoreStatistics* record) {
    EngineState& engine = EngineState::Instance();
    std::lock_guard<std::mutex> hold(engine.Lock());
    ByteStatistics* stats = ByteStatistics::GetInstance();
    // The statistics exist from initialise to shutdown. Shutdown destroys them under this same
    // lock, so they cannot vanish while the record is filled.
    if (!engine.initialised || !record || !stats) return 0;
    stats->FillRecord(record);
    return 1;
}

uint32_t DWLCore_GetAndClearStatisticsChanged(uint32_t* changed) {
    EngineState& engine = EngineState::Instance();
    std::lock_guard<std::mutex> hold(engine.Lock());
    ByteStatistics* stats = ByteStatistics::GetInstance();
    if (!engine.initialised || !changed || !stats) return 0;
    *changed = stats->GetAndClearChanged() ? 1 : 0;
    return 1;
}

uint32_t DWLCore_GetV5AckFlags(uint8_t* videoLocked, uint8_t* audioLocked) {
    if (!videoLocked || !audioLocked) return 0;
    EngineState& engine = EngineState::Instance();
    std::lock_guard<std::mutex> hold(engine.Lock());
    *videoLocked = engine.Config().v5AckFirst;
    *audioLocked = engine.Config().v5AckSecond;
    return 1;
}

void DWLCore_ReleaseServerInfo(ServerMessageBox* info) { EngineReleaseInfoCopy(info); }

uint32_t DWLCore_SetConnectRequested(bool requested) {
    EngineState& engine = EngineState::Instance();
    std::lock_guard<std::mutex> hold(engine.Lock());
    if (!engine.initialised) return 0;
    // Does not wake the loop; the request is seen at the next pass, at most about a second later.
    engine.Config().connectRequested = requested;
    return 1;
}

uint32_t DWLCore_SetV5SettingsPending(bool pending) {
    EngineState& engine = EngineState::Instance();
    std::lock_guard<std::mutex> hold(engine.Lock());
    engine.Config().v5Pending = pending;
    return 1;
}

// Works on atomics without the engine lock and does not wait for the thread. StartThread and
// DWLCore_StopHTTPThread follow it with a Join.
void DWLCore_RequestStop() {
    EngineState& engine = EngineState::Instance();
    // Set before the datagram goes out. The other way round, the loop could wake, find no stop and
    // wait again.
    engine.stopRequested.store(true);
    // Wake the loop from its wait so that it sees the flag now.
    uint16_t port = engine.wakePort.load();
    // Zero means that there is no wake-up socket to send to. From here on a failure only costs
    // time, as the loop finds the flag after its current wait.
    if (!port) return;
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr("127.0.0.1");
    to.sin_port = htons(port);
    // The arrival is what ends the wait. The result is ignored because the flag is already set.
    sendto(s, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    closesocket(s);
}

// The tunnel handler copies what it reads out of the configuration under the
// engine lock at the start of every pass, so every setter publishes by itself.
void DWLCore_PublishSettings() {}
