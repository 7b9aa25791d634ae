// The statistics thread under Wine with the real transaction manager against the
// stand-in transaction server: reports sent, dropped, kept in "astt.dat" while
// offline and at a stop, sent from there later, and "LastStats.log". The driver
// (check_statistics.py) reads every ASTT request the server saw with Python's
// XML parser afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/ClientLogCapture.h"
#include "client/stats/AsttQueue.h"
#include "client/stats/StatisticsSourceStandIn.h"
#include "client/stats/StatisticsThread.h"
#include "common/tunnel/TunnelTestFiles.h"
#include "framework/FrameworkDoubles.h"
#include "framework/TransactionManager.h"
#include "framework/TransactionServerClient.h"
#include "support/TestSupport.h"

using namespace FrameworkTest;
using StatsTest::FakeSource;

namespace {

// Runs the thread's work on the test's own thread.
class DrivenThread : public StatisticsThread {
public:
    using StatisticsThread::StatisticsThread;
    // The base class's hooks are called directly, so the work has finished when the call returns
    // and a test can look at the server, the log and the files at once.
    void RunStart() { OnStart(); }
    // With `stopping` true this is the last interval of a thread told to stop, which keeps its
    // report in the file instead of sending it.
    void RunInterval(bool stopping) { OnInterval(stopping); }
};

// Holds one transaction manager, one source and one temporary directory per test. The threads it
// makes get plain pointers to these, so the threads must go before the services do.
class StatisticsThreadTest : public testing::Test {
protected:
    void SetUp() override {
        m_server.Reset();
        // The standing answer, meaning the report was taken. A test that needs a refusal or a
        // stall queues it with `Answer`, which serves one request before this default applies
        // again.
        m_server.Default("ASTT", R"({"code": 0})");
        // The values are ones the tests look for in the reports. `globalid` carries markup on
        // purpose, so the request must wrap it in CDATA, and the 20 second time-out is the
        // yardstick for the stop test.
        m_pm.values = {{"usrid", "alice"},      {"phnum", "5551234"},   {"usrnum", "77"},      {"sesnid", "12345"},
                       {"cver", "7.1"},         {"transtimeoutsec", "20"}, {"transmaxretry", "0"}, {"usrdm", "example"},
                       {"globalid", "a<b&c"},   {"k4aver", "4.1"},      {"k4atype", "K"},      {"mchid", "991"},
                       {"chhits", "11"},        {"defbrowser", "iexplore"}};
        m_pm.values["cfip1"] = "127.0.0.1:" + std::to_string(m_server.Port());
        m_tm.reset(new CRComObjectNoRef<CK4TransactionManager>);
        ASSERT_EQ(0u, m_tm->Initialize(&m_exec, &m_tmEntry));
        m_tm->SetPropertiesManager(&m_pm);
        m_thread = NewThread();
    }
    void TearDown() override {
        // The thread goes first because it still holds the raw pointer to the transaction manager,
        // which is then shut down before it is released.
        m_thread.reset();
        m_tm->Shutdown(0);
        m_tm.reset();
    }
    // Every thread made here works in the same directory with the same services, so a second one
    // finds the "astt.dat" the first left behind but starts with no snapshot of its own.
    std::unique_ptr<DrivenThread> NewThread() {
        std::unique_ptr<DrivenThread> thread(new DrivenThread(m_dir.Path() + "\\"));
        thread->SetServices(&m_exec, &m_k4Entry, &m_pm, m_tm.get(), &m_source);
        return thread;
    }
    // The request texts waiting in astt.dat.
    std::vector<std::string> Persisted() {
        char* plain = nullptr;
        uint32_t length = 0;
        // A file that can't be decrypted gives an empty list, which alone does not prove that the
        // file is gone. Tests that need that check `FileExists` as well.
        if (!m_exec.DecryptFileToBuffer(nullptr, nullptr, m_dir.File("astt.dat").c_str(), &plain, &length)) return {};
        std::vector<std::string> queue = UnpackAsttQueue(plain, length);
        // The buffer came from the executive and goes back to it, after the queue has its own
        // copies of the texts.
        m_exec.Free(nullptr, plain, 0);
        return queue;
    }
    bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

    TransactionServerClient m_server;
    TestExecutive m_exec;
    MapProperties m_pm;
    TestSupport::TempDir m_dir;
    ComponentEntry m_tmEntry = NamedEntry("RCOM_tm");
    ComponentEntry m_k4Entry = NamedEntry("RCOM_k4");
    std::unique_ptr<CRComObjectNoRef<CK4TransactionManager>> m_tm;
    ClientTest::LogCapture m_log;
    FakeSource m_source;
    std::unique_ptr<DrivenThread> m_thread;
};

// Follows one accepted report from the source's totals to the request and the log file. The fake's
// counters are 1001 times their position, so `<txto>5005</txto>` must come from the fifth counter
// and `<dwnsa>1001</dwnsa>` from the first.
TEST_F(StatisticsThreadTest, ConnectedIntervalSendsTheReportAndWritesLastStats) {
    m_thread->RunInterval(false);
    ASSERT_EQ(1, m_server.Count());
    EXPECT_EQ("ASTT", m_server.Get(0, "code"));
    EXPECT_EQ("ok", m_server.Get(0, "xml"));
    std::string plain = m_server.Get(0, "plain");
    for (const char* part : {"<usrnum>77</usrnum><globalid><![CDATA[a<b&c]]></globalid>", "type=\"u\"",
                             "<txto>5005</txto>", "<dwnsa>1001</dwnsa>", "<status>1</status>",
                             "<qzadr>qz.example</qzadr>", "<mchid>991</mchid>", "<chhits>11</chhits>",
                             "<chmiss>0</chmiss>", "<sesndur>0</sesndur>", "<brisksts>2</brisksts>",
                             "<dodstatus>-1</dodstatus>", "<solvaneenabled>0</solvaneenabled>",
                             "<defbrowser>iexplore</defbrowser>", "<ffextdis>1</ffextdis>"})
        EXPECT_TRUE(Has(plain, part)) << part << "\n" << plain;
    // The server took the report, so its usage is accounted for and the period starts again
    // exactly once.
    EXPECT_EQ(1, m_source.newPeriods);
    EXPECT_EQ(0, m_source.engineReads);  // a first snapshot always differs
    EXPECT_FALSE(TestSupport::FileExists(m_dir.File("astt.dat")));

    // LastStats.log: the golden layout in text mode after the date line.
    std::string written = TestSupport::ReadFileBytes(m_dir.File("LastStats.log"));
    std::string golden;
    ASSERT_TRUE(TunnelTestFiles::ReadAll(
        TunnelTestFiles::EnvPath("ACC_SOURCE_ROOT", "tests/client/stats/LastStats.golden"), &golden));
    // The golden file's own date line is dropped, since the thread writes the current time there.
    // The rest matches only while the fake source's starting usage equals the sample behind the
    // golden file.
    golden = golden.substr(golden.find('\n') + 1);
    std::string expected;
    // The golden text ends its lines with a bare line feed, while the thread's text mode output
    // has a carriage return before each.
    for (char c : golden) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    size_t dateEnd = written.find("\r\n");
    ASSERT_NE(std::string::npos, dateEnd);
    std::string date = written.substr(0, dateEnd);
    // The label takes 26 characters and the date and time 19, with two digits for each part and
    // four for the year, which gives 45.
    ASSERT_EQ(45u, date.size()) << date;
    EXPECT_EQ("Date and time last used : ", date.substr(0, 26));
    // These are the digit positions. The gaps at 28, 31, 36, 39 and 42 are the separators, which
    // are left unchecked.
    for (size_t at : {26u, 27u, 29u, 30u, 32u, 33u, 34u, 35u, 37u, 38u, 40u, 41u, 43u, 44u})
        EXPECT_TRUE(isdigit(static_cast<unsigned char>(date[at]))) << date;
    EXPECT_EQ(expected, written.substr(dateEnd + 2));
}

TEST_F(StatisticsThreadTest, UnchangedSnapshotAsksTheEngineAndOtherwiseCountsADrop) {
    // A session without downloads: the snapshot holds the period's download totals,
    // which a report's new period would otherwise change.
    m_source.StartNewPeriods();
    // The call above counted as a new period, so the counter is cleared to leave only those the
    // thread starts.
    m_source.newPeriods = 0;
    m_thread->RunInterval(false);
    // The count is shared by all threads of the process and may already stand above zero from
    // other tests, so the log lines are checked relative to it.
    int dropped = StatisticsThread::DroppedCount();
    m_thread->RunInterval(false);
    m_thread->RunInterval(false);
    EXPECT_EQ(2, m_source.engineReads);
    EXPECT_TRUE(m_log.Logged("No new params to report for ASTT and dropped count is " + std::to_string(dropped + 1)));
    EXPECT_TRUE(m_log.Logged("No new params to report for ASTT and dropped count is " + std::to_string(dropped + 2)));
    EXPECT_EQ(1, m_server.Count());
    // The snapshot is still the same, so the engine's answer alone decides that this interval
    // sends a report.
    m_source.engineChanged = true;
    m_thread->RunInterval(false);
    EXPECT_EQ(2, m_server.Count());
    EXPECT_EQ(2, m_source.newPeriods);
}

// A report the server took starts a new reporting period: the next report carries
// only what accrued since. One it refused keeps the period: the next carries all.
TEST_F(StatisticsThreadTest, EachReportCarriesWhatAccruedSinceTheLastOneTheServerTook) {
    // Each `Use` adds 7 bytes and 60 seconds. The totals go from 5005 and 120 to 5012 and 180
    // after the refusal, then restart at zero and reach 7 and 60.
    ClientStatistics64 text;
    text.counters[CSC_TextUncompressed] = 7;
    ClientTimes64 minute;
    minute.onSeconds = 60;
    // Only the first report meets this refusal. The two after it get the default answer.
    m_server.Answer("ASTT", R"({"status": 500})");
    const struct {
        const char* what;
        std::vector<const char*> parts;
    } reports[] = {
        {"the first, refused", {"<txto>5005</txto>", "<workdur>120</workdur>", "<dnldbytes>65536</dnldbytes>"}},
        {"the first's and more, taken",
         {"<txto>5012</txto>", "<workdur>180</workdur>", "<dnldbytes>65536</dnldbytes>"}},
        {"only what came since", {"<txto>7</txto>", "<txta>0</txta>", "<workdur>60</workdur>", "<offdur>0</offdur>",
                                  "<dnldbytes>0</dnldbytes>"}},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(reports[i].what);
        if (i > 0) m_source.Use(text, minute);
        // Makes each interval report even when its snapshot equals the last one.
        m_source.engineChanged = true;
        m_thread->RunInterval(false);
        // One request per interval: the refused report is not sent again by itself, its usage goes
        // out within the next one.
        ASSERT_EQ(i + 1, m_server.Count());
        const std::string plain = m_server.Get(i, "plain");
        for (const char* part : reports[i].parts) EXPECT_TRUE(Has(plain, part)) << part << "\n" << plain;
    }
    // Three reports were sent but only two were taken, and the refused one must not clear the
    // totals.
    EXPECT_EQ(2, m_source.newPeriods);
}

// Covers the change to offline, the quiet time after it and the way back.
TEST_F(StatisticsThreadTest, OfflineKeepsTheReportQuietlyAndSendsItOnReconnect) {
    m_source.connected = false;
    m_thread->RunInterval(false);
    EXPECT_EQ(0, m_server.Count());
    EXPECT_TRUE(m_log.Logged("StatisticsThread - Offline, persisting ASTT."));
    EXPECT_EQ(std::vector<std::string>{"qz.example"}, m_source.noConnectionReports);
    // Keeping the report in the file also ends the period, because its usage is now carried there
    // and would otherwise be counted twice.
    EXPECT_EQ(1, m_source.newPeriods);
    std::vector<std::string> kept = Persisted();
    ASSERT_EQ(1u, kept.size());
    EXPECT_TRUE(Has(kept[0], "type=\"p\""));

    // Later offline intervals do nothing at all.
    size_t lines = m_log.Lines().size();
    // With a change to report, the silence below can only come from already being offline.
    m_source.engineChanged = true;
    m_thread->RunInterval(false);
    EXPECT_EQ(lines, m_log.Lines().size());

    m_source.connected = true;
    m_thread->RunInterval(false);
    ASSERT_EQ(2, m_server.Count());
    // The kept text goes out first and unchanged, still marked as persisted. The fresh update
    // follows as the second request.
    EXPECT_EQ(kept[0], m_server.Get(0, "plain"));
    EXPECT_TRUE(Has(m_server.Get(1, "plain"), "type=\"u\""));
    EXPECT_FALSE(TestSupport::FileExists(m_dir.File("astt.dat")));
}

// The user's e-mail choice goes into the report as the record holds it.
TEST_F(StatisticsThreadTest, TheUsersEmailChoiceIsReportedAsItIs) {
    m_source.connected = false;
    m_source.saa = true;
    m_source.readings.userPopSmtpAccel = -999;
    // Run as a stop, since a second ordinary offline interval would keep nothing and the later
    // choice would never reach the file.
    m_thread->RunInterval(true);
    m_source.readings.userPopSmtpAccel = 2;
    m_source.readings.imageQuality = 5;  // a report is kept only when the snapshot changed
    m_thread->RunInterval(true);
    std::vector<std::string> kept = Persisted();
    ASSERT_EQ(2u, kept.size());
    EXPECT_TRUE(Has(kept[0], "<user_popsmtp_enabled>-999</user_popsmtp_enabled>")) << kept[0];
    EXPECT_TRUE(Has(kept[1], "<user_popsmtp_enabled>2</user_popsmtp_enabled>")) << kept[1];
}

TEST_F(StatisticsThreadTest, UnsentReportsQueueUpAndAStopOfflineStillKeepsItsReport) {
    m_source.connected = false;
    m_source.saa = true;  // in SAA mode no client error
    m_thread->RunInterval(false);
    // The changed reading gives the stopping interval a new snapshot, and its value tells the two
    // kept reports apart.
    m_source.readings.imageQuality = 5;
    m_thread->RunInterval(true);
    EXPECT_TRUE(m_source.noConnectionReports.empty());
    std::vector<std::string> kept = Persisted();
    ASSERT_EQ(2u, kept.size());
    EXPECT_TRUE(Has(kept[0], "<imgqlty>3</imgqlty>"));
    EXPECT_TRUE(Has(kept[1], "<imgqlty>5</imgqlty>"));

    // The next thread sends them oldest first; a refused one stays with those after it.
    m_source.connected = true;
    // The answers are used in order: the older report is taken and the newer one refused.
    m_server.Answer("ASTT", R"({"code": 0})");
    m_server.Answer("ASTT", R"({"status": 500})");
    m_thread = NewThread();
    m_thread->RunStart();
    ASSERT_EQ(2, m_server.Count());
    EXPECT_TRUE(m_log.Logged("Failed to send persisted ASTT."));
    // The file is rewritten without the report that was taken, so the next start does not send
    // that one twice.
    EXPECT_EQ(std::vector<std::string>{kept[1]}, Persisted());
    // The default answer now takes the remaining report, and the emptied queue leaves no file
    // behind.
    m_thread->RunStart();
    ASSERT_EQ(3, m_server.Count());
    EXPECT_EQ(kept[1], m_server.Get(2, "plain"));
    EXPECT_FALSE(TestSupport::FileExists(m_dir.File("astt.dat")));
}

// A stop does not wait for the server even when there is a connection. The report is kept for the
// next start, and "LastStats.log" is still written.
TEST_F(StatisticsThreadTest, StopWhileConnectedKeepsTheReportWithoutSending) {
    m_thread->RunInterval(true);
    EXPECT_EQ(0, m_server.Count());
    std::vector<std::string> kept = Persisted();
    ASSERT_EQ(1u, kept.size());
    EXPECT_TRUE(Has(kept[0], "type=\"p\"")) << kept[0];
    EXPECT_TRUE(TestSupport::FileExists(m_dir.File("LastStats.log")));
}

// Without a manager there is nothing to report, so the interval ends before it sends anything or
// clears the period's totals.
TEST_F(StatisticsThreadTest, MissingServicesOnlyLog) {
    DrivenThread thread(m_dir.Path() + "\\");
    m_source.readings.hasManager = false;
    thread.SetServices(&m_exec, &m_k4Entry, &m_pm, m_tm.get(), &m_source);
    thread.RunInterval(false);
    EXPECT_TRUE(m_log.Logged("StatisticsThread bad pointer error."));
    EXPECT_EQ(0, m_server.Count());
    EXPECT_EQ(0, m_source.newPeriods);
}

// The property is in seconds, so "30" gives 30000 ms. Zero and an absent property both give
// 0xFFFFFFFF, the Windows value `INFINITE`. One thread object serves all cases, so the property
// must be read afresh on each call.
TEST_F(StatisticsThreadTest, IntervalFromTheProperty) {
    const std::pair<const char*, uint32_t> cases[] = {{"30", 30000u}, {"0", 0xFFFFFFFFu}, {nullptr, 0xFFFFFFFFu}};
    for (const auto& c : cases) {
        if (c.first)
            m_pm.values["asttsndint"] = c.first;
        else
            m_pm.values.erase("asttsndint");
        EXPECT_EQ(c.second, m_thread->GetIntervalMs()) << (c.first ? c.first : "absent");
    }
}

TEST_F(StatisticsThreadTest, StopCancelsTheThreadsTransactionInFlight) {
    // A stopping interval is the short way to get a report into the file while connected.
    m_thread->RunInterval(true);  // one report in astt.dat
    m_server.Answer("ASTT", R"({"action": "stall"})");
    // A real thread this time, because the stop has to arrive from outside while the thread waits
    // for its answer.
    StatisticsThread thread(m_dir.Path() + "\\");
    ASSERT_TRUE(thread.Start(&m_exec, &m_k4Entry, &m_pm, m_tm.get(), &m_source));
    // Waiting for the request to arrive ensures that the stop meets a transaction under way and
    // not an idle thread.
    ASSERT_EQ(1, m_server.WaitFor(1));  // the persisted report is on its way
    auto start = std::chrono::steady_clock::now();
    thread.Stop();
    ASSERT_EQ(0u, thread.Join(15000));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A thread that merely waited for the time-out would need about 20 seconds, so less than 10
    // shows that the stop cancelled the transaction.
    EXPECT_LT(seconds, 10.0);  // the transaction's own time-out is 20 s
    // The server never answered, so the report must still be in the file. It is read only after
    // the join, when the thread no longer works on it.
    EXPECT_FALSE(Persisted().empty());
}

}  // namespace
