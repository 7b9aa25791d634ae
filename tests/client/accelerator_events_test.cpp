// The manager's engine events as a table: each engine message, posted the way
// the accelerator window hands it on, from a given state and last error, gives
// an ordered trace of engine, UI, component and proxy calls, a new state, a
// last error and the log lines it must write. Then error routing, failover,
// time accounting and the statistics period.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ManagerBench.h"

namespace {

using namespace ManagerTest;


// One case of the table: the conditions before a message and what must hold after it. The calls
// are compared whole and in order, so an extra call fails the row as much as a missing one. The
// log lines are only searched for, so an empty list checks nothing about the log.
struct Row {
    const char* name;
    int32_t state;        // entered (and its actions forgotten) before the message
    int32_t lastError;
    bool connectionValid;
    // Becomes the user's Brisk setting; the server's is on in every row, so this field alone
    // decides whether Brisk is on.
    bool briskOn;
    uint32_t message;
    uintptr_t wParam;
    Trace calls;
    int32_t stateAfter;
    int32_t lastErrorAfter;
    std::vector<std::string> logLines;  // each must be among the lines written
    // False in every row: ending the loop takes a shutdown first, which
    // ThreadEndedInShutdownEndsTheLoopAndFoldsTheStatistics covers.
    bool quit;
};

// The lowest byte is the first part of the address: 0x0A is 10, followed by 0x01, 0x02 and 0x03.
const uint32_t kAddress = 0x0302010A;  // 10.1.2.3 in network order

// The numbers in the log lines are the states: 0 AS_ServiceDisabled, 2 AS_ExternalEnabled, 3
// AS_Authenticated, 4 AS_Connected, 5 AS_Disconnected. For WM_DWL_ERROR, wParam is the error row,
// and it becomes the last error except for the rate notice 29, which leaves 7 in place. The last
// error also decides what is shown: row 7 after 0 ends with ui.SetError(7), while row 7 after 7 is
// reported and notified without it.
const Row kRows[] = {
    {"connected", AS_ExternalEnabled, 0, true, true, WM_DWL_CONNECTED, 0, {}, AS_Connected, 0,
     {"<DWLCORE> Connection Established.", "state change from 2 to 4 => got connection established signal from core "},
     false},
    {"authenticated sets the proxy", AS_Connected, 7, true, true, WM_DWL_AUTHENTICATED, 0,
     {"component.SetLastKnownIp()", "ui.ShowAuthenticated", "component.NotifyAuthenticated", "engine.getLocalPort",
      "proxy.SetProxySettings(127.0.0.1:7903)", "proxy.EnableBrowserProxy()", "proxy.AddImageContextMenu"},
     AS_Authenticated, 0, {"<DWLCORE> Authenticated."}, false},
    {"concurrent usage disables the service and reports row 22", AS_Authenticated, 0, true, true,
     WM_DWL_DISCONNECTED, DR_ConcurrentUsage,
     Join({{"ui.ShowServiceDisabled"}, kProxyOff,
           {"engine.stopHttpThread", "component.NotifyServiceDisabled", "engine.getStatistics", Report(22),
            "component.NotifyError(22)", "ui.SetError(22)"}}),
     AS_ServiceDisabled, 22, {"<DWLCORE> Disconnected.", "state change from 3 to 0 => concurrent usage "}, false},
    {"reason 0 goes to state 5 and reports nothing", AS_Authenticated, 0, true, true, WM_DWL_DISCONNECTED, 0,
     Join({kProxyOff, {"ui.ShowUnavailable"}}), AS_Disconnected, 0,
     {"<DWLCORE> OnDisconnected() called with unknown packet type.",
      "state change from 3 to 5 => may be a normal shutdown or unknown packet "},
     false},
    {"upstream proxy", AS_Authenticated, 0, true, true, WM_DWL_DISCONNECTED, DR_UpstreamProxy,
     Join({kProxyOff, {"ui.ShowUnavailable", "engine.getStatistics", Report(18), "component.NotifyError(18)",
                       "ui.SetError(18)"}}),
     AS_Disconnected, 18, {"state change from 3 to 5 => upstream proxy not responding "}, false},
    {"activity pulses the needles", AS_Authenticated, 0, true, true, WM_DWL_ACTIVITY, 0, {"ui.PulseNeedles"},
     AS_Authenticated, 0, {}, false},
    {"row 7 without a dial-up connection is only logged", AS_Authenticated, 0, false, true, WM_DWL_ERROR, 7,
     {"engine.getStatistics"}, AS_Authenticated, 7,
     {K4Error(7).ToString() + " , however, there is no dialup connection so error will not be reported...will wait "
                              "and retry connection later."},
     false},
    {"row 7 with a connection is recorded and shown", AS_Authenticated, 0, true, true, WM_DWL_ERROR, 7,
     {"engine.getStatistics", Report(7), "component.NotifyError(7)", "ui.SetError(7)"}, AS_Authenticated, 7,
     {K4Error(7).ToString()}, false},
    {"the same row again is not shown again", AS_Authenticated, 7, true, true, WM_DWL_ERROR, 7,
     {"engine.getStatistics", Report(7), "component.NotifyError(7)"}, AS_Authenticated, 7, {}, false},
    {"a rate notice keeps the last error", AS_Authenticated, 7, true, true, WM_DWL_ERROR, 29,
     {"engine.getStatistics", Report(29), "component.NotifyError(29)", "ui.SetError(29)"}, AS_Authenticated, 7, {},
     false},
    {"row 28 while Brisk is off only becomes the last error", AS_Authenticated, 7, true, false, WM_DWL_ERROR, 28, {},
     AS_Authenticated, 28, {}, false},
    {"row 28 after row 26 is swallowed", AS_Authenticated, 26, true, true, WM_DWL_ERROR, 28, {}, AS_Authenticated, 28,
     {}, false},
    {"row 28 while Brisk is on is logged, recorded, not shown unarmed", AS_Authenticated, 7, true, true, WM_DWL_ERROR,
     28, {"engine.getStatistics", Report(28), "component.NotifyError(28)", "ui.OnErrorReported(28)"},
     AS_Authenticated, 28, {K4Error(28).ToString()}, false},
    {"row 27 turns Brisk off in the engine", AS_Authenticated, 0, true, true, WM_DWL_ERROR, 27,
     {"engine.getStatistics", "ui.OnErrorReported(27)", "engine.setBriskEnabled(0)", Report(27),
      "component.NotifyError(27)", "ui.SetError(27)"},
     AS_Authenticated, 27, {}, false},
    {"bad log-in shuts the engine down", AS_Authenticated, 0, true, true, WM_DWL_ERROR, 12,
     Join({{"engine.getStatistics"}, kProxyOff,
           {"engine.stopHttpThread", "engine.shutdown", Report(12), "component.NotifyError(12)", "ui.SetError(12)"}}),
     AS_Authenticated, 12, {"un-initing DWL core dll... Invalid Auth"}, false},
    {"thread ended outside state 7 does not end the loop", AS_Authenticated, 0, true, true, WM_DWL_THREAD_ENDED, 0,
     {}, AS_Authenticated, 0, {"<DWLCORE> Shutting down."}, false},
    {"connecting in state 3 is the engine's own retry", AS_Authenticated, 0, true, true, WM_DWL_CONNECTING, kAddress,
     {Report(44)}, AS_Authenticated, 0, {K4Error(44).ToString() + " 10.1.2.3"}, false},
    {"connecting after an idle disconnect", AS_Authenticated, 23, true, true, WM_DWL_CONNECTING, kAddress, {},
     AS_Authenticated, 23, {"<DWLCORE> Connecting to: 10.1.2.3"}, false},
    {"connecting while enabling", AS_ExternalEnabled, 0, true, true, WM_DWL_CONNECTING, kAddress, {},
     AS_ExternalEnabled, 0, {"<DWLCORE> Connecting to: 10.1.2.3"}, false},
    {"a mail destination goes to the HTTP thread", AS_Authenticated, 0, true, true, WM_DWL_MAIL_DESTINATION, 0x1900,
     {"engine.getHttpThreadId"}, AS_Authenticated, 0, {}, false},
    {"PConf accepted with no error shown", AS_Authenticated, 0, true, true, WM_DWL_PCONF_ACCEPTED, 0, {},
     AS_Authenticated, 0, {}, false},
};

// Enters the state from a running engine and forgets what that did.
void Reach(Bench& bench, int32_t state) {
    // Only the three states tested below are reached; a table row with any other state would stay
    // where Setup(Running) leaves the manager, so it needs a branch of its own here.
    bench.Setup(Running);
    if (state == AS_Authenticated) bench.core.Transition(AS_Authenticated, "test");
    if (state == AS_Connected || state == AS_ExternalEnabled) {
        // Entering 2 would connect again; 4 has no actions.
        bench.core.Transition(AS_Connected, "test");
        if (state == AS_ExternalEnabled) bench.core.Transition(AS_ExternalEnabled, "test");
    }
    // Without this the calls of the start and of the transitions would stand in the trace ahead of
    // those the message causes, and the comparison with the row's calls would fail.
    bench.Forget();
}

TEST(AcceleratorEventsTable, EngineMessages) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        // Each row gets a bench of its own, so no last error, state or trace passes from one row
        // to the next and the rows can be reordered freely.
        Bench bench;
        // The Brisk settings are edited before Reach, so that they are in place when the manager
        // is started.
        bench.Edit()->m_BriskServerEnabled = 1;
        bench.Edit()->m_BriskUserEnabled = row.briskOn ? 1 : 0;
        Reach(bench, row.state);
        // Set after Reach because a move can change the last error: the row "authenticated sets
        // the proxy" starts with 7 and ends with 0.
        bench.core.SetLastErrorRow(row.lastError);
        bench.component.connectionValid = row.connectionValid;
        EXPECT_TRUE(bench.Deliver(row.message, row.wParam));
        EXPECT_EQ(bench.trace, row.calls);
        EXPECT_EQ(bench.core.GetState(), row.stateAfter);
        EXPECT_EQ(bench.core.LastErrorRow(), row.lastErrorAfter);
        for (const std::string& line : row.logLines) EXPECT_TRUE(bench.Logged(line)) << line;
        EXPECT_EQ(QuitPosted(), row.quit);
    }
}

// The address of a connect made while enabling is kept and given to the component on
// authentication. A later connect in state 3 to another address must not replace it.
TEST(AcceleratorEvents, TheEnginesOwnRetryKeepsTheLastKnownAddress) {
    Bench bench;
    Reach(bench, AS_ExternalEnabled);
    // In state 2 the address is taken over. The table's authenticated row has no such event before
    // it, which is why its call reads "component.SetLastKnownIp()" with nothing between the
    // brackets.
    bench.Event(EngineEvent::Connecting, kAddress);
    EXPECT_EQ(bench.core.Counters().GetLastKnownIp(), "10.1.2.3");
    bench.core.Transition(AS_Authenticated, "test");
    EXPECT_TRUE(Has(bench.trace, "component.SetLastKnownIp(10.1.2.3)"));
    bench.Event(EngineEvent::Connecting, 0x0100000A);  // 10.0.0.1
    EXPECT_EQ(bench.core.Counters().GetLastKnownIp(), "10.1.2.3");
}

// The engine's messages that are not the manager's (the server's texts, the line's
// speed, the dialer's requests in the plain mode) are in the list and reach no
// handler; any other message is none of the engine's.
TEST(AcceleratorEvents, OtherMessagesReachNoHandler) {
    Bench bench;
    for (uint32_t message : {uint32_t(WM_DWL_SERVER_TEXT1), uint32_t(WM_DWL_LINE_SLOW), uint32_t(WM_DWL_DIAL_REQUEST)})
        EXPECT_TRUE(bench.Deliver(message, 0)) << message;
    // Neither number is in the list, so Deliver returns false, whereas the listed messages above
    // return true although no handler acts on them.
    EXPECT_FALSE(bench.Deliver(0x4CE, 0));
    EXPECT_FALSE(bench.Deliver(0, 0));
    EngineEvent connected;
    EXPECT_TRUE(EngineEventOf(WM_DWL_CONNECTED, 0, 0, &connected));
    EXPECT_EQ(connected.kind, EngineEvent::Connected);
    // Only the manager's construction has called anything.
    EXPECT_EQ(bench.trace, (Trace{"ui.ShowStarting", "ui.CopySettingsToToolbar", "engine.getVersion"}));
}

// Every message of the engine's list is in the client's one list, and the window
// frees a copy of the server information on exactly those the engine's list says
// carry one; the client's own messages carry none.
TEST(AcceleratorEvents, EveryEngineMessageIsListedWithItsServerInformation) {
    struct Declared {
        uint32_t message;
        bool serverInfo;
    };
// Expands the engine's own list, so a message added there is tested without an edit here. The
// third entry of each line gives the flag: ServerInfo makes it true, any other kind false.
#define ACC_TEST_DECLARED(name, number, lParam) {name, DWLCoreLParam::lParam == DWLCoreLParam::ServerInfo},
    const Declared declared[] = {DWL_CORE_MESSAGES(ACC_TEST_DECLARED)};
#undef ACC_TEST_DECLARED
    for (const Declared& d : declared) {
        EngineEvent event;
        EXPECT_TRUE(EngineEventOf(d.message, 0, 0, &event)) << d.message;
        EXPECT_EQ(CarriesServerInfo(d.message), d.serverInfo) << d.message;
    }
    for (uint32_t message : {WM_K4_MAIL_INSTALL_ENDED, WM_K4_PREFETCH_ENDED}) {
        EngineEvent own;
        EXPECT_TRUE(EngineEventOf(message, 0, 0, &own)) << message;
        EXPECT_FALSE(CarriesServerInfo(message)) << message;
    }
    EXPECT_FALSE(CarriesServerInfo(2259));  // a thread request's number
    // One sample for each owner: the dialer, nobody and the manager. An event with another owner
    // than the manager is still a listed one.
    EXPECT_EQ(EngineEvent::Dialer, WhoseIs(EngineEvent::DialRequest));
    EXPECT_EQ(EngineEvent::Nobody, WhoseIs(EngineEvent::UpdateUrl));
    EXPECT_EQ(EngineEvent::Manager, WhoseIs(EngineEvent::Error));
}

// The accelerator window hears both lists: no number may stand for two things.
TEST(AcceleratorEvents, NoMessageIsBothAnEventAndAThreadRequest) {
    // The requests are named by hand, so a new ThreadRequest is covered only once it is added to
    // this list.
    for (ThreadRequest request : {ThreadRequest::Enable, ThreadRequest::ReEnable, ThreadRequest::Stop,
                                  ThreadRequest::StartUpError, ThreadRequest::Disable, ThreadRequest::ExclusionsAsked}) {
        const ThreadRequestMessage m = MessageOf(request, 0);
        EngineEvent event;
        EXPECT_FALSE(EngineEventOf(m.message, m.wParam, m.lParam, &event)) << std::hex << m.message;
    }
    // The opposite direction: the client's own two messages, which EngineEventOf accepts, must not
    // be read as thread requests.
    ThreadRequest request;
    int32_t value = 0;
    EXPECT_FALSE(RequestOf(WM_K4_PREFETCH_ENDED, 0, 0, &request, &value));
    EXPECT_FALSE(RequestOf(WM_K4_MAIL_INSTALL_ENDED, 0, 0, &request, &value));
}

// The accrued count is what earlier engine runs left plus what the running engine reports, less
// the count at the start of the period. Here 1000 is folded in at the shutdown, 300 after the
// restart makes 1300, and once a period starts there, 350 gives 1350 - 1300 = 50.
TEST(AcceleratorEvents, ThreadEndedInShutdownEndsTheLoopAndFoldsTheStatistics) {
    Bench bench;
    bench.Setup(Running);
    bench.engine.statistics.words[4] = 1000;  // downstream compressed
    ClientStatistics64 accrued;
    bench.core.Counters().GetAccruedStatistics(accrued, true);
    EXPECT_EQ(accrued.counters[CSC_DownstreamCompressed], 1000u);
    bench.manager.ExternalShutdown();
    // The result is dropped on purpose: a quit posted by the shutdown call itself must not be
    // mistaken for the one the ShuttingDown event has to post.
    QuitPosted();
    bench.Event(EngineEvent::ShuttingDown);
    EXPECT_TRUE(QuitPosted());
    // The engine counts from zero again after a restart; the period keeps what it had.
    bench.Setup(Running);
    bench.engine.statistics.words[4] = 300;
    bench.core.Counters().GetAccruedStatistics(accrued, true);
    EXPECT_EQ(accrued.counters[CSC_DownstreamCompressed], 1300u);
    // From here on the count is relative to 1300, although the engine's own counter goes on from
    // 300 without a reset.
    bench.core.Counters().StartStatisticsPeriod();
    bench.engine.statistics.words[4] = 350;
    bench.core.Counters().GetAccruedStatistics(accrued, true);
    EXPECT_EQ(accrued.counters[CSC_DownstreamCompressed], 50u);
}

// The engine already holds 77, but while it does not say its statistics changed, an unforced fetch
// returns false and leaves the output at 0. Once the flag is set, the same call returns true and
// brings the 77.
TEST(AcceleratorEvents, UnchangedStatisticsAreNotFetchedUnlessForced) {
    Bench bench;
    bench.Setup(Running);
    bench.engine.statistics.words[8] = 77;
    ClientStatistics64 out;
    EXPECT_FALSE(bench.core.Counters().FetchEngineStatistics(out, false));
    EXPECT_EQ(out.counters[CSC_DownstreamUncompressed], 0u);
    bench.engine.statisticsChanged = true;
    EXPECT_TRUE(bench.core.Counters().FetchEngineStatistics(out, false));
    EXPECT_EQ(out.counters[CSC_DownstreamUncompressed], 77u);
}

TEST(AcceleratorEvents, DatabaseErrorNamesTheObjectStoreFile) {
    Bench bench;
    bench.Setup(Running);
    bench.Event(EngineEvent::Error, kK4DatabaseCreateFailed);
    // Row 16 is shown with a second argument, the path of the object store; other errors in the
    // table are shown with their number alone.
    const std::string shown = "ui.SetError(16," + bench.facade.GetObjectStorePath() + ")";
    EXPECT_NE(std::find(bench.trace.begin(), bench.trace.end(), shown), bench.trace.end());
}

TEST(AcceleratorEvents, ErrorRecordCarriesTheServerAndAddress) {
    Bench bench;
    bench.Setup(Running);
    // The connect comes first because the error event carries no address: the record's ip and
    // accelserv are expected to be the one heard here.
    bench.Event(EngineEvent::Connecting, kAddress);
    bench.Event(EngineEvent::Error, kK4ServerUnreachable);
    ASSERT_EQ(bench.component.reports.size(), 1u);
    const ClientErrorReport& r = bench.component.reports[0];
    EXPECT_EQ(r.transcode, "DWLC");
    // The report holds the code K4Error gives for row 7, while the url below is the server's name
    // from the list and not its address.
    EXPECT_EQ(r.errnum, K4Error(7).GetCode());
    EXPECT_EQ(r.url, "primary.example");
    EXPECT_EQ(r.ip, "10.1.2.3");
    EXPECT_EQ(r.accelserv, "10.1.2.3");
    EXPECT_EQ(r.port, 80);
}

// All three settings matter together: SAA mode, a dial-up connection and a server name that cannot
// be resolved. The component then gets no report, but the log still gets the error's text with the
// address.
TEST(AcceleratorEvents, SaaModeWithoutConnectionOnlyLogsTheRecord) {
    Bench bench;
    bench.Setup(Running);
    bench.component.saaMode = true;
    bench.machine.dialup = true;
    bench.machine.dnsReachable = false;
    bench.core.RecordError(kK4CoreRetry, "10.1.2.3");
    EXPECT_TRUE(bench.component.reports.empty());
    EXPECT_TRUE(bench.Logged(K4Error(kK4CoreRetry).ToString() + " 10.1.2.3"));
}

// Without dial-up the answer is true even when the lookup would fail; the lookup counts only on a
// dial-up connection, so just the last case gives false.
TEST(AcceleratorEvents, DnsIsReachableUnlessADialUpConnectionsServerIsNot) {
    struct Case {
        bool dialup, reachable, expected;
    } cases[] = {{false, false, true}, {true, true, true}, {true, false, false}};
    for (const Case& c : cases) {
        Bench bench;
        bench.machine.dialup = c.dialup;
        bench.machine.dnsReachable = c.reachable;
        EXPECT_EQ(bench.core.IsDnsReachable(), c.expected) << c.dialup << c.reachable;
    }
}

// Each failed server is replaced by the next one in the list, from primary through second to
// third.example. When the third fails, the manager reports that all servers failed and goes to
// AS_Unavailable.
TEST(AcceleratorFailover, ThreeServersTwoDead) {
    Bench bench;
    AcceleratorParams fresh = bench.pending.Record();
    fresh.m_ProxyAddresses.push_back({"third.example", 443});  // adopted on the enable
    // The third server is put into the pending record only; it joins the servers in use when
    // ExternalEnable adopts that record.
    bench.pending.Put(fresh);
    bench.manager.ExternalEnable(false);
    EXPECT_EQ(bench.engine.config.localHttpPort, 7900u);
    for (const char* next : {"second.example", "third.example"}) {
        // The order matters: the error leaves row 7 as the last error, and the disconnect with
        // reason 0 then moves to the next server. In the table, the same reason with last error 0
        // goes to state 5 instead.
        bench.Event(EngineEvent::Error, kK4ServerUnreachable);
        // Cleared between the two events, so that the setServerHost call found below can only come
        // from the disconnect.
        bench.trace.clear();
        bench.Event(EngineEvent::Disconnected, 0);
        EXPECT_NE(std::find(bench.trace.begin(), bench.trace.end(), std::string("engine.setServerHost(") + next + ")"),
                  bench.trace.end())
            << next;
        EXPECT_EQ(bench.core.Counters().GetServerName(), next);
    }
    EXPECT_TRUE(bench.engine.running);
    // The third fails too: all tried, unavailable, and the list stays at its end.
    bench.Event(EngineEvent::Error, kK4ServerUnreachable);
    // Drops the reports of the unreachable servers, so that the first one left is the report that
    // all servers failed.
    bench.component.reports.clear();
    bench.Event(EngineEvent::Disconnected, 0);
    EXPECT_EQ(bench.core.GetState(), AS_Unavailable);
    ASSERT_FALSE(bench.component.reports.empty());
    EXPECT_EQ(bench.component.reports[0].errnum, K4Error(kK4AllServersFailed).GetCode());
    // Row 7 is set again so that the refusal comes from the list having no server left and not
    // from another last error.
    bench.core.SetLastErrorRow(kK4ServerUnreachable);
    EXPECT_FALSE(bench.core.FailoverToNextServer());
}

// True does not mean another server was found: with nothing left to try, the call itself reports
// the failure and moves to AS_Unavailable. The false at the end of the test before is the answer
// once the manager is already there.
TEST(AcceleratorFailover, OneEntryListGoesStraightToUnavailable) {
    Bench bench;
    bench.Edit()->m_ProxyAddresses.resize(1);
    bench.Setup(Running);
    bench.core.SetLastErrorRow(kK4ServerUnreachable);
    EXPECT_TRUE(bench.core.FailoverToNextServer());
    EXPECT_EQ(bench.core.GetState(), AS_Unavailable);
    // The report has to be the first call, ahead of whatever the move to AS_Unavailable does.
    EXPECT_EQ(bench.trace.front(), Report(kK4AllServersFailed));
}

// Seconds go to the counter of the state that was accounted; the remainder of
// an update counts toward the next one, and a wrap of the tick count is handled.
TEST(AcceleratorTimeInState, WholeSecondsAcrossUpdatesAndATickWrap) {
    Bench bench;
    bench.machine.tick = 0xFFFFFC00u;  // 1024 ms before the wrap
    // The tick was changed after the bench was built; pausing and resuming starts the count at the
    // new tick, so the jump itself is not credited.
    bench.core.Counters().PauseTimeInState();
    bench.core.Counters().ResumeTimeInState();
    ClientTimes64 base;
    bench.core.Counters().GetAccruedTimes(base);
    bench.core.Counters().StartTimesPeriod();

    ClientTimes64 t;
    // The tick wraps to 476, but the unsigned difference is still 1500 ms: one second is credited
    // and 500 ms are carried over. With the next 1600 ms that makes 2100, so two more seconds are
    // credited, 3 in all.
    bench.machine.tick += 1500;  // past the wrap
    bench.core.Counters().GetAccruedTimes(t);
    EXPECT_EQ(t.errorSeconds, 1u);
    bench.machine.tick += 1600;  // 2100 ms since the last whole second
    bench.core.Counters().GetAccruedTimes(t);
    EXPECT_EQ(t.errorSeconds, 3u);
    // Until the manager is started, its time goes to the error counter and none to the on counter.
    EXPECT_EQ(t.onSeconds, 0u);

    bench.Setup(Running);
    bench.core.Transition(AS_Authenticated, "test");
    bench.machine.tick += 5000;
    bench.core.Transition(AS_Connected, "test");  // not an accounted state: 3 keeps receiving
    // State 4 has no counter, so these 2 seconds join the 5 spent in state 3 and make 7.
    bench.machine.tick += 2000;
    bench.core.Counters().GetAccruedTimes(t);
    EXPECT_EQ(t.onSeconds, 7u);

    bench.core.Counters().PauseTimeInState();
    // Were the pause ignored, this minute would raise the count from 7 to 67.
    bench.machine.tick += 60000;
    bench.core.Counters().ResumeTimeInState();
    bench.core.Counters().GetAccruedTimes(t);
    EXPECT_EQ(t.onSeconds, 7u) << "paused time is not credited";
}

TEST(AcceleratorByteTracking, ActivityTakesTheEngineDeltas) {
    Bench bench;
    bench.Setup(Running);
    bench.engine.statistics.words[4] = 100;  // downstream compressed
    bench.engine.statistics.words[8] = 400;  // downstream uncompressed
    // The tracked time is the difference between the two ticks, 1250 - 1000 = 250 ms, and the
    // bytes are the 4096 passed in. The compressed and uncompressed bytes come from the engine's
    // counters set above, 100 and 400.
    bench.core.Counters().OnActivityBegin(1000);
    bench.core.Counters().OnActivityBytes(1250, 4096);
    bench.manager.OnPageExcluded();
    bench.manager.OnPageNotExcluded();
    bench.manager.OnPageReport();
    // Only the last call is checked, so this pins the toolbar status after all three page notices
    // and not after each one.
    EXPECT_EQ(bench.trace.back(), "ui.ToolbarStatus(5)");
    const DownloadTotals64 period = bench.core.Counters().GetTrackedTotals();
    EXPECT_EQ(period.bytes, 4096u);
    EXPECT_EQ(period.compressedBytes, 100u);
    EXPECT_EQ(period.uncompressedBytes, 400u);
    EXPECT_EQ(period.timeMs, 250u);
    DownloadTotals64 downloads;
    bench.core.Counters().GetAccruedDownloads(downloads);
    EXPECT_EQ(downloads, DownloadTotals64()) << "nothing writes the latest download totals";
}

TEST(AcceleratorByteTracking, BrandNoticeClearsTheToolbarFlagWithoutABrandMatch) {
    for (int32_t brand : {0, 1}) {
        // The flag lives in the manager, so each brand value needs a new one; otherwise the flag
        // cleared for brand 0 would carry over to brand 1.
        Bench bench;
        bench.Edit()->m_BrandMatch = brand;
        bench.manager.OnBrandNotice();
        EXPECT_EQ(bench.manager.GetToolbarFlag(), brand ? 1u : 0u);
    }
}

}  // namespace
