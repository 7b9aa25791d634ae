// The records the accelerator client hands to the engine: the session flags,
// the Brisk options and the whole configuration. One header for both sides, so
// the client fills the fields by name; the engine copies the record at
// initialisation. Handles and pointers are full width (in-process only). The
// stored settings' fields start from their declarations, so that a record the
// client does not fill cannot disagree with the client's values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Shared/SettingDecls.h"

class BrowserCacheWriterFactory;

// Connection status values of SolvaneParameters.
enum ConnectionStatus : uint32_t {
    Conn_NotEstablished = 0,
    Conn_Success = 1,
    Conn_Failed = 2,
};

// Authentication status values of SolvaneParameters.
enum AuthStatus : uint32_t {
    Auth_Waiting = 0,
    Auth_Success = 1,
    Auth_Failed = 2,
};

// The session flags. The engine keeps a running copy and writes to it (current
// server tried, close tunnel, authentication failed, connection not
// established); the client's next DWLCore_SetSolvaneParameters overwrites it.
struct SolvaneParameters {
    uint8_t dialOnDemand = 0;
    uint8_t clockDial = 0;
    uint8_t reserved[2] = {0, 0};
    uint32_t authStatus = Auth_Success;
    uint32_t connectionStatus = Conn_Success;
    uint8_t closeTunnel = 0;
    // The engine's offline-browsing flag; in Solvane mode the client keeps its
    // clock-dial flag in it (from the start and at each change).
    uint8_t offlineBrowsing = 0;
    uint8_t currentServerTried = 0;
    uint8_t clockDialSession = 0;
};
static_assert(sizeof(SolvaneParameters) == 16, "session flags are 16 bytes");
static_assert(offsetof(SolvaneParameters, authStatus) == 4, "session flags layout");
static_assert(offsetof(SolvaneParameters, connectionStatus) == 8, "session flags layout");
static_assert(offsetof(SolvaneParameters, closeTunnel) == 12, "session flags layout");
static_assert(offsetof(SolvaneParameters, clockDialSession) == 15, "session flags layout");

// Policies of the script and applet words.
enum BriskPolicy : uint32_t { BP_Allow = 0, BP_Disallow = 1, BP_Prompt = 2 };

// The Brisk options: Internet Explorer's three media switches (1 on, 0 off) in
// the low bytes of the first word, then the script and the applet policy. One
// record for the engine and the browser settings that read it. A new record
// holds the switches off and both words 3.
struct BriskOptions {
    uint8_t playBackgroundSounds = 0;
    uint8_t displayInlineVideos = 0;
    uint8_t displayInlineImages = 0;
    uint8_t reserved = 0;
    uint32_t scriptPolicy = 3;
    uint32_t appletPolicy = 3;

    bool operator==(const BriskOptions& o) const {
        return playBackgroundSounds == o.playBackgroundSounds && displayInlineVideos == o.displayInlineVideos &&
               displayInlineImages == o.displayInlineImages && scriptPolicy == o.scriptPolicy &&
               appletPolicy == o.appletPolicy;
    }
    bool operator!=(const BriskOptions& o) const { return !(*this == o); }
};
static_assert(sizeof(BriskOptions) == 12, "Brisk options are three words");

constexpr int32_t kConfigUserNameSize = 128;
constexpr int32_t kConfigPasswordSize = 128;
constexpr int32_t kConfigPathSize = 260;
constexpr int32_t kConfigServerHostSize = 256;
constexpr int32_t kConfigAddressSize = 16;

// The engine's configuration record, in the order both sides rely on. Texts are
// NUL-terminated 8-bit texts in fixed arrays; the engine forces the last byte
// of each to NUL when it copies the record.
struct DWLCoreConfig {
    void* notifyWindow = nullptr;  // HWND of the window that receives the engine's messages
    char userName[kConfigUserNameSize] = {};
    char password[kConfigPasswordSize] = {};
    char objectStorePath[kConfigPathSize] = {};  // the object store file ("dwl.db" in the data folder); must not be empty
    char clientDatabasePath[kConfigPathSize] = {};
    int32_t objectStoreSizeKB = 0;             // at least 1
    uint32_t imageQuality = 0;                 // 0 to 5
    uint32_t emailAcceleration = 0;            // 0 or 1
    int32_t clientDatabaseFlag = 0;            // 1 or more needs clientDatabasePath
    char serverHost[kConfigServerHostSize] = {};
    char preferredServerAddress[kConfigAddressSize] = {};  // dotted IPv4 or empty
    uint32_t serverPort = 0;                   // 1 to 65535
    int32_t localHttpPort = int32_t(Setting::kLocalPort.plain);  // raised by the engine while taken
    int32_t pop3Port = 110;
    int32_t smtpPort = 25;
    uint32_t connectRetries = 0;               // 0: one attempt per address
    int32_t handshakeTimeout = 0;              // seconds; 0 no limit
    int32_t openRatePeriod = 0;                // seconds; 0 or less no limit
    uint32_t openRateLimit = 0;                // 0 no limit
    BrowserCacheWriterFactory* browserCacheWriterFactory = nullptr;  // must be set
    int32_t idlePeriod = 0;                    // seconds; 0 no keepalive
    uint8_t connectRequested = 0;
    // Byte-statistics totals kept from earlier runs: client-side low and high
    // word, then server-side low and high word (value = high x 2^31 + low).
    uint32_t initialStatistics[4] = {0, 0, 0, 0};
    uint16_t lineSpeedTestSize = 0;            // bytes; 0 no test
    uint32_t lineSpeedThreshold = 0;           // bytes per second; 0: every result slow
    uint8_t briskEnabled = 0;
    // The engine starts with every medium shown and both policies allowing.
    BriskOptions briskOptions = {1, 1, 1, 0, BP_Allow, BP_Allow};
    uint8_t settingsChanged = 0;               // written by the engine
    char clientCacheFolder[kConfigPathSize] = {};
    int64_t cacheLowWaterMark = Setting::kCacheLowWatermark.plain;
    int64_t cacheHighWaterMark = Setting::kCacheHighWatermark.plain;
    int64_t cacheMaxAge = Setting::kCacheMaxAge.plain;
    int32_t cacheMaxLifeIncompleteEntry = int32_t(Setting::kCacheMaxLifeIncEntry.plain);
    int32_t cacheMaxAgeAtFirstHit = int32_t(Setting::kCacheAgeAtFirstHit.plain);
    int32_t cacheMaxRequestsToServe = int32_t(Setting::kCacheMaxReqToServ.plain);
    int64_t cacheGcInterval = Setting::kCacheGcInterval.plain;
    int64_t offlineContentLifetime = Setting::kClockDialContentLifetime.plain;
    uint32_t connectTimeout = uint32_t(Setting::kSelectTimeout.plain);  // seconds
    int32_t logLevel = int32_t(Setting::kEngineLogLevel.plain);  // a LogLevel; -1 means kLogError, kLogOff no engine log
    SolvaneParameters solvaneParameters;
    uint8_t solvaneMode = 0;
    uint32_t v5First = 0;                      // sent as u16
    uint32_t v5Second = 0;
    uint8_t v5Pending = 1;
    uint8_t v5AckFirst = 0;                    // written by the engine
    uint8_t v5AckSecond = 0;
    uint8_t clearCacheForV5 = 0;               // written by the engine
};
static_assert(sizeof(((DWLCoreConfig*)nullptr)->userName) == 128, "user name field");
static_assert(sizeof(((DWLCoreConfig*)nullptr)->serverHost) == 256, "server host field");
static_assert(sizeof(((DWLCoreConfig*)nullptr)->preferredServerAddress) == 16, "address field");
static_assert(sizeof(((DWLCoreConfig*)nullptr)->notifyWindow) == sizeof(void*), "window handle is full width");
static_assert(offsetof(DWLCoreConfig, userName) == sizeof(void*), "the window handle comes first");
static_assert(offsetof(DWLCoreConfig, password) < offsetof(DWLCoreConfig, objectStorePath) &&
                  offsetof(DWLCoreConfig, serverHost) < offsetof(DWLCoreConfig, browserCacheWriterFactory) &&
                  offsetof(DWLCoreConfig, clientCacheFolder) < offsetof(DWLCoreConfig, solvaneParameters) &&
                  offsetof(DWLCoreConfig, solvaneParameters) < offsetof(DWLCoreConfig, clearCacheForV5),
              "configuration field order");
