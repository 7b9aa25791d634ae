// In-memory stand-ins for the framework's executive, properties manager and logger,
// for testing code that reaches the framework through IExec, IPropertiesManager
// and ILogger. FrameworkFakes wires the three together: the executive answers
// "RCOM_pm"/"IPropertiesManager" and "RCOM_log"/"ILogger".
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/IExec.h"
#include "framework/ILogger.h"
#include "framework/IPropertiesManager.h"

namespace TestSupport {

// Properties as name/text pairs, answering as the real store: its typed conversions
// (shared with it), its rule for names on every put, its limit of names, no null
// texts. A test beside the real store runs the same cases against both. Set, the
// test's own way in, takes any name.
class FakePropertiesManager : public IPropertiesManager {
public:
    uint32_t QueryInterface(const char* name, void** out) override;
    void AddRef() override {}
    void Release() override {}

    uint32_t Save() override;
    uint32_t GetString(ComponentEntry*, const char* name, char** out) override;
    uint32_t PutString(ComponentEntry*, const char* name, const char* value) override;
    uint32_t GetInt(ComponentEntry*, const char* name, int32_t* out) override;
    uint32_t PutInt(ComponentEntry*, const char* name, int32_t value) override;
    uint32_t GetUInt(ComponentEntry*, const char* name, uint32_t* out) override;
    uint32_t PutUInt(ComponentEntry*, const char* name, uint32_t value) override;
    uint32_t GetFloat(ComponentEntry*, const char* name, float* out) override;
    uint32_t PutFloat(ComponentEntry*, const char* name, float value) override;
    uint32_t GetDouble(ComponentEntry*, const char* name, double* out) override;
    uint32_t PutDouble(ComponentEntry*, const char* name, double value) override;
    uint32_t GetInt64(ComponentEntry*, const char* name, int64_t* out) override;
    uint32_t PutInt64(ComponentEntry*, const char* name, int64_t value) override;
    uint32_t GetBool(ComponentEntry*, const char* name, int32_t* out) override;
    uint32_t PutBool(ComponentEntry*, const char* name, int32_t value) override;
    void Free(ComponentEntry*, char* block) override;
    uint32_t Remove(ComponentEntry*, const char* name) override;
    uint32_t Replace(ComponentEntry*, const char* name, const char* value) override;
    int64_t NewSession(ComponentEntry*) override { return 0; }

    // Test side.
    void Set(const std::string& name, const std::string& value);
    bool Has(const std::string& name) const;
    std::string Value(const std::string& name) const;   // empty when missing
    std::map<std::string, std::string> All() const;
    void Clear();
    int SaveCount() const { return m_saves; }
    // Texts handed out by GetString and not yet given back with Free.
    int OutstandingTexts() const { return m_outstanding; }

private:
    bool Find(const char* name, std::string& value) const;
    template <class T, class Convert>
    uint32_t Read(const char* name, T* out, Convert convert) const;
    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_values;
    int m_saves = 0;
    int m_outstanding = 0;
};

class FakeLogger : public ILogger {
public:
    uint32_t QueryInterface(const char* name, void** out) override;
    void AddRef() override {}
    void Release() override {}
    void Log(ComponentEntry* sender, const char* text, const char* argument) override;
    void LogEvent(ComponentEntry*, RComEvent*) override {}
    void StartDebugSession(ComponentEntry*, uint32_t) override {}
    uint32_t SubmitErrorRecord(ComponentEntry* sender, ErrorHelper* record) override;
    bool BuildCrashLogRecord(int64_t, int64_t, const char*, const char*, int64_t, const char*, const char*,
                             const char*, const char*, ErrorHelper**) override {
        return false;
    }

    // Each line as the text, then " " and the argument when there is one.
    std::vector<std::string> Lines() const;
    bool HasLine(const std::string& line) const;
    // True when some line contains the fragment.
    bool Mentions(const std::string& fragment) const;
    // The texts of the records submitted, copied as the logger does.
    std::vector<std::string> Submitted() const;
    void Clear();

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_submitted;
};

class FakeExec : public IExec {
public:
    uint32_t QueryInterface(const char* name, void** out) override;
    void AddRef() override {}
    void Release() override {}
    HINSTANCE GetInstanceHandle() override { return GetModuleHandleA(nullptr); }
    HMODULE GetResourceModule() override { return resourceModule; }
    HWND GetMainWindow() override { return nullptr; }
    const char* GetBuildVersion() override { return "2026.12.16.14"; }
    uint32_t LookupInterface(const char* component, const char* interfaceName, void** out) override;
    uint32_t BroadcastEvent(RComEvent* event) override;
    uint32_t Reserved1(uint32_t) override { return 0; }
    uint32_t Alloc(ComponentEntry* caller, uint32_t size, char** out, bool zero, const char* where) override;
    uint32_t Free(ComponentEntry* caller, void* block, uint32_t) override;
    uint32_t WriteKernelLog(ComponentEntry*, const char*, uint32_t) override { return 0; }
    bool Encrypt(ComponentEntry*, const char*, const char*, uint32_t, char**, uint32_t*) override { return false; }
    bool EncryptToFile(ComponentEntry*, const char*, const char*, uint32_t, const char*) override { return false; }
    bool EncryptFile(ComponentEntry*, const char*, const char*, const char*) override { return false; }
    bool Decrypt(ComponentEntry*, const char*, const char*, uint32_t, char**, uint32_t*) override { return false; }
    bool DecryptFileToBuffer(ComponentEntry*, const char*, const char*, char**, uint32_t*) override { return false; }
    bool DecryptFile(ComponentEntry*, const char*, const char*, const char*) override { return false; }
    uint32_t Reserved2() override { return 0; }
    bool FileChecksum(ComponentEntry*, const char*, uint32_t*) override { return false; }
    uint32_t GetConnectionState(ComponentEntry*) override { return connectionState; }
    uint64_t GetServerTime(ComponentEntry*) override { return serverTime; }
    bool GetModuleVersionInfo(ComponentEntry*) override { return false; }
    const char* GetExceptionFileName() override { return ""; }
    void RequestShutdown() override {}
    const char* GetProductName() override { return "Driftwell"; }
    uint32_t RunMessageLoop() override { return 1; }
    uint32_t Run() override { return 0; }

    // Test side: what a lookup answers (a started component), what was broadcast.
    void Register(const std::string& component, const std::string& interfaceName, IObject* object);
    void Unregister(const std::string& component);
    std::vector<RComEvent> Broadcasts() const;
    void ClearBroadcasts();

    HMODULE resourceModule = nullptr;
    uint64_t serverTime = 0;
    uint32_t connectionState = 8000;
    bool failAllocations = false;
    int outstandingBlocks = 0;   // Alloc minus Free
    std::vector<std::string> allocationTags;

private:
    mutable std::mutex m_lock;
    std::map<std::string, std::pair<std::string, IObject*>> m_components;
    std::vector<RComEvent> m_broadcasts;
};

// The three wired together, with an entry for the component under test.
struct FrameworkFakes {
    FrameworkFakes();
    FakeExec exec;
    FakePropertiesManager properties;
    FakeLogger logger;
    ComponentEntry entry{};
};

}  // namespace TestSupport
