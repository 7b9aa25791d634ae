// What the tunnel handler and the HTTP thread ask of the client cache and the
// prefetch manager. The engine runs without them: every channel is a regular
// browser channel, there is no client cache and no prefetching. The prefetch
// side installs its own implementation with SetPrefetchHooks before the HTTP
// thread starts; every call comes from the HTTP thread.
#pragma once

#include <cstdint>

#include "common/net/ProxyKind.h"

struct DWLCoreConfig;
class Proxy;
class Socket;

class PrefetchHooks {
public:
    virtual ~PrefetchHooks() = default;

    // ---- client cache ----
    virtual bool IsClientCacheInitialized() { return false; }
    // The HTTP thread's start; false posts row 25 and switches Brisk off.
    virtual bool InitializeClientCache(const DWLCoreConfig& config) { return true; }
    virtual bool HasClientCache() { return false; }
    virtual void SetCacheUserName(const char* userName) {}
    virtual void BeginOfflineMode() {}
    virtual void EndOfflineMode() {}
    virtual void SetCacheImageQuality(uint32_t quality) {}

    // ---- prefetch manager ----
    virtual int32_t GetProxyKind(Proxy* proxy) { return PK_Regular; }
    // Files a channel under its kind with its socket (for SPP, CPP, CUP, OOP).
    virtual bool AddProxy(Proxy* proxy, int32_t kind, uint32_t channelId, Socket* socket) { return true; }
    virtual void RemoveProxy(Proxy* proxy) {}
    virtual bool HasURLInfo(Proxy* proxy) { return true; }
    virtual bool PrefetchCompleted(Proxy* proxy) { return true; }
    virtual bool MayReapCUP(Proxy* proxy) { return true; }
    // The URL packet's text in, the acknowledgement text out (new[]; the caller frees it).
    virtual bool HandleURLPacket(const char* text, int32_t length, char** ack, int32_t* ackLength) { return false; }
    virtual void SetPrefetchTimeout(int32_t seconds) {}
    virtual void SetURLCacheTimeout(int32_t seconds) {}
    virtual void Clear() {}
    virtual bool IsTextPrefetchingEnabled() { return false; }
    virtual void SetTextPrefetchingEnabled(bool enabled) {}
    virtual int32_t GetMaxCPPs() { return 0; }
    virtual bool IsBriskActive() { return false; }
    virtual void SetBriskActive(bool active) {}
    virtual void SetClockDialSession(bool on) {}
    virtual void TimeoutTask() {}
    virtual void SetTime(int64_t now) {}
    virtual int32_t PendingOfflineCount() { return 0; }
    virtual void ClearOfflineRecords() {}
};

PrefetchHooks* GetPrefetchHooks();
// Null puts the engine's own no-prefetch behaviour back.
void SetPrefetchHooks(PrefetchHooks* hooks);
