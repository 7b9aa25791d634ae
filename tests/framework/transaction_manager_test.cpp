// The transaction manager and its transport under Wine against the stand-in
// transaction server (which deciphers DES bodies with its own cipher).
#include <gtest/gtest.h>
#include <winsock2.h>

#include <BuildSettings.h>

#include <chrono>
#include <memory>
#include <thread>

#include "framework/FrameworkDoubles.h"
#include "framework/TransactionServerClient.h"
#include "framework/TransactionManager.h"
#include "framework/TransHelper.h"

using namespace FrameworkTest;

namespace {

// Sends transactions through CK4TransactionManager to a scriptable server and checks both ends:
// what the server received, and what the caller, the log and the executive got. Request wraps a
// transaction code and text; the fixture supplies properties pointing at the server and a fresh
// manager for each test. The tests cover the header and body sent, ciphering, failure codes with
// their number of attempts, server commands, refusals before sending, and cancelling from a second
// thread. The result 101 stands for success throughout.
class Request : public Trans_Helper {
public:
    Request(const char* code, const std::string& text) {
        SetCode(code);
        TakeRequest(_strdup(text.c_str()));
    }
};

// The body holds "% 100%d" so that a request passed through a printf-style format on its way would
// arrive changed.
const char* const kRequest = "<?xml version=\"1.0\" ?><requests><request transcode=\"ASTT\" id=\"0\"><body len=\"1\">"
                             "<data index=\"0\">% 100%d</data></body></request></requests>\r\n";

class TransactionManagerTest : public testing::Test {
protected:
    void SetUp() override {
        m_server.Reset();
        // A complete set of properties for a successful transaction; the tests change or remove
        // single entries to provoke one effect.
        m_pm.values = {{"usrid", "alice"},     {"phnum", "5551234"}, {"usrnum", "77"},     {"sesnid", "12345"},
                       {"cver", "7.1"},        {"transtimeoutsec", "10"}, {"transmaxretry", "2"},
                       {"usrdm", "example"},   {"globalid", "g-1"},  {"k4ver", "4.0"},     {"phnloc", "Springfield IL"},
                       {"encrypt", "0"}};
        // The server's port is known at run time, so the address is added separately as host:port.
        m_pm.values["cfip1"] = "127.0.0.1:" + std::to_string(m_server.Port());
        m_tm.reset(new CRComObjectNoRef<CK4TransactionManager>);
        ASSERT_EQ(0u, m_tm->Initialize(&m_exec, &m_entry));
        // The manager gets a pointer to m_pm, so a value changed later in a test body is seen by
        // the next transaction.
        m_tm->SetPropertiesManager(&m_pm);
    }
    void TearDown() override {
        // Shut down while the executive and the properties it was given still exist.
        m_tm->Shutdown(0);
        m_tm.reset();
    }
    uint32_t Transact(Trans_Helper* request, double* seconds = nullptr) {
        auto start = std::chrono::steady_clock::now();
        uint32_t result = m_tm->Transact(&m_entry, request);
        // Measured with the steady clock, which a change of the system time does not disturb.
        if (seconds) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return result;
    }
    uint32_t Transact(double* seconds = nullptr) {
        Request request("ASTT", kRequest);
        return Transact(&request, seconds);
    }

    TransactionServerClient m_server;
    TestExecutive m_exec;
    ComponentEntry m_entry = NamedEntry("RCOM_tm");
    MapProperties m_pm;
    std::unique_ptr<CRComObjectNoRef<CK4TransactionManager>> m_tm;
};

TEST_F(TransactionManagerTest, PlainTransactionReachesTheServerAndItsReplyIsParsed) {
    m_server.Answer("ASTT", R"({"code": 0, "msg": "fine", "data": "<x>1</x>"})");
    Request request("ASTT", kRequest);
    ASSERT_EQ(101u, Transact(&request));

    ASSERT_EQ(1, m_server.Count());
    std::string head = m_server.Get(0, "head");
    // Position 0 means the head begins with these lines; the two blanks after POST enclose an
    // empty path.
    EXPECT_EQ(0u, head.find("POST  HTTP/1.1\r\nContent-Length: " + std::to_string(strlen(kRequest)) + "\r\n"));
    EXPECT_EQ(std::string::npos, head.find("x-Content-Encryption"));
    EXPECT_EQ(std::string::npos, head.find("\nHost:"));
    EXPECT_EQ(kRequest, m_server.Get(0, "plain"));
    EXPECT_EQ("ok", m_server.Get(0, "xml"));
    // The location "Springfield IL" is sent as "Springfield", and the address is the one connected
    // to, without the port.
    EXPECT_NE(std::string::npos,
              head.find("x-Session-Header: <?xml version=\"1.0\"?><session type=\"U\" cmd=\"\"><usrid><![CDATA[alice]]>"
                        "</usrid><usrdm>example</usrdm><phnum>5551234</phnum><phnum10d>Springfield</phnum10d>"
                        "<ip>127.0.0.1</ip><sesnid>12345</sesnid><cver>7.1</cver><k4ver>4.0</k4ver><cookie>" ACC_TRANSACTION_SESSION_COOKIE "</cookie><timestamp>"))
        << head;

    // Starts at a value the server does not send, so the 0 checked below must have been written by
    // GetResult.
    int32_t code = -9;
    char* message = nullptr;
    char* data = nullptr;
    EXPECT_EQ(1u, request.GetResult(&code, &message, &data));
    EXPECT_EQ(0, code);
    EXPECT_STREQ("fine", message);
    EXPECT_STREQ("<x>1</x>", data);
    // GetResult hands out heap copies that the caller frees.
    free(message);
    free(data);
    char host[Trans_Helper::kHostSize], address[Trans_Helper::kAddressSize];
    uint32_t port = 0;
    request.GetServer(host, address, &port);
    EXPECT_STREQ("127.0.0.1", address);
    EXPECT_EQ(uint32_t(m_server.Port()), port);
    // A successful transaction leaves no error record.
    EXPECT_TRUE(m_exec.logger.Records().empty());
}

TEST_F(TransactionManagerTest, HostWithoutPortGoesTo6789) {
    m_pm.values["cfip1"] = "127.0.0.1";
    m_pm.values["transtimeoutsec"] = "1";   // whatever listens there, if anything
    m_pm.values["transmaxretry"] = "0";
    Request request("ASTT", kRequest);
    // The result is ignored, as it depends on what listens on that port; the port recorded in the
    // request is what counts.
    Transact(&request);
    uint32_t port = 0;
    // Null is accepted for the parts that are not wanted.
    request.GetServer(nullptr, nullptr, &port);
    EXPECT_EQ(6789u, port);
}

TEST_F(TransactionManagerTest, EncipheredBodyCarriesTheHeaderAndDeciphersIndependently) {
    m_pm.values["encrypt"] = "1";
    // The reply is ciphered too, so the code and message below prove deciphering on the client's
    // side.
    m_server.Answer("ASTT", R"({"code": 3, "msg": "ciphered", "encrypt": true})");
    Request request("ASTT", kRequest);
    ASSERT_EQ(101u, Transact(&request));
    ASSERT_EQ(1, m_server.Count());
    EXPECT_EQ("1", m_server.Get(0, "encrypted"));
    std::string head = m_server.Get(0, "head");
    EXPECT_NE(std::string::npos, head.find("\r\nx-Content-Encryption: DES\r\n"));
    // The request and its zero byte, padded to whole blocks.
    size_t padded = (strlen(kRequest) + 1 + 8) / 8 * 8;
    // Padding is always added, even when the text and its zero byte already fill whole blocks: 6
    // characters give (6+1+8)/8*8 = 8 bytes, but 7 give 16.
    EXPECT_EQ(std::to_string(padded), m_server.Get(0, "length"));
    EXPECT_NE(std::string::npos, head.find("Content-Length: " + std::to_string(padded) + "\r\n"));
    EXPECT_EQ(kRequest, m_server.Get(0, "plain"));
    int32_t code = 0;
    char* message = nullptr;
    request.GetResult(&code, &message, nullptr);
    EXPECT_EQ(3, code);
    EXPECT_STREQ("ciphered", message);
    free(message);
}

struct FailureCase {
    // Also the suffix of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    const char* answer;          // for every attempt
    const char* extraProperties; // "name=value;..." over the defaults
    // Both the value Transact returns and the errnum in the log record. An HTTP status is reported
    // with 1000 added, as 404 gives 1404.
    uint32_t result;
    int attempts;                // requests the server sees (transmaxretry 2)
};

class TransactionFailureTest : public TransactionManagerTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(TransactionFailureTest, GivesItsCodeAfterTheRightNumberOfAttempts) {
    const FailureCase& c = GetParam();
    // Applies to every attempt, so retries meet the same failure.
    m_server.Default("ASTT", c.answer);
    // Set before the extra properties, which may replace it.
    m_pm.values["transtimeoutsec"] = "1";
    std::string extra = c.extraProperties;
    // Splits the list at semicolons. In "transtimeoutsec=1;transmaxretry=0" the first pair ends at
    // index 17 and the next starts at 18; no further semicolon moves the position to the end and
    // stops the loop.
    for (size_t at = 0; at < extra.size();) {
        size_t end = extra.find(';', at);
        std::string pair = extra.substr(at, end == std::string::npos ? std::string::npos : end - at);
        m_pm.values[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
        at = end == std::string::npos ? extra.size() : end + 1;
    }
    double seconds = 0;
    EXPECT_EQ(c.result, Transact(&seconds));
    EXPECT_EQ(c.attempts, m_server.Count());
    // Every attempt is bounded by the time-out.
    EXPECT_LT(seconds, (1.0 + atoi(m_pm.values["transtimeoutsec"].c_str())) * c.attempts + 2);
    // One record per transaction, not per attempt: a case with three attempts still logs once.
    auto records = m_exec.logger.Records();
    ASSERT_EQ(1u, records.size());
    EXPECT_NE(std::string::npos, records[0].find("<errnum>" + std::to_string(c.result) + "</errnum>")) << records[0];
    EXPECT_NE(std::string::npos, records[0].find("<transcode>ASTT</transcode>"));
    EXPECT_NE(std::string::npos, records[0].find("<retcode>9999</retcode>"));
}

// With transmaxretry 2 a retried failure is sent three times: a reset or a short body is, while a
// 404 is retried when errorcode1 lists 1404 and otherwise tried once. Replies with a bad or
// missing length, no body or an endless head are final at the first attempt.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransactionFailureTest,
    testing::Values(FailureCase{"NotFound", R"({"status": 404, "reason": "Not Found"})", "", 1404, 1},
                    FailureCase{"NotFoundListed", R"({"status": 404})", "transtimeoutsec=10;errorcode1=1404", 1404, 3},
                    FailureCase{"Reset", R"({"action": "reset"})", "transtimeoutsec=10", WSAECONNRESET, 3},
                    FailureCase{"Stall", R"({"action": "stall"})", "transmaxretry=0", WSAETIMEDOUT, 1},
                    FailureCase{"ShortBody", R"({"action": "short"})", "transtimeoutsec=2", 120, 3},
                    // A byte at a time, each well within the time-out: the whole reply is not.
                    FailureCase{"Trickle", R"({"action": "trickle", "interval": 0.2})",
                                "transtimeoutsec=1;transmaxretry=0", WSAETIMEDOUT, 1},
                    FailureCase{"NoBody", R"({"nobody": true})", "transtimeoutsec=10", 108, 1},
                    FailureCase{"NoContentLength", R"({"content_length": "none"})", "transtimeoutsec=10", 113, 1},
                    FailureCase{"HugeContentLength", R"({"content_length": 64001})", "transtimeoutsec=10", 115, 1},
                    FailureCase{"HeadWithoutEnd", R"({"action": "head", "raw": "HTTP/1.1 200 OK\r\nX-Pad: )"
                                                  R"(aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa)"
                                                  R"(aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa)"
                                                  R"(aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa)"
                                                  R"(aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa)"
                                                  R"(aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa)"
                                                  R"(aaaaaaaaaa"})",
                                "transtimeoutsec=10", 114, 1},
                    FailureCase{"CipherReplyEmpty", R"({"encrypt": true, "content_length": 0})", "transtimeoutsec=10", 100, 1}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Unlike a reset of an open connection, a refused one is final: the log shows retry number 0 and
// no number 1, although two retries are allowed.
TEST_F(TransactionManagerTest, RefusedConnectionIsNotRetried) {
    m_server.Refuse(true);
    double seconds = 0;
    EXPECT_EQ(uint32_t(WSAECONNREFUSED), Transact(&seconds));
    m_server.Refuse(false);
    EXPECT_EQ(0, m_server.Count());
    EXPECT_EQ(1u, m_exec.logger.Records().size());
    EXPECT_NE(std::string::npos, m_exec.logger.All().find("Error Code = 10061, Trans Retry No.= 0"));
    EXPECT_EQ(std::string::npos, m_exec.logger.All().find("Trans Retry No.= 1"));
}

// The server leaves the connection open after its reply, so the client must stop at Content-Length
// instead of waiting for the close.
TEST_F(TransactionManagerTest, KeptOpenConnectionEndsAtContentLength) {
    m_server.Answer("ASTT", R"({"code": 0, "keep_open": true})");
    double seconds = 0;
    EXPECT_EQ(101u, Transact(&seconds));
    EXPECT_LT(seconds, 5.0);   // not the 10-second time-out
}

TEST_F(TransactionManagerTest, ServerCommandsReachTheExecutiveWhoseMainThreadShutsDown) {
    // The shutdown is delivered as a window message, so the executive needs a window to receive
    // it.
    ASSERT_TRUE(m_exec.CreateMainWindow("main"));
    // The event carries the command text as a pointer in its param; the lambda hands it to the
    // executive's own handling.
    m_exec.onBroadcast = [this](RComEvent* event) {
        if (event->id == kEventServerCommands) m_exec.HandleServerCommands(reinterpret_cast<const char*>(event->param));
    };
    m_server.Answer("ASTT", R"({"code": 0, "srvrcmds": "<cmd type=\"DISCONNECT\"/>"})");
    ASSERT_EQ(101u, Transact());
    ASSERT_EQ(1u, m_exec.serverCommands.size());
    EXPECT_EQ("<cmd type=\"DISCONNECT\"/>", m_exec.serverCommands[0]);
    // Not inside the transaction (its caller may be a thread the shutdown ends).
    EXPECT_EQ(0u, m_exec.CountEvents(kEventShutdownRequest));
    // Pumping just the broadcast message on this thread, which made the window, lets the delayed
    // shutdown request run.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, kMsgBroadcastEvent, kMsgBroadcastEvent, PM_REMOVE)) DispatchMessageA(&msg);
    EXPECT_EQ(1u, m_exec.CountEvents(kEventShutdownRequest));
}

TEST_F(TransactionManagerTest, HeaderValuesCannotAddLinesOrLeaveTheirElements) {
    m_pm.values["usrid"] = "bob]]><evil/>\r\nX-Injected: 1";
    m_pm.values["usrdm"] = "a<b>&\r\nX-Other: 2";
    m_server.Answer("ASTT", R"({"code": 0})");
    ASSERT_EQ(101u, Transact());
    std::string head = m_server.Get(0, "head");
    EXPECT_EQ(std::string::npos, head.find("\r\nX-Injected")) << head;
    EXPECT_EQ(std::string::npos, head.find("\r\nX-Other")) << head;
    // "]]>" would close the section early, so it is split: "]]" ends one section and ">" opens the
    // next. CR and LF are dropped, leaving the would-be header line inside the element.
    EXPECT_NE(std::string::npos, head.find("<usrid><![CDATA[bob]]]]><![CDATA[><evil/>X-Injected: 1]]></usrid>")) << head;
    // A plain usrdm such as "example" is sent bare, but one with markup characters is wrapped in a
    // CDATA section.
    EXPECT_NE(std::string::npos, head.find("<usrdm><![CDATA[a<b>&X-Other: 2]]></usrdm>")) << head;
    EXPECT_EQ("ok", m_server.Get(0, "xml"));
}

// One condition is broken at a time and put right again before the next, so each code belongs to
// its own cause.
TEST_F(TransactionManagerTest, RefusalsBeforeSending) {
    Request noCode(nullptr, "x");
    EXPECT_EQ(117u, Transact(&noCode));
    // The connection state of a lost line; the transaction is refused without trying the network.
    m_exec.connection = 8000;
    EXPECT_EQ(111u, Transact());
    m_exec.connection = kEventConnectedLan;
    m_pm.values.erase("globalid");
    EXPECT_EQ(110u, Transact());
    m_pm.values["globalid"] = "g";
    // The .invalid domain is reserved and does not resolve, so this reaches the name lookup and
    // fails there.
    m_pm.values["cfip1"] = "no-such-host.invalid:80";
    EXPECT_EQ(107u, Transact());
    EXPECT_EQ(0, m_server.Count());
    // The four refusals are logged even though the server saw nothing.
    EXPECT_EQ(4u, m_exec.logger.Records().size());
}

TEST_F(TransactionManagerTest, CancelEndsAStalledTransactionAtOnce) {
    // Far above the 15 seconds checked below, and without retries, so an early end must come from
    // the cancel.
    m_pm.values["transtimeoutsec"] = "30";
    m_pm.values["transmaxretry"] = "0";
    m_server.Answer("ASTT", R"({"action": "stall"})");
    std::thread canceller([this] {
        // Waits up to 200 * 50 ms = 10 seconds for the request to arrive, so that Cancel() meets a
        // transaction under way.
        for (int i = 0; i < 200 && m_server.Count() == 0; ++i) Sleep(50);
        m_tm->Cancel();
    });
    double seconds = 0;
    EXPECT_NE(101u, Transact(&seconds));
    // A std::thread must be joined before it is destroyed, or the program is terminated.
    canceller.join();
    EXPECT_LT(seconds, 15.0);
}

TEST_F(TransactionManagerTest, CancelTransactionEndsThatTransactionOnly) {
    m_pm.values["transtimeoutsec"] = "3";
    m_pm.values["transmaxretry"] = "0";
    m_server.Answer("ASTT", R"({"action": "stall"})");
    // "other" is never sent: cancelling it must leave the running one alone.
    Request ours("ASTT", kRequest), other("ASTT", kRequest);
    std::thread canceller([&] {
        m_server.WaitFor(1);
        m_tm->CancelTransaction(&other);
    });
    double seconds = 0;
    EXPECT_NE(101u, Transact(&ours, &seconds));
    canceller.join();
    // Slightly below the 3-second time-out to allow for timer tolerance; a wrongly cancelled
    // transaction would end much sooner.
    EXPECT_GE(seconds, 2.5);  // it ran into its own time-out

    // Raised from 3 to 30 seconds so that ending within 15 can be put down to the cancel.
    m_pm.values["transtimeoutsec"] = "30";
    m_server.Answer("ASTT", R"({"action": "stall"})");
    // Assigning to the thread object is allowed because it was joined above; replacing a running
    // thread would terminate the program.
    canceller = std::thread([&] {
        // The server's count includes the first transaction, so the second request is number 2.
        m_server.WaitFor(2);
        m_tm->CancelTransaction(&ours);
    });
    EXPECT_NE(101u, Transact(&ours, &seconds));
    canceller.join();
    EXPECT_LT(seconds, 15.0);
}

}  // namespace
