// The error collector and its XUPL upload, under Wine: the queue file through the
// executive's machine-key cipher, uploads through the real transaction manager to
// the stand-in transaction server.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <regex>
#include <string>

#include "framework/ErrorCollector.h"
#include "framework/FrameworkDoubles.h"
#include "framework/TransactionManager.h"
#include "framework/TransactionServerClient.h"
#include "support/TestSupport.h"

using namespace FrameworkTest;

namespace {

// The transaction manager's settings.
std::map<std::string, std::string> Settings(int port) {
    return {{"usrid", "alice"}, {"phnum", "5"},           {"usrnum", "-3"},       {"sesnid", "1"},
            {"cver", "1"},      {"transtimeoutsec", "3"}, {"transmaxretry", "0"}, {"usrdm", "d"},
            {"globalid", "g"},  {"cfip1", "127.0.0.1:" + std::to_string(port)}};
}

// The text is a local that is gone when this returns, so the record has to hold its own copy of
// the bytes.
ErrorHelper Record(std::string text) {
    ErrorHelper record;
    record.Assign(&text[0], uint32_t(text.size()), true);
    return record;
}

// A record of the logger's shape, padded to the size.
std::string RecordText(int id, size_t size) {
    // The "%d" stays in the text as a placeholder; the record's index is put there when a request
    // is built.
    std::string head = "<data index=\"%d\" t=\"clienterror\"><id>" + std::to_string(id) + "</id><pad>";
    std::string tail = "</pad></data>";
    // The size must cover head and tail, 61 characters for a one-digit id, or the unsigned
    // subtraction would wrap to a huge padding.
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

class ErrorCollectorTest : public testing::Test {
protected:
    void SetUp() override {
        m_server.Reset();
        m_server.Default("XUPL", R"({"code": 0})");
        m_pm.values = Settings(m_server.Port());
        GetCurrentDirectoryA(sizeof m_saved, m_saved);
        // Files opened by relative path now land in the temporary folder instead of beside the
        // tests.
        ASSERT_TRUE(SetCurrentDirectoryA(m_dir.Path().c_str()));
        ASSERT_EQ(0u, m_tm.Initialize(&m_exec, &m_entry));
        m_tm.SetPropertiesManager(&m_pm);
        // SendXuplTransaction is handed the executive and not the manager, so the manager has to
        // be registered there.
        m_exec.AddInterface("RCOM_tm", "ITransactionManager", static_cast<ITransactionManager*>(&m_tm));
        m_log.Attach(&m_exec.logger, &m_entry);
    }
    void TearDown() override {
        // The collector goes first: its callbacks use this fixture and the transaction manager,
        // which is shut down next.
        m_collector.reset();
        m_tm.Shutdown(0);
        // Windows does not remove a folder that is a process's current directory, so this has to
        // come before m_dir is destroyed.
        SetCurrentDirectoryA(m_saved);
    }
    // A collector as the logger sets it up; online decides whether uploads go.
    void StartCollector(bool online = true) {
        // A new object each time, so calling this after StopCollector acts as a restart: only what
        // the queue file holds carries over.
        m_collector.reset(new ErrorCollector);
        ErrorCollectorCallbacks callbacks;
        callbacks.upload = [this, online](XUPL_Helper* request) {
            return SendXuplTransaction(&m_exec, &m_entry, request, online, m_log);
        };
        callbacks.userNumber = [] { return int64_t(-3); };
        // The id contains markup characters on purpose, to show that the request wraps it in
        // CDATA.
        callbacks.globalId = [](std::string* id) {
            *id = "g<1>";
            return true;
        };
        callbacks.encryptToFile = [this](const std::string& data, const std::string& path) {
            return m_exec.EncryptToFile(nullptr, nullptr, data.data(), uint32_t(data.size()), path.c_str());
        };
        callbacks.decryptFile = [this](const std::string& path, std::string* data) {
            char* plain = nullptr;
            uint32_t length = 0;
            if (!m_exec.DecryptFileToBuffer(nullptr, nullptr, path.c_str(), &plain, &length)) return false;
            // Copied out first, because the buffer belongs to the executive and goes back through
            // its Free on the next line.
            data->assign(plain, length);
            m_exec.Free(nullptr, plain, 0);
            return true;
        };
        // Callbacks and path come before Start: a running collector refuses a new path, as
        // SubmitNeedsARunningCollector shows.
        m_collector->SetCallbacks(callbacks);
        ASSERT_TRUE(m_collector->SetFilePath(QueueFile()));
        ASSERT_TRUE(m_collector->Start());
    }
    // Stops the collector (it saves on the way out).
    void StopCollector() {
        m_collector->Stop();
        // Stop only asks the collector to end. Waiting for it here means the queue file is
        // finished before a test reads it.
        ASSERT_EQ(0u, m_collector->Join(20000));
    }
    std::string QueueFile() { return m_dir.File("xupl.dat"); }
    // The deciphered queue file.
    std::string QueueBytes() {
        char* plain = nullptr;
        uint32_t length = 0;
        if (!m_exec.DecryptFileToBuffer(nullptr, nullptr, QueueFile().c_str(), &plain, &length)) return "<none>";
        std::string bytes(plain, length);
        m_exec.Free(nullptr, plain, 0);
        return bytes;
    }
    // Records submitted before a stop are still saved: the stop drains them.
    void SubmitAll(const std::vector<std::string>& texts) {
        for (auto& text : texts) {
            ErrorHelper record = Record(text);
            ASSERT_TRUE(m_collector->Submit(&record));
        }
    }

    TransactionServerClient m_server;
    TestSupport::TempDir m_dir;
    char m_saved[MAX_PATH];
    TestExecutive m_exec;
    ComponentEntry m_entry = NamedEntry("RCOM_log");
    DebugLog m_log;
    MapProperties m_pm;
    CRComObjectNoRef<CK4TransactionManager> m_tm;
    std::unique_ptr<ErrorCollector> m_collector;
};

TEST_F(ErrorCollectorTest, QueuedRecordSurvivesARestartEncipheredAndLeavesAfterUpload) {
    // Offline, so the upload is refused and the record has to go to the file.
    StartCollector(false);
    SubmitAll({RecordText(1, 200)});
    StopCollector();
    std::string raw = TestSupport::ReadFileBytes(QueueFile());
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(std::string::npos, raw.find("clienterror"));   // never on disk in the clear
    // Each record is stored as a four-byte length, low byte first, and then its text: 200 is 0xC8.
    // The explicit count of 4 keeps the zero bytes in the string.
    EXPECT_EQ(std::string("\xc8\0\0\0", 4) + RecordText(1, 200), QueueBytes());
    EXPECT_FALSE(TestSupport::FileExists(QueueFile() + ".tmp"));

    // Nothing is submitted this time, so the uploaded record can only have come from the file.
    StartCollector(true);
    m_collector->SendNow();
    ASSERT_EQ(1, m_server.WaitFor(1));
    StopCollector();
    EXPECT_EQ("XUPL", m_server.Get(0, "code"));
    std::string plain = m_server.Get(0, "plain");
    EXPECT_EQ(0u, plain.find("<?xml version=\"1.0\" ?><requests><usrnum>-3</usrnum><globalid><![CDATA[g<1>]]></globalid>"
                             "<request transcode=\"XUPL\" id=\"0\"><header/><body len=\"1\"><data index=\"0\" "))
        << plain;
    // Once the queue is empty the file is removed, not rewritten with nothing in it.
    EXPECT_FALSE(TestSupport::FileExists(QueueFile()));
}

TEST_F(ErrorCollectorTest, BeforeTheLogInUploadsAreRefused) {
    std::deque<ErrorHelper*> queue;
    uint32_t status = 0, count = 0;
    XUPL_Helper request(1, "g", queue, &status, &count);
    EXPECT_FALSE(SendXuplTransaction(&m_exec, &m_entry, &request, false, m_log));
    EXPECT_EQ(0, m_server.Count());
    EXPECT_TRUE(m_exec.logger.Has("CLogger::_SendXuplTransaction() - cannot send xaction as we're not online yet."));
    // The same request object goes through when the online argument is true, so the refusal above
    // came from that argument alone.
    EXPECT_TRUE(SendXuplTransaction(&m_exec, &m_entry, &request, true, m_log));
    EXPECT_EQ(1, m_server.Count());
}

TEST_F(ErrorCollectorTest, FailedUploadKeepsTheRecords) {
    m_server.Default("XUPL", R"({"status": 500})");
    StartCollector(true);
    // One placeholder to fill and one bare percent sign: using this text as a printf format would
    // garble the second.
    SubmitAll({"<data index=\"%d\">100% sure</data>"});
    m_collector->SendNow();
    ASSERT_EQ(1, m_server.WaitFor(1));
    StopCollector();
    EXPECT_NE(std::string::npos, QueueBytes().find("100% sure"));

    // Once the server answers, the text goes as it was, percent sign and all.
    m_server.Default("XUPL", R"({"code": 0})");
    StartCollector(true);
    m_collector->SendNow();
    // The server's count runs on from the failed upload, so the new request is the second, at
    // index 1.
    ASSERT_EQ(2, m_server.WaitFor(2));
    StopCollector();
    EXPECT_NE(std::string::npos, m_server.Get(1, "plain").find("<data index=\"0\">100% sure</data>"));
    EXPECT_FALSE(TestSupport::FileExists(QueueFile()));
}

TEST_F(ErrorCollectorTest, LargeQueueGoesInSeveralRequestsEachNumberedFromZero) {
    // 100000 bytes are past the trim of new records: a queue file of that size.
    std::string file;
    // Twenty records of 5000 bytes, each with its four-byte length, make 100080 bytes.
    for (int i = 0; i < 20; ++i) {
        std::string text = RecordText(i, 5000);
        uint32_t length = uint32_t(text.size());
        file.append(reinterpret_cast<const char*>(&length), 4);
        file += text;
    }
    ASSERT_TRUE(m_exec.EncryptToFile(nullptr, nullptr, file.data(), uint32_t(file.size()), QueueFile().c_str()));
    StartCollector(true);
    m_collector->SendNow();
    ASSERT_EQ(2, m_server.WaitFor(2));
    StopCollector();

    int requests = m_server.Count();
    ASSERT_GE(requests, 2);
    int next = 0;
    for (int r = 0; r < requests; ++r) {
        std::string plain = m_server.Get(r, "plain");
        // With requests below 64000 bytes, at most twelve of these records fit in one, so twenty
        // need at least two.
        EXPECT_LT(plain.size(), 64000u);
        EXPECT_EQ("ok", m_server.Get(r, "xml"));
        std::smatch count;
        ASSERT_TRUE(std::regex_search(plain, count, std::regex("<body len=\"(\\d+)\">")));
        int n = std::stoi(count[1]);
        // i starts again at 0 in each request while next runs on, so this checks the numbering
        // inside a request and the order across requests together.
        for (int i = 0; i < n; ++i, ++next) {
            std::string expected = "<data index=\"" + std::to_string(i) + "\" t=\"clienterror\"><id>" +
                                   std::to_string(next) + "</id>";
            EXPECT_NE(std::string::npos, plain.find(expected)) << "request " << r << " record " << i;
        }
        // An index equal to the count would mean that the request carries more records than its
        // len says.
        EXPECT_EQ(std::string::npos, plain.find("index=\"" + std::to_string(n) + "\""));
    }
    // All twenty arrived, none left out or sent twice.
    EXPECT_EQ(20, next);
    EXPECT_FALSE(TestSupport::FileExists(QueueFile()));
}

struct TrimCase {
    const char* name;
    std::vector<size_t> sizes;
    std::vector<int> kept;   // ids left, oldest first
};

class ErrorCollectorTrimTest : public ErrorCollectorTest, public testing::WithParamInterface<TrimCase> {};

TEST_P(ErrorCollectorTrimTest, KeepsTheNewestRecordsThatFit) {
    StartCollector(false);
    std::vector<std::string> texts;
    for (size_t i = 0; i < GetParam().sizes.size(); ++i) texts.push_back(RecordText(int(i), GetParam().sizes[i]));
    SubmitAll(texts);
    StopCollector();
    std::string bytes = QueueBytes();
    std::string expected;
    for (int id : GetParam().kept) {
        std::string text = RecordText(id, GetParam().sizes[size_t(id)]);
        uint32_t length = uint32_t(text.size());
        expected.append(reinterpret_cast<const char*>(&length), 4);
        expected += text;
    }
    // Sizes are compared first for a readable message; the plain true-or-false check that follows
    // avoids printing tens of thousands of bytes on failure.
    EXPECT_EQ(expected.size(), bytes.size());
    EXPECT_TRUE(expected == bytes);
}

// In the first case 90000 bytes shrink to the newest 30000, although two records would make 60000.
// In the second, 60100 bytes stay whole, as do the 49000 of the third. A change to the trim has to
// satisfy all three.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorCollectorTrimTest,
    testing::Values(TrimCase{"ThreeOf30000", {30000, 30000, 30000}, {2}},
                    TrimCase{"OldestLargeNewSmall", {60000, 100}, {0, 1}},
                    TrimCase{"AllFit", {20000, 20000, 9000}, {0, 1, 2}}),
    [](const testing::TestParamInfo<TrimCase>& info) { return std::string(info.param.name); });

TEST_F(ErrorCollectorTest, DamagedQueueFileLoadsWhatIsWhole) {
    std::string first = RecordText(0, 300), second = RecordText(1, 300);
    std::string file;
    uint32_t length = uint32_t(first.size());
    file.append(reinterpret_cast<const char*>(&length), 4);
    file += first;
    // Loading has to stop here. The second text is complete, but without a usable length its end
    // cannot be found, so only the first record is kept.
    length = 0x7FFFFFF0;   // far past the end
    file.append(reinterpret_cast<const char*>(&length), 4);
    file += second;
    ASSERT_TRUE(m_exec.EncryptToFile(nullptr, nullptr, file.data(), uint32_t(file.size()), QueueFile().c_str()));
    StartCollector(false);
    // Nothing is submitted in between: the stop writes back exactly what the start managed to
    // load.
    StopCollector();
    uint32_t firstLength = uint32_t(first.size());
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(&firstLength), 4) + first == QueueBytes());
}

TEST_F(ErrorCollectorTest, SubmitNeedsARunningCollector) {
    ErrorCollector idle;
    ErrorHelper record = Record("x");
    EXPECT_FALSE(idle.Submit(&record));
    StartCollector(false);
    // The record refused by the idle collector is accepted here, so the refusal depends on the
    // collector's state and not on the record.
    EXPECT_TRUE(m_collector->Submit(&record));
    EXPECT_FALSE(m_collector->SetFilePath(m_dir.File("other.dat")));
}

TEST(XuplRequest, CountsOnlyTheRecordsItCarries) {
    std::deque<ErrorHelper*> queue;
    // Three records of 25000 bytes are too much for one request. Two make 50000, so the count is 2
    // and the status reports a cut list.
    for (int i = 0; i < 3; ++i) {
        ErrorHelper* record = new ErrorHelper;
        std::string text = RecordText(i, 25000);
        record->Assign(&text[0], uint32_t(text.size()), true);
        queue.push_back(record);
    }
    uint32_t status = 0, count = 0;
    // 1 shifted left by 40 is 1099511627776, more than 32 bits hold, so a user number that is
    // narrowed on the way shows up in the text.
    XUPL_Helper request(int64_t(1) << 40, "g", queue, &status, &count);
    EXPECT_EQ(uint32_t(XUPL_Helper::kListCut), status);
    EXPECT_EQ(2u, count);
    std::string text = request.GetRequestText();
    EXPECT_NE(std::string::npos, text.find("<usrnum>1099511627776</usrnum>"));
    EXPECT_NE(std::string::npos, text.find("<body len=\"2\">"));
    EXPECT_EQ(std::string::npos, text.find("%d"));
    // The request only borrows the records: all three, carried or not, are still the test's to
    // delete.
    for (ErrorHelper* record : queue) delete record;
}

}  // namespace
