// The property store and its component. Values never reach a log: only names do.
#include "framework/PropertiesManager.h"

#include <BuildSettings.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Shared/DataFolder.h"
#include "Shared/Registry.h"
#include "Shared/SimpleFile.h"
#include "framework/PropertyNames.h"
#include "framework/PropertyText.h"

namespace {

// Null gives null, and so does a failed allocation. The copy comes from malloc, so it must be
// released with free.
char* CopyText(const char* text) {
    if (!text) return nullptr;
    size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(n));
    if (copy) memcpy(copy, text, n);
    return copy;
}

}  // namespace

namespace {

// Tags of the queue's own tasks.
char g_startTask;
// Invoke compares only the addresses of these two tags. Their contents do not matter, but they
// must stay two distinct objects.
char g_stopTask;

}  // namespace

// ---- Properties ----

Properties::Properties(CPropertiesManager* manager, IExec* exec, ComponentEntry* entry)
    : m_manager(manager), m_exec(exec), m_entry(entry) {}

Properties::~Properties() { Clear(); }

// The caller must hold the lock. The scan goes on past a free slot, because the name may still
// stand behind it: with slots "a", free, "c", a search for "d" gives -1 and free slot 1, while "c"
// gives 2. The free slot means something to callers only when the name was not found.
int Properties::Find(const char* name, int* freeSlot) {
    *freeSlot = -1;
    for (int i = 0; i < m_count; ++i) {
        if (!m_names[i]) {
            if (*freeSlot < 0) *freeSlot = i;
        } else if (strcmp(m_names[i], name) == 0) {
            return i;
        }
    }
    return -1;
}

uint32_t Properties::Put(const char* name, const char* value) {
    if (!name || !value) return 0;
    // Any other name would read back from the file as something else.
    if (!IsPropertyName(name)) {
        // Logged encoded: the line stays one line of plain characters.
        if (m_manager) m_manager->GetDebugLog().Line("Refused property name: ", EncodeUserIdForName(name).substr(0, 120).c_str());
        return 0;
    }
    Sync::ScopedLock lock(m_lock);
    int freeSlot;
    int slot = Find(name, &freeSlot);
    if (slot >= 0) {
        // The new copy is made before the old value is freed, so running out of memory leaves the
        // property as it was.
        char* copy = CopyText(value);
        if (!copy) return 0;
        free(m_values[slot]);
        m_values[slot] = copy;
        return 1;
    }
    // Slots emptied by Remove are used first. The table is full only when all 500 slots hold
    // names, not merely when m_count has reached 500.
    if (freeSlot < 0) {
        if (m_count >= kMaxProperties) {
            if (m_manager) m_manager->GetDebugLog().Line("Property map overflow.");
            return 0;
        }
        freeSlot = m_count;
    }
    char* nameCopy = CopyText(name);
    char* valueCopy = CopyText(value);
    // Either copy may have failed. Freeing both is fine because free accepts null, and the table
    // has not been touched yet.
    if (!nameCopy || !valueCopy) {
        free(nameCopy);
        free(valueCopy);
        return 0;
    }
    m_names[freeSlot] = nameCopy;
    m_values[freeSlot] = valueCopy;
    // m_count is the end of the used part of the table, not the number of properties, so it grows
    // only when a slot is added at the end.
    if (freeSlot == m_count) ++m_count;
    return 1;
}

// The copy is taken under the lock, so a later Put or Remove on another thread cannot pull the
// text away from the caller, who must free it.
char* Properties::Get(const char* name) {
    if (!name) return nullptr;
    Sync::ScopedLock lock(m_lock);
    int freeSlot;
    int slot = Find(name, &freeSlot);
    return slot < 0 ? nullptr : CopyText(m_values[slot]);
}

uint32_t Properties::Remove(const char* name) {
    if (!name) return 0;
    Sync::ScopedLock lock(m_lock);
    int freeSlot;
    int slot = Find(name, &freeSlot);
    if (slot < 0) return 0;
    free(m_names[slot]);
    free(m_values[slot]);
    // A null name marks the slot as free. The slots behind it do not move and m_count stays, which
    // is why loops over the table test for null names.
    m_names[slot] = m_values[slot] = nullptr;
    return 1;
}

// Unlike Put, this never adds a property. It needs no check of the name, since only a name already
// in the table can match.
uint32_t Properties::Replace(const char* name, const char* value) {
    if (!name || !value) return 0;
    Sync::ScopedLock lock(m_lock);
    int freeSlot;
    int slot = Find(name, &freeSlot);
    if (slot < 0) return 0;
    char* copy = CopyText(value);
    if (!copy) return 0;
    free(m_values[slot]);
    m_values[slot] = copy;
    return 1;
}

void Properties::Clear() {
    Sync::ScopedLock lock(m_lock);
    for (int i = 0; i < kMaxProperties; ++i) {
        free(m_names[i]);
        free(m_values[i]);
        m_names[i] = m_values[i] = nullptr;
    }
    m_count = 0;
}

// Counts the names rather than returning m_count, which still includes slots emptied by Remove:
// three properties less one removed give 2, while m_count stays 3.
int Properties::Count() {
    Sync::ScopedLock lock(m_lock);
    int n = 0;
    for (int i = 0; i < m_count; ++i) n += m_names[i] != nullptr;
    return n;
}

// One stored element is enough for a result of 1, even if others were refused. With a filter the
// names are used as read; without one, as for property files, they are first brought to their
// stored form, so "x_a@b" becomes "x_a_40b".
uint32_t Properties::MergeXml(const char* text, uint32_t length, bool (*accept)(const char* name)) {
    uint32_t stored = 0;
    ForEachPropertyElement(text, length, [&](const std::string& read, const std::string& value) {
        if (accept && !accept(read.c_str())) {
            if (m_manager) m_manager->GetDebugLog().Line("Ignored parameter: ", read.c_str());
            return;
        }
        // Files of earlier versions carry per-user names with the user id as it stood.
        const std::string name = accept ? read : StoredPropertyName(read);
        // Storing goes through the manager's virtual PutString, so a derived manager that
        // overrides it also sees values read from files. Without a manager the store takes them
        // directly.
        if (m_manager ? m_manager->PutString(m_entry, name.c_str(), value.c_str()) : Put(name.c_str(), value.c_str())) {
            stored = 1;
        } else if (m_manager) {
            m_manager->GetDebugLog().Line("Unable to put parameter: ", name.c_str());
        }
    });
    return stored;
}

uint32_t Properties::ReadFile(const char* path) {
    if (!path || !*path) {
        if (m_manager) m_manager->GetDebugLog().Line("Unable to open properties file: ");
        return 0;
    }
    std::string text;
    // The path decides how the file is read: "prop.enc" is deciphered by the executive,
    // "propD.ins" is taken as plain text.
    if (strstr(path, ".enc")) {
        char* plain = nullptr;
        uint32_t length = 0;
        if (!m_exec || !m_exec->DecryptFileToBuffer(m_entry, nullptr, path, &plain, &length)) {
            if (m_manager) m_manager->GetDebugLog().Line("Unable to decrypt properties file:", path);
            return 0;
        }
        text.assign(plain, length);
        // The deciphered text is wiped before the block goes back to the executive that allocated
        // it. SecureZeroMemory is used because a plain memset just before a release may be
        // optimized away.
        SecureZeroMemory(plain, length);
        m_exec->Free(m_entry, plain, 0);
    } else {
        SimpleFile file;
        if (!file.Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL)) {
            if (m_manager) m_manager->GetDebugLog().Line("Unable to read properties file:", path);
            return 0;
        }
        uint32_t size = file.GetSize();
        if (size == SimpleFile::kInvalid) return 0;
        file.ReadBytes(&text, size);
    }
    uint32_t gave = 0;
    // The lock is taken once for the whole merge, so other threads do not see the file half
    // applied. Put takes it again on the same thread, which a critical section allows.
    Sync::ScopedLock lock(m_lock);
    // Each line is parsed on its own, so a line that yields nothing does not keep the others from
    // being stored.
    ForEachPropertyLine(text.data(), text.size(), [&](const char* line, uint32_t length) { gave |= MergeXml(line, length); });
    SecureZeroMemory(&text[0], text.size());
    return gave;
}

std::string Properties::BuildText() {
    Sync::ScopedLock lock(m_lock);
    std::string text;
    uint32_t written = 0;
    for (int i = 0; i < m_count; ++i) {
        if (!m_names[i]) continue;
        text += PropertyLine(m_names[i], m_values[i]);
        ++written;
    }
    // One zero byte is added for each line written, so three properties give three lines and three
    // zero bytes. ForEachPropertyLine stops at the first zero byte, so the fill is not read back
    // as properties.
    text.append(written, '\0');
    return text;
}

uint32_t Properties::Save(const char* path) {
    if (!path || !*path) return 0;
    // Held until the file is written, so the saved text and the store cannot drift apart
    // meanwhile. Other users of the store wait for the disk.
    Sync::ScopedLock lock(m_lock);
    if (m_manager) m_manager->GetDebugLog().Line("Saving parameters to disk...");
    std::string text = BuildText();
    // The executive writes a new file and moves it over the old one: a failed write
    // leaves the old store.
    bool ok = m_exec && m_exec->EncryptToFile(m_entry, nullptr, text.data(), uint32_t(text.size()), path);
    // The text holds every value in the clear, so it is wiped whether or not the write succeeded.
    SecureZeroMemory(&text[0], text.size());
    if (!ok) {
        if (m_manager) m_manager->GetDebugLog().Line("prop.enc file encryption failure");
        return 0;
    }
    if (m_manager) m_manager->GetDebugLog().Line("All parameters saved to disk...");
    return 1;
}

// ---- CPropertiesManager ----

CPropertiesManager::CPropertiesManager() = default;

// Frees the store only. Stopping the queue, whose tasks use the store, is the work of Shutdown,
// which must come first.
CPropertiesManager::~CPropertiesManager() {
    delete m_store;
}

std::string CPropertiesManager::FilePath(const char* name) const {
    return (m_folder.empty() ? GetDataFolder() : m_folder) + name;
}

// Returns 0 on success and 1 when the queue thread does not start, the reverse of the store's
// methods. The log is attached before the store is made, because the store logs through this
// manager.
uint32_t CPropertiesManager::Initialize(IExec* exec, ComponentEntry* self) {
    m_exec = exec;
    m_entry = self;
    m_log.Attach(exec, self);
    delete m_store;
    m_store = new Properties(this, exec, self);
    m_queue = new RComEventQ(this, &g_startTask, this, &g_stopTask);
    if (!m_queue->Start()) {
        m_queue->StopAndDelete();
        m_queue = nullptr;
        return 1;
    }
    m_log.Line("Started event queue thread.");
    return 0;
}

// Clearing m_queue makes a second call harmless and makes OnEvent ignore later events. The store
// is saved in SaveOnExit, when the stop tag reaches Invoke, not here.
uint8_t CPropertiesManager::Shutdown(uint32_t) {
    if (m_queue) {
        m_queue->StopAndDelete();
        m_queue = nullptr;
    }
    return 1;
}

// Hands the work to the queue instead of touching the store on the sender's thread. The result is
// 0 whether or not the event was used.
uint32_t CPropertiesManager::OnEvent(RComEvent* event) {
    if (!event || !m_queue || !StartsSession(event->id)) return 0;
    RComEventQTask* task = RComEventQTask::Create(
        [this](RComEventQTask* item) {
            // Milliseconds since the system started, taken when the task runs. The value is not a
            // time of day and begins again after a reboot.
            PutInt64(m_entry, "sesnstrt", int64_t(GetTickCount64()));
            RComEventQTask::Release(item, 1);
        },
        nullptr, event);
    // A queued task is released by its own function once it has run. One the queue refused never
    // runs, so it must be released here.
    if (task && !m_queue->PostToCallback(this, task)) RComEventQTask::Release(task, 1);
    return 0;
}

void CPropertiesManager::Queue(std::function<void(const char*)> work, const char* text) {
    RComEventQTask::Post(m_queue, this, std::move(work), text);
}

// The two tags are compared first because they are not tasks: only other pointers may go to
// RComEventQTask::Run.
void CPropertiesManager::Invoke(void* arg) {
    if (arg == &g_startTask) OnQueueStart();
    else if (arg == &g_stopTask) SaveOnExit();
    else RComEventQTask::Run(arg);
}

// Builds the store in layers, and a later file replaces values of the same name from an earlier
// one: the main file or its backup, then propU.enc, then propD.ins. The lock is held throughout,
// so other threads wait until all layers are in.
uint32_t CPropertiesManager::Load() {
    m_log.Line("Loading properties file");
    Sync::ScopedLock lock(m_store->Lock());
    m_store->Clear();
    uint32_t result = kLoadedStore;
    if (!m_store->ReadFile(FilePath("prop.enc").c_str())) {
        m_log.Line("Problems populating properties from file...trying backup file.");
        // The backup starts from an empty store, since a result of 0 from ReadFile means that no
        // property was stored.
        if (!m_store->ReadFile(FilePath("propB.enc").c_str())) {
            m_log.Line("Problems populating properties from backup file...shutting down.");
            return kLoadNothing;
        }
        m_log.Line("Succeeded in populating properties from backup file...continuing...");
        result = kLoadedBackup;
    }
    std::string update = FilePath("staging\\propU.enc");
    // The file is looked for first so that its usual absence is not logged as a failure. It is
    // deleted only when it gave at least one property; otherwise it stays for the next load.
    if (GetFileAttributesA(update.c_str()) != INVALID_FILE_ATTRIBUTES && m_store->ReadFile(update.c_str()))
        DeleteFileA(update.c_str());
    std::string additions = FilePath("staging\\propD.ins");
    // This file is not deleted, so its values are applied again at each load and win over saved
    // ones.
    if (GetFileAttributesA(additions.c_str()) != INVALID_FILE_ATTRIBUTES) m_store->ReadFile(additions.c_str());
    int32_t debug = 0;
    // GetInt leaves the variable alone when the property is missing, so debug mode is then 0.
    GetInt(m_entry, "debug", &debug);
    m_store->SetDebugMode(debug);
    char mode[16];
    snprintf(mode, sizeof mode, "%d", debug);
    m_log.Line("Succeeded in loading properties file, waiting for events. Debug mode=", mode);
    return result;
}

void CPropertiesManager::SaveOnExit() {
    if (!m_store) return;
    m_log.Line("Exiting event loop...Saving parameters to disk.");
    // Must come before Clear, or an empty store would be written.
    m_store->Save(FilePath("prop.enc").c_str());
    m_log.Line("Starting to cleanup...");
    m_store->Clear();
    m_log.Line("Cleanup done...Exiting.");
}

void CPropertiesManager::Broadcast(uint32_t id, uint32_t value) {
    if (!m_exec) return;
    RComEvent event{m_entry, id, 0, value};
    m_exec->BroadcastEvent(&event);
}

void CPropertiesManager::AnnounceStarted() {
    // Marked before the broadcast, so that a component reacting to the event finds the entry
    // already started.
    if (m_entry) MarkEntryStarted(m_entry);
    Broadcast(kEventComponentStarted, 0);
}

uint32_t CPropertiesManager::Save() {
    return m_store ? m_store->Save(FilePath("prop.enc").c_str()) : 0;
}

// On success the caller owns the copy and gives it back through Free. On failure the output is
// left untouched, so callers set it beforehand.
uint32_t CPropertiesManager::GetString(ComponentEntry*, const char* name, char** out) {
    if (!out || !m_store) return 0;
    char* value = m_store->Get(name);
    if (!value) return 0;
    *out = value;
    return 1;
}

// The typed Put methods all turn their value into text and end here, so an override of this one
// method sees each of them.
uint32_t CPropertiesManager::PutString(ComponentEntry*, const char* name, const char* value) {
    return m_store ? m_store->Put(name, value) : 0;
}

// Parses the stored text at each call. A missing property returns 0 and leaves the output as it
// was, which tells it apart from a stored zero.
uint32_t CPropertiesManager::GetInt64(ComponentEntry*, const char* name, int64_t* out) {
    if (!out || !m_store) return 0;
    Sync::ScopedLock lock(m_store->Lock());
    char* value = m_store->Get(name);
    if (!value) return 0;
    *out = ParsePropertyInteger(value);
    free(value);
    return 1;
}

// Reads the full 64-bit value first and leaves the narrowing to PropertyInt32, so GetInt and
// GetInt64 share one parser.
uint32_t CPropertiesManager::GetInt(ComponentEntry* caller, const char* name, int32_t* out) {
    int64_t v;
    if (!out || !GetInt64(caller, name, &v)) return 0;
    *out = PropertyInt32(v);
    return 1;
}

uint32_t CPropertiesManager::GetUInt(ComponentEntry* caller, const char* name, uint32_t* out) {
    int64_t v;
    if (!out || !GetInt64(caller, name, &v)) return 0;
    *out = PropertyUInt32(v);
    return 1;
}

// The stored integer is handed on without being mapped to 0 or 1, so callers should test for
// nonzero rather than compare with 1.
uint32_t CPropertiesManager::GetBool(ComponentEntry* caller, const char* name, int32_t* out) {
    return GetInt(caller, name, out);
}

uint32_t CPropertiesManager::GetDouble(ComponentEntry*, const char* name, double* out) {
    if (!out || !m_store) return 0;
    char* value = m_store->Get(name);
    if (!value) return 0;
    *out = ParsePropertyDouble(value);
    free(value);
    return 1;
}

uint32_t CPropertiesManager::GetFloat(ComponentEntry* caller, const char* name, float* out) {
    double v;
    if (!out || !GetDouble(caller, name, &v)) return 0;
    *out = float(v);
    return 1;
}

uint32_t CPropertiesManager::PutInt(ComponentEntry* caller, const char* name, int32_t value) {
    return PutString(caller, name, IntegerPropertyText(value).c_str());
}

uint32_t CPropertiesManager::PutUInt(ComponentEntry* caller, const char* name, uint32_t value) {
    return PutString(caller, name, IntegerPropertyText(value).c_str());
}

uint32_t CPropertiesManager::PutInt64(ComponentEntry* caller, const char* name, int64_t value) {
    return PutString(caller, name, IntegerPropertyText(value).c_str());
}

uint32_t CPropertiesManager::PutDouble(ComponentEntry* caller, const char* name, double value) {
    return PutString(caller, name, DoublePropertyText(value).c_str());
}

uint32_t CPropertiesManager::PutFloat(ComponentEntry* caller, const char* name, float value) {
    // Every float has an exact double, so widening loses nothing before the text is made.
    return PutDouble(caller, name, double(value));
}

uint32_t CPropertiesManager::PutBool(ComponentEntry* caller, const char* name, int32_t value) {
    return PutInt(caller, name, value);
}

// Pairs with the malloc in CopyText; null is accepted.
void CPropertiesManager::Free(ComponentEntry*, char* block) { free(block); }

uint32_t CPropertiesManager::Remove(ComponentEntry*, const char* name) { return m_store ? m_store->Remove(name) : 0; }

uint32_t CPropertiesManager::Replace(ComponentEntry*, const char* name, const char* value) {
    return m_store ? m_store->Replace(name, value) : 0;
}

// A missing property and a stored 0 look the same here, so this suits only values for which both
// mean "none".
int64_t CPropertiesManager::GetInt64Or0(const char* name) {
    int64_t v = 0;
    GetInt64(m_entry, name, &v);
    return v;
}

// Makes the next session id from the machine id and a running counter, or returns 0 when none can
// be made. The lock covers reading and raising the counter, so two callers cannot get the same id.
int64_t CPropertiesManager::NewSession(ComponentEntry* caller) {
    if (!m_store) return 0;
    Sync::ScopedLock lock(m_store->Lock());
    // Cleared first, so that each early return below leaves no id of an earlier session behind.
    PutInt64(caller, "sesnid", 0);
    int64_t machine = GetInt64Or0("mchid");
    if (machine <= 0) return 0;
    int64_t counter = 0;
    if (!GetInt64(caller, "sesncntr", &counter)) PutInt64(caller, "sesncntr", 0);
    // The counter has six digits in the id. After 999999 it is stored as 1000000, and the next
    // call finds that, sets it back to 0 and returns no session; the call after that works again.
    if (counter >= 1000000 || counter < 0) {
        PutInt64(caller, "sesncntr", 0);
        return 0;
    }
    // A machine id too large for the id's digits makes no session rather than a wrapped id.
    if (machine > (INT64_MAX - 9) / 10 / 1000000 - 1) return 0;
    // Machine 42 with counter 7 gives 42000007, then 420000079: the machine id, six counter digits
    // and a final 9. The check above accepts machine ids up to 922337203684, which keeps the
    // result within 64 bits.
    int64_t id = (machine * 1000000 + counter) * 10 + 9;
    PutInt64(caller, "sesnid", id);
    PutInt64(caller, "sesncntr", counter + 1);
    return id;
}

// ---- The global id ----

const char CPropertiesManager::kGlobalIdKey[] = "Software\\Corvanta\\QH";

// The volume serial number is printed as a signed number, so 0xFFFFFFFE becomes "-2". Another
// format would no longer find ids already kept. The longest text has 11 characters and fits the
// buffer.
std::string CPropertiesManager::GlobalIdValueName() {
    DWORD serial = 0;
    GetVolumeInformationA("C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
    char name[16];
    snprintf(name, sizeof name, "%d", int(serial));
    return name;
}

// Needs m_exec, which UpdateGlobalId checks before calling. The terminating zero is enciphered
// with the text, and ReadGlobalId uses it to find the end.
bool CPropertiesManager::WriteGlobalId(const char* id) {
    std::string plain = std::string(ACC_FRAMEWORK_GLOBALID_SALT) + id;
    char* cipher = nullptr;
    uint32_t length = 0;
    if (!m_exec->Encrypt(m_entry, "71", plain.c_str(), uint32_t(plain.size() + 1), &cipher, &length)) return false;
    bool ok = RegistrySetValue(m_globalIdRoot, m_globalIdKey.c_str(), GlobalIdValueName().c_str(), cipher, length,
                               REG_BINARY) == ERROR_SUCCESS;
    m_exec->Free(m_entry, cipher, 0);
    return ok;
}

// A missing value, another registry type, a failed decryption and text without the salt all give
// an empty string, so the caller simply tries its next source.
std::string CPropertiesManager::ReadGlobalId(HKEY root, const std::string& subKey) {
    unsigned char data[128];
    DWORD size = sizeof data, type = 0;
    if (RegistryGetValue(root, subKey.c_str(), GlobalIdValueName().c_str(), data, &size, &type) != ERROR_SUCCESS ||
        type != REG_BINARY || size == 0)
        return std::string();
    char* plain = nullptr;
    uint32_t length = 0;
    if (!m_exec->Decrypt(m_entry, "72", reinterpret_cast<const char*>(data), size, &plain, &length)) return std::string();
    std::string text(plain, length);
    m_exec->Free(m_entry, plain, 0);
    // Cuts the text at the zero that WriteGlobalId included, so that neither it nor anything
    // behind it becomes part of the id.
    text.resize(strnlen(text.c_str(), text.size()));
    size_t at = text.find(ACC_FRAMEWORK_GLOBALID_SALT);
    return at == std::string::npos ? std::string() : text.substr(at + strlen(ACC_FRAMEWORK_GLOBALID_SALT));
}

// The first source that has an id wins: the store, the registry, the place used before, and last a
// new one. The other places are then brought in line with it, so the id outlives the loss of
// either the store or the registry value.
void CPropertiesManager::UpdateGlobalId() {
    if (!m_exec || !m_store) return;
    char* id = nullptr;
    if (GetString(m_entry, "globalid", &id) && id[0]) {
        WriteGlobalId(id);
        Free(m_entry, id);
        return;
    }
    // Reached with null when the property is missing, or with an empty copy that still has to be
    // freed.
    Free(m_entry, id);

    std::string found = ReadGlobalId(m_globalIdRoot, m_globalIdKey);
    if (found.empty()) {
        // A machine keeps the id an earlier version left where it did not last.
        found = ReadGlobalId(m_oldGlobalIdRoot, m_oldGlobalIdKey);
        if (!found.empty()) WriteGlobalId(found.c_str());
    }
    if (!found.empty()) {
        PutString(m_entry, "globalid", found.c_str());
        return;
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // Joins the two halves of the time into one count of 100-nanosecond steps since 1601: high 1
    // and low 5 give 4294967301.
    int64_t made = int64_t((uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    PutInt64(m_entry, "globalid", made);
    char text[24];
    snprintf(text, sizeof text, "%" PRId64, made);
    WriteGlobalId(text);
}

