/*
 * Runs a periodic pass that reads the client's counters, decides whether anything is worth
 * reporting, and builds one request that is either sent or queued on disk. SetServices has to come
 * before the thread starts, since the interval and each pass depend on those pointers. A pass goes
 * from the readings through the snapshot comparison to the request, then to Send or PersistAstt,
 * after which a new counting period begins. Queued requests go out at thread start and ahead of a
 * new one while connected. m_sendLock guards only the stop flag and the request in flight, which
 * Stop touches from another thread.
 */
#include "client/stats/StatisticsThread.h"

#include <windows.h>

#include <cstdio>

#include "Shared/DataFolder.h"
#include "client/accelerator/AcceleratorManager.h"
#include "client/browser/FirefoxExtension.h"
#include "client/hooks/ClientLog.h"
#include "client/params/PropertyKeys.h"
#include "client/stats/AsttQueue.h"
#include "client/stats/LastStats.h"
#include "framework/IExec.h"
#include "framework/IPropertiesManager.h"
#include "framework/ITransactionManager.h"

namespace K = PropertyKey;

namespace {

const char kNoData[] = "No Data";
const int32_t kNoThread = -99;

// Touched by statistics threads only, one at a time.
int g_droppedCount = 0;

int32_t StatusCode(const AcceleratorReadings& r) {
    if (!r.hasManager || r.state == AS_Unavailable) return 2;
    return r.state == AS_Authenticated ? 1 : 0;
}

}  // namespace

StatisticsThread::StatisticsThread(const std::string& dataFolder) {
    std::string folder = dataFolder.empty() ? GetDataFolder() : dataFolder;
    m_asttPath = folder + "astt.dat";
    m_lastStatsPath = folder + "LastStats.log";
}

// The join has to happen here: the last pass runs this class's OnInterval and uses its members,
// which are gone once the base destructor begins.
StatisticsThread::~StatisticsThread() {
    Stop();
    Join();
}

bool StatisticsThread::Start(IExec* exec, ComponentEntry* entry, IPropertiesManager* pm, ITransactionManager* tm,
                             StatisticsSource* source) {
    SetServices(exec, entry, pm, tm, source);
    return IntervalThread::Start(GetIntervalMs());
}

void StatisticsThread::SetServices(IExec* exec, ComponentEntry* entry, IPropertiesManager* pm,
                                   ITransactionManager* tm, StatisticsSource* source) {
    m_exec = exec;
    m_entry = entry;
    m_pm = pm;
    m_tm = tm;
    m_source = source;
}

// The flag and m_inFlight are handled under one lock, so a transaction is either refused by Send
// or found here and cancelled. Nothing resets the flag, so after a stop this object starts no more
// transactions and can only persist.
void StatisticsThread::Stop() {
    IntervalThread::Stop();
    std::lock_guard<std::mutex> hold(m_sendLock);
    m_stopRequested = true;
    if (m_inFlight && m_tm) m_tm->CancelTransaction(m_inFlight);
}

int StatisticsThread::DroppedCount() { return g_droppedCount; }

uint32_t StatisticsThread::GetIntervalMs() {
    int32_t seconds = m_pm ? GetIntProperty(K::kStatisticsInterval) : 0;
    if (seconds <= 0) return kInfinite;
    return uint32_t(seconds) * 1000u;
}

void StatisticsThread::OnStart() { SendPersistedAstt(); }

void StatisticsThread::OnInterval(bool stopping) {
    if (m_offlinePending) {
        // Offline, later intervals wait quietly for the connection; a stop still
        // keeps what changed.
        if (!stopping && (!m_source || !m_source->IsConnectionValid())) return;
        m_offlinePending = false;
    }
    ClientLog("StatisticsThread interval fired.");
    AcceleratorReadings readings;
    if (m_source) m_source->Read(readings);
    if (!m_pm || !m_tm || !m_source || !readings.hasThread || !readings.hasManager) {
        ClientLog("StatisticsThread bad pointer error.");
        return;
    }
    ClientStatistics64 bytes;
    ClientTimes64 times;
    DownloadTotals64 downloads;
    m_source->GetPeriodTotals(bytes, times, downloads);
    // This test comes before the stopping branch, so a stop with nothing new neither queues a
    // request nor rewrites the stats file.
    if (!HasNewStatistics(readings, downloads)) {
        char line[96];
        std::snprintf(line, sizeof line, "No new params to report for ASTT and dropped count is %d", ++g_droppedCount);
        ClientLog(line);
        return;
    }
    int32_t status = kAsttRequestPending;
    if (stopping) {
        std::unique_ptr<ASTT_Helper> request =
            BuildAsttRequest(kAsttPersisted, readings, bytes, times, downloads, &status);
        if (status == kAsttRequestReady) {
            PersistAstt(*request);
            // What is kept is reported once: a later thread of this run starts afresh.
            m_source->StartNewPeriods();
        } else {
            ClientLog("StatisticsThread failed create persisted ASTT helper.");
        }
        WriteLastStats(bytes, times, downloads);
        return;
    }
    // Asked once and kept, so that the request type and the branch taken below agree even if the
    // connection changes meanwhile.
    bool connected = m_source->IsConnectionValid();
    std::unique_ptr<ASTT_Helper> request =
        BuildAsttRequest(connected ? kAsttUpdate : kAsttPersisted, readings, bytes, times, downloads, &status);
    if (!connected) {
        ClientLog("StatisticsThread - Offline, persisting ASTT.");
        if (!m_source->IsSAAMode()) m_source->ReportNoConnection(readings.serverAddress);
        if (status == kAsttRequestReady) {
            PersistAstt(*request);
            m_source->StartNewPeriods();
        }
        // Set even when no request could be built. Later passes return early until the connection
        // is valid, the thread stops or ClearOfflinePending is called.
        m_offlinePending = true;
    } else {
        // The backlog goes first so that older reports are sent before this one; its failure does
        // not keep the current request from being tried.
        SendPersistedAstt();
        if (status == kAsttRequestReady) {
            // Only a delivered request ends the period here. After a failure the counters run on:
            // 100 bytes unsent now and 50 more later make 150 in the next report.
            if (Send(*request) == kTransOk)
                m_source->StartNewPeriods();
            else
                ClientLog("StatisticsThread failed to send ASTT transaction.");
        } else {
            ClientLog("StatisticsThread failed create ASTT helper.");
        }
    }
    WriteLastStats(bytes, times, downloads);
}

StatisticsSnapshot StatisticsThread::TakeSnapshot(const AcceleratorReadings& r,
                                                  const DownloadTotals64& downloads) const {
    StatisticsSnapshot s;
    // m_last starts with 0 in this field, so a thread's first comparison finds a difference and
    // its first complete pass has something to report.
    s.exclusionListFlag = 1;
    s.exclusionList = r.hasThread ? r.exclusionList : std::string();
    s.imageQuality = r.hasThread ? r.imageQuality : -1;
    s.status = StatusCode(r);
    s.downloadedBytesLow = uint32_t(downloads.bytes);
    // The two 32-bit halves of one counter: 5000000000 bytes become high 1 and low 705032704.
    s.downloadedBytesHigh = uint32_t(downloads.bytes >> 32);
    s.downloadTimeLow = uint32_t(downloads.timeMs);
    s.downloadTimeHigh = uint32_t(downloads.timeMs >> 32);
    s.bhoDisabled = r.hasThread ? (r.bhoDisabled ? 1 : 0) : -1;
    s.briskStatus = AsttBriskStatus(r);
    return s;
}

// m_last is replaced as soon as a difference is seen, before the request is built or sent. The
// engine's flag is then left as it was and can still make a report due at the next interval.
bool StatisticsThread::HasNewStatistics(const AcceleratorReadings& readings, const DownloadTotals64& downloads) {
    // The engine's flag is read (and cleared) only when the snapshot stood still.
    if (m_last.UpdateIfDifferent(TakeSnapshot(readings, downloads))) return true;
    return m_source->EngineStatisticsChanged();
}

std::unique_ptr<ASTT_Helper> StatisticsThread::BuildAsttRequest(int32_t type, const AcceleratorReadings& r,
                                                                const ClientStatistics64& bytes,
                                                                const ClientTimes64& times,
                                                                const DownloadTotals64& downloads, int32_t* status) {
    const StatisticsSnapshot snapshot = TakeSnapshot(r, downloads);
    // AsttValues takes plain pointers into these strings, so they are kept as locals until the
    // helper is constructed; c_str() on a returned temporary would dangle.
    const std::string globalid = GetStringProperty(K::kGlobalId), k4aver = GetStringProperty(K::kClientBuildVersion),
                      k4atype = GetStringProperty(K::kClientType), defbrowser = GetStringProperty(K::kDefaultBrowser),
                      ffversion = GetStringProperty(K::kFirefoxVersion);
    AsttValues v;
    v.type = type;
    v.usrnum = GetInt64Property(K::kUserNumber);
    v.globalid = globalid.c_str();
    v.bytes = bytes;
    // The session's start on the 64-bit tick; nothing to measure without it.
    int64_t start = GetInt64Property(K::kSessionStart);
    uint64_t now = GetTickCount64();
    // An unreadable start arrives as -1, and that or a start later than now yields 0. A start of
    // 10000 and a tick of 75500 give 65 whole seconds.
    v.sesndur = start >= 0 && now >= uint64_t(start) ? (now - uint64_t(start)) / 1000 : 0;
    v.uexclulsta = snapshot.exclusionListFlag;
    v.uexclulst = snapshot.exclusionList.c_str();
    v.imgqlty = snapshot.imageQuality;
    v.status = snapshot.status;
    v.qzip = r.hasManager ? r.serverIp.c_str() : kNoData;
    v.qzadr = r.hasManager ? r.serverAddress.c_str() : kNoData;
    v.mchid = GetInt64Property(K::kMachineId);
    v.k4aver = k4aver.c_str();
    v.k4atype = k4atype.c_str();
    v.tbarste = r.hasManager ? r.toolbarState : -1;
    v.times = times;
    v.sesnido = GetInt64Property(K::kSessionId);
    v.chhits = GetIntProperty(K::kCacheHits);
    v.chmiss = GetIntProperty(K::kCacheMisses);
    v.chmxsize = GetIntProperty(K::kCacheMaxSize);
    v.chcursize = GetIntProperty(K::kCacheCurrentSize);
    v.dnldbytes = downloads.bytes;
    v.dnldtime = downloads.timeMs;
    v.cnctspd = r.hasManager ? float(r.connectionSpeed) : -1.0f;
    v.bhoDisabled = snapshot.bhoDisabled;
    v.adblksts = AsttAdBlockerStatus(r);
    v.lspRegistered = !r.hasThread ? -1 : r.lspRegFailure ? 0 : r.removedPopSmtpAccel ? 0 : 1;
    v.userPopSmtpEnabled = r.hasThread ? r.userPopSmtpAccel : -1;
    v.brisksts = snapshot.briskStatus;
    const bool solvane = m_source && m_source->IsSolvaneMode();
    // -1 says the mode is off, and kNoThread that it is on but there is no thread to ask;
    // otherwise 0 or 1 is the setting itself. The next line follows the same scheme.
    v.dodstatus = !solvane ? -1 : !r.hasThread ? kNoThread : r.dod ? 1 : 0;
    v.clockdialenabled = !solvane ? -1 : !r.hasThread ? kNoThread : r.clockDial ? 1 : 0;
    int32_t session = 0;
    v.clockdialsession = !m_pm ? kNoThread : (m_pm->GetBool(m_entry, K::kClockDialSession, &session) && session) ? 1 : 0;
    v.solvaneenabled = solvane ? 1 : 0;
    v.defbrowser = defbrowser.c_str();
    v.ffextdis = ffversion.empty() || IsFirefoxExtensionDisabled() ? 1 : 0;
    return std::unique_ptr<ASTT_Helper>(new ASTT_Helper(v, status));
}

uint32_t StatisticsThread::Send(ASTT_Helper& request) {
    {
        std::lock_guard<std::mutex> hold(m_sendLock);
        if (m_stopRequested) return kTransNotConnected;
        m_inFlight = &request;
    }
    // Transact runs outside the lock, otherwise Stop would wait for it instead of cancelling it.
    // m_inFlight is cleared under the lock before the caller can destroy the request, so Stop does
    // not find a dead pointer.
    uint32_t result = m_tm->Transact(m_entry, &request);
    std::lock_guard<std::mutex> hold(m_sendLock);
    m_inFlight = nullptr;
    return result;
}

// A missing file counts as a valid empty queue. The queue is cleared first, so after a failed
// decryption the caller also holds an empty one. Callers check m_exec beforehand.
bool StatisticsThread::ReadQueue(std::vector<std::string>& queue) {
    queue.clear();
    if (GetFileAttributesA(m_asttPath.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
    char* plain = nullptr;
    uint32_t length = 0;
    if (!m_exec->DecryptFileToBuffer(m_entry, nullptr, m_asttPath.c_str(), &plain, &length)) {
        ClientLog("Failed to decrypt ASTT to from disk.");
        return false;
    }
    queue = UnpackAsttQueue(plain, length);
    m_exec->Free(m_entry, plain, 0);
    return true;
}

bool StatisticsThread::WriteQueue(const std::vector<std::string>& queue) {
    if (queue.empty()) return DeleteFileA(m_asttPath.c_str()) != 0;
    std::string packed = PackAsttQueue(queue);
    // The executive writes a new file and moves it over the old one.
    return m_exec->EncryptToFile(m_entry, nullptr, packed.data(), uint32_t(packed.size()), m_asttPath.c_str());
}

void StatisticsThread::SendPersistedAstt() {
    if (!m_exec || !m_tm || GetFileAttributesA(m_asttPath.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    ClientLog("StatisticsThread - Sending persisted ASTT transaction.");
    std::vector<std::string> queue;
    if (!ReadQueue(queue)) return;
    size_t sent = 0;
    // Stops at the first failure to keep the order: with five entries and a failure on the third,
    // two are dropped and three written back.
    for (const std::string& text : queue) {
        ASTT_Helper request;
        if (!request.SetText(text) || Send(request) != kTransOk) {
            ClientLog("Failed to send persisted ASTT.");
            break;
        }
        ++sent;
    }
    // With nothing sent the file is already right. An existing file that unpacks to no entries
    // goes on, and WriteQueue deletes it.
    if (sent == 0 && !queue.empty()) return;
    if (!WriteQueue(std::vector<std::string>(queue.begin() + sent, queue.end())))
        ClientLog("Failed to encrypt ASTT to disk.");
}

void StatisticsThread::PersistAstt(const ASTT_Helper& request) {
    if (!m_exec || !request.Buffer()) return;
    std::vector<std::string> queue;
    // A file that cannot be deciphered can never be sent: the new request takes its place.
    ReadQueue(queue);
    if (PushAsttQueue(queue, request.Buffer())) ClientLog("StatisticsThread - gave up the oldest persisted ASTT.");
    if (!WriteQueue(queue)) ClientLog("Failed to encrypt ASTT to disk.");
}

void StatisticsThread::WriteLastStats(const ClientStatistics64& bytes, const ClientTimes64& times,
                                      const DownloadTotals64& downloads) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::tm local = {};
    local.tm_year = now.wYear - 1900;
    local.tm_mon = now.wMonth - 1;
    local.tm_mday = now.wDay;
    local.tm_hour = now.wHour;
    local.tm_min = now.wMinute;
    local.tm_sec = now.wSecond;
    if (!WriteLastStatsFile(m_lastStatsPath, FormatLastStats(local, bytes, times, downloads)))
        ClientLog("StatisticsThread failed create local stats file.");
}

int64_t StatisticsThread::GetInt64Property(const char* name) {
    int64_t value = -1;
    if (!m_pm || !m_pm->GetInt64(m_entry, name, &value)) return -1;
    return value;
}

int32_t StatisticsThread::GetIntProperty(const char* name) {
    if (!m_pm) return -1;
    int32_t value = 0;
    return m_pm->GetInt(m_entry, name, &value) ? value : 0;
}

// Gives kNoData without a properties manager and an empty string for an unreadable property. The
// text is copied before its buffer goes back through m_pm.
std::string StatisticsThread::GetStringProperty(const char* name) {
    if (!m_pm) return kNoData;
    char* value = nullptr;
    if (!m_pm->GetString(m_entry, name, &value) || !value) return std::string();
    std::string text = value;
    m_pm->Free(m_entry, value);
    return text;
}
