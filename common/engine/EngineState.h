// The engine's process-wide state behind the call interface: its copy of the
// configuration, the running session flags and their event queue while an HTTP
// thread runs, the stop flag and the settings the tunnel handler reads. One
// lock guards all of it; the tunnel handler takes a snapshot per pass and
// writes back through the narrow setters below.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "common/engine/DWLCoreConfig.h"

class Socket;

// Session-flag change events for the tunnel handler.
enum ParameterEvent : uint32_t {
    PE_Brisk = 0,
    PE_DialOnDemand = 1,
    PE_ClockDial = 2,
    PE_ConnectionStatus = 3,
    PE_AuthStatus = 4,
    PE_CloseTunnel = 5,
    PE_ClockDialSession = 6,
};

// What the tunnel handler reads, copied out under the engine lock once per pass.
struct TunnelHandlerConfig {
    char serverHost[kConfigServerHostSize];
    char preferredAddress[kConfigAddressSize];
    uint16_t serverPort;
    char userName[kConfigUserNameSize];
    char password[kConfigPasswordSize];
    uint32_t connectRetries;
    uint32_t openRateLimit;
    int64_t openRatePeriod;
    int64_t handshakeTimeout;
    int64_t idlePeriod;
    bool connectRequested;
    void* notifyWindow;
    uint32_t imageQuality;
    uint16_t lineSpeedTestSize;
    uint32_t lineSpeedThreshold;
    bool briskEnabled;
    BriskOptions briskOptions;
    bool settingsChanged;
    uint32_t connectTimeout;
    bool solvaneMode;
    bool sessionLinked;           // the running session flags exist (an HTTP thread runs)
    SolvaneParameters session;    // the running session flags
    bool v5Pending;
    uint32_t v5First;
    uint32_t v5Second;
    bool clearCacheForV5;
};

class EngineState {
public:
    static constexpr int32_t kEventQueueSize = 256;

    static EngineState& Instance();

    std::mutex& Lock() { return m_lock; }

    // Under the lock (the caller holds it).
    DWLCoreConfig& Config() { return m_config; }
    // The image quality the proxies read on the HTTP thread without the lock;
    // stored with the configuration's copy, under the lock.
    std::atomic<uint32_t> imageQuality{0};
    bool initialised = false;
    bool running = false;

    // The tunnel handler's pass snapshot.
    void Snapshot(TunnelHandlerConfig* out);
    // The running session flags and the event queue exist while an HTTP thread runs.
    void LinkSession();
    void UnlinkSession();
    // Queues one event per changed field (connection status, authentication status,
    // clock dial, dial on demand, close tunnel, clock-dial session) when the running
    // flags exist and Solvane mode is on, then copies the record in. Caller holds the lock.
    void SetSessionLocked(const SolvaneParameters& p);
    // Removes the event at the front; false when the queue is empty. The running flags
    // as they stand after it are copied to session.
    bool PopEvent(uint32_t* event, SolvaneParameters* session);
    // Queues an event again (the caller does not hold the lock).
    void QueueEvent(uint32_t event);
    // Writes of the tunnel handler to the running session flags.
    void SetCurrentServerTried(bool tried);
    void SetCloseTunnel(bool close);
    void SetAuthStatus(uint32_t status);
    void SetConnectionStatus(uint32_t status);

    void SetSettingsChanged(bool changed);
    void SetPreferredAddress(const char* address);
    void ClearServerHost();
    void SetV5AckFlags(bool first, bool second);
    // Clears and returns the clear-cache flag of the next V5 packet.
    bool TakeClearCacheFlag();
    void SetBriskDisabled();
    // The local HTTP port the thread bound, or the raised port to try at the next start.
    void SetLocalPort(int32_t port);

    std::atomic<bool> stopRequested{false};
    std::atomic<uint32_t> httpThreadId{0};
    std::atomic<bool> mainLoopStarted{false};
    std::atomic<uint16_t> wakePort{0};  // the running loop's wake-up socket (127.0.0.1, UDP)

private:
    EngineState() = default;
    void PushEvent(uint32_t event);  // the caller holds the lock

    std::mutex m_lock;
    DWLCoreConfig m_config;
    bool m_sessionLinked = false;
    SolvaneParameters m_session;
    uint32_t m_events[kEventQueueSize];
    int32_t m_eventHead = 0;
    int32_t m_eventCount = 0;
};
