/*
 * Sends one transaction at a time to the server: Transact takes the request from a Trans_Helper,
 * enciphers it when the settings say so, posts it with retries, deciphers the reply and stores its
 * body back in the helper. It holds m_transactionLock throughout, so the host, port and session
 * values loaded for one call are not changed by another. m_currentLock covers only the current
 * transaction and its cancel flag, which lets another thread cancel during a post. Component
 * events are queued by OnEvent and run by Invoke, while CK4TransactionManager supplies the header
 * and the error record through overrides.
 */
#include "framework/TransactionManager.h"

#include <BuildSettings.h>

#include <winsock2.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Shared/DataFolder.h"
#include "Shared/Xml/XmlEscape.h"
#include "framework/Logger.h"
#include "framework/ServerReply.h"
#include "framework/TransHelper.h"

// The optional trace writer "RCOM_tw", which the load list may name: it is handed
// every outgoing request and every reply.
class ITransWrite : public IObject {
public:
    virtual uint32_t Write(const char* path, const char* header, const char* data, uint32_t length, const char* code,
                           uint32_t outgoing, uint32_t flags) = 0;
};

namespace {

// Only the addresses of these two are used: Invoke compares its argument with them to tell the
// queue's start and stop from posted work.
char g_startTask;
char g_stopTask;

// Winsock errors that a new attempt may cure.
const uint32_t kRetriedWinsockErrors[] = {WSAETIMEDOUT, WSANO_DATA, WSAENOTSOCK, WSAECONNRESET, WSAECONNABORTED,
                                          WSAEHOSTUNREACH};
// Results of the transport's failure kinds 1 to 6.
const uint32_t kTransportResults[] = {113, 114, 115, 118, 119, 120};

// A header value: no CR or LF, so it cannot start a header line of its own.
std::string OneLine(const std::string& text) {
    std::string line;
    for (char c : text)
        if (c != '\r' && c != '\n') line += c;
    return line;
}

// Line breaks are removed before escaping, because the result ends up inside a single HTTP header
// line. If no escaped text comes back the result is empty.
std::string Escaped(const std::string& text) {
    char* escaped = nullptr;
    XmlEscapeValue(OneLine(text).c_str(), &escaped);
    std::string result = escaped ? escaped : "";
    free(escaped);
    return result;
}

// Inside a CDATA section: "]]>" split across two sections.
std::string CDataSafe(const std::string& text) {
    std::string safe = OneLine(text);
    // The replacement is 15 characters long and itself contains "]]>", so the search resumes
    // behind it; starting any earlier would find it again without end. For "a]]>b" the match is at
    // 1, the text becomes "a]]]]><![CDATA[>b", and the next search starts at 16, on the "b".
    for (size_t at = safe.find("]]>"); at != std::string::npos; at = safe.find("]]>", at + 15))
        safe.replace(at, 3, "]]]]><![CDATA[>");
    return safe;
}

// The AUTH request as the trace writer gets it: without the password.
std::string WithoutPassword(const char* request) {
    std::string text = request ? request : "";
    // The tags stay and only the text between them is removed; 8 is the length of "<usrpwd>".
    size_t open = text.find("<usrpwd>");
    size_t close = text.find("</usrpwd>");
    if (open != std::string::npos && close != std::string::npos && close > open)
        text.erase(open + 8, close - open - 8);
    return text;
}

}  // namespace

CTransactionManager::CTransactionManager() = default;
CTransactionManager::~CTransactionManager() = default;

// Gives an empty string for a missing property as well as an empty one, so it suits optional
// values; the manager's copy is freed here.
std::string CTransactionManager::GetStringProperty(const char* name) {
    char* value = nullptr;
    std::string text;
    if (m_pm && m_pm->GetString(m_entry, name, &value) && value) text = value;
    if (value) m_pm->Free(m_entry, value);
    return text;
}

// Everything is read into locals first and the members are set only after all required properties
// were found, so a failed load leaves the previous settings whole. Transact calls this each time,
// so changed properties apply from the next transaction on.
bool CTransactionManager::LoadSettings() {
    if (!m_pm) return false;
    // The assignments below pick these by index, so a change of order here must be made there too.
    static const char* const kTexts[] = {"usrid", "phnum", "cfip1", "cver", "usrdm", "globalid"};
    std::string texts[6];
    for (int i = 0; i < 6; ++i) {
        char* value = nullptr;
        if (!m_pm->GetString(m_entry, kTexts[i], &value) || !value) return false;
        texts[i] = value;
        m_pm->Free(m_entry, value);
    }
    int64_t userNumber = 0, sessionId = 0;
    // Bodies are enciphered unless the properties say otherwise: the log-in carries the password.
    int32_t timeoutSec = 0, retries = 0, encrypt = 1;
    if (!m_pm->GetInt64(m_entry, "usrnum", &userNumber) || !m_pm->GetInt64(m_entry, "sesnid", &sessionId) ||
        !m_pm->GetInt(m_entry, "transtimeoutsec", &timeoutSec) || !m_pm->GetInt(m_entry, "transmaxretry", &retries))
        return false;
    m_pm->GetBool(m_entry, "encrypt", &encrypt);

    m_userId = texts[0];
    m_phoneNumber = texts[1];
    // "name:8080" gives host "name" and port 8080. Without a colon the whole text is the host, and
    // a port that is zero, unreadable or above 65535, such as "name:70000", leaves the default in
    // place.
    size_t colon = texts[2].find(':');
    m_host = texts[2].substr(0, colon);
    m_port = kDefaultPort;
    if (colon != std::string::npos) {
        unsigned long port = strtoul(texts[2].c_str() + colon + 1, nullptr, 10);
        if (port > 0 && port <= 65535) m_port = uint16_t(port);
    }
    m_clientVersion = texts[3];
    m_userDomain = texts[4];
    m_globalId = texts[5];
    m_userNumber = userNumber;
    m_sessionId = sessionId;
    // A zero or negative time-out would wait forever; a huge one would hold the lock as long.
    if (timeoutSec < 1) timeoutSec = 1;
    if (uint32_t(timeoutSec) > kMaxTimeoutSec) timeoutSec = int32_t(kMaxTimeoutSec);
    m_timeoutMs = uint32_t(timeoutSec) * 1000;
    // A negative count becomes 0 before the cast; as an unsigned number, -1 would allow some four
    // billion retries.
    m_retries = retries < 0 ? 0 : uint32_t(retries);
    m_encrypt = encrypt != 0;
    m_settingsLoaded = true;
    return true;
}

bool CTransactionManager::IsConnected() {
    uint32_t state = m_exec ? m_exec->GetConnectionState(m_entry) : 0;
    return state == kEventConnectedDialUp || state == kEventConnectedLan;
}

// A code is worth another attempt if it means a reply cut short, is one of the fixed Winsock
// errors, or is listed in the properties.
bool CTransactionManager::IsRetried(uint32_t code) {
    if (code == kTransportResults[HttpPostData::kBodyCutShort - 1]) return true;
    for (uint32_t error : kRetriedWinsockErrors)
        if (code == error) return true;
    // The properties are read as "errorcode1", "errorcode2" and so on until one is missing, so the
    // numbering must have no gaps: with 1 and 3 set but not 2, the third is never read.
    for (int i = 1; m_pm; ++i) {
        char name[32];
        snprintf(name, sizeof name, "errorcode%d", i);
        int32_t listed = 0;
        if (!m_pm->GetInt(m_entry, name, &listed)) {
            // A missing later number is simply the end of the list, so only a missing first one is
            // logged.
            if (i == 1) m_log.Line("TM GetInt: Unable to get PM data");
            break;
        }
        if (uint32_t(listed) == code) return true;
    }
    return false;
}

// Returns kTransOk with the reply filled, or the code that ended the attempts. m_retries counts
// attempts after the first, so 2 allows at most three posts.
uint32_t CTransactionManager::SendWithRetry(const std::string& headers, const char* body, uint32_t bodyLength,
                                            std::string* reply, bool* encrypted) {
    char line[128];
    snprintf(line, sizeof line, "TM Proxy: Port:%d", int(m_port));
    m_log.Line(line);
    snprintf(line, sizeof line, "TM Proxy:Transaction Timeout Time (in MS)=%d", int(m_timeoutMs));
    m_log.Line(line);
    for (uint32_t attempt = 0;; ++attempt) {
        // Tested before every attempt, so a connection lost during one post ends the loop without
        // starting another.
        if (!IsConnected()) return kTransNotConnected;
        // A cancel that came before this attempt's post began.
        if (IsCurrentCancelled()) return kTransNotConnected;
        if (m_transport.Post(m_host, m_port, headers, body, bodyLength, m_timeoutMs, reply, encrypted))
            return kTransOk;
        uint32_t code = 0;
        switch (m_transport.GetStage()) {
        case HttpPostData::kStageTransport:
            // Failure kinds count from 1 and the table from 0: kind 4 reads index 3 and gives 118.
            code = kTransportResults[(m_transport.GetTransportKind() - 1) % 6];
            break;
        case HttpPostData::kStageSocket:
            code = m_transport.GetSocketError();
            break;
        case HttpPostData::kStageHttpStatus:
            code = kTransHttpStatusBase + uint32_t(m_transport.GetStatus());
            break;
        }
        // An empty reply has a code of its own, which replaces the one just taken from the table.
        if (m_transport.GetStage() == HttpPostData::kStageTransport &&
            m_transport.GetTransportKind() == HttpPostData::kEmptyReply)
            code = kTransEmptyEncryptedReply;
        snprintf(line, sizeof line, "Error Code = %u, Trans Retry No.= %u", code, attempt);
        m_log.Line(line);
        // Leaves before IsRetried is asked, so listing this error in the properties cannot cause a
        // retry.
        if (m_transport.GetStage() == HttpPostData::kStageSocket && code == WSAEACCES) return kTransAccessRefused;
        // With m_retries at 2, attempts 0 and 1 may be followed by another, while attempt 2
        // returns because 3 is greater than 2.
        if (IsCurrentCancelled() || !IsRetried(code) || attempt + 1 > m_retries) return code;
    }
}

void CTransactionManager::Cancel() { m_transport.Cancel(); }

void CTransactionManager::CancelTransaction(const Trans_Helper* transaction) {
    Sync::ScopedLock lock(m_currentLock);
    // The pointer is only compared, never followed. A cancel that comes after its transaction has
    // ended matches nothing and so cannot stop the one running now.
    if (!transaction || transaction != m_current) return;
    // The flag makes the cancel outlast a single post: SendWithRetry looks at it before each
    // attempt and after each failure.
    m_currentCancelled = true;
    m_transport.Cancel();
}

// Clears the flag along with changing the pointer, under one lock, so a cancel is not carried over
// to the next transaction.
void CTransactionManager::SetCurrent(const Trans_Helper* transaction) {
    Sync::ScopedLock lock(m_currentLock);
    m_current = transaction;
    m_currentCancelled = false;
}

bool CTransactionManager::IsCurrentCancelled() {
    Sync::ScopedLock lock(m_currentLock);
    return m_currentCancelled;
}

// Each step that fails sets a result and a text and breaks out of the do block, so the reporting,
// the release of the cipher and the reset of the current transaction are written once, after it.
uint32_t CTransactionManager::Transact(ComponentEntry* sender, Trans_Helper* transaction) {
    Sync::ScopedLock lock(m_transactionLock);
    SetCurrent(transaction);
    char* code = nullptr;
    char* request = nullptr;
    std::string failure = "Memory allocation error";
    std::string address;
    uint32_t result = kTransOk;
    char* cipher = nullptr;
    std::string reply;

    do {
        // On success code and request point into the transaction, which goes on owning them; they
        // are not freed here.
        if (!transaction || transaction->GetRequest(&code, &request) != 2) {
            result = kTransNoRequest;
            failure = "Error retrieving data to be sent to server";
            break;
        }
        char line[64];
        snprintf(line, sizeof line, "%.8s in Progress", code);
        m_log.Line(line);
        if (!IsConnected()) {
            result = kTransNotConnected;
            failure = "Error, no connection for transaction";
            break;
        }
        // Has to come before the body and headers are made: m_encrypt decides the form of the
        // body, and the host is needed for the DNS lookup.
        if (!LoadSettings()) {
            result = kTransNoSettings;
            failure = "Unable to retrieve PM data";
            break;
        }

        const char* body = request;
        uint32_t bodyLength = uint32_t(strlen(request));
        if (m_encrypt) {
            m_log.Line("Encryption is on");
            uint32_t cipherLength = 0;
            // The length includes the terminating zero, so the receiver gets it as part of the
            // enciphered text.
            if (!m_exec->Encrypt(m_entry, "20", request, bodyLength + 1, &cipher, &cipherLength)) {
                result = kTransEncryptFailed;
                failure = "Transaction encryption error, Enc Code=0";
                break;
            }
            body = cipher;
            bodyLength = cipherLength;
        } else {
            m_log.Line("Encryption is off");
        }

        std::string headers;
        // Built after the encryption because Content-Length must count the bytes that are really
        // sent. The call also fills address, which the transaction and an error report use.
        if (BuildRequestHeader(code, bodyLength, &headers, &address) != kTransOk) {
            result = kTransDnsFailed;
            failure = "DNS lookup Failure";
            break;
        }
        // Recorded before the post, so a transaction that fails on the way still tells which
        // server it was meant for.
        transaction->SetServer(m_host.c_str(), address.c_str(), m_port);

        ITransWrite* trace = static_cast<ITransWrite*>(m_traceWriter);
        std::string tracePath = MakeDataPath("TransSendData.txt");
        if (trace) {
            // The writer gets the request as it was before encryption, so for AUTH the password is
            // taken out of the copy; the request being sent is not changed.
            std::string shown = strcmp(code, "AUTH") == 0 ? WithoutPassword(request) : std::string(request);
            trace->Write(tracePath.c_str(), headers.c_str(), shown.c_str(), uint32_t(shown.size()), code, 1, 1);
        }

        bool encrypted = false;
        result = SendWithRetry(headers, body, bodyLength, &reply, &encrypted);
        if (result != kTransOk) {
            snprintf(line, sizeof line, "Proxy Transaction Failure, Code=%u", result);
            failure = line;
            break;
        }
        if (encrypted) {
            char* plain = nullptr;
            uint32_t plainLength = 0;
            if (!m_exec->Decrypt(m_entry, "20", reply.data(), uint32_t(reply.size()), &plain, &plainLength)) {
                result = kTransDecryptFailed;
                failure = "Decryption Failure, Code=0";
                break;
            }
            // strnlen stops at the first zero or at plainLength, so a terminator is not counted in
            // the reply and a text without one is not read past its end.
            reply.assign(plain, strnlen(plain, plainLength));
            // Wiped before it is freed, so the deciphered text does not stay behind in released
            // memory; unlike a plain memset, this call is not optimised away.
            SecureZeroMemory(plain, plainLength);
            m_exec->Free(m_entry, plain, 0);
        }
        if (trace) trace->Write(tracePath.c_str(), nullptr, reply.c_str(), uint32_t(reply.size()), code, 0, 1);

        std::string commands;
        // Commands are sent out before the body is looked for, so a reply that has commands but no
        // body still delivers them. The event points into a local string, so a receiver that acts
        // later needs its own copy.
        if (FindElementText(reply, "srvrcmds", &commands)) {
            RComEvent event{m_entry, kEventServerCommands, reinterpret_cast<uintptr_t>(commands.c_str()), 0};
            m_exec->BroadcastEvent(&event);
        }
        std::string bodyText;
        if (!FindElementText(reply, "body", &bodyText)) {
            result = kTransNoBody;
            failure = "Error parsing server return message body";
            break;
        }
        // The transaction keeps its own copy, so bodyText may end with this block.
        if (transaction->SetReply(bodyText.c_str()) != 2) {
            result = kTransReplyNotKept;
            failure = "Server return data too big for internal buffer";
            break;
        }
        result = kTransOk;
    } while (false);

    if (result != kTransOk) {
        // The code is still null when no request could be read, and "None" takes its place; the
        // address is empty if the failure came before the DNS lookup.
        ReportError(code ? code : "None", result, 9999, failure.c_str(), address.c_str());
        m_log.Line(failure.c_str());
    }
    if (cipher) m_exec->Free(m_entry, cipher, 0);
    // Done while m_transactionLock is still held, so it cannot clear the entry of the next
    // transaction.
    SetCurrent(nullptr);
    (void)sender;
    return result;
}

// ---- component ----

void CTransactionManager::Queue(std::function<void(const char*)> work, const char* text) {
    // Wraps the work and its text in a task for the queue; Invoke later receives that task and
    // runs it.
    RComEventQTask::Post(m_queue, this, std::move(work), text);
}

// Returns 1 only if the event queue cannot start. A failed WSAStartup is logged and reported, but
// the component still counts as initialized.
uint32_t CTransactionManager::Initialize(IExec* exec, ComponentEntry* self) {
    m_exec = exec;
    m_entry = self;
    m_log.Attach(exec, self, "Found logger.");
    if (m_exec) m_exec->AddRef();
    // The two marker addresses come back to Invoke as its argument when the queue starts and
    // stops.
    m_queue = new RComEventQ(this, &g_startTask, this, &g_stopTask);
    if (!m_queue->Start()) {
        m_queue->StopAndDelete();
        m_queue = nullptr;
        return 1;
    }
    m_log.Line("Started TM event queue thread.");
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
        m_log.Line("WSAStartup Failed");
        ReportError("None", kTransWinsockFailed, 9999, "WSAStartup call Failed", nullptr);
    }
    return 0;
}

uint8_t CTransactionManager::Shutdown(uint32_t) {
    // The queue is ended before Winsock is released. The null pointer then makes OnEvent ignore
    // whatever arrives afterwards.
    if (m_queue) {
        m_queue->StopAndDelete();
        m_queue = nullptr;
    }
    WSACleanup();
    return 1;
}

// Called when the queue starts and again when "RCOM_pm" reports its start, so either component may
// be loaded first. A failed lookup leaves an earlier m_pm as it was.
void CTransactionManager::FindPropertiesManager() {
    void* pm = nullptr;
    if (m_exec && m_exec->LookupInterface("RCOM_pm", "IPropertiesManager", &pm) == kRComOk && pm) {
        m_pm = static_cast<IPropertiesManager*>(pm);
        m_log.Line("Found IPropertiesManager I/F.");
    } else {
        m_log.Line("PM IPropertiesManager I/F not found.");
    }
}

// The component reports itself started only while there is a connection; if there is none yet, a
// later connection event brings it back here.
void CTransactionManager::CheckConnection() {
    if (!IsConnected() || !m_exec) return;
    if (m_entry) MarkEntryStarted(m_entry);
    RComEvent event{m_entry, kEventComponentStarted, 0, 0};
    m_exec->BroadcastEvent(&event);
}

void CTransactionManager::Invoke(void* arg) {
    if (arg == &g_startTask) {
        FindPropertiesManager();
    } else if (arg == &g_stopTask) {
        // nothing of its own to save
    } else {
        // Any argument other than the two markers is taken for a task made by Queue, so nothing
        // else may be posted to this queue.
        RComEventQTask::Run(arg);
    }
}

// Does no work on the caller's thread beyond sorting the event and queueing a task, so a broadcast
// is not held up by lookups. Events are ignored while there is no queue.
uint32_t CTransactionManager::OnEvent(RComEvent* event) {
    if (!event || !m_queue) return 0;
    switch (event->id) {
    case kEventShutdownWithCode:
    case kEventShutdownRequest:
        // Readiness is announced from the queue and not at once, so it takes its turn with the
        // work already posted there.
        Queue([this](const char*) {
            if (m_entry) MarkEntryReadyToShutDown(m_entry);
            if (m_exec) {
                RComEvent ready{m_entry, kEventReadyToShutDown, 0, 0};
                m_exec->BroadcastEvent(&ready);
            }
            m_log.Line("Ready to shutdown");
        });
        break;
    case kEventComponentStarted:
        // The sender's name is needed to tell which component started, so an event without a
        // sender is dropped; the name travels as the task's text.
        if (!event->sender) break;
        Queue(
            [this](const char* name) {
                if (strcmp(name, "RCOM_pm") == 0) {
                    FindPropertiesManager();
                    CheckConnection();
                } else if (strcmp(name, "RCOM_tw") == 0) {
                    void* writer = nullptr;
                    if (m_exec && m_exec->LookupInterface("RCOM_tw", "ITransWrite", &writer) == kRComOk && writer) {
                        m_traceWriter = static_cast<IObject*>(writer);
                        m_log.Line("Found Trans Write I/F.");
                    } else {
                        m_log.Line("TM: Trans Write component not found.");
                    }
                }
            },
            event->sender->name);
        break;
    case kEventConnectedDialUp:
    case kEventConnectedLan:
        // Without the properties manager the event is passed over; nothing is lost, since finding
        // the manager later also checks the connection.
        if (m_pm) Queue([this](const char*) { CheckConnection(); });
        break;
    default:
        break;
    }
    return 0;
}

// ---- CK4TransactionManager ----

bool CK4TransactionManager::LoadSettings() {
    // The base settings come first, and a failure there stops the load; the properties read below
    // are optional and become empty when missing.
    if (!CTransactionManager::LoadSettings()) return false;
    auto cut = [](std::string text, size_t size) { return text.size() > size ? text.substr(0, size) : text; };
    std::string location = GetStringProperty("phnloc");
    // Keeps the text up to the first space, then at most 31 characters: "5551234 home" gives
    // "5551234". Without a space the whole text is taken.
    m_phoneLocation = cut(location.substr(0, location.find(' ')), 31);
    m_k4Version = cut(GetStringProperty("k4ver"), 15);
    m_k4BuildVersion = cut(GetStringProperty("k4aver"), 15);
    m_k4Type = cut(GetStringProperty("k4atype"), 15);
    return true;
}

// The XML becomes the value of one HTTP header, so it must stay on one line. The property texts
// and the build id therefore pass through Escaped or CDataSafe, which drop line breaks, while the
// numbers need neither.
std::string CK4TransactionManager::BuildSessionHeader(const char* address, uint64_t time, const char* buildId) const {
    std::string xml = "<?xml version=\"1.0\"?><session type=\"U\" cmd=\"\">";
    xml += "<usrid><![CDATA[" + CDataSafe(m_userId) + "]]></usrid>";
    xml += "<usrdm>" + Escaped(m_userDomain) + "</usrdm>";
    xml += "<phnum>" + Escaped(m_phoneNumber) + "</phnum>";
    xml += "<phnum10d>" + Escaped(m_phoneLocation) + "</phnum10d>";
    xml += std::string("<ip>") + (address ? address : "") + "</ip>";
    xml += "<sesnid>" + std::to_string(m_sessionId) + "</sesnid>";
    xml += "<cver>" + Escaped(m_clientVersion) + "</cver>";
    xml += "<k4ver>" + Escaped(m_k4Version) + "</k4ver>";
    xml += std::string("<cookie>") + ACC_TRANSACTION_SESSION_COOKIE + "</cookie>";
    xml += "<timestamp>" + std::to_string(time) + "</timestamp>";
    xml += "<bldid>" + Escaped(buildId ? buildId : "") + "</bldid>";
    xml += "</session>";
    return xml;
}

uint32_t CK4TransactionManager::BuildRequestHeader(const char* code, uint32_t bodyLength, std::string* headers,
                                                   std::string* address) {
    WSADATA data;
    // Winsock counts its start-ups, so this one is paired with a cleanup below only if it
    // succeeded; the count taken in Initialize is left as it was.
    bool started = WSAStartup(MAKEWORD(1, 1), &data) == 0;
    hostent* entry = gethostbyname(m_host.c_str());
    bool resolved = entry && entry->h_addr_list && entry->h_addr_list[0];
    if (resolved) {
        in_addr first;
        // The entry is the raw IPv4 address in network order, copied into an in_addr for
        // inet_ntoa. That function returns a shared buffer, so its text is copied into the string
        // at once.
        memcpy(&first, entry->h_addr_list[0], sizeof first);
        *address = inet_ntoa(first);
    }
    if (started) WSACleanup();
    // Leaves before headers is written, so the caller must not use it after this result.
    if (!resolved) return kTransDnsFailed;
    m_log.Line("RCOM_tm: IP:(post DNS lookup)", address->c_str());

    uint64_t time = m_exec ? m_exec->GetServerTime(m_entry) : 0;
    const char* buildId = m_exec ? m_exec->GetBuildVersion() : "";
    *headers = "Content-Length: " + std::to_string(bodyLength);
    if (m_encrypt) *headers += "\r\nx-Content-Encryption: DES";
    *headers += "\r\nx-Session-Header: " + BuildSessionHeader(address->c_str(), time, buildId);
    (void)code;
    return kTransOk;
}

// Does nothing without a logger. The user, version and host fields come from the last successful
// LoadSettings, so an error before the first load is reported with their initial values.
void CK4TransactionManager::ReportError(const char* code, uint32_t errorNumber, uint32_t returnCode, const char* text,
                                        const char* address) {
    ILogger* logger = m_log.Logger();
    if (!logger) return;
    std::string lastKnown = GetStringProperty("lastknwnip");
    ErrorHelper* record = nullptr;
    int64_t time = m_exec ? int64_t(m_exec->GetServerTime(m_entry)) : 0;
    if (CK4Logger::BuildClientErrorRecord(time, m_userNumber, m_userId.c_str(), m_userDomain.c_str(), m_sessionId,
                                          m_clientVersion.c_str(), m_k4Version.c_str(), m_k4BuildVersion.c_str(),
                                          m_k4Type.c_str(), m_globalId.c_str(), m_host.c_str(), text,
                                          int32_t(errorNumber), address, lastKnown.c_str(), code, int32_t(m_port),
                                          int32_t(returnCode), &record))
        logger->SubmitErrorRecord(m_entry, record);
    // The record stays owned here and is deleted after the submit, or when none could be built,
    // where deleting null does nothing.
    delete record;
}

IComponent* Get_RCOM_tm_Component() { return GetBuiltInComponent<CK4TransactionManager>(); }

// Ties the name to the factory during static initialization, so the component can be found by name
// once the program runs.
static ComponentRegistrar g_registrar("RCOM_tm", &Get_RCOM_tm_Component);
