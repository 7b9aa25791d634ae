// The stand-in components of TestComponents.h, built into a DLL of their own.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "TestComponents.h"
#include "framework/ILogger.h"
#include "framework/IPropertiesManager.h"

namespace {

// Implements the components that the executive loads from this DLL, each of which also answers as
// a probe. GetComponent and TestProbe look up the same static object by name and return it under
// different interfaces, so a test can read what the executive did to it. Base records calls,
// events and lines and keeps a small property table; Logger and Properties add one interface each
// on top of it. The objects live as long as the DLL, so tests call Reset() to start from a known
// state.
const int kMaxEvents = 256;
const int kMaxLines = 256;
const int kMaxProperties = 16;
// Shared by all components of the DLL: it numbers their shutdowns 1, 2, 3 and so on, which lets a
// test compare the order.
LONG g_shutdownOrder = 0;

class Base : public IComponent, public ITestProbe {
public:
    // Copies at most 31 characters; m_name starts zeroed, so the last byte remains the terminator.
    explicit Base(const char* name) { strncpy(m_name, name, sizeof m_name - 1); InitializeCriticalSection(&m_lock); }
    const char* Name() const { return m_name; }

    // IObject
    uint32_t QueryInterface(const char* name, void** out) override {
        // Answers are 0 for found, 3 for an unknown interface and 4 for no place to put the
        // result. The result is cleared first, so it is null after a failed query.
        if (!out) return 4;
        *out = nullptr;
        if (strcmp(name, "IObject") == 0 || strcmp(name, "IComponent") == 0) {
            *out = static_cast<IComponent*>(this);
            return 0;
        }
        // Derived classes add their own interface through QueryMore, keeping the common checks
        // here.
        return QueryMore(name, out);
    }
    // Reference counts are ignored because the objects are static and never freed by a caller.
    void AddRef() override {}
    void Release() override {}
    // IComponent
    uint32_t Initialize(IExec* exec, ComponentEntry* self) override {
        m_exec = exec;
        m_entry = self;
        ++m_initializeCount;
        return 0;
    }
    uint8_t Shutdown(uint32_t) override {
        ++m_shutdownCount;
        m_shutdownOrder = InterlockedIncrement(&g_shutdownOrder);
        // The answer is set by the test and is 1 by default.
        return m_shutdownAnswer;
    }
    uint32_t OnEvent(RComEvent* event) override {
        // Broadcasts can come from another thread, such as a connection monitor's, so recording is
        // locked.
        EnterCriticalSection(&m_lock);
        // After 256 events further ones are dropped and the first are kept.
        if (m_eventCount < kMaxEvents) {
            m_ids[m_eventCount] = event->id;
            m_values[m_eventCount] = event->value;
            ++m_eventCount;
        }
        LeaveCriticalSection(&m_lock);
        return 0;
    }
    ComponentEntry* GetEntry() override { return m_entry; }

    // ITestProbe
    int EventCount() override { return m_eventCount; }
    // An index past the recorded events gives 0.
    uint32_t EventId(int i) override { return i < m_eventCount ? m_ids[i] : 0; }
    uint32_t EventValue(int i) override { return i < m_eventCount ? m_values[i] : 0; }
    int InitializeCount() override { return m_initializeCount; }
    IExec* Exec() override { return m_exec; }
    ComponentEntry* Entry() override { return m_entry; }
    void SetShutdownAnswer(uint8_t answer) override { m_shutdownAnswer = answer; }
    int ShutdownCount() override { return m_shutdownCount; }
    int ShutdownOrder() override { return m_shutdownOrder; }
    int LineCount() override { return m_lineCount; }
    void Line(int i, char* buffer, uint32_t size) override {
        // The text is cut to the buffer and always terminated; an index past the end gives an
        // empty string.
        snprintf(buffer, size, "%s", i < m_lineCount ? m_lines[i].c_str() : "");
    }
    uint32_t DebugSessionMode() override { return m_debugMode; }
    // Takes the first slot that is free or already has this name. Slots fill from the front and
    // are emptied all together by Reset(), so a name cannot end up in two slots. With 16 other
    // names stored the value is dropped.
    void SetProperty(const char* name, const char* value) override {
        for (int i = 0; i < kMaxProperties; ++i) {
            if (m_names[i].empty() || m_names[i] == name) {
                m_names[i] = name;
                m_texts[i] = value;
                return;
            }
        }
    }
    void Reset() override {
        EnterCriticalSection(&m_lock);
        m_eventCount = m_initializeCount = m_shutdownCount = m_shutdownOrder = m_lineCount = 0;
        m_shutdownAnswer = 1;
        m_debugMode = 0;
        m_exec = nullptr;
        m_entry = nullptr;
        // Clearing the names is enough: Find() skips a slot without a name, so its old text is not
        // seen.
        for (auto& n : m_names) n.clear();
        // Restarts the numbering for the whole DLL, so reset the probes before the shutdowns to be
        // compared, not between them.
        g_shutdownOrder = 0;
        LeaveCriticalSection(&m_lock);
    }

protected:
    virtual uint32_t QueryMore(const char*, void**) { return 3; }
    void AddLine(const std::string& line) {
        EnterCriticalSection(&m_lock);
        if (m_lineCount < kMaxLines) m_lines[m_lineCount++] = line;
        LeaveCriticalSection(&m_lock);
    }
    // The pointer leads into the table and lasts until that property is set again; null means not
    // found.
    const char* Find(const char* name) {
        for (int i = 0; i < kMaxProperties; ++i)
            if (!m_names[i].empty() && m_names[i] == name) return m_texts[i].c_str();
        return nullptr;
    }

    char m_name[32] = {};
    CRITICAL_SECTION m_lock;
    IExec* m_exec = nullptr;
    ComponentEntry* m_entry = nullptr;
    int m_initializeCount = 0;
    int m_shutdownCount = 0;
    int m_shutdownOrder = 0;
    uint8_t m_shutdownAnswer = 1;
    int m_eventCount = 0;
    uint32_t m_ids[kMaxEvents] = {};
    uint32_t m_values[kMaxEvents] = {};
    int m_lineCount = 0;
    std::string m_lines[kMaxLines];
    uint32_t m_debugMode = 0;
    std::string m_names[kMaxProperties];
    std::string m_texts[kMaxProperties];
};

class Logger : public Base, public ILogger {
public:
    Logger() : Base("RCOM_log") {}
    void AddRef() override {}
    void Release() override {}
    // Both bases declare these IObject methods. Overriding them once more here gives a call
    // through either interface the same answer.
    uint32_t QueryInterface(const char* name, void** out) override { return Base::QueryInterface(name, out); }
    void Log(ComponentEntry*, const char* text, const char* argument) override {
        // Text and argument are joined without a separator, and a null counts as empty.
        AddLine(std::string(text ? text : "") + (argument ? argument : ""));
    }
    void LogEvent(ComponentEntry*, RComEvent* event) override { AddLine("event " + std::to_string(event->id)); }
    // Stored in Base, where the probe's DebugSessionMode() reads it.
    void StartDebugSession(ComponentEntry*, uint32_t mode) override { m_debugMode = mode; }
    uint32_t SubmitErrorRecord(ComponentEntry*, ErrorHelper*) override { return 0; }
    bool BuildCrashLogRecord(int64_t, int64_t, const char*, const char*, int64_t, const char*, const char*,
                             const char*, const char*, ErrorHelper**) override {
        return false;
    }

protected:
    uint32_t QueryMore(const char* name, void** out) override {
        if (strcmp(name, "ILogger") != 0) return 3;
        *out = static_cast<ILogger*>(this);
        return 0;
    }
};

class Properties : public Base, public IPropertiesManager {
public:
    Properties() : Base("RCOM_pm") {}
    void AddRef() override {}
    void Release() override {}
    uint32_t QueryInterface(const char* name, void** out) override { return Base::QueryInterface(name, out); }
    uint32_t Save() override { return 1; }
    // Gives 1 and a heap copy, or 0 with the result left untouched. The copy goes back through
    // Free(), so that allocation and release use the same runtime.
    uint32_t GetString(ComponentEntry*, const char* name, char** out) override {
        const char* v = Find(name);
        if (!v) return 0;
        *out = _strdup(v);
        return 1;
    }
    uint32_t PutString(ComponentEntry*, const char* name, const char* value) override {
        // Uses the same table as the probe's SetProperty, so a test can preset what a component
        // reads and a component can store what a later GetString returns.
        SetProperty(name, value);
        return 1;
    }
    uint32_t GetInt(ComponentEntry*, const char* name, int32_t* out) override {
        const char* v = Find(name);
        if (!v) return 0;
        *out = atoi(v);
        return 1;
    }
    // The setters and getters that answer 0 neither store nor deliver anything.
    uint32_t PutInt(ComponentEntry*, const char*, int32_t) override { return 0; }
    uint32_t GetUInt(ComponentEntry*, const char*, uint32_t*) override { return 0; }
    uint32_t PutUInt(ComponentEntry*, const char*, uint32_t) override { return 0; }
    uint32_t GetFloat(ComponentEntry*, const char*, float*) override { return 0; }
    uint32_t PutFloat(ComponentEntry*, const char*, float) override { return 0; }
    uint32_t GetDouble(ComponentEntry*, const char*, double*) override { return 0; }
    uint32_t PutDouble(ComponentEntry*, const char*, double) override { return 0; }
    uint32_t GetInt64(ComponentEntry*, const char* name, int64_t* out) override {
        const char* v = Find(name);
        if (!v) return 0;
        *out = _atoi64(v);
        return 1;
    }
    uint32_t PutInt64(ComponentEntry*, const char*, int64_t) override { return 0; }
    uint32_t GetBool(ComponentEntry*, const char*, int32_t*) override { return 0; }
    uint32_t PutBool(ComponentEntry*, const char*, int32_t) override { return 0; }
    void Free(ComponentEntry*, char* block) override { free(block); }
    uint32_t Remove(ComponentEntry*, const char*) override { return 0; }
    uint32_t Replace(ComponentEntry*, const char*, const char*) override { return 0; }
    int64_t NewSession(ComponentEntry*) override { return 0; }

protected:
    uint32_t QueryMore(const char* name, void** out) override {
        if (strcmp(name, "IPropertiesManager") != 0) return 3;
        *out = static_cast<IPropertiesManager*>(this);
        return 0;
    }
};

Logger g_logger;
Properties g_properties;
Base g_plain[] = {Base("TEST_a"), Base("TEST_b"), Base("TEST_c"), Base("TEST_ver")};

// An unknown or null name gives null, which both exports pass on.
Base* FindComponent(const char* name) {
    if (!name) return nullptr;
    if (strcmp(name, "RCOM_log") == 0) return &g_logger;
    if (strcmp(name, "RCOM_pm") == 0) return &g_properties;
    for (Base& b : g_plain)
        if (strcmp(b.Name(), name) == 0) return &b;
    return nullptr;
}

}  // namespace

extern "C" __declspec(dllexport) IComponent* GetComponent(const char* name) {
    Base* b = FindComponent(name);
    return b ? static_cast<IComponent*>(b) : nullptr;
}

extern "C" __declspec(dllexport) ITestProbe* TestProbe(const char* name) {
    Base* b = FindComponent(name);
    return b ? static_cast<ITestProbe*>(b) : nullptr;
}
