// The dialer IPC: records and their limits, and the two-process conversation with
// the stand-in dialer (its own wire code) under Wine: hello, data both ways at
// the size limit, ping and pong, the offline notice, forged windows and other
// processes than the launcher, and the listener's dispatch of the dialer's commands.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Shared/DataFolder.h"
#include "framework/AcceleratorIpcListener.h"
#include "framework/IpcClient.h"
#include "framework/LauncherBlock.h"
#include "framework/SolvaneExecutive.h"
#include "framework/FrameworkDoubles.h"
#include "support/PipedChild.h"
#include "support/TestSupport.h"

using TestSupport::PipedChild;

namespace {

// Exercises the dialer IPC from the bottom up: record limits and packing, two endpoints in one
// process, an endpoint against a child process, then the listener and the executive that turn
// dialer commands into window messages. The child is steered by text commands through PipedChild;
// its answers give the number of windows posted to, and Report fetches what it received. What our
// endpoint hears comes in through RecordingListener, whose mutex shares it with the test thread.
// The order of Create and the child's "open" decides who hears whose hello, so each test picks it
// on purpose.
const char kOurs[] = "Tavi_rcomaccel";
// Both names start with the prefix that the listener and executive tests get from
// ipc_brand_tavi.dll: they expect the channel to equal kOurs, so the names and that library have
// to change together.
const char kDialer[] = "Tavi_rcomexec";

std::string DialerPath() { return TestSupport::ExeFolder() + "\\dialer_standin.exe"; }

// What an endpoint heard, kept for the test thread.
class RecordingListener : public IpcAsyncListener {
public:
    // Each callback becomes one line of kind and sender channel, such as "hello Test_a". WaitFor
    // compares whole lines, so a change of wording here has to be made in the tests as well.
    void OnPeerHello(const IpcHeader* h) override { Add("hello " + std::string(h->senderChannel)); }
    void OnPeerOffline(const IpcHeader* h) override { Add("offline " + std::string(h->senderChannel)); }
    void OnPing(const IpcHeader* h) override { Add("ping " + std::string(h->senderChannel)); }
    void OnIpcCommunique(IpcRecord* r) override {
        Add("cmd " + std::to_string(r->GetCommand()) + " from " + r->GetSenderChannel());
        std::lock_guard<std::mutex> lock(m_mutex);
        m_data.assign(reinterpret_cast<const char*>(r->GetData()), r->GetDataLength());
    }
    // True once the event arrived within timeoutMs.
    bool WaitFor(const std::string& event, DWORD timeoutMs = 10000) {
        // Polls the list. Events are not removed, so one that came before the call counts too, and
        // a second identical event cannot be told from the first.
        DWORD start = GetTickCount();
        for (;;) {
            {
                // The lock ends with this inner block, before the sleep, so that callbacks can add
                // events while the test thread waits.
                std::lock_guard<std::mutex> lock(m_mutex);
                if (std::find(m_events.begin(), m_events.end(), event) != m_events.end()) return true;
            }
            // The difference of unsigned tick counts stays right even when the tick counter wraps
            // to zero during the wait.
            if (GetTickCount() - start > timeoutMs) return false;
            Sleep(5);
        }
    }
    // Hands out a copy made under the lock, so a test can walk it while further events arrive.
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::string Data() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_data;
    }

private:
    // Takes m_mutex itself. The mutex is not recursive, so a caller must not hold it already.
    void Add(const std::string& e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(e);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::string m_data;
};

// Reads the child's lines up to "end", one for each message it received. A report also empties the
// child's list: the tests expect a single line from successive calls, each after one new message.
std::vector<std::string> Report(PipedChild& dialer) {
    dialer.Send("report");
    return dialer.ReadUntil("end");
}

TEST(IpcRecordTest, DataLimits) {
    IpcRecord record;
    // 2024 bytes is the largest payload a record takes; one byte more is refused with the
    // name-too-long status, which serves for data as well as for names.
    std::string data(2024, 'x');
    EXPECT_EQ(record.SetData(data.data(), 2024), uint32_t(kIpcOk));
    EXPECT_EQ(record.GetDataLength(), 2024u);
    EXPECT_TRUE(record.HasData());
    std::string tooLong(2025, 'x');
    EXPECT_EQ(record.SetData(tooLong.data(), 2025), uint32_t(kIpcNameTooLong));
    // A null pointer with a length and a pointer with length zero are both missing arguments, so a
    // record without data is made by not calling SetData at all.
    EXPECT_EQ(record.SetData(nullptr, 3), uint32_t(kIpcMissingArgument));
    EXPECT_EQ(record.SetData("abc", 0), uint32_t(kIpcMissingArgument));
    // Channel names may have up to 260 characters; 261 are refused.
    EXPECT_EQ(record.SetSenderChannel(std::string(261, 'c').c_str()), uint32_t(kIpcNameTooLong));
    EXPECT_EQ(record.SetSenderChannel(std::string(260, 'c').c_str()), uint32_t(kIpcOk));
    EXPECT_EQ(record.SetTargetChannel(""), uint32_t(kIpcMissingArgument));

    IpcRecord offline;
    offline.SetControl(true);
    offline.SetBroadcast(true);
    offline.SetCommand(kIpcOffline);
    // Control flag, broadcast flag and command number do not make an offline notice by themselves;
    // the record needs the fixed text as data too.
    EXPECT_FALSE(offline.IsOfflineNotice());
    offline.SetDataText("IpcClient_offline");
    EXPECT_TRUE(offline.IsOfflineNotice());
    EXPECT_TRUE(offline.MatchesData("IpcClient_offline"));
    // A text one character short must not match, so the comparison covers the whole data and not
    // just a common beginning.
    EXPECT_FALSE(offline.MatchesData("IpcClient_offlin"));
}

TEST(IpcRecordTest, MappingRoundTripAndDamage) {
    IpcRecord record;
    record.SetCommand(24);
    record.SetDataText("alice;s3cret");
    HANDLE mapping = record.PackToMapping();
    ASSERT_NE(mapping, nullptr);
    const uint8_t* view = static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 2308));
    ASSERT_NE(view, nullptr);
    // The data starts at byte 272 of the mapping. 'a' is 0x61, so 0x9E is expected there.
    EXPECT_EQ(view[272], uint8_t(~'a'));   // complemented in the mapping
    // Unmapping ends this view only; the mapping lives on through its handle, which is used again
    // below until CloseHandle.
    UnmapViewOfFile(view);
    IpcRecord back;
    ASSERT_TRUE(back.UnpackFromMapping(mapping));
    EXPECT_EQ(back.GetCommand(), 24);
    EXPECT_TRUE(back.MatchesData("alice;s3cret"));

    // Byte 273 holds the complemented 'l' of "alice": 0x93 becomes 0x92, which would read back as
    // 'm'. Without the checksum the record would unpack as "amice;s3cret".
    uint8_t* writable = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 2308));
    writable[273] ^= 1;   // the checksum no longer matches
    UnmapViewOfFile(writable);
    IpcRecord damaged;
    EXPECT_FALSE(damaged.UnpackFromMapping(mapping));
    CloseHandle(mapping);

    // Handles that hold no record: another object, and a mapping of zeros (no data flag).
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(damaged.UnpackFromMapping(event));
    CloseHandle(event);
    HANDLE zeros = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 2308, nullptr);
    EXPECT_FALSE(damaged.UnpackFromMapping(zeros));
    CloseHandle(zeros);
}

TEST(IpcClientTest, CreateAndSendErrors) {
    struct Case {
        const char* channel;
        uint32_t status;
    };
    std::string longName(261, 'n');
    for (const Case& c : {Case{nullptr, kIpcMissingArgument}, Case{"", kIpcMissingArgument},
                          Case{longName.c_str(), kIpcNameTooLong}}) {
        // A fresh client for each case, so that the status read below can only come from this
        // Create.
        IpcClient ipc;
        EXPECT_FALSE(ipc.Create(c.channel));
        EXPECT_EQ(ipc.GetStatus(), c.status);
    }
    IpcClient ipc;
    // Zero posts alone does not tell an error from having no receiver; the status gives the
    // reason.
    EXPECT_EQ(ipc.BroadcastCommunique(nullptr, 22, nullptr, 0), 0);
    EXPECT_EQ(ipc.GetStatus(), uint32_t(kIpcNotCreated));
    ASSERT_TRUE(ipc.Create("Test_errors"));
    EXPECT_TRUE(ipc.IsCreated());
    // The refused second Create leaves the first endpoint working: the oversized broadcast below
    // fails for its length, not for a missing endpoint.
    EXPECT_FALSE(ipc.Create("Test_errors"));
    EXPECT_EQ(ipc.GetStatus(), uint32_t(kIpcAlreadyCreated));
    std::string tooLong(2025, 'x');
    EXPECT_EQ(ipc.BroadcastCommunique(nullptr, 22, tooLong.data(), 2025), 0);
    EXPECT_EQ(ipc.GetStatus(), uint32_t(kIpcNameTooLong));
    IpcRecord record;
    record.SetTargetWindow(GetDesktopWindow());   // not an endpoint
    EXPECT_EQ(ipc.SendSmall(&record), 0);
    EXPECT_EQ(ipc.GetStatus(), uint32_t(kIpcNotEndpoint));
    ipc.Stop();
    EXPECT_FALSE(ipc.IsCreated());
}

TEST(IpcClientTest, TwoEndpointsOfOneProcess) {
    // Declared ahead of the clients, so it is destroyed after them and b never holds a pointer to
    // a dead listener.
    RecordingListener heardByB;
    IpcClient a, b;
    // The listener is set before Create, and b is created before a, so that b exists and is
    // listening when a announces itself.
    b.SetListener(&heardByB, kIpcNotifyAll);
    ASSERT_TRUE(b.Create("Test_b"));
    ASSERT_TRUE(a.Create("Test_a"));
    EXPECT_TRUE(heardByB.WaitFor("hello Test_a"));
    // The result is the number of endpoints posted to, here b alone.
    EXPECT_EQ(a.BroadcastCommunique("Test_b", 27, "hi", 2), 1);
    EXPECT_TRUE(heardByB.WaitFor("cmd 27 from Test_a"));
    EXPECT_EQ(heardByB.Data(), "hi");
    a.Stop();
    EXPECT_TRUE(heardByB.WaitFor("offline Test_a"));
}

class DialerIpcTest : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test talks to a child
        // that did not start.
        ASSERT_TRUE(m_dialer.Started());
        m_ipc.SetListener(&m_heard, kIpcNotifyAll);
    }
    // Members are destroyed in reverse order: first the endpoint, then the listener it calls, and
    // the child process last.
    PipedChild m_dialer{DialerPath()};
    RecordingListener m_heard;
    IpcClient m_ipc;
};

TEST_F(DialerIpcTest, HelloDataAtTheLimitPingAndOffline) {
    // Set before Create, so that no message can be taken in before the endpoint knows which
    // process to listen to.
    m_ipc.SetTrustedProcess(m_dialer.ProcessId());
    // Our endpoint must exist before the child opens its own, or the child's hello would find
    // nobody to receive it.
    ASSERT_TRUE(m_ipc.Create(kOurs));
    ASSERT_EQ(m_dialer.Command(std::string("open ") + kDialer), "opened");
    EXPECT_TRUE(m_heard.WaitFor(std::string("hello ") + kDialer));

    // 2024 bytes from us arrive whole in the dialer.
    std::string data(2024, 'd');
    // Distinct first and last bytes make a payload that is shifted or cut by one byte show up in
    // the comparison.
    data[0] = 'S';
    data[2023] = 'E';
    EXPECT_EQ(m_ipc.BroadcastCommunique(kDialer, 44, data.data(), 2024), 1);
    std::vector<std::string> got = Report(m_dialer);
    // One line only: our hello went out before the child had a window, so it is not in the report.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "recv wnd=endpoint ctl=0 bcast=1 data=1 id=44 len=2024 from=" + std::string(kOurs) +
                          " text=" + data);
    // Short form, to a channel nobody has: no post.
    EXPECT_EQ(m_ipc.BroadcastCommunique("Tavi_nobody", 33, nullptr, 0), 0);
    EXPECT_EQ(m_ipc.BroadcastCommunique(kDialer, 33, nullptr, 0), 1);
    got = Report(m_dialer);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "recv wnd=endpoint ctl=0 bcast=1 data=0 id=33 len=0 from=" + std::string(kOurs) + " text=");

    // 2024 bytes from the dialer arrive whole here.
    EXPECT_EQ(m_dialer.Command("fill 22 2024 65"), "posted 1");
    EXPECT_TRUE(m_heard.WaitFor(std::string("cmd 22 from ") + kDialer));
    EXPECT_EQ(m_heard.Data(), std::string(2024, 'A'));

    // A ping is answered with a pong to the sender alone.
    ASSERT_EQ(m_dialer.Command("forge Tavi_bystander"), "forged");
    EXPECT_EQ(m_dialer.Command(std::string("ping ") + kOurs), "posted 1");
    EXPECT_TRUE(m_heard.WaitFor(std::string("ping ") + kDialer));
    // The bystander window belongs to the same child, so a pong sent to more than the pinging
    // endpoint would add a second line here.
    got = Report(m_dialer);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "recv wnd=endpoint ctl=1 bcast=0 data=0 id=3 len=0 from=" + std::string(kOurs) + " text=");

    // The dialer's end reaches us as the offline notice with its header.
    EXPECT_EQ(m_dialer.Command("close"), "closed 1");
    EXPECT_TRUE(m_heard.WaitFor(std::string("offline ") + kDialer));

    // Ours: the dialer's window is gone, so nobody is left to send to.
    EXPECT_EQ(m_ipc.BroadcastCommunique(kDialer, 33, nullptr, 0), 0);
}

TEST_F(DialerIpcTest, OurEndReachesTheDialerAsOfflineNotice) {
    // The child opens first this time, so that it is there to receive our hello.
    ASSERT_EQ(m_dialer.Command(std::string("open ") + kDialer), "opened");
    ASSERT_TRUE(m_ipc.Create(kOurs));
    // The hello names our window: it is read while the window still exists.
    EXPECT_EQ(Report(m_dialer), std::vector<std::string>{"recv wnd=endpoint ctl=1 bcast=1 data=0 id=0 len=0 from=" +
                                                         std::string(kOurs) + " text="});
    m_ipc.Stop();
    // The earlier report emptied the list, so only the notice is left. Its 17 bytes are the length
    // of "IpcClient_offline", the text IsOfflineNotice asks for.
    EXPECT_EQ(Report(m_dialer), std::vector<std::string>{"recv wnd=endpoint ctl=1 bcast=1 data=1 id=1 len=17 from=" +
                                                         std::string(kOurs) + " text=IpcClient_offline"});
}

TEST_F(DialerIpcTest, ForgedWindowNeitherReceivesNorIsHeard) {
    ASSERT_TRUE(m_ipc.Create(kOurs));
    ASSERT_EQ(m_dialer.Command(std::string("open ") + kDialer), "opened");
    // The forged window bears the dialer's own channel name, so the name cannot be what tells the
    // two apart.
    ASSERT_EQ(m_dialer.Command(std::string("forge ") + kDialer), "forged");
    EXPECT_EQ(m_dialer.Command("forgedsend 22"), "posted 2");   // ours and the dialer's own endpoint
    // A real endpoint does not post to itself, hence one post here against two from the forged
    // window.
    EXPECT_EQ(m_dialer.Command("send 23"), "posted 1");
    // Posts to one thread arrive in order: once 23 is here, 22 was dropped.
    EXPECT_TRUE(m_heard.WaitFor(std::string("cmd 23 from ") + kDialer));
    for (const std::string& e : m_heard.Events()) EXPECT_EQ(e.find("cmd 22"), std::string::npos) << e;

    // Two windows bear this channel name, yet one post is counted: the forged one is left out.
    EXPECT_EQ(m_ipc.BroadcastCommunique(kDialer, 44, nullptr, 0), 1);
    std::vector<std::string> got = Report(m_dialer);
    // Looks for our line among others, since the forged window's command 22 was also posted to the
    // dialer's endpoint.
    EXPECT_NE(std::find(got.begin(), got.end(),
                        "recv wnd=endpoint ctl=0 bcast=1 data=0 id=44 len=0 from=" + std::string(kOurs) + " text="),
              got.end());
    for (const std::string& line : got) EXPECT_EQ(line.find("wnd=forged"), std::string::npos) << line;
}

TEST_F(DialerIpcTest, OnlyTheLaunchersProcessIsHeardAndSentTo) {
    PipedChild impostor(DialerPath());
    ASSERT_TRUE(impostor.Started());
    m_ipc.SetTrustedProcess(m_dialer.ProcessId());
    ASSERT_TRUE(m_ipc.Create(kOurs));
    // Both children open the same channel name, which leaves the process id as the difference
    // between them.
    ASSERT_EQ(impostor.Command(std::string("open ") + kDialer), "opened");
    ASSERT_EQ(m_dialer.Command(std::string("open ") + kDialer), "opened");

    // Two posts: one to our endpoint and one to the other child's. Sending succeeds; it is on our
    // side that the message is dropped.
    EXPECT_EQ(impostor.Command("text 24 mallory;x"), "posted 2");
    EXPECT_EQ(impostor.Command("send 22"), "posted 2");
    EXPECT_EQ(m_dialer.Command("send 23"), "posted 2");
    EXPECT_TRUE(m_heard.WaitFor(std::string("cmd 23 from ") + kDialer));
    // The impostor posted before the launcher did; by now its posts are here and were dropped.
    EXPECT_EQ(m_ipc.BroadcastCommunique(nullptr, 35, nullptr, 0), 1);
    std::vector<std::string> launcherGot = Report(m_dialer);
    EXPECT_NE(std::find(launcherGot.begin(), launcherGot.end(),
                        "recv wnd=endpoint ctl=0 bcast=1 data=0 id=35 len=0 from=" + std::string(kOurs) + " text="),
              launcherGot.end());
    std::vector<std::string> events = m_heard.Events();
    // rfind at position 0 tests for a line that begins with "cmd". A count of one leaves just
    // command 23, so neither 24 nor 22 from the impostor got through.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("cmd", 0) == 0; }),
              1);
    EXPECT_EQ(std::find(events.begin(), events.end(), std::string("hello ") + kDialer) != events.end(), true);
    // The impostor may well have received the launcher's own posts, so only lines that name our
    // channel count as a failure.
    for (const std::string& line : Report(impostor))
        EXPECT_EQ(line.find("from=" + std::string(kOurs)), std::string::npos) << line;
}

// The accelerator window stand-in: collects what is posted to it.
class AcceleratorWindow {
public:
    AcceleratorWindow() {
        // Never shown. Posted messages go to the queue of the thread that creates the window, so
        // Next has to be called on that same thread.
        m_window = CreateWindowExA(0, "STATIC", "acc", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    }
    ~AcceleratorWindow() { DestroyWindow(m_window); }
    HWND Handle() const { return m_window; }
    // The next posted message in the IPC listener's range, or 0 after timeoutMs.
    UINT Next(LPARAM* lParam = nullptr, DWORD timeoutMs = 5000) {
        DWORD start = GetTickCount();
        MSG m;
        for (;;) {
            // The queue is looked at before any waiting, because a message may have been posted
            // already. The range keeps other window messages from being taken for a command.
            if (PeekMessageA(&m, m_window, 5328, 5344, PM_REMOVE)) {
                if (lParam) *lParam = m.lParam;
                return m.message;
            }
            DWORD elapsed = GetTickCount() - start;
            // Returning here keeps the subtraction in the wait below from going under zero, which
            // in unsigned arithmetic would be a very long wait.
            if (elapsed >= timeoutMs) return 0;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs - elapsed, QS_POSTMESSAGE);
        }
    }

private:
    HWND m_window;
};

// The listener's host: the executive's debug log over a recording logger, and the credential store.
struct HookLog {
    std::mutex mutex;
    FrameworkTest::RecordingLogger logger;
    ComponentEntry kernel = FrameworkTest::NamedEntry("RCOM_kernel");
    // Attached to the addresses of logger and kernel, which are declared first and therefore
    // outlive it.
    DebugLog lines;
    std::string credentials;
    HookLog() { lines.Attach(&logger, &kernel); }
    // Static, since the listener takes a plain function and a context pointer; the context is the
    // HookLog passed beside it.
    static void SetCredentials(void* c, const char* text) {
        HookLog* self = static_cast<HookLog*>(c);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->credentials = text;
    }
    std::string All() { return logger.All(); }
};

TEST(AcceleratorIpcListenerTest, TheProductsOwnBrandNamesTheChannel) {
    HookLog log;
    CAcceleratorIPCListener listener(TestSupport::ExeFolder() + "\\appres.dll", log.lines, {nullptr, &log});
    EXPECT_EQ(listener.Start("rcomaccel", nullptr, 0), 0u);
    EXPECT_EQ(listener.GetPrefix(), GetBrandName());
    EXPECT_NE(listener.GetPrefix(), "");
    // The channel is the brand prefix, an underscore and the name given to Start.
    EXPECT_EQ(std::string(listener.Endpoint().GetChannel()), listener.GetPrefix() + "_rcomaccel");
}

TEST(AcceleratorIpcListenerTest, WithoutABrandNoChannel) {
    HookLog log;
    CAcceleratorIPCListener listener("", log.lines, {nullptr, &log});
    // An empty library path yields no brand, and without a prefix Start gives up and reports
    // kNotStarted.
    EXPECT_EQ(listener.Start("rcomaccel", nullptr, 0), CAcceleratorIPCListener::kNotStarted);
    EXPECT_EQ(listener.GetPrefix(), "");
}

TEST(AcceleratorIpcListenerTest, DialerBrands) {
    // Letters and digits pass. An empty name, an underscore, a space, a backslash and dots are
    // refused.
    const std::pair<const char*, bool> cases[] = {{"Tavi", true},  {"Plexar", true},    {"Brand7", true},
                                                  {"", false},     {"a_b", false},      {"two words", false},
                                                  {"x\\y", false}, {"..", false}};
    for (const auto& c : cases) EXPECT_EQ(c.second, IsDialerBrand(c.first)) << c.first;
}

TEST(AcceleratorIpcListenerTest, AcceleratorCommands) {
    HookLog log;
    CAcceleratorIPCListener listener("", log.lines, {nullptr, nullptr});
    std::vector<uint32_t> yes, no;
    // Sorts all ids below 60000, so the comparison also catches an id that is accepted but should
    // not be.
    for (uint32_t id = 0; id < 60000; ++id) (listener.IsAcceleratorCommand(id) ? yes : no).push_back(id);
    // Id 26 is not in this set, although it does produce a message in
    // DialerCommandsBecomeAcceleratorMessages.
    std::vector<uint32_t> expected = {21, 22, 23, 24, 25, 27, 28, 29, 30, 31, 32, 33, 34, 35, 44, 47};
    // 17 ids less two gives 15; with the 16 above and the two below, 33 ids are accepted. 5340 is
    // handled by the listener itself.
    for (uint32_t id = 5328; id <= 5344; ++id)
        if (id != 5340 && id != 5343) expected.push_back(id);
    expected.push_back(50000);
    expected.push_back(50001);
    EXPECT_EQ(yes, expected);
    EXPECT_STREQ(DialerCommandName(24), "KTLIPC_SET_USERNAME_PW");
    EXPECT_STREQ(DialerCommandName(47), "KTLIPC_ISP_CLOCKDIAL_TIMEOUT");
    EXPECT_STREQ(DialerCommandName(48), "Unknown");
}

TEST(AcceleratorIpcListenerTest, DialerCommandsBecomeAcceleratorMessages) {
    PipedChild dialer(DialerPath());
    ASSERT_TRUE(dialer.Started());
    HookLog log;
    AcceleratorWindow window;
    // Manual reset: once set, the event stays signalled until ResetEvent, however many waits see
    // it.
    HANDLE launcherEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CAcceleratorIPCListener listener(TestSupport::ExeFolder() + "\\ipc_brand_tavi.dll",
                                     log.lines, {&HookLog::SetCredentials, &log});
    ASSERT_EQ(listener.Start("rcomaccel", launcherEvent, dialer.ProcessId()), 0u);
    EXPECT_STREQ(listener.Endpoint().GetChannel(), kOurs);
    ASSERT_EQ(dialer.Command(std::string("open ") + kDialer), "opened");

    // Before the accelerator window is known its commands are dropped, without a line.
    EXPECT_EQ(dialer.Command("send 22"), "posted 1");
    EXPECT_EQ(dialer.Command("word 5340 0"), "posted 1");   // a command for the listener itself: the barrier
    EXPECT_EQ(WaitForSingleObject(launcherEvent, 5000), WAIT_OBJECT_0);
    // Command 22 is 0x16. Its arrival leaves the "Command: 16 received" line, while the "Received
    // IPC" line appears only once there is a window to post to.
    EXPECT_EQ(log.All().find("Received IPC 0x16"), std::string::npos);
    EXPECT_NE(log.All().find("Command: 16 received"), std::string::npos);

    // Without this the signal left by command 5340 would satisfy the next wait, and
    // SetTargetWindow would not be tested.
    ResetEvent(launcherEvent);
    listener.SetTargetWindow(window.Handle());
    EXPECT_EQ(WaitForSingleObject(launcherEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(GetAcceleratorWindowHandle(), window.Handle());

    struct Case {
        const char* command;
        UINT message;
        LPARAM lParam;
    };
    // The message numbers do not follow the ids: 22 gives 5329, but 23 gives 5342, and 26 comes
    // before 25. Command 50000 passes its data word on as lParam, 7 in the last case, and 1 when
    // sent without data.
    for (const Case& c : {Case{"send 21", 5328, 0}, Case{"send 22", 5329, 0}, Case{"send 23", 5342, 0},
                          Case{"send 25", 5332, 0}, Case{"send 26", 5331, 0}, Case{"send 27", 5335, 0},
                          Case{"send 28", 5336, 0}, Case{"send 29", 5333, 0}, Case{"send 30", 5334, 0},
                          Case{"send 31", 5337, 0}, Case{"send 32", 5338, 0}, Case{"send 47", 5344, 0},
                          Case{"send 50000", 5343, 1}, Case{"word 50000 7", 5343, 7}}) {
        EXPECT_EQ(dialer.Command(c.command), "posted 1") << c.command;
        // No case expects -1, so an lParam that Next left unset cannot pass for a right one.
        LPARAM lParam = -1;
        EXPECT_EQ(window.Next(&lParam), c.message) << c.command;
        EXPECT_EQ(lParam, c.lParam) << c.command;
    }
    EXPECT_NE(log.All().find("Received IPC 0x16::KTLIPC_CONN_RAS_USER"), std::string::npos);

    // The credentials reach the store whole; the log holds the user name only.
    EXPECT_EQ(dialer.Command("text 24 alice;s3cret"), "posted 1");
    EXPECT_EQ(window.Next(), 5330u);
    // Read once 5330 has arrived, so the listener has to fill the store before it posts the
    // message.
    EXPECT_EQ(log.credentials, "alice;s3cret");
    EXPECT_NE(log.All().find("Username alice received"), std::string::npos);
    EXPECT_EQ(log.All().find("s3cret"), std::string::npos);
    // Without data the command still posts 5330; only the log line differs.
    EXPECT_EQ(dialer.Command("send 24"), "posted 1");
    EXPECT_EQ(window.Next(), 5330u);
    EXPECT_NE(log.All().find("NULL Username received"), std::string::npos);

    // Ids without an action post nothing; an unknown one logs its name as "Unknown".
    EXPECT_EQ(dialer.Command("send 7"), "posted 1");
    // Command 21 follows as a marker: if 7 had posted anything, that message would come out of the
    // queue ahead of 5328.
    EXPECT_EQ(dialer.Command("send 21"), "posted 1");
    EXPECT_EQ(window.Next(), 5328u);
    EXPECT_NE(log.All().find("Received IPC 0x7::KTLIPC_CONNECTION_STATE"), std::string::npos);
    CloseHandle(launcherEvent);
}

// The Solvane-mode executive's start-up steps, with a block naming the stand-in dialer as launcher.
class TestSolvaneExecutive : public CSolvaneK4Executive {
public:
    TestSolvaneExecutive()
        : CSolvaneK4Executive(GetModuleHandleA(nullptr), "", (TestSupport::ExeFolder() + "\\ipc_brand_tavi.dll").c_str()) {}
    // Runs before the base destructor, which must not release the block, event and window: the
    // test owns them and cleans them up itself.
    ~TestSolvaneExecutive() override {
        m_launcherBlock = nullptr;   // the test's own, not a view
        m_launcherEvent = nullptr;
        m_mainWindow = nullptr;
    }
    // BeforeComponents needs the block and the event already in place. The window is filled in
    // after it, just before AfterMainWindow hands it to the listener.
    void StartSteps(LauncherBlock* block, HANDLE launcherEvent, HWND mainWindow) {
        m_launcherBlock = block;
        m_launcherEvent = launcherEvent;
        BeforeComponents();
        m_mainWindow = mainWindow;
        AfterMainWindow();
    }
};

TEST(SolvaneExecutiveTest, ListensToTheLauncherAndPostsToTheWindow) {
    PipedChild dialer(DialerPath());
    ASSERT_TRUE(dialer.Started());
    AcceleratorWindow window;
    HANDLE launcherEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    LauncherBlock block = {};
    // The process id is the only field filled in; it makes the child the launcher whose commands
    // are heard.
    block.processId = dialer.ProcessId();
    {
        // The inner scope ends the executive while the block, the event, the window and the child
        // all still exist.
        TestSolvaneExecutive exec;
        exec.StartSteps(&block, launcherEvent, window.Handle());
        EXPECT_STREQ(exec.Listener().Endpoint().GetChannel(), kOurs);
        EXPECT_EQ(WaitForSingleObject(launcherEvent, 0), WAIT_OBJECT_0);   // the window was handed over
        ASSERT_EQ(dialer.Command(std::string("open ") + kDialer), "opened");
        EXPECT_EQ(dialer.Command("send 22"), "posted 1");
        EXPECT_EQ(window.Next(), 5329u);
        EXPECT_EQ(dialer.Command("text 24 alice;s3cret"), "posted 1");
        EXPECT_EQ(window.Next(), 5330u);
    }
    CloseHandle(launcherEvent);
}

}  // namespace
