// The logger component: the debug log and its backup and size limit, the two
// record kinds, and the crash files that become records.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "TestComponents.h"
#include "framework/ErrorHelper.h"
#include "framework/Executive.h"
#include "framework/Logger.h"
#include "framework/PropertiesManager.h"
#include "support/TestSupport.h"

namespace {

// Runs the logger on real files in a temporary folder and compares what ends up on disk. The
// fixture joins an executive, a property probe from a component library and a collector that
// merely notes what it is given; tests then open a session, log lines or scan crash files. One
// test without the fixture sets the logger and the real property store against each other on two
// threads, to show that neither waits for ever on the other's lock. Others build error records
// directly and compare them with their exact text.
const char* kDll = "framework_test_components.dll";

// A collector that runs and takes or refuses each record.
struct FakeCollector {
    // The members are static because the collector is handed over as a table of plain functions,
    // with no object behind them. Their values therefore outlast a test, and SetUp has to restore
    // them.
    static bool accept;
    static std::vector<std::string> submitted;
    static int sendNow;
    static bool Start(const ErrorCollectorSetup&) { return true; }
    static void Stop() {}
    static bool Submit(const ErrorHelper* record) {
        // The text is copied into a string, so the checks do not depend on how long the record
        // lives.
        if (accept) submitted.push_back(record->Text());
        return accept;
    }
    static void SetOnline(bool) {}
    static void SetPeriod(uint32_t) {}
    static void SendNow() { ++sendNow; }
};
bool FakeCollector::accept = true;
std::vector<std::string> FakeCollector::submitted;
int FakeCollector::sendNow = 0;
// The table is filled by position. Stop and SendNow have the same signature, so swapping those two
// would still compile and only show as wrong behaviour.
const ErrorCollectorCalls kFakeCollector = {FakeCollector::Start,     FakeCollector::Stop,
                                            FakeCollector::Submit,    FakeCollector::SetOnline,
                                            FakeCollector::SetPeriod, FakeCollector::SendNow};

class LoggerTest : public testing::Test {
protected:
    void SetUp() override {
        HMODULE dll = LoadLibraryA(kDll);
        ASSERT_NE(dll, nullptr);
        // The cast goes through void* because GetProcAddress returns an unrelated function type,
        // and compilers warn about a direct cast between the two.
        auto probe = reinterpret_cast<TestProbeFn>(reinterpret_cast<void*>(GetProcAddress(dll, "TestProbe")));
        m_pm = probe("RCOM_pm");
        // The probe belongs to the library and not to the fixture, so properties set by an earlier
        // test have to be cleared.
        m_pm->Reset();
        m_exec.reset(new CK4Executive(GetModuleHandleA(nullptr), "", (TestSupport::ExeFolder() + "\\appres.dll").c_str(), kDll));
        ASSERT_EQ(m_exec->LoadComponentList(std::string(kDll) + " RCOM_pm\r\n"), 2);
        m_exec->SetReady();
        m_pm->Entry()->state = kEntryStarted;
        CreateDirectoryA(m_dir.File("crashes").c_str(), nullptr);
        m_logger.SetPaths(Log(), m_dir.File("crashes\\"));
        m_logger.SetCollectorCalls(&kFakeCollector);
        strcpy(m_entry.name, "RCOM_log");
        FakeCollector::accept = true;
        FakeCollector::submitted.clear();
        FakeCollector::sendNow = 0;
    }
    void TearDown() override {
        // The logger was given the executive's address by Initialize, so it is shut down while the
        // executive still exists.
        m_logger.Shutdown(0);
        m_exec.reset();
    }
    std::string Log() { return m_dir.File("dblog.txt"); }
    // The log as text: it is written in text mode, with CR LF line ends.
    static std::string Text(const std::string& path) {
        std::string text = TestSupport::ReadFileBytes(path);
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    }

    // Declared first and so destroyed last, after the members that were given paths inside it.
    TestSupport::TempDir m_dir;
    ITestProbe* m_pm = nullptr;
    std::unique_ptr<CK4Executive> m_exec;
    CRComObjectNoRef<CK4Logger> m_logger;
    ComponentEntry m_entry{};
};

TEST_F(LoggerTest, NoSessionWritesNoFile) {
    m_logger.Log(&m_entry, "text", "argument");
    RComEvent event{&m_entry, 6, 0, 0};
    m_logger.LogEvent(&m_entry, &event);
    m_logger.StartDebugSession(&m_entry, 2);   // mode 2 opens nothing
    m_logger.Log(&m_entry, "text", nullptr);
    EXPECT_FALSE(TestSupport::FileExists(Log()));
}

TEST_F(LoggerTest, SessionMovesTheOldLogToTheBackupAndWritesItsHeader) {
    // The log and its backup start with different contents, so the later check can tell that the
    // old log replaced the backup and was not appended to it.
    ASSERT_TRUE(TestSupport::WriteFileBytes(Log(), "an earlier session\n"));
    ASSERT_TRUE(TestSupport::WriteFileBytes(Log() + ".bak", "an older backup\n"));
    m_logger.StartDebugSession(&m_entry, 1);
    ComponentEntry sender{};
    strcpy(sender.name, "RCOM_pm");
    // A null argument still leaves the blank that follows the text, hence "value " with a trailing
    // space in the expected line.
    m_logger.Log(&sender, "value", nullptr);
    RComEvent event{&sender, 202, 0, 0};
    // The entry passed here is the logger's own, but the line must bear the name of the event's
    // sender, RCOM_pm.
    m_logger.LogEvent(&m_entry, &event);
    EXPECT_EQ(TestSupport::ReadFileBytes(Log() + ".bak"), "an earlier session\n");
    std::string log = Text(Log());
    // regex_match has to cover the whole text, so an extra or missing line fails as surely as a
    // wrong one.
    EXPECT_TRUE(std::regex_match(log, std::regex("Start of New Debugging Session: <20[0-9]{2}/[01][0-9]/[0-3][0-9] "
                                                 "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]>\n\n"
                                                 "Local Session Id: ([0-9]{14})\n\n"
                                                 "[0-9]+:RCOM_pm: value \n"
                                                 "[0-9]+:RCOM_pm: broadcasting event 202\n")))
        << log;
    EXPECT_NE(log.find(std::string("Local Session Id: ") + CLogger::LocalSessionId()), std::string::npos);

    // Without an earlier log the backup becomes empty.
    m_logger.Shutdown(0);
    CRComObjectNoRef<CK4Logger> second;
    second.SetPaths(m_dir.File("other.txt"), m_dir.File("crashes\\"));
    ASSERT_TRUE(TestSupport::WriteFileBytes(m_dir.File("other.txt.bak"), "stale"));
    second.StartDebugSession(&m_entry, 1);
    EXPECT_EQ(TestSupport::ReadFileBytes(m_dir.File("other.txt.bak")), "");
}

TEST_F(LoggerTest, TruncatesPastTheConfiguredSize) {
    // The limit has to be in the store before the logger looks it up.
    m_pm->SetProperty("dblogmaxsize", "1000");
    ASSERT_EQ(m_logger.Initialize(m_exec.get(), &m_entry), 0u);
    ASSERT_TRUE(m_logger.LoadPM());
    m_logger.StartDebugSession(&m_entry, 1);
    std::string line(80, 'x');
    int lines = 0;
    // A backup with something in it is the sign that the log was cut. The count of 100 only ends
    // the loop if that never happens: 100 lines of 80 characters are far beyond the 1000 bytes
    // allowed.
    while (TestSupport::ReadFileBytes(Log() + ".bak").empty() && lines < 100) {
        m_logger.Log(&m_entry, line.c_str(), nullptr);
        ++lines;
    }
    std::string backup = TestSupport::ReadFileBytes(Log() + ".bak");
    EXPECT_GT(backup.size(), 1000u);
    // The log may pass the limit by one line at most: 80 characters of text, plus 40 bytes of room
    // for the number, the name and the line end, so under 1120 in all.
    EXPECT_LT(backup.size(), 1000u + line.size() + 40);   // the first line past the limit did it
    // The queue thread's own start line may follow the header.
    std::string log = Text(Log());
    EXPECT_TRUE(std::regex_search(log, std::regex("^Start of Truncated file: <[0-9/: ]+>\n\n"))) << log;
    // Had the old lines been carried over, the new file would hold more than 1000 bytes.
    EXPECT_LT(log.size(), 200u);
}

// The logger and the real properties store together, each held at one point on
// its own thread: the store's file read inside the store's lock, the logger's line
// inside the logger's lock.
class HeldLogger : public CK4Logger {
public:
    // Both events are manual-reset: once set they stay set, so a thread that begins to wait after
    // the signal still gets through.
    HANDLE inLine = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE goOn = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> heldThread{0};   // the one thread whose next line is held

protected:
    void AfterLine() override {
        if (heldThread == GetCurrentThreadId()) {
            // Cleared before the wait, so the hold works once and later lines of the same thread
            // pass. The thread that is held sets inLine first, which tells the test that the
            // logger's lock is now taken.
            heldThread = 0;
            SetEvent(inLine);
            WaitForSingleObject(goOn, 20000);
        }
        // The base class's own step comes after the release, so whatever it does happens once the
        // test has both threads at their holding points.
        CK4Logger::AfterLine();
    }
};

class HeldReadExecutive : public CK4Executive {
public:
    explicit HeldReadExecutive(const std::string& appres) : CK4Executive(GetModuleHandleA(nullptr), "", appres.c_str()) {}
    // Finds a component only if both its name and the interface name match, and returns 0 then and
    // 2 otherwise. The members are already interface pointers, so the untyped result holds the
    // address that a caller can cast back to that interface.
    uint32_t LookupInterface(const char* component, const char* interfaceName, void** out) override {
        *out = nullptr;
        if (strcmp(component, "RCOM_log") == 0 && strcmp(interfaceName, "ILogger") == 0) *out = static_cast<ILogger*>(logger);
        if (strcmp(component, "RCOM_pm") == 0 && strcmp(interfaceName, "IPropertiesManager") == 0)
            *out = static_cast<IPropertiesManager*>(pm);
        return *out ? 0 : 2;
    }
    bool DecryptFileToBuffer(ComponentEntry* caller, const char* key, const char* path, char** out,
                             uint32_t* length) override {
        // The exchange tests and clears the flag in one step, so only the first read after arming
        // is held. It is held before the file is opened, and later reads go straight through.
        if (armed.exchange(false)) {
            SetEvent(reading);
            WaitForSingleObject(goOn, 20000);
        }
        return CK4Executive::DecryptFileToBuffer(caller, key, path, out, length);
    }
    ILogger* logger = nullptr;
    IPropertiesManager* pm = nullptr;
    HANDLE reading = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE goOn = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> armed{false};
};

// The store reads its file holding its lock and logs meanwhile; the logger, holding
// its lock, must not then wait on the store's (its size limit read at the first line
// once it knows the store). With both held at once each must still finish; a
// deadlock is reported and ends the test program rather than hang it.
TEST(LoggerLockOrder, TheStoresFileReadAndTheLoggersFirstLineRunTogether) {
    TestSupport::TempDir dir;
    // Declared before the logger and the store, so it outlives both; each is given its address by
    // Initialize.
    HeldReadExecutive exec(TestSupport::ExeFolder() + "\\appres.dll");
    CRComObjectNoRef<HeldLogger> logger;
    CRComObjectNoRef<CPropertiesManager> pm;
    ComponentEntry logEntry = {}, pmEntry = {};
    strcpy(logEntry.name, "RCOM_log");
    strcpy(pmEntry.name, "RCOM_pm");
    exec.logger = &logger;
    exec.pm = &pm;
    logger.SetPaths(dir.File("dblog.txt"), dir.File("crashes\\"));
    logger.SetCollectorCalls(&kFakeCollector);
    // The session is open before any thread starts, so the line logged from LoadPM has a file to
    // go to and reaches AfterLine.
    logger.StartDebugSession(&logEntry, 1);
    ASSERT_EQ(logger.Initialize(&exec, &logEntry), 0u);
    pm.SetFolder(dir.Path() + "\\");
    ASSERT_EQ(pm.Initialize(&exec, &pmEntry), 0u);

    // Threads stuck on each other's lock cannot be joined: the program ends, failed.
    auto stuck = [](const char* what) {
        fprintf(stderr, "DEADLOCK: %s\n", what);
        // TerminateProcess flushes no buffers and runs no destructors, so the message has to be
        // pushed out first. The exit code 3 marks the run as failed.
        fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    };
    std::mutex lock;
    std::condition_variable changed;
    int finished = 0;
    auto run = [&](std::function<void()> work) {
        // The work is captured by value because the parameter is gone when run returns, while the
        // thread may not have started yet. The mutex, the condition and the counter belong to the
        // test and last until the joins.
        return std::thread([&, work] {
            work();
            std::lock_guard<std::mutex> hold(lock);
            ++finished;
            changed.notify_all();
        });
    };
    exec.armed = true;
    std::thread reader = run([&] { pm.Load(); });
    // The order matters: the store must be stopped inside its read before the logger's thread
    // starts, and the logger stopped at its line before either is released. Only then are both
    // locks known to be held at once.
    if (WaitForSingleObject(exec.reading, 20000) != WAIT_OBJECT_0) stuck("the store never read its file");
    std::thread writer = run([&] {
        // Set on the writing thread itself, so that a line from another thread, such as the
        // logger's queue thread, is not the one held.
        logger.heldThread = GetCurrentThreadId();
        logger.LoadPM();
    });
    if (WaitForSingleObject(logger.inLine, 20000) != WAIT_OBJECT_0) stuck("the logger never wrote its line");
    SetEvent(exec.goOn);
    SetEvent(logger.goOn);
    {
        std::unique_lock<std::mutex> wait(lock);
        // The predicate is checked before waiting and after each wake-up, so threads that finished
        // early and spurious wake-ups are both handled. A false result means that 20 seconds
        // passed with fewer than two finished.
        if (!changed.wait_for(wait, std::chrono::seconds(20), [&] { return finished == 2; }))
            stuck("the store's file reader and the logger wait on each other's lock");
    }
    reader.join();
    writer.join();
    std::string log = TestSupport::ReadFileBytes(dir.File("dblog.txt"));
    EXPECT_NE(log.find("RCOM_log: Found properties manager."), std::string::npos) << log;
    // The temporary folder holds no property file, so the load ends in this message. It is the
    // line that makes the store need the logger's lock while holding its own.
    EXPECT_NE(log.find("RCOM_pm: Problems populating properties from backup file"), std::string::npos) << log;
    pm.Shutdown(0);
    logger.Shutdown(0);
}

TEST(ErrorRecords, CrashLogGolden) {
    ErrorHelper* record = nullptr;
    CRComObjectNoRef<CK4Logger> logger;
    // The timestamp needs more than 32 bits, and the null user id must come out as "No Data". The
    // text contains the mark that ends a CDATA section, so the section is split inside it: the
    // first part ends after "]]" and a second one begins with ">".
    ASSERT_TRUE(logger.BuildCrashLogRecord(1700000000123, 42, nullptr, "a<b", -7, "2.1", "G1", "No Data",
                                           "stack ]]> end", &record));
    // The index is still a literal %d in the finished record; building it does not fill in a
    // number.
    const std::string expected =
        "<data index=\"%d\" t=\"crashlog\"><timestamp>1700000000123</timestamp><usrnum>42</usrnum><usrid>No Data"
        "</usrid><usrdm><![CDATA[a<b]]></usrdm><sesnid>-7</sesnid><cver>2.1</cver><globalid>G1</globalid>"
        "<accelserv>No Data</accelserv><text><![CDATA[stack ]]]]><![CDATA[> end]]></text></data>";
    EXPECT_EQ(std::string(record->Text()), expected);
    // The length includes the terminating null.
    EXPECT_EQ(record->Length(), expected.size() + 1);
    delete record;

    // 32000 characters is the longest crash text accepted, and 32001 is refused.
    EXPECT_TRUE(logger.BuildCrashLogRecord(0, 0, "u", "d", 0, "c", "g", "s", std::string(32000, 'c').c_str(), &record));
    delete record;
    EXPECT_FALSE(logger.BuildCrashLogRecord(0, 0, "u", "d", 0, "c", "g", "s", std::string(32001, 'c').c_str(), &record));
    // The variable still held the address of the record deleted above, so this shows that a
    // refusal overwrites it with null.
    EXPECT_EQ(record, nullptr);
    EXPECT_FALSE(logger.BuildCrashLogRecord(0, 0, "u", "d", 0, "c", "g", "s", nullptr, &record));
}

TEST(ErrorRecords, ClientErrorGolden) {
    ErrorHelper* record = nullptr;
    // The two null arguments get different defaults: the accelerator server becomes "No Data" and
    // the transcode "None". The ampersand in the address stays as it is, since CDATA needs no
    // escaping.
    ASSERT_TRUE(CK4Logger::BuildClientErrorRecord(5, 6, "user", "dom", 7, "1.0", "k4", "k4a", "T", "gid",
                                                  "http://h/p?a=1&b=2", "bad \"quote\"", 700, "10.0.0.1", nullptr,
                                                  nullptr, 6789, -1, &record));
    EXPECT_EQ(std::string(record->Text()),
              "<data index=\"%d\" t=\"clienterror\"><timestamp>5</timestamp><usrnum>6</usrnum><usrid>user</usrid>"
              "<usrdm>dom</usrdm><sesnid>7</sesnid><cver>1.0</cver><k4ver>k4</k4ver><k4aver>k4a</k4aver>"
              "<k4atype>T</k4atype><globalid>gid</globalid><url><![CDATA[http://h/p?a=1&b=2]]></url>"
              "<errmsg><![CDATA[bad \"quote\"]]></errmsg><errnum>700</errnum><ip>10.0.0.1</ip>"
              "<accelserv>No Data</accelserv><transcode>None</transcode><port>6789</port><retcode>-1</retcode>"
              "</data>");
    delete record;
    // Without a place to put the record the call has to report failure and not write through the
    // null pointer.
    EXPECT_FALSE(CK4Logger::BuildClientErrorRecord(0, 0, "", "", 0, "", "", "", "", "", "", "", 0, "", "", "AUTH",
                                                   0, 0, nullptr));
}

TEST_F(LoggerTest, CrashFilesGoOnlyOnceTheCollectorTookThem) {
    // These are the session values a crash record is built from; without them the file is left
    // waiting, as the last test shows.
    for (auto p : {std::make_pair("usrnum", "12"), std::make_pair("usrid", "joe"), std::make_pair("usrdm", "isp"),
                   std::make_pair("sesnid", "3"), std::make_pair("cver", "9.9"), std::make_pair("globalid", "G")})
        m_pm->SetProperty(p.first, p.second);
    ASSERT_EQ(m_logger.Initialize(m_exec.get(), &m_entry), 0u);
    std::string crash = m_dir.File("crashes\\ktl_crash1.xml");
    ASSERT_TRUE(TestSupport::WriteFileBytes(crash, "<crash>]]></crash>"));

    FakeCollector::accept = false;
    m_logger.ScanCrashLogs();
    EXPECT_TRUE(TestSupport::FileExists(crash));   // kept for a later scan

    FakeCollector::accept = true;
    m_logger.ScanCrashLogs();
    EXPECT_FALSE(TestSupport::FileExists(crash));
    ASSERT_EQ(FakeCollector::submitted.size(), 1u);
    EXPECT_NE(FakeCollector::submitted[0].find("<usrid>joe</usrid>"), std::string::npos);
    EXPECT_NE(FakeCollector::submitted[0].find("<text><![CDATA[<crash>]]]]><![CDATA[></crash>]]></text>"),
              std::string::npos)
        << FakeCollector::submitted[0];
    // One request to send for each of the two scans, although the first scan's record was refused.
    EXPECT_EQ(FakeCollector::sendNow, 2);

    // Too long to ever become a record: it goes. An empty one switches crash reading off.
    ASSERT_TRUE(TestSupport::WriteFileBytes(crash, std::string(32001, 'c')));
    m_logger.ScanCrashLogs();
    EXPECT_FALSE(TestSupport::FileExists(crash));
    EXPECT_EQ(FakeCollector::submitted.size(), 1u);
    ASSERT_TRUE(TestSupport::WriteFileBytes(crash, ""));
    m_logger.ScanCrashLogs();
    EXPECT_FALSE(TestSupport::FileExists(crash));
    EXPECT_FALSE(m_logger.AttemptsCrashLogs());
}

TEST_F(LoggerTest, CrashFileWaitsWhileSessionValuesAreMissing) {
    ASSERT_EQ(m_logger.Initialize(m_exec.get(), &m_entry), 0u);
    std::string crash = m_dir.File("crashes\\ktl_crash2.xml");
    ASSERT_TRUE(TestSupport::WriteFileBytes(crash, "<crash/>"));
    // The collector would accept a record here, so the empty list shows that the logger did not
    // offer one. SetUp cleared the probe, and this test sets no properties.
    m_logger.ScanCrashLogs();
    EXPECT_TRUE(TestSupport::FileExists(crash));
    EXPECT_TRUE(FakeCollector::submitted.empty());
}

}  // namespace
