// The property store and the built-in component "RCOM_pm" that holds it: every
// setting and piece of session state is a name with a text value, loaded from the
// enciphered "prop.enc" (or its backup "propB.enc"), merged with the staging files
// and written back on Save and at shutdown.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "Shared/Sync/Lockable.h"
#include "framework/DebugLog.h"
#include "framework/IExec.h"
#include "framework/ILogger.h"
#include "framework/IPropertiesManager.h"
#include "framework/PropertyValues.h"
#include "framework/RComEventQ.h"

class CPropertiesManager;

// The store: a linear table of slots searched by exact name. Every operation holds
// the lock (a critical section, so the manager may call back into the store while
// it holds it).
class Properties {
public:
    static const int kMaxProperties = 500;

    Properties(CPropertiesManager* manager, IExec* exec, ComponentEntry* entry);
    ~Properties();
    Properties(const Properties&) = delete;
    Properties& operator=(const Properties&) = delete;

    // 1 stored, 0 refused (store full, or out of memory).
    uint32_t Put(const char* name, const char* value);
    // A malloc'ed copy of the value, or null when missing.
    char* Get(const char* name);
    // 1 when the property existed.
    uint32_t Remove(const char* name);
    // 1 when the property existed and now holds the value.
    uint32_t Replace(const char* name, const char* value);
    // Frees every name and value; count := 0.
    void Clear();
    int Count();

    // Every element of the text, its tag as the name (only names the filter accepts,
    // when there is one); 1 when one was stored.
    uint32_t MergeXml(const char* text, uint32_t length, bool (*accept)(const char* name) = nullptr);
    // One property file: ".enc" files deciphered with the machine key, others read as
    // they are; 1 when a line stored a property.
    uint32_t ReadFile(const char* path);
    // The store as property lines, enciphered into the file with the machine key.
    // The file is replaced only once the new one is complete. 1 saved.
    uint32_t Save(const char* path);
    // The property lines of the store in slot order (values escaped).
    std::string BuildText();

    Sync::Lockable& Lock() { return m_lock; }
    int32_t GetDebugMode() const { return m_debugMode; }
    void SetDebugMode(int32_t mode) { m_debugMode = mode; }

private:
    // Slot of the name, or -1; *freeSlot the first free slot met (or -1).
    int Find(const char* name, int* freeSlot);

    Sync::CriticalSection m_lock;
    CPropertiesManager* m_manager;
    int32_t m_count = 0;
    char* m_names[kMaxProperties] = {};
    char* m_values[kMaxProperties] = {};
    int32_t m_debugMode = 0;
    IExec* m_exec;
    ComponentEntry* m_entry;
};

class CPropertiesManager : public CRComObjectRootT<CRComThreadSafeModel>,
                           public IComponent,
                           public IPropertiesManager,
                           public IRComEventQCallback {
public:
    RCOM_BEGIN_INTERFACE_MAP(CPropertiesManager)
        RCOM_INTERFACE_ENTRY(IComponent)
        RCOM_INTERFACE_ENTRY(IPropertiesManager)
    RCOM_END_INTERFACE_MAP()

    // Results of Load.
    enum LoadResult : uint32_t { kLoadNothing = 0, kLoadedStore = 1, kLoadedBackup = 2 };
    static const uint32_t kExitNoProperties = 22;

    CPropertiesManager();
    virtual ~CPropertiesManager();

    // IComponent
    uint32_t Initialize(IExec* exec, ComponentEntry* self) override;
    uint8_t Shutdown(uint32_t arg) override;
    uint32_t OnEvent(RComEvent* event) override;
    ComponentEntry* GetEntry() override { return m_entry; }

    // The component's own operations.
    virtual uint32_t Load();
    virtual void OnQueueStart() {}
    virtual void SaveOnExit();
    virtual void AnnounceStarted();

    // IPropertiesManager
    uint32_t Save() override;
    uint32_t GetString(ComponentEntry* caller, const char* name, char** out) override;
    uint32_t PutString(ComponentEntry* caller, const char* name, const char* value) override;
    uint32_t GetInt(ComponentEntry* caller, const char* name, int32_t* out) override;
    uint32_t PutInt(ComponentEntry* caller, const char* name, int32_t value) override;
    uint32_t GetUInt(ComponentEntry* caller, const char* name, uint32_t* out) override;
    uint32_t PutUInt(ComponentEntry* caller, const char* name, uint32_t value) override;
    uint32_t GetFloat(ComponentEntry* caller, const char* name, float* out) override;
    uint32_t PutFloat(ComponentEntry* caller, const char* name, float value) override;
    uint32_t GetDouble(ComponentEntry* caller, const char* name, double* out) override;
    uint32_t PutDouble(ComponentEntry* caller, const char* name, double value) override;
    uint32_t GetInt64(ComponentEntry* caller, const char* name, int64_t* out) override;
    uint32_t PutInt64(ComponentEntry* caller, const char* name, int64_t value) override;
    uint32_t GetBool(ComponentEntry* caller, const char* name, int32_t* out) override;
    uint32_t PutBool(ComponentEntry* caller, const char* name, int32_t value) override;
    void Free(ComponentEntry* caller, char* block) override;
    uint32_t Remove(ComponentEntry* caller, const char* name) override;
    uint32_t Replace(ComponentEntry* caller, const char* name, const char* value) override;
    int64_t NewSession(ComponentEntry* caller) override;

    // IRComEventQCallback: the start task, the stop task and queued events.
    void Invoke(void* arg) override;

    // The manager's lines, as its own component.
    const DebugLog& GetDebugLog() const { return m_log; }

    // The folder of the property files, with its trailing backslash (the data folder
    // unless set).
    void SetFolder(const std::string& folder) { m_folder = folder; }
    std::string FilePath(const char* name) const;
    // Where the machine's global id is kept: the user's own key of the program, which
    // lasts and the user may write (kGlobalIdKey under HKEY_CURRENT_USER unless set).
    void SetGlobalIdKey(HKEY root, const std::string& subKey) {
        m_globalIdRoot = root;
        m_globalIdKey = subKey;
    }
    // Where earlier versions kept it (HKEY_LOCAL_MACHINE "HARDWARE\DEVICEMAP", gone at
    // each boot, unless set): read once when the kept place has none.
    void SetOldGlobalIdKey(HKEY root, const std::string& subKey) {
        m_oldGlobalIdRoot = root;
        m_oldGlobalIdKey = subKey;
    }
    // The global id: kept from the store in the registry, or read from it (or from
    // where earlier versions left it), or made anew.
    void UpdateGlobalId();
    static const char kGlobalIdKey[];
    Properties* GetStore() { return m_store; }

protected:
    // The 64-bit property, or 0 when missing.
    int64_t GetInt64Or0(const char* name);
    void Broadcast(uint32_t id, uint32_t value);
    bool WriteGlobalId(const char* id);
    // The id from a registry value written by WriteGlobalId; empty when none.
    std::string ReadGlobalId(HKEY root, const std::string& subKey);
    std::string GlobalIdValueName();
    // Events this manager stamps the session start on.
    virtual bool StartsSession(uint32_t eventId) { return eventId == kEventConnectedDialUp; }
    // Queues work with a copy of the text for the manager's thread.
    void Queue(std::function<void(const char*)> work, const char* text = nullptr);

    Properties* m_store = nullptr;
    ComponentEntry* m_entry = nullptr;
    RComEventQ* m_queue = nullptr;
    IExec* m_exec = nullptr;
    DebugLog m_log;
    void* m_transactionManager = nullptr;
    std::string m_folder;
    HKEY m_globalIdRoot = HKEY_CURRENT_USER;
    std::string m_globalIdKey = kGlobalIdKey;
    HKEY m_oldGlobalIdRoot = HKEY_LOCAL_MACHINE;
    std::string m_oldGlobalIdKey = "HARDWARE\\DEVICEMAP";
};

