/*
 * Runs the log-in of the property manager: it loads the stored properties, waits until two other
 * components have started, sends the AUTH transaction and merges the permitted part of the reply
 * into the store. OnEvent only queues work, so the log-in state in m_entry->state moves forward on
 * the manager's queue. BeginAuth decides from the connection whether to log in, SendAuth builds
 * the request through CreateAuthHelper and handles the reply, and BeginAuth broadcasts the
 * outcome. The request factory and other hooks sit in one process-wide table, which has to be
 * filled through SetAuthClientServices before a log-in can succeed.
 */
#include "framework/K4PropertiesManager.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "Shared/Comm/FirewallProbe.h"
#include "Shared/DataFolder.h"
#include "Shared/SettingDecls.h"
#include "Shared/SystemHelpers.h"
#include "Shared/UrlForLog.h"
#include "framework/AuthClient.h"
#include "framework/ConnectionState.h"
#include "framework/HomePageUrl.h"
#include "framework/Logger.h"
#include "framework/PropertyNames.h"
#include "framework/TransHelper.h"

#include <wininet.h>

namespace {

// Starts out empty; the code below tests each hook before calling it, so an unset optional hook is
// simply skipped.
AuthClientServices g_authClient = {};

// What the AUTH reply may set: the log-in's own results, the settings declared
// as the server's to steer, and the framework's own figures below. Never the
// server address, the cipher switch, the user's credentials or anything that
// names a file.
const char* const kServerSettable[] = {
    // the log-in's results
    "srvrtime", "mchid", "usrnum", "sesnid", "sessiontype", "lastknwnip",
    "ffversion_supported",
    // the framework's figures: transactions, uploads, crash reports, DPI
    "firewall_max_display", "k4_transaction_delay_in_sec", "k4allowlanmode", "dpi_scaling_enable",
    "transtimeoutsec", "transmaxretry", "xuplsndint", "asttsndint", "wer_handoff_enabled", "wer_crash_count_max",
    "ktl_crashlog_mode", "log_module_list", "ie_ktlmod_stk", "ie_ktlmod_ip", "ie_3pmod_ip", "ie_always",
    "ie_mol_log", "ie_num_stack_entries",
    // clock dial: whether it is allowed, its manifest, its length and the time one item may take
    "ktl_prefetch_data", "clockdial_allowed", "clockdialtimeout", "prefetch_item_timeout",
};

const char* const kDpiMarker = "dpidisable.mkr";   // beside the property files: the data folder

}  // namespace

const AuthClientServices& GetAuthClientServices() { return g_authClient; }
// A plain assignment without a lock, and the getter hands out a reference to the same object, so
// fill the table before the queue can reach a log-in.
void SetAuthClientServices(const AuthClientServices& services) { g_authClient = services; }

// The filter MergeReply passes to the store. Names are compared whole and case-sensitively, and a
// name that matches none of the three rules is refused, so a new server-steered property must be
// added to the list or declared with kServerSettable.
bool CK4PropertiesManager::IsServerSettable(const char* name) {
    if (!name) return false;
    for (const char* allowed : kServerSettable)
        if (strcmp(name, allowed) == 0) return true;
    for (const Setting::Decl* setting : Setting::kAll)
        if (setting->Has(Setting::kServerSettable) && strcmp(name, setting->key) == 0) return true;
    // The extra retryable transaction results: "errorcode" and a number.
    if (strncmp(name, "errorcode", 9) == 0 && name[9]) {
        // "errorcode12" passes, "errorcode1x" is refused at the "x", and a bare "errorcode" never
        // gets here because name[9] is its terminator.
        for (const char* c = name + 9; *c; ++c)
            if (*c < '0' || *c > '9') return false;
        return true;
    }
    return false;
}

// Reads the start page from the registry, canonicalizes it and escapes the result for the request.
// Each failure is logged and gives an empty string, so the log-in goes on with an empty home page.
std::string CK4PropertiesManager::ReadHomePage() {
    char line[160];
    HKEY key = nullptr;
    LONG status = RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Internet Explorer\\Main", 0, KEY_QUERY_VALUE,
                                &key);
    if (status != ERROR_SUCCESS) {
        snprintf(line, sizeof line, "Call to RegOpenKeyEx() failed with error code %ld", long(status));
        m_log.Line(line);
        return std::string();
    }
    // One byte longer than the size told to the registry, because a registry string may be stored
    // without its terminator.
    char page[kHomePageFieldSize + 1] = {};
    DWORD size = kHomePageFieldSize, type = 0;
    status = RegQueryValueExA(key, "Start Page", nullptr, &type, reinterpret_cast<BYTE*>(page), &size);
    RegCloseKey(key);
    // A value of another type is turned into an error code, so the branch below logs and rejects
    // it like a failed read.
    if (status == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ) status = ERROR_INVALID_DATA;
    if (status != ERROR_SUCCESS) {
        snprintf(line, sizeof line, "Call to RegQueryValueEx() failed with error code %ld", long(status));
        m_log.Line(line);
        return std::string();
    }
    // The index is at most kHomePageFieldSize, the last element of the array, so the terminator
    // always fits.
    page[size < kHomePageFieldSize ? size : kHomePageFieldSize] = '\0';
    // A start page may carry a session in its query or a password before its host: logged without.
    m_log.Line("home page url: ", UrlForLog(page, strlen(page)).c_str());

    // Every byte may grow to three.
    char canonical[3 * kHomePageFieldSize + 1];
    DWORD length = sizeof canonical;
    if (!InternetCanonicalizeUrlA(page, canonical, &length, 0)) {
        snprintf(line, sizeof line, "Failed to encode the %.100s due to %lu", UrlForLog(page, strlen(page)).c_str(),
                 GetLastError());
        m_log.Line(line);
        return std::string();
    }
    std::string escaped = EscapeHomePageUrl(canonical);
    m_log.Line("encoded home page url to: ", UrlForLog(escaped).c_str());
    return escaped;
}

// A missing property and an empty one both come back as an empty string. The text is copied before
// the store's buffer is released.
std::string CK4PropertiesManager::GetText(const char* name) {
    char* value = nullptr;
    std::string text;
    if (GetString(m_entry, name, &value) && value) text = value;
    Free(m_entry, value);
    return text;
}

void CK4PropertiesManager::OnQueueStart() {
    // Without properties nothing can run: the shutdown is announced first, then this component
    // reports itself ready, and the started announcement is never made.
    if (Load() == kLoadNothing) {
        Broadcast(kEventShutdownWithCode, kExitNoProperties);
        if (m_entry) MarkEntryReadyToShutDown(m_entry);
        Broadcast(kEventReadyToShutDown, 0);
        return;
    }
    UpdateGlobalId();
    // CreateAuthHelper raises the counter before using it, so the first request after a start
    // carries 1.
    PutInt(m_entry, "k4authcntr", 0);
    void* manager = nullptr;
    // A failed lookup is not final: OnComponentStarted tries again when "RCOM_tm" announces
    // itself.
    if (m_exec && m_exec->LookupInterface("RCOM_tm", "ITransactionManager", &manager) == kRComOk) {
        m_transactionManager = manager;
        m_log.Line("Found transaction manager.");
    } else {
        m_log.Line("transaction mgr not found.");
    }
    AnnounceStarted();
}

// Handles nothing in place: each known event becomes a queued lambda, and the return value is 0 in
// every case. A null event, or one that comes while there is no queue, is dropped.
uint32_t CK4PropertiesManager::OnEvent(RComEvent* event) {
    if (!event || !m_queue) return 0;
    switch (event->id) {
    case kEventShutdownWithCode:
    case kEventShutdownRequest:
        Queue([this](const char*) {
            if (!m_entry || !MarkEntryReadyToShutDown(m_entry)) return;
            Broadcast(kEventReadyToShutDown, 0);
        });
        break;
    case kEventComponentStarted:
        if (event->sender) Queue([this](const char* name) { OnComponentStarted(name); }, event->sender->name);
        break;
    case kEventConnectedDialUp:
    case kEventConnectedLan: {
        // The id is copied because the lambda may run after this call has returned, when the event
        // may be gone.
        uint32_t id = event->id;
        Queue([this, id](const char*) {
            int32_t lan = 0;
            GetBool(m_entry, "k4allowlanmode", &lan);
            // The session start is a tick count, not a clock time, and a LAN connection sets it
            // only when LAN mode is allowed.
            if (id == kEventConnectedDialUp || lan) PutInt64(m_entry, "sesnstrt", int64_t(GetTickCount64()));
        });
        break;
    }
    case kEventRenewAuth:
        Queue([this](const char*) {
            // A renewal is taken only after an earlier attempt has finished. A failed attempt also
            // ends in kAuthDone, so it can be followed by a renewal.
            if (!m_entry || m_entry->state != kAuthDone) return;
            m_log.Line("Re-Authenticating with app server for new auth-token.");
            BeginAuth(true);
        });
        break;
    default:
        break;
    }
    return 0;
}

// Starts the first log-in once both "RCOM_tm" and "RCOM_k4" have been seen, in either order. If
// "RCOM_tm" comes first, the state goes from kAuthWaiting to kAuthTmStarted, and "RCOM_k4" then
// calls BeginAuth. A repeat of the same name changes nothing, and after kAuthDone neither name has
// an effect on the state.
void CK4PropertiesManager::OnComponentStarted(const char* name) {
    if (!m_entry || !name) return;
    if (strcmp(name, "RCOM_tm") == 0) {
        if (!m_transactionManager && m_exec) {
            void* manager = nullptr;
            if (m_exec->LookupInterface("RCOM_tm", "ITransactionManager", &manager) == kRComOk)
                m_transactionManager = manager;
        }
        if (m_entry->state == kAuthWaiting) m_entry->state = kAuthTmStarted;
        else if (m_entry->state == kAuthK4Started) BeginAuth(false);
    } else if (strcmp(name, "RCOM_k4") == 0) {
        if (m_entry->state == kAuthWaiting) m_entry->state = kAuthK4Started;
        else if (m_entry->state == kAuthTmStarted) BeginAuth(false);
    }
}

// Needs a valid m_entry. The two early returns for the connection leave the state as it was, while
// an attempt that reaches SendAuth ends in kAuthDone whatever its result. A renewal skips the wait
// for the auth event.
void CK4PropertiesManager::BeginAuth(bool renewal) {
    uint32_t connection = m_exec ? m_exec->GetConnectionState(m_entry) : 0;
    int32_t lanAllowed = 0;
    GetBool(m_entry, "k4allowlanmode", &lanAllowed);
    int32_t delaySec = 15;
    GetInt(m_entry, "k4_transaction_delay_in_sec", &delaySec);
    // The wait blocks the manager's queue: keep it short whatever the store says.
    if (delaySec < 0) delaySec = 0;
    // The bounds also protect the conversion to milliseconds below: -1 as a DWORD times 1000 would
    // wrap to 4294966296 ms, a wait of about 49 days.
    if (delaySec > kMaxAuthDelaySec) delaySec = kMaxAuthDelaySec;

    if (connection == kEventConnectedLan && !lanAllowed) {
        ReportClientError("None", 700, 9999, "PM: K4 cannot run in LAN mode", nullptr, nullptr, 0);
        m_log.Line("K4 does not run in LAN connection!!");
        return;
    }
    if (connection != kEventConnectedDialUp && connection != kEventConnectedLan) return;

    const AuthClientServices& client = GetAuthClientServices();
    // Only a first dial-up log-in is held back, and only for a user who already has a stored token
    // and server list and whose session type is "W". If one condition fails, the request goes out
    // at once.
    if (connection == kEventConnectedDialUp && !renewal && client.IsSolvaneMode && client.IsSolvaneMode()) {
        std::string user = GetText("usrid");
        if (!user.empty()) {
            std::string token = GetText(PerUserPropertyName("authtoken", user).c_str());
            std::string servers = GetText(PerUserPropertyName("qzips", user).c_str());
            if (!token.empty() && !servers.empty() && GetText("sessiontype") == "W") {
                // OpenEventA does not create the event; when nobody has made it, the failure is
                // logged and the log-in continues without waiting.
                HANDLE signal = OpenEventA(EVENT_ALL_ACCESS, FALSE, "DELAY_AUTH_SIGNAL");
                char line[96];
                if (!signal) {
                    snprintf(line, sizeof line, "failed to open the auth event due to %lu", GetLastError());
                    m_log.Line(line);
                } else {
                    // A signal and a time-out are treated alike: both lead on to SendAuth.
                    if (WaitForSingleObject(signal, DWORD(delaySec) * 1000) == WAIT_FAILED) {
                        snprintf(line, sizeof line, "waiting for auth event failed due to %lu", GetLastError());
                        m_log.Line(line);
                    }
                    CloseHandle(signal);
                }
            }
        }
    }

    uint32_t result = SendAuth();
    // 606 and 607 come from server codes 5 and 6 and count as success; listeners receive the
    // number with the success event.
    if (result != kAuthOk && result != 606 && result != 607) {
        Broadcast(kEventAuthFailed, result);
        m_entry->state = kAuthDone;
        return;
    }
    m_log.Line("Auth transaction successful!!");
    Broadcast(kEventAuthSucceeded, result);
    // Must follow SendAuth, since the reply may have changed "dpi_scaling_enable".
    ApplyDpiMarker();
    m_entry->state = kAuthDone;
}

// The marker's presence is the whole message: the file exists while scaling is off and is removed
// while it is on. Scaling counts as on unless the property says otherwise.
void CK4PropertiesManager::ApplyDpiMarker() {
    int32_t enabled = 1;
    GetBool(m_entry, "dpi_scaling_enable", &enabled);
    std::string marker = FilePath(kDpiMarker);
    if (enabled) {
        // A marker that was not there counts as deleted, which is the normal case.
        if (DeleteFileA(marker.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND)
            m_log.Line("DPI Scaling has been enabled, the dpi-disable marker file has been deleted.");
        else
            m_log.Line("DPI Scaling could not be disabled, the dpi-disable marker file could not be deleted.");
        return;
    }
    HANDLE file = CreateFileA(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, "*", 1, &written, nullptr);
        CloseHandle(file);
    }
    m_log.Line("DPI Scaling is disabled in prop file, dpi-disable marker file was created.");
}

// Every name in the reply passes through IsServerSettable. SendAuth reads a return of 0 as nothing
// merged, which is also the answer for a null reply.
uint32_t CK4PropertiesManager::MergeReply(const char* data) {
    if (!data || !m_store) return 0;
    return m_store->MergeXml(data, uint32_t(strlen(data)), &IsServerSettable);
}

// Sends one AUTH request and returns its result. kAuthNotSent covers a missing transaction
// manager, a request that could not be built and a failed transaction; otherwise the result comes
// from the server's code.
uint32_t CK4PropertiesManager::SendAuth() {
    const AuthClientServices& client = GetAuthClientServices();
    if (client.LocateBrowserExtension) client.LocateBrowserExtension();
    ITransactionManager* tm = TransactionManager();
    if (!tm) {
        m_log.Line("TM not available. Can not send auth transaction.");
        return kAuthNotSent;
    }
    // The helper has to outlive the transaction, because the server address and the reply are read
    // from it afterwards; the pointer deletes it on each return.
    std::unique_ptr<Trans_Helper> request(CreateAuthHelper());
    if (!request) {
        m_log.Line("Unable to create AUTH helper object. Can not send auth transaction.");
        return kAuthNotSent;
    }
    uint32_t transacted = tm->Transact(m_entry, request.get());
    char line[64];
    if (transacted != kTransOk) {
        snprintf(line, sizeof line, "%u", transacted);
        m_log.Line("AUTH failed, TM error code= ", line);
        // The probe runs only when access was refused, and it takes the numeric address when there
        // is one, else the host name.
        if (transacted == kTransAccessRefused) {
            char host[Trans_Helper::kHostSize], address[Trans_Helper::kAddressSize];
            uint32_t port = 0;
            request->GetServer(host, address, &port);
            RunFirewallProbe(address[0] ? address : host, uint16_t(port));
        }
        return kAuthNotSent;
    }
    int32_t code = -1;
    char* message = nullptr;
    char* data = nullptr;
    request->GetResult(&code, &message, &data);
    snprintf(line, sizeof line, "%d", code);
    m_log.Line("AUTH server return code= ", line);
    // Positive server codes move up by 601, so 5 becomes 606 and 6 becomes 607; zero and negative
    // codes keep their bits, so -1 becomes 4294967295.
    uint32_t result = code > 0 ? uint32_t(code) + 601 : uint32_t(code);
    if (result != kAuthOk) {
        char host[Trans_Helper::kHostSize], address[Trans_Helper::kAddressSize];
        uint32_t port = 0;
        request->GetServer(host, address, &port);
        ReportClientError("AUTH", 101, code, message, host, address, int32_t(port));
    }
    if (result == kAuthOk || result == 606 || result == 607) {
        if (!MergeReply(data)) result = kAuthNothingMerged;
        if (m_store->GetDebugMode()) m_store->ReadFile(FilePath("prop.enc").c_str());
        // Has to come after the merge, which brings in "srvrtime". With a server time of 1000000
        // at tick count 4000 it stores 996000.
        PutInt64(m_entry, "deltatime", GetInt64Or0("srvrtime") - int64_t(GetTickCount64()));
        std::string user = GetText("usrid");
        // The token and the server list are kept a second time under names built from the user id,
        // which is where BeginAuth looks for them before a later log-in.
        PutString(m_entry, PerUserPropertyName("authtoken", user).c_str(), GetText("authtoken").c_str());
        PutString(m_entry, PerUserPropertyName("qzips", user).c_str(), GetText("qzips").c_str());
        std::string supported = GetText("ffversion_supported");
        if (!supported.empty() && client.SetExtensionMaxVersion) client.SetExtensionMaxVersion(supported.c_str());
        Save();
    }
    // Both strings belong to this function after GetResult; they are freed last because the error
    // report uses the message and the merge uses the data.
    free(message);
    free(data);
    return result;
}

// Collects the stored properties and hands them to the request factory. Returns null without a
// factory or a stored password; otherwise the caller owns the helper. It also changes the store:
// the attempt counter and the two prefetch stamps are written here.
Trans_Helper* CK4PropertiesManager::CreateAuthHelper() {
    const AuthClientServices& client = GetAuthClientServices();
    if (!client.CreateAuthRequest) return nullptr;
    char* password = nullptr;
    if (!GetString(m_entry, "usrpwd", &password) || !password) return nullptr;

    int32_t counter = 0;
    GetInt(m_entry, "k4authcntr", &counter);
    PutInt(m_entry, "k4authcntr", ++counter);
    int32_t connection = int32_t(kConnectedLan);
    GetInt(m_entry, "conntype", &connection);
    // The firewall probe of a refused log-in offers its help at most this often.
    int32_t firewallLimit = 2;
    GetInt(m_entry, "firewall_max_display", &firewallLimit);
    SetFirewallMaxDisplay(uint32_t(firewallLimit));

    std::string texts[14];
    // The positions matter: the assignments below pick values by index, with 12 for "usrid" and 13
    // for "dunname".
    const char* names[14] = {"globalid", "k4aver", "k4atype", "exclulst", "qzappver", "qzbldnum", "qzips",
                             "sessiontype", "osversion", "ieversion", "ffversion", "defbrowser", "usrid", "dunname"};
    bool present[14];
    for (int i = 0; i < 14; ++i) {
        char* value = nullptr;
        present[i] = GetString(m_entry, names[i], &value) && value;
        if (present[i]) texts[i] = value;
        Free(m_entry, value);
    }
    // Gives null for a missing property, so the factory can tell it from an empty one.
    auto optional = [&](int i) { return present[i] ? texts[i].c_str() : nullptr; };

    AuthRequestValues v;
    v.k4authcntr = counter;
    v.password = password;
    v.usrnum = GetInt64Or0("usrnum");
    v.globalid = optional(0);
    // A positive session id gives "no"; 0, also the value for a missing one, gives "yes".
    v.genmchid = GetInt64Or0("sesnid") > 0 ? "no" : "yes";
    v.mchid = GetInt64Or0("mchid");
    v.k4aver = optional(1);
    v.k4atype = optional(2);
    v.exclulst = optional(3);
    v.appVer = optional(4);
    v.qzbldnum = optional(5);
    v.qzips = optional(6);
    v.sessiontype = optional(7);
    v.osversion = optional(8);
    v.ieversion = optional(9);
    v.ffversion = optional(10);
    v.defbrowser = optional(11);
    v.pbusts = 1;
    // The value is kept per user; without a user id the 1 set above stays.
    if (present[12]) GetInt(m_entry, PerUserPropertyName("pbusts", texts[12]).c_str(), &v.pbusts);

    bool dialUp = connection == int32_t(kEventConnectedDialUp);
    v.conmode = dialUp ? "DIAL" : "LAN";
    char modem[260] = {};
    if (dialUp) {
        if (present[13]) GetModemDeviceName(texts[13].c_str(), modem, sizeof modem);
        m_log.Line("modem name is ", modem);
    }
    v.mdmname = modem;

    const std::string homepage = ReadHomePage();
    v.homepage = homepage.c_str();

    SYSTEMTIME now;
    GetLocalTime(&now);
    char stamp[32], date[48];
    // 7 March 2004, 15:05:09 gives "20040307150509".
    snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
             now.wSecond);
    // Hour 0 becomes 12 with "am", 12 stays 12 with "pm", and 15 becomes 3, so the same moment
    // reads "03/07/04, 03:05pm".
    int hour12 = now.wHour % 12 == 0 ? 12 : now.wHour % 12;
    snprintf(date, sizeof date, "%02d/%02d/%02d, %02d:%02d%s", now.wMonth, now.wDay, now.wYear % 100, hour12,
             now.wMinute, now.wHour < 12 ? "am" : "pm");
    PutString(m_entry, "lastprefetchstarted", stamp);
    PutString(m_entry, "lastprefetchdate", date);
    v.computerTime = stamp;

    // The values hold pointers into local buffers and the store's password, so the factory must
    // copy whatever the request needs later.
    Trans_Helper* request = client.CreateAuthRequest(v);
    // The wipe comes after the factory has read the password and before the buffer goes back to
    // the store.
    SecureZeroMemory(password, strlen(password));
    Free(m_entry, password);
    return request;
}

// Builds an error record from the stored identity and the caller's details and passes it to the
// logger. The return value tells whether the record was built, not whether it was submitted:
// without a logger it is dropped and the answer is still true.
bool CK4PropertiesManager::ReportClientError(const char* code, int32_t errorNumber, int32_t returnCode,
                                             const char* text, const char* url, const char* ip, int32_t port) {
    std::string fields[7];
    const char* names[7] = {"globalid", "usrid", "usrdm", "cver", "k4ver", "k4aver", "k4atype"};
    for (int i = 0; i < 7; ++i) fields[i] = GetText(names[i]);
    ErrorHelper* record = nullptr;
    int64_t time = m_exec ? int64_t(m_exec->GetServerTime(m_entry)) : 0;
    bool built = CK4Logger::BuildClientErrorRecord(time, GetInt64Or0("usrnum"), fields[1].c_str(), fields[2].c_str(),
                                                   GetInt64Or0("sesnid"), fields[3].c_str(), fields[4].c_str(),
                                                   fields[5].c_str(), fields[6].c_str(), fields[0].c_str(), url, text,
                                                   errorNumber, ip, "", code, port, returnCode, &record);
    ILogger* logger = m_log.Logger();
    if (built && logger) logger->SubmitErrorRecord(m_entry, record);
    // The record stays owned here, so the logger must not keep the pointer after
    // SubmitErrorRecord; deleting null after a failed build does nothing.
    delete record;
    return built;
}

IComponent* Get_RCOM_pm_Component() { return GetBuiltInComponent<CK4PropertiesManager>(); }

// Constructed during static initialisation, which ties the name "RCOM_pm" to the getter without an
// explicit call.
static ComponentRegistrar g_registrar("RCOM_pm", &Get_RCOM_pm_Component);
