// The RAS connection monitor over the stand-in rasapi32 (connections dialled and
// hung up by the test): start checks, lookup among several connections, the
// callback sequence while the line drops and comes back, stopping and restarting,
// and the executive's 210/211 broadcasts from the monitor's callbacks.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Shared/Mod/LoadedDll.h"
#include "TestComponents.h"
#include "framework/FrameworkDoubles.h"
#include "framework/Executive.h"
#include "Shared/RasApiBinder.h"
#include "framework/RasConnectionMonitor.h"
#include "support/SysCallSeam.h"
#include "support/TestSupport.h"

namespace {

// Drives CRasConnectionMonitor against a RAS DLL whose connections the test dials and hangs up
// through two exported functions. SteppedMonitor replaces the timed wait with a semaphore and an
// event, so a test runs polls one by one and looks at the results while the monitor thread is
// parked. The fixture redirects the system DLL, resets the binder and records log lines. The last
// test puts the stepped monitor inside an executive and checks which events a component receives
// when the line drops and returns.
typedef HRASCONN (*DialFn)(const char*);
typedef void (*HangUpFn)(const char*);

// Filled on the monitor's thread without a lock. The tests read it after Tick() has returned, when
// that thread is waiting again.
std::vector<std::string> s_calls;
void OnLost() { s_calls.push_back("lost"); }
void OnRestored() { s_calls.push_back("restored"); }

// Polls when the test says so: each Tick runs exactly one poll and returns when it is over.
class SteppedMonitor : public CRasConnectionMonitor {
public:
    explicit SteppedMonitor(const DebugLog& log)
        : CRasConnectionMonitor(log),
          m_tick(CreateSemaphoreA(nullptr, 0, 100, nullptr)),
          m_idle(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
    // The thread calls this class's WaitForStop and uses both handles, so it must be stopped and
    // joined here, before the handles are closed and the base destructor runs.
    ~SteppedMonitor() override {
        Stop();
        Join();
        CloseHandle(m_tick);
        CloseHandle(m_idle);
    }
    // The thread has reached its wait (after its start or its last poll).
    bool WaitIdle() { return WaitForSingleObject(m_idle, 5000) == WAIT_OBJECT_0; }
    // The stop request goes first: the semaphore then wakes the thread, which finds the request
    // already set. In the opposite order it could wake, see no request and run another poll.
    void Stop() override {
        CRasConnectionMonitor::Stop();
        ReleaseSemaphore(m_tick, 1, nullptr);
    }
    // Waits for the thread's next arrival at its wait, so the poll is complete on return. False
    // means that it did not come back within 5 seconds.
    bool Tick() {
        ReleaseSemaphore(m_tick, 1, nullptr);
        return WaitIdle();
    }
    uint32_t lastPeriod = 0;

protected:
    // The period is recorded before the event is set, so a test may read lastPeriod after
    // WaitIdle(). Without a tick the wait gives up after 5 seconds.
    bool WaitForStop(uint32_t periodMs) override {
        lastPeriod = periodMs;
        SetEvent(m_idle);
        WaitForSingleObject(m_tick, 5000);
        // A zero wait just asks the base whether a stop was requested, without sleeping the real
        // period.
        return CRasConnectionMonitor::WaitForStop(0);
    }

private:
    // Counts the ticks not yet used, so one released before the thread reaches its wait is not
    // lost.
    HANDLE m_tick;
    // Resets itself when a wait succeeds, so one arrival at the wait satisfies one WaitIdle().
    HANDLE m_idle;
};

class RasMonitorTest : public testing::Test {
protected:
    // The redirect is a member and therefore in place before the body resets the binder and loads
    // the DLL.
    RasMonitorTest() : m_standIn(Mod::GetSystemFolder() + "\\RASAPI32.dll", TestSupport::ExeFolder() + "\\ras_standin.dll") {
        RasApiBinder::Instance().Reset();
        m_dll = LoadLibraryA((TestSupport::ExeFolder() + "\\ras_standin.dll").c_str());
        // The cast passes through void* because a direct cast between unlike function pointer
        // types draws compiler warnings.
        m_dial = reinterpret_cast<DialFn>(reinterpret_cast<void*>(GetProcAddress(m_dll, "RasStandInDial")));
        m_hangUp = reinterpret_cast<HangUpFn>(reinterpret_cast<void*>(GetProcAddress(m_dll, "RasStandInHangUp")));
        s_calls.clear();
        m_log.Attach(&m_lines, &m_entry);
    }
    ~RasMonitorTest() override {
        // Hangs up while the DLL is still loaded, as m_hangUp points into it.
        for (const char* name : {"My ISP", "Office VPN", "Other"}) m_hangUp(name);
        RasApiBinder::Instance().Reset();
        FreeLibrary(m_dll);
    }
    TestSupport::RedirectLibraryLoad m_standIn;
    HMODULE m_dll;
    DialFn m_dial;
    HangUpFn m_hangUp;
    ComponentEntry m_entry = FrameworkTest::NamedEntry("RCOM_kernel");
    FrameworkTest::RecordingLogger m_lines;
    // Declared after the logger and the entry it is attached to, so it is destroyed before them.
    DebugLog m_log;
};

TEST_F(RasMonitorTest, StartChecks) {
    ASSERT_NE(m_dial, nullptr);
    CRasConnectionMonitor monitor(m_log);
    // A null name or a zero period is refused without a log line.
    EXPECT_FALSE(monitor.StartMonitoring(nullptr, 5000));
    EXPECT_FALSE(monitor.StartMonitoring("My ISP", 0));
    EXPECT_TRUE(m_lines.Take().empty());

    EXPECT_FALSE(monitor.StartMonitoring("My ISP", 5000));
    EXPECT_EQ(m_lines.Take(), std::vector<std::string>{"No RAS connection : My ISP"});
    EXPECT_FALSE(monitor.IsRunning());

    m_dial("My ISP");
    // The connection is looked up before the period is checked, hence the two lines: 4999 ms is
    // refused after the entry was found, while 5000 ms starts the thread.
    EXPECT_FALSE(monitor.StartMonitoring("My ISP", 4999));
    EXPECT_EQ(m_lines.Take(), (std::vector<std::string>{
                                  "Monitoring RAS connectoid: My ISP",
                                  "CRasConnectionMonitor::StartMonitoring() - dwPeriod is too short (must be > 5 "
                                  "seconds). Can not start.My ISP"}));
    EXPECT_FALSE(monitor.IsRunning());
    EXPECT_TRUE(monitor.StartMonitoring("My ISP", 5000));
    EXPECT_TRUE(monitor.IsRunning());
    monitor.Stop();
    EXPECT_EQ(monitor.Join(5000), 0u);
}

TEST_F(RasMonitorTest, LookupAmongSeveralConnections) {
    CRasConnectionMonitor monitor(m_log);
    EXPECT_EQ(monitor.FindConnection(nullptr), nullptr);
    HRASCONN vpn = m_dial("Office VPN");
    HRASCONN isp = m_dial("My ISP");
    m_dial("Other");
    // Three records need a larger buffer than the first try: the list grows and is read whole.
    EXPECT_EQ(monitor.FindConnection("My ISP"), isp);
    // "Other" was dialled after "My ISP" and is still logged, so the search runs through the whole
    // list and does not stop at its match.
    EXPECT_EQ(m_lines.Take(), (std::vector<std::string>{"Unexpected connectoidOffice VPN", "Unexpected connectoidOther"}));
    // Without a name the first connection in the list is returned.
    EXPECT_EQ(monitor.FindConnection(nullptr), vpn);
    EXPECT_TRUE(CRasConnectionMonitor::IsConnected(isp));
    EXPECT_FALSE(CRasConnectionMonitor::IsConnected(nullptr));
    m_hangUp("My ISP");
    // The old handle value is still held here, but its connection has ended, so it must count as
    // not connected.
    EXPECT_FALSE(CRasConnectionMonitor::IsConnected(isp));
    EXPECT_EQ(monitor.FindConnection("My ISP"), nullptr);
}

TEST_F(RasMonitorTest, LostOnceRestoredOnceThenStopped) {
    SteppedMonitor monitor(m_log);
    monitor.SetConnectionLostCallback(&OnLost);
    monitor.SetConnectionRestoredCallback(&OnRestored);
    m_dial("My ISP");
    // The connection must be dialled first, since StartMonitoring refuses an entry that is not
    // connected.
    ASSERT_TRUE(monitor.StartMonitoring("My ISP", 5000));
    ASSERT_TRUE(monitor.WaitIdle());
    EXPECT_EQ(monitor.lastPeriod, 5000u);
    m_lines.Take();

    // The first poll always decides: connected.
    ASSERT_TRUE(monitor.Tick());
    // A second poll with the line unchanged must not call the callback again.
    ASSERT_TRUE(monitor.Tick());
    EXPECT_EQ(s_calls, std::vector<std::string>{"restored"});
    m_hangUp("My ISP");
    // Three polls with the line down give a single "lost".
    ASSERT_TRUE(monitor.Tick());
    ASSERT_TRUE(monitor.Tick());
    ASSERT_TRUE(monitor.Tick());
    EXPECT_EQ(s_calls, (std::vector<std::string>{"restored", "lost"}));
    // Dialled again under the same entry: a new handle, found by name.
    m_dial("My ISP");
    ASSERT_TRUE(monitor.Tick());   // finds the new handle
    ASSERT_TRUE(monitor.Tick());
    ASSERT_TRUE(monitor.Tick());
    EXPECT_EQ(s_calls, (std::vector<std::string>{"restored", "lost", "restored"}));
    EXPECT_EQ(m_lines.Take(), (std::vector<std::string>{"My ISPConnected", "My ISPDisconnected", "My ISPConnected"}));

    monitor.Stop();
    EXPECT_EQ(monitor.Join(5000), 0u);
    EXPECT_FALSE(monitor.IsRunning());
    EXPECT_EQ(m_lines.Take(), std::vector<std::string>{"Exiting from RASMON thread!"});

    // A new watch is not ended by the earlier stop request.
    ASSERT_TRUE(monitor.StartMonitoring("My ISP", 5000));
    // Parks the new thread at its wait first, so that the tick below runs one full poll of the new
    // watch.
    ASSERT_TRUE(monitor.WaitIdle());
    ASSERT_TRUE(monitor.Tick());
    EXPECT_TRUE(monitor.IsRunning());
    EXPECT_EQ(s_calls.back(), "restored");
}

TEST_F(RasMonitorTest, RealWaitEndsWithinOnePeriodOnStop) {
    CRasConnectionMonitor monitor(m_log);
    m_dial("My ISP");
    ASSERT_TRUE(monitor.StartMonitoring("My ISP", 60000));
    monitor.Stop();
    // Joining within 5 seconds against a period of 60 shows that the stop request itself ends the
    // wait.
    EXPECT_EQ(monitor.Join(5000), 0u);
    EXPECT_EQ(m_lines.Take().back(), "Exiting from RASMON thread!");
}

const char kComponents[] = "framework_test_components.dll";

// The executive with a stepped monitor in place of the timed one.
class MonitoredExecutive : public CK4Executive {
public:
    MonitoredExecutive()
        : CK4Executive(GetModuleHandleA(nullptr), "", (TestSupport::ExeFolder() + "\\appres.dll").c_str(), kComponents) {}
    // Ends the thread while this object is still whole, before the base class is torn down.
    ~MonitoredExecutive() override { StopConnectionMonitor(); }
    // Not owned: the executive holds the monitor through the pointer CreateConnectionMonitor
    // returns.
    SteppedMonitor* monitor = nullptr;

protected:
    std::unique_ptr<CRasConnectionMonitor> CreateConnectionMonitor() override {
        monitor = new SteppedMonitor(m_log);
        return std::unique_ptr<CRasConnectionMonitor>(monitor);
    }
};

TEST_F(RasMonitorTest, ExecutiveBroadcastsLossAndRestore) {
    // This reference keeps the DLL loaded after the executive lets go of its own, so the probes
    // stay valid until FreeLibrary below.
    HMODULE components = LoadLibraryA(kComponents);
    ASSERT_NE(components, nullptr);
    TestProbeFn probe = reinterpret_cast<TestProbeFn>(reinterpret_cast<void*>(GetProcAddress(components, "TestProbe")));
    // The components are static objects in the DLL and would otherwise carry counts over from an
    // earlier test.
    for (const char* n : {"RCOM_log", "TEST_a"}) probe(n)->Reset();
    {
        MonitoredExecutive exec;
        ASSERT_EQ(exec.LoadComponentList(std::string(kComponents) + " TEST_a\r\n"), 2);
        exec.SetReady();
        m_dial("Driftwell");   // the resource library's dial-up entry
        // Event 202 tells the executive that it is online, which makes it create and start the
        // monitor.
        RComEvent online{probe("TEST_a")->Entry(), 202, 0, 0};
        exec.BroadcastEvent(&online);
        ASSERT_NE(exec.monitor, nullptr);
        ASSERT_TRUE(exec.monitor->WaitIdle());
        ASSERT_TRUE(exec.monitor->Tick());   // connected, as the executive already knew: no event
        m_hangUp("Driftwell");
        ASSERT_TRUE(exec.monitor->Tick());
        ASSERT_TRUE(exec.monitor->Tick());
        // The state is 8000 while the line is down and returns to 202, the value first announced,
        // once it is back.
        EXPECT_EQ(exec.GetConnectionState(nullptr), 8000u);
        m_dial("Driftwell");
        ASSERT_TRUE(exec.monitor->Tick());
        ASSERT_TRUE(exec.monitor->Tick());
        ASSERT_TRUE(exec.monitor->Tick());
        EXPECT_EQ(exec.GetConnectionState(nullptr), 202u);
        std::vector<uint32_t> events;
        for (int i = 0; i < probe("TEST_a")->EventCount(); ++i) events.push_back(probe("TEST_a")->EventId(i));
        EXPECT_EQ(events, (std::vector<uint32_t>{211, 210}));   // lost, then back
        exec.ReleaseComponents(0);
    }
    m_hangUp("Driftwell");
    FreeLibrary(components);
}

}  // namespace
