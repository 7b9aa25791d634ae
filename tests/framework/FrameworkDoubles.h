// Test doubles of the framework's services: a logger that records its lines and
// the error records submitted to it, and the real executive's cipher with a
// recording broadcast, a settable connection state and a table of components
// that lookups find.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/Executive.h"
#include "framework/K4PropertiesManager.h"
#include "framework/ILogger.h"
#include "framework/IPropertiesManager.h"
#include "framework/PropertyNames.h"
#include "framework/PropertyText.h"
#include "framework/PropertyValues.h"
#include "framework/TransHelper.h"
#include "support/TestSupport.h"

namespace FrameworkTest {

// A zero-filled entry with the component's name.
inline ComponentEntry NamedEntry(const char* name) {
    ComponentEntry entry = {};
    // Copying one byte less than the array holds leaves its last byte zero, so a name that is too
    // long is cut but still terminated.
    strncpy(entry.name, name, sizeof entry.name - 1);
    return entry;
}

// Keeps lines and error records under one mutex, so threads can log while a test reads. Reference
// counts are ignored: the object lives as long as its owner keeps it and must outlast its users.
class RecordingLogger : public ILogger {
public:
    uint32_t QueryInterface(const char*, void** out) override {
        *out = this;
        return 0;
    }
    void AddRef() override {}
    void Release() override {}
    void Log(ComponentEntry*, const char* text, const char* argument) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The argument is joined on without a separator, so "Open " and "a.txt" are kept as "Open
        // a.txt", and Has must be given that whole line. text must not be null.
        m_lines.push_back(std::string(text) + (argument ? argument : ""));
    }
    void LogEvent(ComponentEntry*, RComEvent*) override {}
    void StartDebugSession(ComponentEntry*, uint32_t) override {}
    uint32_t SubmitErrorRecord(ComponentEntry*, ErrorHelper* record) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A null record or a null text is kept as an empty string, so the number of entries still
        // equals the number of submissions since the last Clear.
        m_records.push_back(record && record->Text() ? record->Text() : "");
        return 1;
    }
    bool BuildCrashLogRecord(int64_t, int64_t, const char*, const char*, int64_t, const char*, const char*,
                             const char*, const char*, ErrorHelper**) override {
        return false;
    }
    bool Has(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& l : m_lines)
            if (l == line) return true;
        return false;
    }
    std::string All() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string all;
        for (auto& l : m_lines) all += l + "\n";
        return all;
    }
    // The lines so far, which are then forgotten.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> lines;
        // The swap happens under the lock, so a line is handed out by one Take only, and a line
        // logged afterwards waits for the next. Error records are left in place.
        lines.swap(m_lines);
        return lines;
    }
    std::vector<std::string> Records() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
        m_records.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_records;
};

// A property store over a map (thread-safe), answering as the real store: its rule
// for names and its limit of names, no null texts, and its typed reads and writes,
// whose conversions it shares.
class MapProperties : public IPropertiesManager {
public:
    uint32_t QueryInterface(const char*, void** out) override {
        *out = this;
        return 0;
    }
    void AddRef() override {}
    void Release() override {}
    uint32_t Save() override { return 1; }
    uint32_t GetString(ComponentEntry*, const char* name, char** out) override {
        if (!name || !out) return 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = values.find(name);
        // A miss leaves *out untouched. A found text is handed out as a copy from _strdup, which
        // the caller owns and gives back through Free.
        if (found == values.end()) return 0;
        *out = _strdup(found->second.c_str());
        return 1;
    }
    uint32_t PutString(ComponentEntry*, const char* name, const char* value) override {
        if (!value || !IsPropertyName(name)) return 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        // The limit holds back new names only: when the store is full, a name that is already
        // there can still be given another value.
        if (values.size() >= size_t(Properties::kMaxProperties) && !values.count(name)) return 0;
        values[name] = value;
        return 1;
    }
    uint32_t GetInt(ComponentEntry*, const char* name, int32_t* out) override {
        return Read(name, out, [](const char* t) { return PropertyInt32(ParsePropertyInteger(t)); });
    }
    uint32_t PutInt(ComponentEntry* c, const char* name, int32_t v) override {
        // Numbers are stored as text through PutString, so the name rule and the limit hold for
        // them too, and GetString can read what PutInt wrote.
        return PutString(c, name, IntegerPropertyText(v).c_str());
    }
    uint32_t GetUInt(ComponentEntry*, const char* name, uint32_t* out) override {
        return Read(name, out, [](const char* t) { return PropertyUInt32(ParsePropertyInteger(t)); });
    }
    uint32_t PutUInt(ComponentEntry* c, const char* name, uint32_t v) override {
        return PutString(c, name, IntegerPropertyText(v).c_str());
    }
    uint32_t GetFloat(ComponentEntry*, const char* name, float* out) override {
        return Read(name, out, [](const char* t) { return float(ParsePropertyDouble(t)); });
    }
    uint32_t PutFloat(ComponentEntry* c, const char* name, float v) override { return PutDouble(c, name, double(v)); }
    uint32_t GetDouble(ComponentEntry*, const char* name, double* out) override {
        return Read(name, out, [](const char* t) { return ParsePropertyDouble(t); });
    }
    uint32_t PutDouble(ComponentEntry* c, const char* name, double v) override {
        return PutString(c, name, DoublePropertyText(v).c_str());
    }
    uint32_t GetInt64(ComponentEntry*, const char* name, int64_t* out) override {
        return Read(name, out, [](const char* t) { return ParsePropertyInteger(t); });
    }
    uint32_t PutInt64(ComponentEntry* c, const char* name, int64_t v) override {
        return PutString(c, name, IntegerPropertyText(v).c_str());
    }
    uint32_t GetBool(ComponentEntry* c, const char* name, int32_t* out) override { return GetInt(c, name, out); }
    uint32_t PutBool(ComponentEntry* c, const char* name, int32_t v) override { return PutInt(c, name, v); }
    void Free(ComponentEntry*, char* block) override { free(block); }
    uint32_t Remove(ComponentEntry*, const char* name) override {
        if (!name) return 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        return uint32_t(values.erase(name));
    }
    // Changes a value only where the name already exists; an unknown name is refused, where
    // PutString would add it.
    uint32_t Replace(ComponentEntry*, const char* name, const char* value) override {
        if (!name || !value) return 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = values.find(name);
        if (found == values.end()) return 0;
        found->second = value;
        return 1;
    }
    int64_t NewSession(ComponentEntry*) override { return 0; }

    // What a log-in reply's data leaves in the store: the real store's reading of
    // the elements, through the real allow-list. 1 when one was stored.
    uint32_t MergeLogInReply(const std::string& xml) {
        uint32_t stored = 0;
        ForEachPropertyElement(xml.data(), uint32_t(xml.size()), [&](const std::string& name, const std::string& value) {
            // No lock is held around the loop, because PutString takes m_mutex for each element
            // and a std::mutex must not be locked twice by one thread. Other threads can therefore
            // see a partly merged reply. An element that PutString refuses leaves the result as it
            // was.
            if (CK4PropertiesManager::IsServerSettable(name.c_str())) stored |= PutString(nullptr, name.c_str(), value.c_str());
        });
        return stored;
    }

    // Open to direct use by a test, which then passes by the lock, the name rule and the limit; do
    // so only while no other thread uses the store.
    std::map<std::string, std::string> values;

private:
    // Gets a copy of the text through GetString, which does the locking, then converts and frees
    // it. out is tested first, so that no copy is made that nobody would free. On failure *out
    // keeps its old value.
    template <class T, class Convert>
    uint32_t Read(const char* name, T* out, Convert convert) {
        char* text = nullptr;
        if (!out || !GetString(nullptr, name, &text)) return 0;
        *out = convert(text);
        free(text);
        return 1;
    }
    std::mutex m_mutex;
};

// The executive's cipher with a recording logger and broadcast.
class TestExecutive : public CK4Executive {
public:
    TestExecutive()
        : CK4Executive(GetModuleHandleA(nullptr), "", (TestSupport::ExeFolder() + "\\appres.dll").c_str()) {}
    uint32_t LookupInterface(const char* component, const char* interfaceName, void** out) override {
        *out = nullptr;
        // The logger is answered before the table is searched, so an entry added under the same
        // two names is not reached. The cast comes before the conversion to void*, so that the
        // caller receives the address of the ILogger part.
        if (strcmp(component, "RCOM_log") == 0 && strcmp(interfaceName, "ILogger") == 0) {
            *out = static_cast<ILogger*>(&logger);
            return 0;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_interfaces.find(std::string(component) + "/" + interfaceName);
        if (found == m_interfaces.end()) return 2;
        *out = found->second;
        return 0;
    }
    // What LookupInterface answers for the component's interface.
    void AddInterface(const char* component, const char* interfaceName, void* object) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Both names form one key, so "A" and "IB" give "A/IB", and adding the same pair again
        // replaces the object. Only the pointer is kept, with no reference taken, so the object
        // must outlive the lookups.
        m_interfaces[std::string(component) + "/" + interfaceName] = object;
    }
    uint32_t BroadcastEvent(RComEvent* event) override {
        std::function<void(RComEvent*)> hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The copied event still carries the sender's param pointer. The text of a server
            // command is therefore copied into a string of its own, which stays readable later.
            events.push_back(*event);
            if (event->id == kEventServerCommands && event->param)
                serverCommands.push_back(reinterpret_cast<const char*>(event->param));
            // The hook is copied under the lock but called after its release, so it may call
            // Events or broadcast again without a deadlock. Waiters are notified before it runs,
            // so WaitForEvent can return while the hook is still at work.
            hook = onBroadcast;
            m_changed.notify_all();
        }
        if (hook) hook(event);
        return 0;
    }
    uint32_t GetConnectionState(ComponentEntry*) override { return connection; }
    // Waits (bounded) until count events with the id (or the other id) arrived.
    bool WaitForEvent(uint32_t id, uint32_t other = 0, size_t count = 1) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Events recorded before the call count as well, so a wait may begin after the broadcast.
        // Both ids add to one sum: with count 2, one event of each is enough. An other of 0 means
        // no second id. The answer is false if 20 seconds pass first.
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] {
            size_t n = 0;
            for (auto& e : events)
                if (e.id == id || (other && e.id == other)) ++n;
            return n >= count;
        });
    }
    std::vector<RComEvent> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return events;
    }
    size_t CountEvents(uint32_t id) {
        size_t n = 0;
        for (auto& e : Events()) n += e.id == id;
        return n;
    }
    void ClearEvents() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Both lists are emptied together, so later waits and counts start from here. The hook,
        // the connection state, the interfaces and the logger's lines are kept.
        events.clear();
        serverCommands.clear();
    }

    RecordingLogger logger;
    std::vector<RComEvent> events;
    std::vector<std::string> serverCommands;
    // Atomic because GetConnectionState reads it without the lock, so a test can change it while
    // other threads ask.
    std::atomic<uint32_t> connection{kEventConnectedDialUp};
    // Runs after each broadcast is recorded (on the broadcasting thread).
    std::function<void(RComEvent*)> onBroadcast;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, void*> m_interfaces;
};

}  // namespace FrameworkTest
