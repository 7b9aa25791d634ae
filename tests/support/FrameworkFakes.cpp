#include "support/FrameworkFakes.h"

#include "framework/ErrorHelper.h"
#include "framework/PropertiesManager.h"
#include "framework/PropertyNames.h"
#include "framework/PropertyValues.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace TestSupport {

namespace {
// Shared body of the three QueryInterface methods: self answers to its own interface name and to
// "IObject". The pointer is stored as an IObject pointer and no reference is counted here. For an
// unknown name the caller's pointer is left null.
uint32_t Answer(IObject* self, const char* name, const char* own, void** out) {
    if (!out) return kRComNullPointer;
    *out = nullptr;
    if (std::strcmp(name, own) != 0 && std::strcmp(name, "IObject") != 0) return kRComNoInterface;
    *out = self;
    return kRComOk;
}
}  // namespace

// ---- properties

uint32_t FakePropertiesManager::QueryInterface(const char* name, void** out) {
    return Answer(this, name, "IPropertiesManager", out);
}

uint32_t FakePropertiesManager::Save() {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_saves;
    return 1;
}

// Copies the value out under the lock, so callers can convert it after the lock is released. A
// null name is looked up as the empty string.
bool FakePropertiesManager::Find(const char* name, std::string& value) const {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_values.find(name ? name : "");
    if (it == m_values.end()) return false;
    value = it->second;
    return true;
}

uint32_t FakePropertiesManager::GetString(ComponentEntry*, const char* name, char** out) {
    std::string value;
    if (!name || !out || !Find(name, value)) return 0;
    // The caller gets its own block, terminator included: "abc" takes 4 bytes. It must come back
    // through Free, which lowers the count raised below; a nonzero count at the end of a test
    // shows a block still held.
    char* copy = static_cast<char*>(std::malloc(value.size() + 1));
    std::memcpy(copy, value.c_str(), value.size() + 1);
    *out = copy;
    // Taken only now because Find locks the same mutex.
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_outstanding;
    return 1;
}

uint32_t FakePropertiesManager::PutString(ComponentEntry*, const char* name, const char* value) {
    // The real store's refusals: a name the file cannot carry, no value, a new name
    // once it is full.
    if (!value || !IsPropertyName(name)) return 0;
    std::lock_guard<std::mutex> hold(m_lock);
    // The limit applies to new names only; an existing one can still be overwritten when the store
    // is full.
    if (m_values.size() >= size_t(Properties::kMaxProperties) && !m_values.count(name)) return 0;
    m_values[name] = value;
    return 1;
}

// Common path of the numeric getters: fetch the text, then let convert turn it into T. On a null
// argument or a missing name it returns 0 and leaves the caller's variable untouched.
template <class T, class Convert>
uint32_t FakePropertiesManager::Read(const char* name, T* out, Convert convert) const {
    std::string value;
    if (!name || !out || !Find(name, value)) return 0;
    *out = convert(value.c_str());
    return 1;
}

// The text is parsed as for GetInt64 and then narrowed, so a value written through one integer
// type can be read through another.
uint32_t FakePropertiesManager::GetInt(ComponentEntry*, const char* name, int32_t* out) {
    return Read(name, out, [](const char* t) { return PropertyInt32(ParsePropertyInteger(t)); });
}

uint32_t FakePropertiesManager::PutInt(ComponentEntry* caller, const char* name, int32_t value) {
    return PutString(caller, name, IntegerPropertyText(value).c_str());
}

uint32_t FakePropertiesManager::GetUInt(ComponentEntry*, const char* name, uint32_t* out) {
    return Read(name, out, [](const char* t) { return PropertyUInt32(ParsePropertyInteger(t)); });
}

uint32_t FakePropertiesManager::PutUInt(ComponentEntry* caller, const char* name, uint32_t value) {
    return PutString(caller, name, IntegerPropertyText(value).c_str());
}

uint32_t FakePropertiesManager::GetFloat(ComponentEntry*, const char* name, float* out) {
    return Read(name, out, [](const char* t) { return float(ParsePropertyDouble(t)); });
}

// Widened to double so that both floating types share one text form.
uint32_t FakePropertiesManager::PutFloat(ComponentEntry* caller, const char* name, float value) {
    return PutDouble(caller, name, double(value));
}

uint32_t FakePropertiesManager::GetDouble(ComponentEntry*, const char* name, double* out) {
    return Read(name, out, [](const char* t) { return ParsePropertyDouble(t); });
}

uint32_t FakePropertiesManager::PutDouble(ComponentEntry* caller, const char* name, double value) {
    return PutString(caller, name, DoublePropertyText(value).c_str());
}

uint32_t FakePropertiesManager::GetInt64(ComponentEntry*, const char* name, int64_t* out) {
    return Read(name, out, [](const char* t) { return ParsePropertyInteger(t); });
}

uint32_t FakePropertiesManager::PutInt64(ComponentEntry* caller, const char* name, int64_t value) {
    return PutString(caller, name, IntegerPropertyText(value).c_str());
}

uint32_t FakePropertiesManager::GetBool(ComponentEntry* caller, const char* name, int32_t* out) {
    return GetInt(caller, name, out);
}

// Stored as an ordinary integer: this layer does not reduce nonzero values to 1.
uint32_t FakePropertiesManager::PutBool(ComponentEntry* caller, const char* name, int32_t value) {
    return PutInt(caller, name, value);
}

// Null is ignored and not counted, so the outstanding count changes only for real blocks.
void FakePropertiesManager::Free(ComponentEntry*, char* block) {
    if (!block) return;
    std::free(block);
    std::lock_guard<std::mutex> hold(m_lock);
    --m_outstanding;
}

uint32_t FakePropertiesManager::Remove(ComponentEntry*, const char* name) {
    if (!name) return 0;
    std::lock_guard<std::mutex> hold(m_lock);
    return m_values.erase(name) ? 1 : 0;
}

// Changes an existing property only; a missing name gives 0 and is not created, unlike with
// PutString.
uint32_t FakePropertiesManager::Replace(ComponentEntry*, const char* name, const char* value) {
    if (!name || !value) return 0;
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_values.find(name);
    if (it == m_values.end()) return 0;
    it->second = value;
    return 1;
}

// Writes straight to the map, without PutString's name check or size limit, so a test can set up
// states the interface would refuse.
void FakePropertiesManager::Set(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_values[name] = value;
}

bool FakePropertiesManager::Has(const std::string& name) const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_values.count(name) != 0;
}

// A missing property and an empty one both give an empty string; Has tells them apart.
std::string FakePropertiesManager::Value(const std::string& name) const {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_values.find(name);
    return it == m_values.end() ? std::string() : it->second;
}

std::map<std::string, std::string> FakePropertiesManager::All() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_values;
}

// Drops the values only; the save and outstanding-block counts carry on.
void FakePropertiesManager::Clear() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_values.clear();
}

// ---- logger

uint32_t FakeLogger::QueryInterface(const char* name, void** out) { return Answer(this, name, "ILogger", out); }

// Text and argument are joined by one space: "opened" with "a.txt" is kept as "opened a.txt". A
// null argument adds nothing, not even the space.
void FakeLogger::Log(ComponentEntry*, const char* text, const char* argument) {
    std::string line = text ? text : "";
    if (argument) line += std::string(" ") + argument;
    std::lock_guard<std::mutex> hold(m_lock);
    m_lines.push_back(line);
}

uint32_t FakeLogger::SubmitErrorRecord(ComponentEntry*, ErrorHelper* record) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Only the text is copied, so the record need not outlive the call. A null record or text
    // still adds an empty entry, keeping one entry per submission.
    m_submitted.push_back(record && record->Text() ? record->Text() : "");
    return 1;
}

std::vector<std::string> FakeLogger::Lines() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lines;
}

bool FakeLogger::HasLine(const std::string& line) const {
    // Lines returns a copy, so the comparison runs without the lock and sees the log as it was at
    // that moment.
    for (const std::string& l : Lines()) {
        if (l == line) return true;
    }
    return false;
}

bool FakeLogger::Mentions(const std::string& fragment) const {
    for (const std::string& l : Lines()) {
        if (l.find(fragment) != std::string::npos) return true;
    }
    return false;
}

std::vector<std::string> FakeLogger::Submitted() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_submitted;
}

void FakeLogger::Clear() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_lines.clear();
    m_submitted.clear();
}

// ---- executive

uint32_t FakeExec::QueryInterface(const char* name, void** out) { return Answer(this, name, "IExecutive", out); }

uint32_t FakeExec::LookupInterface(const char* component, const char* interfaceName, void** out) {
    *out = nullptr;
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_components.find(component ? component : "");
    // A component has a single registered interface, and the name must match it exactly; the
    // object's own QueryInterface is not asked. A wrong interface name gets the same answer as an
    // unknown component.
    if (it == m_components.end() || it->second.first != (interfaceName ? interfaceName : "")) return kRComNotStarted;
    *out = it->second.second;
    return kRComOk;
}

uint32_t FakeExec::BroadcastEvent(RComEvent* event) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Keeps a copy of the event structure, so the caller may reuse its own afterwards.
    m_broadcasts.push_back(*event);
    return 0;
}

// Success is 0 here, the reverse of the property methods, where 1 means done. The tag is recorded
// before failAllocations is tested, so refused requests show up in allocationTags too, while
// outstandingBlocks counts only blocks handed out.
uint32_t FakeExec::Alloc(ComponentEntry*, uint32_t size, char** out, bool zero, const char* where) {
    std::lock_guard<std::mutex> hold(m_lock);
    allocationTags.push_back(where ? where : "");
    if (failAllocations) return 1;
    *out = static_cast<char*>(zero ? std::calloc(1, size) : std::malloc(size));
    if (!*out) return 1;
    ++outstandingBlocks;
    return 0;
}

// The size is ignored. Null returns 1 and leaves the count alone.
uint32_t FakeExec::Free(ComponentEntry*, void* block, uint32_t) {
    if (!block) return 1;
    std::free(block);
    std::lock_guard<std::mutex> hold(m_lock);
    --outstandingBlocks;
    return 0;
}

// Registering a component again replaces its entry. Only the pointer is kept, so the object must
// outlive its registration.
void FakeExec::Register(const std::string& component, const std::string& interfaceName, IObject* object) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_components[component] = {interfaceName, object};
}

void FakeExec::Unregister(const std::string& component) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_components.erase(component);
}

std::vector<RComEvent> FakeExec::Broadcasts() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_broadcasts;
}

void FakeExec::ClearBroadcasts() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_broadcasts.clear();
}

// The executive holds the addresses of this object's own members, so lookups through it are valid
// only while this object lives.
FrameworkFakes::FrameworkFakes() {
    std::strcpy(entry.name, "RCOM_k4");
    exec.Register("RCOM_pm", "IPropertiesManager", &properties);
    exec.Register("RCOM_log", "ILogger", &logger);
}

}  // namespace TestSupport
