// A prefetch session's items, counts and outcomes, and the engine and its
// notifications as their users see them. Light: no <windows.h>.
#pragma once

#include <cstdint>
#include <string>

enum PrefetchItemFlag : uint32_t { kItemRoot = 1u << 0, kItemRequired = 1u << 1 };
enum PrefetchItemState : uint32_t { kItemPending = 0, kItemInProgress = 1, kItemDone = 2, kItemFailed = 3 };

// The overall outcome of a session.
enum PrefetchOutcome : uint32_t {
    kPrefetchAllDone = 0,
    kPrefetchOptionalMissing = 1,
    kPrefetchRequiredMissing = 2,
    kPrefetchRunning = 3,
};

// Codes of the engine's own notifications.
enum PrefetchErrorCode : uint32_t {
    kPrefetchOutOfMemory = 8,
    kPrefetchManifestError = 13,
};

struct PrefetchItem {
    std::string url;
    std::string contentType;
    uint32_t flags;
    uint32_t state;
    uint32_t id;
    uint32_t depth;  // 0 for the session's manifest, one more for each ROOT body it came from
};

struct PrefetchStatus {
    uint32_t all, root, required, optional, rootDone, requiredDone, optionalDone;
};

class IPrefetchNotifications {
public:
    virtual ~IPrefetchNotifications() = default;
    virtual void OnPrefetchComplete(uint32_t status, const PrefetchStatus& counts) = 0;
    virtual void OnItemError(uint32_t code, const PrefetchItem& item, const std::string& text) = 0;
    virtual void OnError(uint32_t code, const std::string& context, const std::string& message) = 0;
    virtual void OnItemStarted(const PrefetchItem& item) = 0;
    virtual void OnManifestData(const char* data, uint32_t length) = 0;
};

class IPrefetchEngine {
public:
    virtual ~IPrefetchEngine() = default;
    virtual bool Run() = 0;
    virtual void Stop() = 0;
    virtual int32_t GetNewMessageCount() = 0;
    virtual uint32_t GetStatus(PrefetchStatus& out) = 0;
};
