// The accelerator facade: the managers' only way to the engine. It builds the
// engine's configuration record from the client's settings, initialises the
// engine with it, wraps every other engine call, and keeps the session flags,
// handing the whole record to the engine after each change. Used on the
// accelerator thread only.
#pragma once

#include <cstdint>
#include <string>

#include "client/accelerator/EngineCalls.h"
#include "client/params/AcceleratorParams.h"

class BrowserCacheWriterFactory;

// What the engine's record takes beside the stored settings: the state of the
// browser's media switches, of the e-mail interceptor and of the mode.
struct EngineSession {
    BriskOptions briskOptions;
    bool emailAcceleration = false;  // the e-mail interceptor is active
    bool solvaneMode = false;
};

// Rows of the engine's request settings, the table every accelerated request carries.
enum RequestSettingRow : int32_t {
    RSR_PopupBlocker = 1,
    RSR_EmailAcceleration = 3,
    RSR_Fifth = 5,
    RSR_Sixth = 6,
};

class Accelerator {
public:
    // notifyWindow: the accelerator window that receives the engine's messages;
    // dataFolder: where the object store and the client cache live (with its
    // trailing backslash).
    Accelerator(const EngineCalls& engine, void* notifyWindow, BrowserCacheWriterFactory* cacheWriterFactory,
                std::string dataFolder);
    virtual ~Accelerator() = default;
    Accelerator(const Accelerator&) = delete;
    Accelerator& operator=(const Accelerator&) = delete;

    // The record Init hands the engine; false (nothing filled beyond the point of
    // failure) when a path does not fit its field or the file name is not bare.
    bool BuildConfig(const AcceleratorParams& settings, const EngineSession& session, const SolvaneParameters& flags,
                     DWLCoreConfig& config, const std::string& dataFolder) const;
    // True when the engine is initialised afterwards (also when it already was).
    bool Init(const AcceleratorParams& settings, const EngineSession& session, const SolvaneParameters& flags);
    bool IsInitialised() const { return m_initialised; }
    bool StartFailed() const { return m_startFailed; }
    const std::string& GetObjectStorePath() const { return m_objectStorePath; }
    const uint32_t* GetVersionNumbers() const { return m_version; }

    bool Connect(const std::string& user, const std::string& password, const std::string& host, uint32_t port);
    bool StartWorkerThread();
    // True only when a running HTTP thread was stopped.
    bool Stop();
    bool Restart();
    bool Shutdown();
    void GetVersion();
    // The local HTTP port the engine bound (or tries first); 0 when it cannot say.
    uint32_t GetLocalPort() const;

    bool SetUser(const std::string& name);
    bool SetPassword(const std::string& text);
    bool SetServerHost(const std::string& text);
    bool SetServerPort(uint32_t port);
    void SetImageQuality(uint32_t quality);
    uint32_t GetImageQuality() const;
    // The engine reads a bool row's one byte and an integer row's four: the value
    // goes over in the width the engine's table gives the row.
    void SetRequestSetting(RequestSettingRow row, uint32_t value);
    bool SetEmailAcceleration(bool on);
    void SetBriskEnabled(bool on);
    void SetBriskOptions(const BriskOptions* options);
    void SetV5Settings(uint32_t video, uint32_t audio);
    bool IsBriskActive() const;
    bool ClearBriskCache();
    bool StatisticsChanged();
    bool FetchStatistics(DWLCoreStatistics& record);
    // Hands an intercepted mail connection's destination to the engine's HTTP thread.
    void PostMailDestination(uint32_t networkPort, uint32_t address);
    void EndOfflineMode();

    // Session flags: each changes one field and hands the whole record over.
    bool SetDod(bool on);
    bool SetClockDial(bool on);
    bool SetAuthStatus(uint32_t value);
    bool SetConnectionStatus(uint32_t value);
    bool SetCloseTunnel(bool on);
    bool SetFailoverFlag(bool on);
    bool SetClockDialSession(bool on);
    const SolvaneParameters& GetSolvaneParameters() const { return m_solvaneParameters; }

private:
    bool PublishSolvaneParameters();

    const EngineCalls& m_engine;
    uint32_t m_version[3] = {0, 0, 0};
    void* m_notifyWindow;
    std::string m_dataFolder;
    bool m_initialised = false;
    bool m_startFailed = false;
    std::string m_objectStorePath;
    BrowserCacheWriterFactory* m_cacheWriterFactory;
    SolvaneParameters m_solvaneParameters;
};
