/*
 * Builds the engine's start-up record from the client's settings and passes the client's later
 * calls on to the engine. Init comes first: it has BuildConfig fill the record, keeps the object
 * store path and the session flags from it, and starts the engine. Connect does nothing before
 * that; it hands over the log-in and server, then starts the HTTP thread. A failed start sets
 * m_startFailed, which blocks Connect until Stop clears it. The session flag setters share
 * m_solvaneParameters, so every publication carries the latest value of each flag.
 */
#include "client/accelerator/Accelerator.h"

#include <cstring>

#include "Shared/BareFileName.h"
#include "Shared/TextCopy.h"
#include "client/hooks/ClientLog.h"
#include "client/params/SettingRows.h"
#include "common/engine/AcceleratorSettings.h"
#include "common/engine/DWLCoreMessages.h"

namespace {

const char kClientDatabaseName[] = "dwlsec.db";
// The Brisk state that turns Brisk on, and the ad-block state that turns the pop-up blocker on.
const int32_t kBriskOn = 3;
const int32_t kAdBlockOn = 3;

// Copies the text when it fits with its terminator; a longer path is refused,
// never cut, so the engine cannot open a different file than asked for.
template <size_t N>
bool CopyField(char (&field)[N], const std::string& text) {
    // The strict comparison leaves room for the terminator: a field of 8 bytes takes 7 characters
    // and refuses 8. The length is tested first, so an overlong text never reaches the copy.
    return text.size() < N && CopyTextIfFits(field, text.c_str());
}

}  // namespace

// Only stores what it is given and makes no engine call. The call table is held by reference and
// the window and factory as plain pointers, so none of them is owned here and the table must
// outlive this object.
Accelerator::Accelerator(const EngineCalls& engine, void* notifyWindow, BrowserCacheWriterFactory* cacheWriterFactory,
                         std::string dataFolder)
    : m_engine(engine),
      m_notifyWindow(notifyWindow),
      m_dataFolder(std::move(dataFolder)),
      m_cacheWriterFactory(cacheWriterFactory) {}

bool Accelerator::BuildConfig(const AcceleratorParams& p, const EngineSession& session,
                              const SolvaneParameters& flags, DWLCoreConfig& config,
                              const std::string& dataFolder) const {
    // The name is appended to the data folder as it stands, so it must not bring a folder part of
    // its own. This refusal comes before the record is reset and leaves the caller's config
    // untouched; a path that is too long is found only after the reset.
    if (!IsBareFileName(p.m_DatabaseFileName)) return false;
    config = DWLCoreConfig();
    config.notifyWindow = m_notifyWindow;
    std::string cacheFolder = dataFolder;
    // The two file paths need the folder's trailing backslash, but the cache folder goes over
    // without it: from "C:\Data\" come "C:\Data\dwlsec.db" and "C:\Data". The empty test must come
    // first, because back() on an empty string is undefined.
    if (!cacheFolder.empty() && cacheFolder.back() == '\\') cacheFolder.pop_back();
    if (!CopyField(config.objectStorePath, dataFolder + p.m_DatabaseFileName) ||
        !CopyField(config.clientDatabasePath, dataFolder + kClientDatabaseName) ||
        !CopyField(config.clientCacheFolder, cacheFolder))
        return false;
    // The stored settings, each into its field of the record.
    SettingRows::FillEngineRecord(p, config);
    // The fields from here on are assigned after the stored settings, so these values stand
    // whatever FillEngineRecord put in them.
    config.emailAcceleration = session.emailAcceleration ? 1 : 0;
    config.clientDatabaseFlag = 0;
    // The real server port is not known to this record; Connect or SetServerPort supplies it
    // later.
    config.serverPort = 0;
    config.pop3Port = 110;
    config.smtpPort = 25;
    config.browserCacheWriterFactory = m_cacheWriterFactory;
    config.connectRequested = 1;
    config.lineSpeedTestSize = 0;
    config.lineSpeedThreshold = 0;
    config.briskEnabled = p.m_BriskSts == kBriskOn ? 1 : 0;
    config.briskOptions = session.briskOptions;
    config.settingsChanged = 0;
    // The whole record is copied before its offlineBrowsing is replaced, so the caller's own value
    // of that byte is never used. With clockDial 1 the byte becomes 1 in Solvane mode and 0
    // outside it.
    config.solvaneParameters = flags;
    // The engine browses its cache while disconnected only with this byte: in
    // Solvane mode it starts as a copy of the clock-dial flag and follows it.
    config.solvaneParameters.offlineBrowsing = session.solvaneMode ? flags.clockDial : 0;
    config.solvaneMode = session.solvaneMode ? 1 : 0;
    config.v5Pending = 1;
    return true;
}

bool Accelerator::Init(const AcceleratorParams& settings, const EngineSession& session,
                       const SolvaneParameters& flags) {
    // A repeated call succeeds without looking at its arguments; new settings take effect through
    // Init only after a successful Shutdown.
    if (m_initialised) return true;
    DWLCoreConfig config;
    if (!BuildConfig(settings, session, flags, config, m_dataFolder)) {
        ClientLog("Init refused: the object store file name is not a bare name or a path is too long.");
        return false;
    }
    m_objectStorePath = config.objectStorePath;
    // Kept from the finished record rather than from flags, so that later publications start from
    // the derived offlineBrowsing. Both members are already replaced if the engine then fails to
    // initialise.
    m_solvaneParameters = config.solvaneParameters;
    if (!m_engine.initialize(&config)) {
        ClientLog("Init failed in DWL core.");
        return false;
    }
    m_initialised = true;
    GetVersion();
    SetRequestSetting(RSR_PopupBlocker, settings.m_AdBlkSts == kAdBlockOn ? 1 : 0);
    SetRequestSetting(RSR_Sixth, 1);
    SetRequestSetting(RSR_Fifth, 1);
    return true;
}

bool Accelerator::Connect(const std::string& user, const std::string& password, const std::string& host,
                          uint32_t port) {
    // After one failed start, further calls are refused without touching the engine until Stop has
    // been called.
    if (!m_initialised || m_startFailed || host.empty()) return false;
    // The log-in and server are set before the thread starts, since the start call takes no
    // arguments and connects at once. Only the start's answer decides the result.
    m_engine.setUserName(user.c_str());
    m_engine.setPassword(password.c_str());
    m_engine.setServerHost(host.c_str());
    m_engine.setServerPort(int32_t(port));
    if (m_engine.startHttpThreadAndConnect()) return true;
    m_startFailed = true;
    return false;
}

bool Accelerator::StartWorkerThread() {
    bool ok = m_engine.startHttpThread() != 0;
    ClientLog(std::string("starting the worker thread ") + (ok ? "successfull" : "failed"));
    return ok;
}

bool Accelerator::Stop() {
    // Cleared before the engine is asked, so Connect may be tried again even when there was no
    // running thread to stop and the answer is false.
    m_startFailed = false;
    return m_engine.stopHttpThread() != 0;
}

bool Accelerator::Restart() {
    // Needs a thread that can be stopped; otherwise nothing is started. User, password, host and
    // port are not sent again, and m_startFailed is neither read nor changed.
    if (!m_engine.stopHttpThread()) return false;
    return m_engine.startHttpThreadAndConnect() != 0;
}

bool Accelerator::Shutdown() {
    if (!m_initialised) return true;
    // When the engine refuses, m_initialised stays true, so the call can be repeated and Init does
    // not initialise a second time.
    if (!m_engine.shutdown()) return false;
    m_initialised = false;
    return true;
}

void Accelerator::GetVersion() { m_engine.getVersion(m_version); }

uint32_t Accelerator::GetLocalPort() const {
    uint32_t port = 0;
    return m_engine.getLocalPort(&port) ? port : 0;
}

// The setters answer what the engine did: the Solvane manager's enable reports it.
bool Accelerator::SetUser(const std::string& name) {
    bool ok = m_engine.setUserName(name.c_str()) != 0;
    // The cache is given the same user name, but the result reports only the engine's answer to
    // the first call.
    m_engine.setCacheUserName(name.c_str());
    return ok;
}

bool Accelerator::SetPassword(const std::string& text) { return m_engine.setPassword(text.c_str()) != 0; }

bool Accelerator::SetServerHost(const std::string& text) { return m_engine.setServerHost(text.c_str()) != 0; }

bool Accelerator::SetServerPort(uint32_t port) { return m_engine.setServerPort(int32_t(port)) != 0; }

void Accelerator::SetImageQuality(uint32_t quality) { m_engine.setImageQuality(quality); }

uint32_t Accelerator::GetImageQuality() const {
    uint32_t quality = 0;
    m_engine.getImageQuality(&quality);
    return quality;
}

void Accelerator::SetRequestSetting(RequestSettingRow row, uint32_t value) {
    AcceleratorSettings::RowType type;
    // Rows missing from the engine's table and text rows are dropped silently, because a number
    // cannot be passed as either.
    if (!AcceleratorSettings::TypeOf(row, type) || type == AcceleratorSettings::RT_String) return;
    // A bool row gets its own normalised byte instead of the first byte of value: 256 has a low
    // byte of 0, yet must go over as 1.
    const uint8_t flag = value ? 1 : 0;
    if (type == AcceleratorSettings::RT_Bool)
        m_engine.setRequestSetting(row, &flag);
    else
        m_engine.setRequestSetting(row, &value);
}
bool Accelerator::SetEmailAcceleration(bool on) { return m_engine.setEmailAcceleration(on ? 1 : 0) != 0; }
void Accelerator::SetBriskEnabled(bool on) { m_engine.setBriskEnabled(on ? 1 : 0); }

void Accelerator::SetBriskOptions(const BriskOptions* options) {
    if (options) m_engine.setBriskOptions(options);
}

void Accelerator::SetV5Settings(uint32_t video, uint32_t audio) { m_engine.setV5Settings(video, audio); }

bool Accelerator::IsBriskActive() const {
    uint8_t active = 0;
    return m_engine.isBriskActive(&active) && active;
}

bool Accelerator::ClearBriskCache() { return m_engine.clearBriskCache() != 0; }

bool Accelerator::StatisticsChanged() {
    uint32_t changed = 0;
    return m_engine.getAndClearStatisticsChanged(&changed) && changed;
}

bool Accelerator::FetchStatistics(DWLCoreStatistics& record) {
    // Read into a local record first, so the caller's record keeps its old contents when the
    // engine gives no statistics.
    DWLCoreStatistics fresh;
    if (!m_engine.getStatistics(&fresh)) return false;
    record = fresh;
    return true;
}

void Accelerator::PostMailDestination(uint32_t networkPort, uint32_t address) {
    uint32_t threadId = 0;
    // A thread id of 0 counts as no thread, and the destination is then dropped without a report.
    if (!m_engine.getHttpThreadId(&threadId) || threadId == 0) return;
    // On a 32-bit build an address such as 0xC0A80001 becomes a negative intptr_t; converting it
    // back to uint32_t restores the same bits.
    m_engine.postThreadMessage(threadId, WM_DWL_MAIL_DESTINATION, networkPort, intptr_t(address));
}

void Accelerator::EndOfflineMode() { m_engine.endOfflineMode(); }

bool Accelerator::PublishSolvaneParameters() { return m_engine.setSolvaneParameters(&m_solvaneParameters) != 0; }

bool Accelerator::SetDod(bool on) {
    // The field is changed before publishing and not put back on failure, so a value the engine
    // refused goes over again with the next flag change. The other flag setters work the same way.
    m_solvaneParameters.dialOnDemand = on ? 1 : 0;
    return PublishSolvaneParameters();
}

// The cache's offline mode and the engine's offline browsing go with the clock
// dial: pages a clock-dial session recorded are served once the line is down.
bool Accelerator::SetClockDial(bool on) {
    m_solvaneParameters.clockDial = on ? 1 : 0;
    // Set together with clockDial to keep the pairing BuildConfig establishes, but without asking
    // for Solvane mode here.
    m_solvaneParameters.offlineBrowsing = on ? 1 : 0;
    // The flags reach the engine before its offline mode is switched. Neither this answer nor the
    // switch's is passed on: the method returns true in every case.
    PublishSolvaneParameters();
    if (on)
        m_engine.beginOfflineMode();
    else
        m_engine.endOfflineMode();
    return true;
}

bool Accelerator::SetAuthStatus(uint32_t value) {
    m_solvaneParameters.authStatus = value;
    return PublishSolvaneParameters();
}

bool Accelerator::SetConnectionStatus(uint32_t value) {
    m_solvaneParameters.connectionStatus = value;
    return PublishSolvaneParameters();
}

bool Accelerator::SetCloseTunnel(bool on) {
    m_solvaneParameters.closeTunnel = on ? 1 : 0;
    return PublishSolvaneParameters();
}

bool Accelerator::SetFailoverFlag(bool on) {
    // The failover flag has no field of that name; it travels as currentServerTried.
    m_solvaneParameters.currentServerTried = on ? 1 : 0;
    return PublishSolvaneParameters();
}

bool Accelerator::SetClockDialSession(bool on) {
    m_solvaneParameters.clockDialSession = on ? 1 : 0;
    return PublishSolvaneParameters();
}
