/*
 * Writes the debug log and turns crash files and client failures into XML records. Initialize
 * starts an event queue whose start task starts the error collector. OnEvent mostly posts tasks to
 * that queue, so file scans and property reads stay off the thread that delivers the event. After
 * a log-in the queue reads the upload period, converts crash files and asks for a send. One lock
 * guards the log file, and Shutdown ends the queue before it drops what the tasks use.
 */
#include "framework/Logger.h"

#include <windows.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "Shared/DataFolder.h"
#include "Shared/SimpleFile.h"
#include "Shared/Xml/XmlEscape.h"
#include "framework/ErrorHelper.h"

namespace {

// Set by the newest logger's constructor; a destructor clears it only while it still points at
// that object.
CLogger* g_logger = nullptr;
char g_localSessionId[16] = "uninitialized";
// Only the addresses count: Invoke compares its argument with them, so the two must stay separate
// objects although their values are equal.
const char kStartTask = 0, kStopTask = 0;

// The escaped form of a record's text field.
std::string Escaped(const char* text) {
    // The escaped text comes back in a buffer that this function must free. A null buffer yields
    // an empty string.
    char* out = nullptr;
    uint32_t n = XmlEscapeValue(text, &out);
    std::string value(out ? out : "", out ? n : 0);
    free(out);
    return value;
}

std::string Decimal(int64_t value) {
    // The longest value, the smallest 64-bit number, takes 20 characters and a zero, so 24 bytes
    // are enough.
    char text[24];
    snprintf(text, sizeof text, "%" PRId64, value);
    return text;
}

// Raw text inside one CDATA section: every "]]>" is split across two sections.
std::string CdataBody(const char* text) {
    std::string body;
    for (const char* at = text; *at; ++at) {
        // For example, "a]]>b" becomes "a]]]]><![CDATA[>b": the first section keeps "]]" and the
        // next begins with ">". The step of 2 plus the loop's own step passes all three
        // characters.
        if (strncmp(at, "]]>", 3) == 0) {
            body += "]]]]><![CDATA[>";
            at += 2;
        } else {
            body += *at;
        }
    }
    return body;
}

// The record as an ErrorHelper; its length counts the terminating zero.
bool MakeRecord(const std::string& text, ErrorHelper** out) {
    // On every failure with a valid out, *out is null, so a caller may delete it without a check.
    // On success the caller owns the record. Empty text, which is how CrashLogRecordText refuses
    // its input, counts as a failure.
    if (!out) return false;
    *out = nullptr;
    if (text.empty()) return false;
    ErrorHelper* record = new (std::nothrow) ErrorHelper;
    if (!record || !record->Assign(const_cast<char*>(text.c_str()), uint32_t(text.size()), true)) {
        delete record;
        return false;
    }
    // Set after Assign, which was given the length without the zero: a text of 3 characters ends
    // with m_length 4.
    record->m_length = uint32_t(text.size() + 1);
    *out = record;
    return true;
}

}  // namespace

std::string CrashLogRecordText(int64_t timestamp, int64_t usrnum, const char* usrid, const char* usrdm,
                               int64_t sesnid, const char* cver, const char* globalid, const char* accelserv,
                               const char* crashText) {
    // The limit applies to the raw text, before escaping of section ends makes it longer; exactly
    // 32000 characters still pass.
    if (!crashText || strlen(crashText) > CLogger::kMaxCrashText) return std::string();
    return "<data index=\"%d\" t=\"crashlog\"><timestamp>" + Decimal(timestamp) + "</timestamp><usrnum>" +
           Decimal(usrnum) + "</usrnum>" + "<usrid>" + Escaped(usrid) + "</usrid><usrdm>" + Escaped(usrdm) +
           "</usrdm><sesnid>" + Decimal(sesnid) + "</sesnid><cver>" + Escaped(cver) + "</cver>" + "<globalid>" +
           Escaped(globalid) + "</globalid><accelserv>" + Escaped(accelserv) + "</accelserv><text><![CDATA[" +
           CdataBody(crashText) + "]]></text></data>";
}

// Builds the record by concatenation alone, so it never fails on null text. A transaction code
// longer than four characters is cut, "AUTHX" to "AUTH", and a null one reads "None".
std::string ClientErrorRecordText(int64_t timestamp, int64_t usrnum, const char* usrid, const char* usrdm,
                                  int64_t sesnid, const char* cver, const char* k4ver, const char* k4aver,
                                  const char* k4atype, const char* globalid, const char* url, const char* errmsg,
                                  int32_t errnum, const char* ip, const char* accelserv, const char* transcode,
                                  int32_t port, int32_t retcode) {
    // The transaction code is one of the program's own four-letter codes: not escaped.
    std::string code = transcode ? std::string(transcode).substr(0, 4) : std::string("None");
    return "<data index=\"%d\" t=\"clienterror\"><timestamp>" + Decimal(timestamp) + "</timestamp>" + "<usrnum>" +
           Decimal(usrnum) + "</usrnum><usrid>" + Escaped(usrid) + "</usrid><usrdm>" + Escaped(usrdm) +
           "</usrdm>" + "<sesnid>" + Decimal(sesnid) + "</sesnid><cver>" + Escaped(cver) + "</cver><k4ver>" +
           Escaped(k4ver) + "</k4ver><k4aver>" + Escaped(k4aver) + "</k4aver><k4atype>" + Escaped(k4atype) +
           "</k4atype>" + "<globalid>" + Escaped(globalid) + "</globalid><url>" + Escaped(url) + "</url><errmsg>" +
           Escaped(errmsg) + "</errmsg><errnum>" + Decimal(errnum) + "</errnum>" + "<ip>" + Escaped(ip) +
           "</ip><accelserv>" + Escaped(accelserv) + "</accelserv><transcode>" + code + "</transcode><port>" +
           Decimal(port) + "</port><retcode>" + Decimal(retcode) + "</retcode></data>";
}

// ---- CLogger ----

CLogger::CLogger() : m_collector(&GetErrorCollectorCalls()) {
    g_logger = this;
    // There is no component entry yet, so the logger's own lines have no sender until Initialize
    // attaches one.
    m_log.Attach(static_cast<ILogger*>(this), nullptr);
    SetPaths(MakeDataPath("dblog.txt"), GetCrashFolder());
}

CLogger::~CLogger() {
    // Covers a log still open because no stop task ran.
    if (m_debugLog) fclose(m_debugLog);
    if (g_logger == this) g_logger = nullptr;
}

CLogger* CLogger::Instance() { return g_logger; }
const char* CLogger::LocalSessionId() { return g_localSessionId; }

// The crash folder is joined directly with file names later, so it has to end with a separator.
void CLogger::SetPaths(const std::string& debugLog, const std::string& crashFolder) {
    m_debugLogPath = debugLog;
    m_backupPath = debugLog + ".bak";
    m_crashFolder = crashFolder;
}

// The caller holds the lock and has checked that the log is open. Flushing after each line keeps
// the lines already written if the process dies.
void CLogger::WriteLine(const char* line) {
    fputs(line, m_debugLog);
    fflush(m_debugLog);
}

void CLogger::Log(ComponentEntry* sender, const char* text, const char* argument) {
    Sync::ScopedLock lock(m_lock);
    if (!m_debugLog) return;
    // The precision limits bound the line: up to 11 characters of time, 31 of name, twice 500 of
    // text and the separators stay below 1100, so the newline is never cut off.
    char line[1100];
    snprintf(line, sizeof line, "%d:%.31s: %.500s %.500s\n", int(GetTickCount64() - m_sessionStart),
             sender ? sender->name : "", text ? text : "", argument ? argument : "");
    WriteLine(line);
    // Must come last: truncation may replace the file, or leave none open if reopening fails.
    AfterLine();
}

void CLogger::LogEvent(ComponentEntry* sender, RComEvent* event) {
    Sync::ScopedLock lock(m_lock);
    if (!m_debugLog || !event) return;
    char line[128];
    // The name printed is that of the event's sender, not of the component passed as the first
    // argument.
    snprintf(line, sizeof line, "%d:%.31s: broadcasting event %u\n", int(GetTickCount64() - m_sessionStart),
             event->sender ? event->sender->name : "", event->id);
    WriteLine(line);
    AfterLine();
}

void CLogger::StartDebugSession(ComponentEntry*, uint32_t mode) {
    Sync::ScopedLock lock(m_lock);
    if (mode != 1 || m_debugLog) return;
    // Append mode keeps the previous session's content, which the forced truncation then moves to
    // the backup; "w+" would lose it here.
    m_debugLog = fopen(m_debugLogPath.c_str(), "a+");
    if (!m_debugLog) return;
    Truncate(true);
    // Truncate reopens the file and may fail, leaving no log to write to.
    if (!m_debugLog) return;
    SYSTEMTIME now;
    GetSystemTime(&now);
    snprintf(g_localSessionId, sizeof g_localSessionId, "%04hu%02hu%02hu%02hu%02hu%02hu", now.wYear, now.wMonth,
             now.wDay, now.wHour, now.wMinute, now.wSecond);
    m_sessionStart = GetTickCount64();
    char line[128];
    snprintf(line, sizeof line, "Start of New Debugging Session: <%d/%02d/%02d %02d:%02d:%02d>\n\n", now.wYear,
             now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
    WriteLine(line);
    snprintf(line, sizeof line, "Local Session Id: %s\n\n", g_localSessionId);
    WriteLine(line);
}

void CLogger::Truncate(bool forced) {
    // Closing first writes out buffered text, so the copy is complete.
    fclose(m_debugLog);
    m_debugLog = nullptr;
    // FALSE permits overwriting, so just one earlier log is kept.
    CopyFileA(m_debugLogPath.c_str(), m_backupPath.c_str(), FALSE);
    m_debugLog = fopen(m_debugLogPath.c_str(), "w+");
    // A forced truncation gets no header because StartDebugSession writes its own. If reopening
    // failed, lines are dropped until a session starts again.
    if (!m_debugLog || forced) return;
    SYSTEMTIME now;
    // This header shows local time, while the session header shows UTC.
    GetLocalTime(&now);
    char line[128];
    snprintf(line, sizeof line, "Start of Truncated file: <%d/%02d/%02d %02d:%02d:%02d>\n\n", now.wYear, now.wMonth,
             now.wDay, now.wHour, now.wMinute, now.wSecond);
    WriteLine(line);
}

uint32_t CLogger::SubmitErrorRecord(ComponentEntry*, ErrorHelper* record) {
    return record && m_collector->submit(record) ? 1 : 0;
}

bool CLogger::BuildCrashLogRecord(int64_t timestamp, int64_t usrnum, const char* usrid, const char* usrdm,
                                  int64_t sesnid, const char* cver, const char* globalid, const char* accelserv,
                                  const char* crashText, ErrorHelper** out) {
    return MakeRecord(
        CrashLogRecordText(timestamp, usrnum, usrid, usrdm, sesnid, cver, globalid, accelserv, crashText), out);
}

uint32_t CLogger::Initialize(IExec* exec, ComponentEntry* self) {
    if (!exec) return kRComNullPointer;
    m_exec = exec;
    // This reference is held until Shutdown releases it.
    m_exec->AddRef();
    m_self = self;
    m_log.Attach(static_cast<ILogger*>(this), self);
    if (m_self) m_self->state = kEntryStarted;
    m_queue = new RComEventQ(this, const_cast<char*>(&kStartTask), this, const_cast<char*>(&kStopTask));
    if (!m_queue->Start()) {
        // A queue that failed to start is discarded, and the null pointer makes OnEvent ignore
        // events.
        m_queue->StopAndDelete();
        m_queue = nullptr;
        return kRComNullPointer;
    }
    return kRComOk;
}

uint8_t CLogger::Shutdown(uint32_t) {
    // The queue goes first because its tasks use m_exec and m_pm, which are cleared below.
    if (m_queue) m_queue->StopAndDelete();
    m_queue = nullptr;
    if (m_exec) m_exec->Release();
    m_exec = nullptr;
    m_pm = nullptr;
    return 1;
}

void CLogger::QueueTask(void (CLogger::*task)()) {
    RComEventQTask* item = RComEventQTask::Create([this, task](RComEventQTask* self) {
        (this->*task)();
        RComEventQTask::Release(self, 1);
    });
    // A task that ran releases itself in the lambda. One that could not be posted never runs, so
    // it is released here; each task is thus released on one path only.
    if (item && !m_queue->PostToCallback(this, item)) RComEventQTask::Release(item, 1);
}

uint32_t CLogger::OnEvent(RComEvent* event) {
    if (!event || !m_queue) return 0;
    if (event->id == kEventShutdownRequest) {
        m_collector->setOnline(false);
    } else if (event->id == kEventAuthSucceeded) {
        m_online = true;
        m_collector->setOnline(true);
        // The order of posting matters: the period is set first, and crash files become records
        // before the send is requested.
        QueueTask(&CLogger::ReadUploadInterval);
        QueueTask(&CLogger::ScanCrashLogs);
        QueueTask(&CLogger::SendNow);
    } else if (event->id == kEventComponentStarted && event->sender && strcmp(event->sender->name, "RCOM_pm") == 0) {
        // The properties manager is known from now on: the debug log's size limit reads it.
        QueueTask(&CLogger::FindPM);
    }
    return 0;
}

void CLogger::Invoke(void* arg) {
    if (arg == &kStartTask) {
        std::string queuePath = MakeDataPath("xupl.dat");
        // The setup holds only a pointer into queuePath, so that string has to live through the
        // start call.
        ErrorCollectorSetup setup{queuePath.c_str(), m_exec, m_self, &m_log};
        m_collectorRuns = m_collector->start(setup);
        m_log.Line(m_collectorRuns ? "Waiting for events."
                               : "CLogger::_LOGInitializer() - Could not start error collecting thread.");
    } else if (arg == &kStopTask) {
        m_log.Line("Exiting event loop...Cleaning up error collector.");
        if (m_collectorRuns) m_collector->stop();
        m_collectorRuns = false;
        m_log.Line("Cleanup done...Exiting.");
        // Taken only after the collector has stopped; held earlier, it would block any other
        // thread that logs in the meantime.
        Sync::ScopedLock lock(m_lock);
        if (m_debugLog) fclose(m_debugLog);
        m_debugLog = nullptr;
    } else {
        RComEventQTask::Run(arg);
    }
}

bool CLogger::LoadPM() {
    if (m_pm) return true;
    void* pm = nullptr;
    // A failed lookup leaves m_pm null, so the next call tries again.
    if (m_exec && m_exec->LookupInterface("RCOM_pm", "IPropertiesManager", &pm) == kRComOk && pm) {
        m_pm = static_cast<IPropertiesManager*>(pm);
        m_log.Line("Found properties manager.");
        // Called after m_pm is set, since the override reads a property through it, and not again
        // once the pointer is held.
        OnPropertiesManagerFound();
        return true;
    }
    m_log.Line("PropertiesMgr not found.");
    return false;
}

void CLogger::ReadUploadInterval() {
    uint32_t seconds = 0;
    // Without the property, the collector keeps the period it has.
    if (LoadPM() && m_pm->GetUInt(m_self, "xuplsndint", &seconds)) m_collector->setPeriod(seconds);
}

// Turns one crash file into a submitted record. The file is measured first, then the user and
// session values are fetched, and only then is it read. If one of these values is missing, the
// file stays for a later scan.
void CLogger::DeserializeCrashLog(const std::string& path) {
    const char* const kWhere = "CLogger::_DeserializeCrashLog() - ";
    auto say = [&](const char* text, const char* argument = nullptr) {
        m_log.Line((std::string(kWhere) + text).c_str(), argument);
    };
    if (!m_bAttemptCrashLog) return say("m_bAttemptCrashLog turned off");
    if (!LoadPM()) return say("LoadPM() failed");
    if (path.empty()) return say("crash log name is blank");
    // 480 characters stay within the 500 that Log prints of an argument.
    say("deserializing crash log", path.substr(0, 480).c_str());

    uint32_t size = SimpleFile::kInvalid;
    {
        // The inner scope ends the probe before the file is deleted or opened again without
        // sharing; an open handle would make either fail.
        SimpleFile probe;
        if (probe.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL))
            size = probe.GetSize();
    }
    if (size == SimpleFile::kInvalid) {
        // Nothing sets this flag again, so the remaining files of this scan and later scans are
        // skipped too.
        m_bAttemptCrashLog = false;
        return say("file does not exist or can't be opened for some reason");
    }
    if (size == 0) {
        DeleteFileA(path.c_str());
        m_bAttemptCrashLog = false;
        return say("file size is zero?");
    }

    int64_t timestamp = m_exec ? int64_t(m_exec->GetServerTime(m_self)) : 0;
    int64_t usrnum = 0, sesnid = 0;
    char *usrid = nullptr, *usrdm = nullptr, *cver = nullptr, *globalid = nullptr;
    // The chain stops at the first missing value. Strings fetched before it are still freed below,
    // and the others remain null.
    bool complete = m_pm->GetInt64(m_self, "usrnum", &usrnum) && m_pm->GetString(m_self, "usrid", &usrid) &&
                    m_pm->GetString(m_self, "usrdm", &usrdm) && m_pm->GetInt64(m_self, "sesnid", &sesnid) &&
                    m_pm->GetString(m_self, "cver", &cver) && m_pm->GetString(m_self, "globalid", &globalid);
    if (complete) {
        std::string text;
        SimpleFile file;
        if (!file.Open(path.c_str(), GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL)) {
            say("Could not open Crash Log file.");
        } else {
            file.ReadBytes(&text, size);
            // Cuts at the first zero byte, so the length tested below matches what the record
            // builder sees: 40000 bytes with a zero at offset 100 leave 100.
            text.resize(strnlen(text.c_str(), text.size()));
            // Closed now because the deletion below would fail on a file held open without
            // sharing.
            file.Close();
            say("log file loaded.");
            ErrorHelper* record = nullptr;
            bool submitted = false;
            if (!BuildCrashLogRecord(timestamp, usrnum, usrid, usrdm, sesnid, cver, globalid, "No Data",
                                     text.c_str(), &record)) {
                say("CrashLogHelper failed creation.");
            } else {
                submitted = m_collector->submit(record);
                say(submitted ? "Successfully collected error." : "Failed to collect error.");
            }
            // The record still belongs to this function after submit; null is fine when building
            // failed.
            delete record;
            // A crash file that was not handed over stays for a later scan; one that can
            // never become a record (too long) would come back forever: it goes.
            if (submitted || text.size() > kMaxCrashText) DeleteFileA(path.c_str());
        }
    }
    // These strings came from the properties manager and go back through its Free.
    for (char* text : {usrid, usrdm, cver, globalid})
        if (text) m_pm->Free(m_self, text);
    if (complete) m_collector->sendNow();
}

// ---- CK4Logger ----

void CK4Logger::ScanCrashLogs() {
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((m_crashFolder + "ktl_crash*xml").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        // The call may delete the file just found; the search handle stays valid and the scan
        // continues.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeserializeCrashLog(m_crashFolder + found.cFileName);
    } while (FindNextFileA(find, &found));
    FindClose(find);
}

void CK4Logger::OnPropertiesManagerFound() {
    int64_t size = 0;
    // A missing property keeps the default. The value is atomic because logging threads read it
    // while the queue's thread stores it.
    if (m_pm && m_pm->GetInt64(m_self, "dblogmaxsize", &size)) m_maxSize = size;
}

void CK4Logger::TruncateIfNeeded(bool forced) {
    // Log and LogEvent already hold this lock when they arrive through AfterLine, so the same
    // thread must be able to take it twice.
    Sync::ScopedLock lock(m_lock);
    if (!m_debugLog) return;
    bool truncate = forced;
    if (!truncate) {
        fflush(m_debugLog);
        // If the seek fails the size stays -1, and the log is left alone.
        long size = -1;
        if (fseek(m_debugLog, 0, SEEK_END) == 0) size = ftell(m_debugLog);
        // With the default limit, 262144 bytes stay and 262145 truncate. The line that crossed the
        // limit goes into the backup.
        truncate = size >= 0 && size > GetMaxDebugLogSize();
    }
    if (truncate) Truncate(forced);
}

bool CK4Logger::BuildClientErrorRecord(int64_t timestamp, int64_t usrnum, const char* usrid, const char* usrdm,
                                       int64_t sesnid, const char* cver, const char* k4ver, const char* k4aver,
                                       const char* k4atype, const char* globalid, const char* url,
                                       const char* errmsg, int32_t errnum, const char* ip, const char* accelserv,
                                       const char* transcode, int32_t port, int32_t retcode, ErrorHelper** out) {
    // Needs no logger object. The caller owns the record stored in out.
    return MakeRecord(ClientErrorRecordText(timestamp, usrnum, usrid, usrdm, sesnid, cver, k4ver, k4aver, k4atype,
                                            globalid, url, errmsg, errnum, ip, accelserv, transcode, port,
                                            retcode),
                      out);
}

// Uses the derived class, since the base class's crash scan and size check do nothing.
IComponent* Get_RCOM_log_Component() { return GetBuiltInComponent<CK4Logger>(); }

// Constructed during static initialization, which makes the component known by name before the
// program's main code runs.
static ComponentRegistrar g_registrar("RCOM_log", &Get_RCOM_log_Component);
