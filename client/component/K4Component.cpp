/*
 * Connects the component to its host framework: it broadcasts events, reads and writes properties,
 * submits client-error records and loads resource strings. Attach has to run first, as it stores
 * the g_exec and g_self that the other functions pass on. The properties manager is looked up on
 * first use and kept; while it cannot be reached, the property functions return 0, an empty string
 * or nothing, and store nothing. Values are not cached here, so each read goes back to the
 * manager.
 */
#include "client/component/K4Component.h"

#include <atomic>
#include <cstring>
#include <ctime>

#include "Shared/Registry.h"
#include "Shared/Sync/Lockable.h"
#include "client/params/PropertyKeys.h"
#include "client/hooks/ClientLog.h"
#include "framework/ConnectionState.h"
#include "framework/DebugLog.h"
#include "framework/IExec.h"
#include "framework/ErrorHelper.h"
#include "framework/ILogger.h"
#include "framework/Logger.h"
#include "framework/IPropertiesManager.h"
#include "framework/PropertyNames.h"

namespace {

// Set before the component's queue thread starts; the looked-up interfaces are
// written once and then only read.
IExec* g_exec = nullptr;
// Passed with the framework calls to say which component is calling.
ComponentEntry* g_self = nullptr;
// The component's lines: the client's log sink writes through it.
DebugLog g_log;
std::atomic<IPropertiesManager*> g_properties{nullptr};

// A local static is built on first use, so the lock does not depend on the order in which global
// objects are constructed.
Sync::CriticalSection& ComponentLock() {
    static Sync::CriticalSection lock;
    return lock;
}

// Characters without the terminator; the buffer in LoadResourceString is one larger.
const size_t kResourceStringMax = 1024;

// A text property as a string; false (out untouched) when missing.
bool ReadText(IPropertiesManager* pm, const char* name, std::string& out) {
    // The manager hands out a buffer that has to go back through its own Free, so the text is
    // copied first. A null value counts as missing, an empty text as present.
    char* value = nullptr;
    if (!pm->GetString(g_self, name, &value) || !value) return false;
    out = value;
    pm->Free(g_self, value);
    return true;
}

}  // namespace

void CK4Component::Attach(IExec* exec, ComponentEntry* self) {
    g_exec = exec;
    g_self = self;
    g_log.Attach(exec, self);
    // Forgets a pointer found through an earlier exec, so the next use looks it up again.
    g_properties = nullptr;
}

IExec* CK4Component::GetExec() { return g_exec; }
ComponentEntry* CK4Component::OwnEntry() { return g_self; }

namespace {

// A built-in component's interface, looked up on first use and then kept.
template <class Interface>
Interface* Lookup(std::atomic<Interface*>& kept, const char* component, const char* interfaceName) {
    // Read once into a local, so the value tested is the value returned. Threads that find null at
    // the same time each do the lookup and store their answer.
    Interface* found = kept;
    if (!found && g_exec) {
        void* answer = nullptr;
        // Only a successful answer is kept; after a failure the next call asks again, which allows
        // for a component that becomes available later.
        if (g_exec->LookupInterface(component, interfaceName, &answer) == kRComOk && answer) {
            found = static_cast<Interface*>(answer);
            kept = found;
        }
    }
    return found;
}

}  // namespace

IPropertiesManager* CK4Component::GetPropertiesManager() {
    return Lookup(g_properties, "RCOM_pm", "IPropertiesManager");
}

ILogger* CK4Component::GetLogger() { return g_log.Logger(); }

void CK4Component::LogSink(const char* text, const char* argument) { g_log.Line(text, argument); }

// ---- notices

void CK4Component::PostEvent(uint32_t id, uint32_t parameter) {
    if (!g_exec) return;
    char* block = nullptr;
    // Alloc reports success as 0. On failure the event is dropped and the caller is not told, so
    // SetDialUpConnected returns 1 even then.
    if (g_exec->Alloc(g_self, sizeof(RComEvent), &block, true, "K4:CreateEvent") != 0 || !block) return;
    RComEvent* event = reinterpret_cast<RComEvent*>(block);
    event->sender = g_self;
    event->id = id;
    event->param = parameter;
    event->value = 0;
    // The block is freed right after this call, so the code relies on the broadcast being done
    // with it on return.
    g_exec->BroadcastEvent(event);
    g_exec->Free(g_self, block, 0);
}

// Only the numeric code travels with the event, not the error's text.
void CK4Component::NotifyError(const K4Error& error) {
    // A row outside the table has code 0.
    PostEvent(kEventAcceleratorError, uint32_t(error.GetCode()));
}

void CK4Component::NotifyAuthenticated() { PostEvent(kEventAcceleratorAuthenticated, 0); }
void CK4Component::NotifyServiceDisabled() { PostEvent(kEventAcceleratorDisabled, 0); }
// Broadcasts the same event as ReAuth, but without the log line.
void CK4Component::RequestReAuth() { PostEvent(kEventRenewAuth, 0); }

void CK4Component::ReAuth() {
    ClientLog("Re-AUTHing.");
    PostEvent(kEventRenewAuth, 0);
}

void CK4Component::AnnounceStarted() {
    // Marked before the event goes out, so a listener that reacts to it already finds the entry
    // started.
    if (g_self) MarkEntryStarted(g_self);
    PostEvent(kEventComponentStarted, 0);
}

int CK4Component::SetLanConnected() {
    IPropertiesManager* pm = GetPropertiesManager();
    if (!pm) return 0;
    // Stored before the broadcast, so a handler of the event already reads the LAN type.
    pm->PutInt(g_self, PropertyKey::kConnectionType, int32_t(kConnectedLan));
    PostEvent(kEventConnectedLan, 0);
    return 1;
}

int CK4Component::SetDialUpConnected() {
    PostEvent(kEventConnectedDialUp, 0);
    return 1;
}

// ---- client-error records

int CK4Component::ReportClientError(const char* transcode, int32_t errnum, int32_t retcode, const char* errmsg,
                                    const char* url, const char* ip, const char* accelserv, int32_t port) {
    IPropertiesManager* pm = GetPropertiesManager();
    if (!pm) return 0;
    // g_exec needs no null test here: the properties manager can only have been found through it.
    int64_t timestamp = int64_t(g_exec->GetServerTime(g_self));
    // The zeros here and the empty strings below stand in for properties that are missing, so an
    // error can be reported even when the user or session is not known.
    int64_t usrnum = 0, sesnid = 0;
    pm->GetInt64(g_self, PropertyKey::kUserNumber, &usrnum);
    pm->GetInt64(g_self, PropertyKey::kSessionId, &sesnid);
    std::string globalid, usrid, usrdm, cver, k4ver, k4aver, k4atype;
    ReadText(pm, PropertyKey::kGlobalId, globalid);
    ReadText(pm, PropertyKey::kUserId, usrid);
    ReadText(pm, PropertyKey::kUserDomain, usrdm);
    ReadText(pm, PropertyKey::kClientVersion, cver);
    ReadText(pm, PropertyKey::kCoreVersion, k4ver);
    ReadText(pm, PropertyKey::kClientBuildVersion, k4aver);
    ReadText(pm, PropertyKey::kClientType, k4atype);
    ErrorHelper* record = nullptr;
    bool built = CK4Logger::BuildClientErrorRecord(timestamp, usrnum, usrid.c_str(), usrdm.c_str(), sesnid,
                                                   cver.c_str(), k4ver.c_str(), k4aver.c_str(), k4atype.c_str(),
                                                   globalid.c_str(), url, errmsg, errnum, ip, accelserv, transcode,
                                                   port, retcode, &record);
    // The record stays owned by this function: the logger only borrows it for the call, and it is
    // deleted below whether or not a logger was found.
    if (built && record) {
        if (ILogger* logger = GetLogger()) logger->SubmitErrorRecord(g_self, record);
    }
    delete record;
    // 1 means that the record was built; it does not tell whether a logger took it.
    return built ? 1 : 0;
}

int CK4Component::ReportClientError(const char* transcode, int32_t errnum, const char* errmsg, const char* url,
                                    const char* ip, const char* accelserv, int32_t port) {
    return ReportClientError(transcode, errnum, 0, errmsg, url, ip, accelserv, port);
}

// ---- properties

std::string CK4Component::GetUserSuffix() {
    std::string user;
    IPropertiesManager* pm = GetPropertiesManager();
    // Without a manager or a user id the suffix is empty, and SetPopupBlockCount then writes under
    // the bare property name.
    if (!pm || !ReadText(pm, "usrid", user)) return std::string();
    return UserPropertySuffix(user);
}

// With perUserFirst the token stored for that user wins and the shared one is the fallback;
// otherwise userName is ignored. When no token is found, out keeps its old text.
int CK4Component::GetAuthToken(std::string& out, const char* userName, bool perUserFirst) {
    IPropertiesManager* pm = GetPropertiesManager();
    if (!pm) return 0;
    if (perUserFirst) {
        std::string key = PerUserPropertyName("authtoken", userName ? userName : "");
        if (ReadText(pm, key.c_str(), out)) return 1;
    }
    return ReadText(pm, "authtoken", out) ? 1 : 0;
}

int CK4Component::GetServerList(std::string& out) {
    IPropertiesManager* pm = GetPropertiesManager();
    // The && is evaluated before the ?:, so a missing manager and a missing property both give 0.
    return pm && ReadText(pm, "qzips", out) ? 1 : 0;
}

int CK4Component::GetPrefetchData(std::string& out) {
    IPropertiesManager* pm = GetPropertiesManager();
    return pm && ReadText(pm, PropertyKey::kPrefetchData, out) ? 1 : 0;
}

int CK4Component::LoadPrefetchSummary(PrefetchSummary& summary) {
    IPropertiesManager* pm = GetPropertiesManager();
    if (!pm) return 0;
    // Pairs each text property with the field it fills, so a further text needs only one more row.
    const struct {
        const char* name;
        std::string* field;
    } texts[] = {
        {PropertyKey::kLastPrefetchUser, &summary.user},
        {PropertyKey::kLastPrefetchStartPage, &summary.startPage},
        {PropertyKey::kLastPrefetchHomePage, &summary.homePage},
        {PropertyKey::kLastPrefetchEmail, &summary.eow},
        {PropertyKey::kLastPrefetchDate, &summary.date},
    };
    for (const auto& t : texts) {
        // ReadText leaves the field alone when the property is missing, so it is cleared here;
        // otherwise a reused summary would keep text from an earlier load.
        if (!ReadText(pm, t.name, *t.field)) t.field->clear();
    }
    int32_t newMail = 0;
    pm->GetInt(g_self, PropertyKey::kLastPrefetchNewMail, &newMail);
    summary.newMailCount = newMail;
    // Success means that the manager was reachable; with nothing stored the summary comes back
    // empty and the result is still 1.
    return 1;
}

int CK4Component::SavePrefetchSummary(const PrefetchSummary& summary) {
    IPropertiesManager* pm = GetPropertiesManager();
    if (!pm) return 0;
    // The summary belongs to whoever is logged in now.
    std::string user;
    // The id comes from the properties, and summary.user is not used. If it cannot be read, an
    // empty user is stored.
    ReadText(pm, PropertyKey::kUserId, user);
    pm->PutString(g_self, PropertyKey::kLastPrefetchUser, user.c_str());
    pm->PutString(g_self, PropertyKey::kLastPrefetchStartPage, summary.startPage.c_str());
    pm->PutString(g_self, PropertyKey::kLastPrefetchHomePage, summary.homePage.c_str());
    pm->PutString(g_self, PropertyKey::kLastPrefetchEmail, summary.eow.c_str());
    pm->PutInt(g_self, PropertyKey::kLastPrefetchNewMail, summary.newMailCount);
    // Seconds since 1970, kept under a different property from the date text that
    // LoadPrefetchSummary reads.
    pm->PutInt64(g_self, PropertyKey::kLastPrefetchEnded, int64_t(std::time(nullptr)));
    return 1;
}

int CK4Component::SetLastPrefetchStatus(bool succeeded) {
    IPropertiesManager* pm = GetPropertiesManager();
    return pm ? int(pm->PutBool(g_self, PropertyKey::kLastPrefetchStatus, succeeded ? 1 : 0)) : 0;
}

int CK4Component::GetLastPrefetchStatus() {
    IPropertiesManager* pm = GetPropertiesManager();
    // Stays 0 without a manager, so a failed prefetch and an unknown one look the same to the
    // caller.
    int32_t value = 0;
    if (pm) pm->GetBool(g_self, PropertyKey::kLastPrefetchStatus, &value);
    return value;
}

int CK4Component::IsClockDialAllowed() {
    IPropertiesManager* pm = GetPropertiesManager();
    if (!pm) return 0;
    // Preset to allowed, relying on GetBool to leave it alone when the property is missing: only a
    // stored 0 forbids it. Without a manager the answer is 0 instead.
    int32_t allowed = 1;
    pm->GetBool(g_self, PropertyKey::kClockDialAllowed, &allowed);
    ClientLog("solvane - server status of clockdial:", allowed ? "allowed" : "not allowed");
    return allowed;
}

int CK4Component::GetClockDialTimeout(int32_t& out) {
    IPropertiesManager* pm = GetPropertiesManager();
    return pm ? int(pm->GetInt(g_self, PropertyKey::kClockDialTimeout, &out)) : 0;
}

int CK4Component::GetShowIE() {
    IPropertiesManager* pm = GetPropertiesManager();
    int32_t value = 0;
    if (pm) pm->GetBool(g_self, PropertyKey::kShowHiddenBrowser, &value);
    return value;
}

int CK4Component::SetLastKnownIp(const char* ip) {
    IPropertiesManager* pm = GetPropertiesManager();
    if (!pm) return 0;
    // A null address is stored as empty text, replacing the last one. The result of the write is
    // not passed on, so 1 means only that the manager was there.
    pm->PutString(g_self, PropertyKey::kLastKnownIp, ip ? ip : "");
    return 1;
}

int CK4Component::SetSessionType(bool kSession) {
    IPropertiesManager* pm = GetPropertiesManager();
    if (!pm) return 0;
    pm->PutString(g_self, PropertyKey::kSessionType, kSession ? "K" : "W");
    return 1;
}

int CK4Component::SetPopupBlockCount(int32_t count) {
    // Covers both building the key from the current user and the write, so counts set from two
    // threads are stored one after the other.
    Sync::ScopedLock hold(ComponentLock());
    IPropertiesManager* pm = GetPropertiesManager();
    if (!pm) return 0;
    std::string key = PropertyKey::kPopupCount + GetUserSuffix();
    return int(pm->PutInt(g_self, key.c_str(), count));
}

// Resets the count of the current user only, as the key carries that user's suffix.
int CK4Component::ResetPopupBlockCount() { return SetPopupBlockCount(0); }

int CK4Component::StoreCredentials(const char* user, const char* password) {
    IPropertiesManager* pm = GetPropertiesManager();
    if (!pm) return 0;
    const char* u = user ? user : "";
    const char* p = password ? password : "";
    pm->PutString(g_self, "usrid", u);
    pm->PutString(g_self, "usrpwd", p);
    // The shared entry is overwritten when the next user's credentials are stored; this copy under
    // the user's own name remains.
    pm->PutString(g_self, PerUserPropertyName("usrpwd", u).c_str(), p);
    return 1;
}

void CK4Component::UpdateIECacheMode() {
    IPropertiesManager* pm = GetPropertiesManager();
    if (!pm) return;
    int32_t update = 0, mode = 0;
    // The registry is touched only when the update flag is stored and not zero. A missing mode
    // also ends here, so the preset 0 is never written as if it were a setting.
    if (!pm->GetBool(g_self, PropertyKey::kUpdateIECacheMode, &update) || !update) return;
    if (!pm->GetInt(g_self, PropertyKey::kIECacheMode, &mode)) return;
    // Copied into a DWORD because the registry call takes the address and size of the data, which
    // must match REG_DWORD. SyncMode5 holds Internet Explorer's choice of when to check for newer
    // versions of stored pages, here for the current Windows user only.
    DWORD value = DWORD(mode);
    RegistrySetValue(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\",
                     "SyncMode5", &value, sizeof value, REG_DWORD);
}

// ---- resources

HMODULE CK4Component::GetResourceModule() { return g_exec ? g_exec->GetResourceModule() : nullptr; }

std::string CK4Component::LoadResourceString(UINT id) {
    HMODULE module = GetResourceModule();
    if (!module) return std::string();
    char text[kResourceStringMax + 1] = {};
    // LoadStringA cuts a longer text to the buffer and terminates it, so at most 1024 characters
    // come back. It returns 0 for an unknown id, which becomes an empty string, just as a missing
    // module does.
    int length = LoadStringA(module, id, text, int(sizeof text));
    return length > 0 ? std::string(text, size_t(length)) : std::string();
}
