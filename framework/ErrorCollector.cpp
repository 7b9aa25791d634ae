/*
 * Queues error records on a worker thread, keeps them in an encrypted file and uploads them in
 * batches. Submit posts a copy of a record to the thread, where Handle queues and saves it; a
 * timeout or a send-now message runs SendQueue and then Persist. The queue belongs to the thread
 * while it runs, so other threads reach it through messages. The call table at the end connects
 * the collector to the executive, the property manager and the transaction manager, and callbacks
 * and path must be set before Start.
 */
#include "framework/ErrorCollector.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/ErrorCollectorCalls.h"
#include "framework/IPropertiesManager.h"
#include "framework/ITransactionManager.h"

// ---- ErrorCollector ----

namespace {
ErrorCollector* g_instance = nullptr;
}

// Both events are manual-reset: once set they stay set until Start resets them.
ErrorCollector::ErrorCollector()
    : m_stopEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)), m_readyEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

// The thread must have ended before the records are deleted and the events closed, since it uses
// both.
ErrorCollector::~ErrorCollector() {
    Stop();
    Join(kInfinite);
    DeleteFront(m_records.size());
    if (m_stopEvent) CloseHandle(m_stopEvent);
    if (m_readyEvent) CloseHandle(m_readyEvent);
}

// Created at first use. After DestroyInstance the next call makes a new collector, without
// callbacks or path.
ErrorCollector* ErrorCollector::Instance() {
    if (!g_instance) g_instance = new ErrorCollector;
    return g_instance;
}

void ErrorCollector::DestroyInstance() {
    delete g_instance;
    g_instance = nullptr;
}

void ErrorCollector::Log(const char* text) {
    if (m_callbacks.log) m_callbacks.log(text);
}

bool ErrorCollector::SetFilePath(const std::string& path) {
    // The thread reads m_path without a lock, so the path may change only while it is not running.
    if (IsRunning()) return false;
    // An existing queue file moves along to the new path, replacing a file already there.
    if (!m_path.empty() && m_path != path) MoveFileExA(m_path.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
    m_path = path;
    return true;
}

bool ErrorCollector::Start() {
    if (!m_stopEvent || !m_readyEvent) return false;
    // A stop event left set by an earlier run would end the new thread at its first wait.
    ResetEvent(m_stopEvent);
    ResetEvent(m_readyEvent);
    if (!SimpleThreadBase::Start()) return false;
    // Messages posted before the thread has its queue would be lost.
    HANDLE waits[2] = {m_readyEvent, GetHandle()};
    // Waiting on the thread handle too ends the wait early if the thread dies before it is ready;
    // that and a timeout both return false.
    return WaitForMultipleObjects(2, waits, FALSE, kStartTimeoutMs) == WAIT_OBJECT_0;
}

void ErrorCollector::Stop() {
    if (m_stopEvent) SetEvent(m_stopEvent);
}

void ErrorCollector::SetPeriod(uint32_t seconds) {
    // 0 would upload and rewrite the queue file without pause.
    if (seconds < kMinPeriodSec) seconds = kMinPeriodSec;
    // From 4294968 seconds on, the product would overflow 32 bits. The cap is UINT32_MAX - 1
    // because UINT32_MAX is INFINITE, which would switch the timeout off.
    m_period = seconds > UINT32_MAX / 1000 ? UINT32_MAX - 1 : seconds * 1000;
    if (IsRunning()) PostThreadMessageA(GetThreadId(), kCollectorPeriod, 0, LPARAM(m_period));
}

void ErrorCollector::SetOnline(bool online) {
    m_online = online;
    if (!IsRunning()) return;
    if (!online) {
        PostThreadMessageA(GetThreadId(), kCollectorOffline, 0, 0);
        return;
    }
    PostThreadMessageA(GetThreadId(), kCollectorSendNow, 0, 0);
    PostThreadMessageA(GetThreadId(), kCollectorPeriod, 0, LPARAM(m_period));
}

void ErrorCollector::SendNow() {
    if (IsRunning()) PostThreadMessageA(GetThreadId(), kCollectorSendNow, 0, 0);
}

bool ErrorCollector::Submit(const ErrorHelper* record) {
    if (!record || !IsRunning()) return false;
    // The caller keeps its record. The copy belongs to the thread once posted, and is deleted here
    // if posting fails.
    ErrorHelper* copy = new ErrorHelper(*record);
    if (PostThreadMessageA(GetThreadId(), kCollectorRecord, WPARAM(copy), 0)) return true;
    delete copy;
    return false;
}

uint32_t ErrorCollector::TotalSize() const {
    uint32_t total = 0;
    for (ErrorHelper* record : m_records) total += record->Length();
    return total;
}

void ErrorCollector::DeleteFront(size_t count) {
    for (size_t i = 0; i < count && !m_records.empty(); ++i) {
        delete m_records.front();
        m_records.pop_front();
    }
}

// Brings the file in line with the queue. Without the delete, records already sent would be loaded
// again at the next start.
void ErrorCollector::Persist() {
    if (!m_records.empty()) Save();
    else DeleteFileA(m_path.c_str());
}

uint32_t ErrorCollector::Process(void*) {
    MSG message;
    PeekMessageA(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);   // makes the thread's queue
    SetEvent(m_readyEvent);
    // Records submitted meanwhile wait in the message queue, so the loaded, older ones stay at the
    // front.
    Load();
    for (;;) {
        DWORD woke = MsgWaitForMultipleObjects(1, &m_stopEvent, FALSE, m_period, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) break;
        if (woke == WAIT_TIMEOUT) {
            if (!m_records.empty()) SendQueue();
            Persist();
            continue;
        }
        // Every message that is waiting, not one per wake.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) Handle(message);
    }
    // Records that arrived with the stop still count.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
        if (message.message == kCollectorRecord) Handle(message);
    // Saved rather than uploaded; Load brings them back at the next start.
    if (!m_records.empty()) Save();
    DeleteFront(m_records.size());
    return 0;
}

void ErrorCollector::Handle(const MSG& message) {
    switch (message.message) {
    case kCollectorRecord:
        m_records.push_back(reinterpret_cast<ErrorHelper*>(message.wParam));
        if (TotalSize() >= kTrimAt) Trim();
        // Saving at each record means that one survives even if the process ends before the next
        // upload.
        Save();
        break;
    case kCollectorPeriod:
        m_period = uint32_t(message.lParam);
        break;
    case kCollectorOffline:
        // The wait in Process then has no timeout, so timed uploads pause.
        m_period = INFINITE;
        break;
    case kCollectorSendNow:
        if (!m_records.empty()) SendQueue();
        Persist();
        break;
    default:
        break;
    }
}

// Walks from the newest record to the oldest, adding up lengths plus one byte per record. The
// record that passes kKeepBytes goes, with all older ones.
void ErrorCollector::Trim() {
    size_t n = m_records.size();
    if (n < 2) return;
    uint32_t total = uint32_t(n);
    for (size_t i = n - 1; i >= 1; --i) {
        total += m_records[i]->Length();
        if (total > kKeepBytes) {
            // With five records and the limit passed at i = 2, three are deleted and records 3 and
            // 4 stay.
            DeleteFront(i + 1);
            return;
        }
    }
}

bool ErrorCollector::Save() {
    if (m_records.empty() || m_path.empty() || !m_callbacks.encryptToFile) return false;
    std::string data = PackErrorRecords(m_records);
    std::string temporary = m_path + ".tmp";
    // Written to a second file and then moved over the old one, so a failed write leaves the
    // previous queue file intact.
    bool ok = m_callbacks.encryptToFile(data, temporary) &&
              MoveFileExA(temporary.c_str(), m_path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    SecureZeroMemory(&data[0], data.size());
    if (!ok) DeleteFileA(temporary.c_str());
    return ok;
}

void ErrorCollector::Load() {
    std::string data;
    // Without a readable file the queue stays as it is.
    if (m_path.empty() || !m_callbacks.decryptFile || !m_callbacks.decryptFile(m_path, &data)) return;
    for (std::string& text : UnpackErrorRecords(data.data(), data.size())) {
        ErrorHelper* record = new ErrorHelper;
        record->Assign(&text[0], uint32_t(text.size()), true);   // copied, not taken
        m_records.push_back(record);
        SecureZeroMemory(&text[0], text.size());
    }
    SecureZeroMemory(&data[0], data.size());
}

// Sends from the front, in as many requests as needed. Records are deleted only after their upload
// succeeded, apart from one that fits no request.
void ErrorCollector::SendQueue() {
    if (!m_callbacks.upload || !m_callbacks.userNumber || !m_callbacks.globalId) return;
    int64_t user = m_callbacks.userNumber();
    // -1 means that no user number is known yet; the records wait for a later try.
    if (user == -1) return;
    std::string globalId;
    if (!m_callbacks.globalId(&globalId)) return;

    size_t starting = m_records.size();
    for (;;) {
        uint32_t status = 0, count = 0;
        XUPL_Helper request(user, globalId.c_str(), m_records, &status, &count);
        if (status == XUPL_Helper::kAllRecords) {
            if (m_callbacks.upload(&request)) DeleteFront(m_records.size());
            return;
        }
        if (count == 0) {
            // The front record alone is too large for any request.
            Log("ErrorCollector: a record too large for an upload was dropped.");
            if (starting == 1) {
                DeleteFront(m_records.size());
                return;
            }
            DeleteFront(1);
            if (m_records.empty()) return;
            continue;
        }
        // On failure the rest stays queued, and the Persist that follows in the caller writes it
        // to the file.
        if (!m_callbacks.upload(&request)) return;
        DeleteFront(count);
        if (m_records.empty()) return;
    }
}

bool SendXuplTransaction(IExec* exec, ComponentEntry* self, XUPL_Helper* request, bool online,
                         const std::function<void(const char*)>& log) {
    if (!online) {
        log("CLogger::_SendXuplTransaction() - cannot send xaction as we're not online yet.");
        return false;
    }
    void* found = nullptr;
    if (!exec || exec->LookupInterface("RCOM_tm", "ITransactionManager", &found) != kRComOk || !found) {
        log("CLogger::_SendXuplTransaction() - no transaction manager.");
        return false;
    }
    ITransactionManager* tm = static_cast<ITransactionManager*>(found);
    bool sent = false;
    if (tm->Transact(self, request) != kTransOk) {
        log("CLogger::_SendXuplTransaction() - TransactionManager failed to send XUPL.");
    } else {
        // Starts non-zero, so a result that leaves the code unset does not count as sent.
        int32_t code = -1;
        char* message = nullptr;
        char* data = nullptr;
        request->GetResult(&code, &message, &data);
        // The texts are not used, but the blocks are this function's to free.
        free(message);
        free(data);
        sent = code == 0;
    }
    tm->Release();
    return sent;
}

// ---- the logger's call table ----

namespace {

ErrorCollectorSetup g_setup;
std::string g_queuePath;

// Looked up at each call, so a manager that appears after the start is still found.
IPropertiesManager* FindProperties() {
    void* found = nullptr;
    if (!g_setup.exec || g_setup.exec->LookupInterface("RCOM_pm", "IPropertiesManager", &found) != kRComOk) return nullptr;
    return static_cast<IPropertiesManager*>(found);
}

void LogLine(const char* text) {
    if (g_setup.log) g_setup.log(text, "");
}

bool StartCollector(const ErrorCollectorSetup& setup) {
    g_setup = setup;
    g_queuePath = setup.queuePath ? setup.queuePath : "";
    // Points the copied setup at our own string, so the caller's path buffer need not outlive this
    // call.
    g_setup.queuePath = g_queuePath.c_str();
    ErrorCollector* collector = ErrorCollector::Instance();
    ErrorCollectorCallbacks callbacks;
    // Runs on the collector's thread. The raw pointer stays valid because the destructor joins
    // that thread first.
    callbacks.upload = [collector](XUPL_Helper* request) {
        return SendXuplTransaction(g_setup.exec, g_setup.logger, request, collector->IsOnline(), &LogLine);
    };
    callbacks.userNumber = [] {
        IPropertiesManager* pm = FindProperties();
        int64_t number = -1;
        if (!pm || !pm->GetInt64(g_setup.logger, "usrnum", &number)) return int64_t(-1);
        return number;
    };
    callbacks.globalId = [](std::string* id) {
        IPropertiesManager* pm = FindProperties();
        char* value = nullptr;
        if (!pm || !pm->GetString(g_setup.logger, "globalid", &value) || !value) return false;
        *id = value;
        // The manager allocated the value, so it goes back through its Free once copied.
        pm->Free(g_setup.logger, value);
        return true;
    };
    callbacks.log = &LogLine;
    callbacks.encryptToFile = [](const std::string& data, const std::string& path) {
        return g_setup.exec &&
               g_setup.exec->EncryptToFile(g_setup.logger, nullptr, data.data(), uint32_t(data.size()), path.c_str());
    };
    callbacks.decryptFile = [](const std::string& path, std::string* data) {
        char* plain = nullptr;
        uint32_t length = 0;
        if (!g_setup.exec || !g_setup.exec->DecryptFileToBuffer(g_setup.logger, nullptr, path.c_str(), &plain, &length))
            return false;
        data->assign(plain, length);
        // The decrypted text is wiped before its memory is returned.
        SecureZeroMemory(plain, length);
        g_setup.exec->Free(g_setup.logger, plain, 0);
        return true;
    };
    // Must precede Start, as the new thread calls decryptFile right away in Load.
    collector->SetCallbacks(callbacks);
    collector->SetFilePath(g_queuePath);
    return collector->Start();
}

// Deleting the collector stops and joins its thread, which saves the remaining queue on its way
// out.
void StopCollector() { ErrorCollector::DestroyInstance(); }
bool SubmitRecord(const ErrorHelper* record) { return ErrorCollector::Instance()->Submit(record); }
void SetCollectorOnline(bool online) { ErrorCollector::Instance()->SetOnline(online); }
void SetCollectorPeriod(uint32_t seconds) { ErrorCollector::Instance()->SetPeriod(seconds); }
void SendCollectorNow() { ErrorCollector::Instance()->SendNow(); }

}  // namespace

const ErrorCollectorCalls& GetErrorCollectorCalls() {
    // Filled by position: StopCollector and SendCollectorNow share a signature, so swapping them
    // would still compile.
    static const ErrorCollectorCalls calls = {StartCollector, StopCollector, SubmitRecord,
                                              SetCollectorOnline, SetCollectorPeriod, SendCollectorNow};
    return calls;
}
