// The executive: loading the load list, lookups, broadcast and delivery, the
// executive's own part of events, server commands, release order and exit boxes.
// The components are the stand-ins of framework_test_components.dll.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "TestComponents.h"
#include "framework/DebugLog.h"
#include "framework/DpiScaling.h"
#include "framework/Executive.h"
#include "framework/LauncherBlock.h"
#include "framework/ExitCodes.h"
#include "framework/MainWindow.h"
#include "framework/PropertyNames.h"
#include "resources/appres_ids.h"
#include "support/MessageBoxWatcher.h"
#include "support/TestSupport.h"

namespace {

// One library holds the components under test, so a load list line is this name, a space and a
// component name.
const char* kDll = "framework_test_components.dll";

// Replaces the executive's overridable hooks with counters, so that no real connection monitor
// runs and a test can see how often a hook was called and with which arguments.
class TestExecutive : public CK4Executive {
public:
    explicit TestExecutive(const std::string& appres) : CK4Executive(GetModuleHandleA(nullptr), "", appres.c_str(), kDll) {}
    int monitorStarts = 0;
    int monitorStops = 0;
    std::string monitorName;
    uint32_t monitorPeriod = 0;
    int pmStarted = 0;
    int authSucceeded = 0;

protected:
    void StartConnectionMonitor(const std::string& name, uint32_t periodMs) override {
        ++monitorStarts;
        monitorName = name;
        monitorPeriod = periodMs;
    }
    void StopConnectionMonitor() override { ++monitorStops; }
    void OnPropertiesManagerStarted() override { ++pmStarted; }
    void OnAuthSucceeded() override { ++authSucceeded; }
};

// Gives each test a fresh executive with its kernel log in a temporary folder. Tests steer the
// components by writing entry->state directly and read back through the probes what the components
// were told.
class ExecutiveTest : public testing::Test {
protected:
    void SetUp() override {
        // The fixture's own reference keeps the library loaded, so probes can still be read after
        // the executive has released a component and its module.
        HMODULE dll = LoadLibraryA(kDll);
        ASSERT_NE(dll, nullptr);
        m_probe = reinterpret_cast<TestProbeFn>(reinterpret_cast<void*>(GetProcAddress(dll, "TestProbe")));
        ASSERT_NE(m_probe, nullptr);
        // Probe state belongs to the library and not to the executive, so counts and events of an
        // earlier test are cleared before a new executive is made.
        for (const char* n : {"RCOM_log", "RCOM_pm", "TEST_a", "TEST_b", "TEST_c", "TEST_ver"}) m_probe(n)->Reset();
        m_exec.reset(new TestExecutive(TestSupport::ExeFolder() + "\\appres.dll"));
        ASSERT_TRUE(m_exec->OpenKernelLog(m_dir.File("klog.log")));
    }
    // The executive goes before m_dir, whose folder holds its log file.
    void TearDown() override { m_exec.reset(); }

    ITestProbe* Probe(const char* name) { return m_probe(name); }
    // Loads the logger and the named components of the test library, then opens broadcasts.
    void Load(std::initializer_list<const char*> names) {
        std::string list;
        for (const char* n : names) list += std::string(kDll) + " " + n + "\r\n";
        // The logger counts as well although no list line names it: Load({"TEST_a"}) expects 2.
        ASSERT_EQ(m_exec->LoadComponentList(list), int(names.size()) + 1);
        // Until the executive is ready a broadcast waits, so without this call the tests that
        // broadcast from their own thread would hang.
        m_exec->SetReady();
    }
    void Broadcast(uint32_t id, ComponentEntry* sender, uintptr_t param = 0, uint32_t value = 0) {
        RComEvent event{sender, id, param, value};
        m_exec->BroadcastEvent(&event);
    }
    std::string KernelLog() {
        // Closed first so that everything written is in the file, and opened again afterwards so
        // that the executive can go on logging.
        m_exec->CloseKernelLog();
        std::string text = TestSupport::ReadFileBytes(m_dir.File("klog.log"));
        m_exec->OpenKernelLog(m_dir.File("klog.log"));
        return text;
    }
    std::string LoggerLines() {
        std::string all;
        ITestProbe* log = Probe("RCOM_log");
        for (int i = 0; i < log->LineCount(); ++i) {
            char line[512];
            log->Line(i, line, sizeof line);
            // The bar ends each line, which lets a test check that two lines follow each other
            // directly, as in "TEST_a loaded|TEST_a initialized|".
            all += std::string(line) + "|";
        }
        return all;
    }
    // Event ids in the order the component received them, so comparing the whole vector also
    // catches extra or repeated events.
    std::vector<uint32_t> Events(const char* name) {
        std::vector<uint32_t> ids;
        for (int i = 0; i < Probe(name)->EventCount(); ++i) ids.push_back(Probe(name)->EventId(i));
        return ids;
    }

    TestSupport::TempDir m_dir;
    TestProbeFn m_probe = nullptr;
    std::unique_ptr<TestExecutive> m_exec;
};

TEST_F(ExecutiveTest, LoadsTheLoggerFirstThenEveryListLine) {
    // Mixes good and bad lines: a comment, a blank line, both kinds of line end, a module without
    // a component name, a missing module, one without the export, a path with a folder and an
    // overlong component name.
    std::string list = std::string("# a comment line\r\n\r\n") + kDll + " TEST_a\n" + kDll + "\r\n" +
                       "missing_module.dll TEST_b\r\n" + "appres.dll TEST_c\r\n" + "sub\\x.dll TEST_c\r\n" +
                       kDll + " TEST_ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789\r\n";
    // The logger, TEST_a and TEST_ver. A bad line is skipped and does not stop the ones after it.
    EXPECT_EQ(m_exec->LoadComponentList(list), 3);

    ASSERT_NE(m_exec->GetPair(0), nullptr);
    EXPECT_STREQ(m_exec->GetPair(0)->entry->name, "RCOM_log");
    EXPECT_STREQ(m_exec->GetPair(1)->entry->name, "TEST_a");
    // A line naming the module alone takes the name and version from its version block.
    EXPECT_STREQ(m_exec->GetPair(2)->entry->name, "TEST_ver");
    EXPECT_STREQ(m_exec->GetPair(2)->entry->version, "1. 2. 3. 4");
    EXPECT_EQ(m_exec->GetPair(1)->entry->state, kEntryLoaded);
    EXPECT_NE(m_exec->GetPair(1)->entry->moduleHandle, nullptr);

    ITestProbe* a = Probe("TEST_a");
    EXPECT_EQ(a->InitializeCount(), 1);
    // Compared as IExec pointers, since a base class pointer may differ in address from the object
    // it belongs to.
    EXPECT_EQ(a->Exec(), static_cast<IExec*>(m_exec.get()));
    EXPECT_EQ(a->Entry(), m_exec->GetPair(1)->entry);
    // The library does contain TEST_b and TEST_c, but their lines name other modules, so neither
    // may be initialised.
    EXPECT_EQ(Probe("TEST_b")->InitializeCount(), 0);
    EXPECT_EQ(Probe("TEST_c")->InitializeCount(), 0);
    EXPECT_EQ(Probe("RCOM_log")->DebugSessionMode(), 1u);

    std::string klog = KernelLog();
    EXPECT_NE(klog.find("<Processing component load list>\r\n"), std::string::npos) << klog;
    EXPECT_NE(klog.find(std::string(kDll) + " TEST_a\r\n ..loaded\r\n..initialized\r\n"), std::string::npos) << klog;
    // 126 is the Windows error for a module that was not found.
    EXPECT_NE(klog.find("missing_module.dll TEST_b\r\n ..load error 126\r\n"), std::string::npos) << klog;
    // A module without the export is let go again and has no table entry.
    EXPECT_NE(klog.find("appres.dll TEST_c\r\n ..loaded\r\nTEST_c ..no component\r\n"), std::string::npos) << klog;
    // Only bare names, from the executable's folder.
    EXPECT_NE(klog.find("sub\\x.dll TEST_c\r\n ..load error 123\r\n"), std::string::npos) << klog;
    EXPECT_NE(klog.find("..name too long\r\n"), std::string::npos) << klog;
    EXPECT_NE(klog.find("<Component list processed>\r\n"), std::string::npos) << klog;
    std::string lines = LoggerLines();
    EXPECT_NE(lines.find("TEST_a loaded|TEST_a initialized|"), std::string::npos) << lines;
    // This text carries its own line end, so CR LF stands before the bar that LoggerLines adds.
    EXPECT_NE(lines.find("TEST_b ..load error 126\r\n|"), std::string::npos) << lines;
}

TEST_F(ExecutiveTest, LooksUpOnlyStartedComponents) {
    Load({"RCOM_pm"});
    // Starts as a non-null value so that the null below proves a failed lookup clears the pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_exec->LookupInterface("RCOM_pm", "IPropertiesManager", &out), 2u);
    EXPECT_EQ(out, nullptr);
    // The same request now succeeds: only the state in the table entry has changed from loaded to
    // started.
    Probe("RCOM_pm")->Entry()->state = kEntryStarted;
    EXPECT_EQ(m_exec->LookupInterface("RCOM_pm", "IPropertiesManager", &out), 0u);
    EXPECT_NE(out, nullptr);
    // An unknown interface, an unknown component and one not yet started give the same answer, 2,
    // with the pointer cleared.
    EXPECT_EQ(m_exec->LookupInterface("RCOM_pm", "INothing", &out), 2u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(m_exec->LookupInterface("RCOM_none", "IComponent", &out), 2u);
    EXPECT_NE(LoggerLines().find("lookup request for RCOM_pm|"), std::string::npos);
}

// A component's lines look the logger up through the executive until it has started,
// then keep it: one lookup (and its line), one found line.
TEST_F(ExecutiveTest, AComponentsDebugLinesFindTheLoggerOnce) {
    Load({"TEST_a"});
    DebugLog log;
    log.Attach(m_exec.get(), Probe("TEST_a")->Entry(), "Found logger.");
    // The dropped lines mean something only while the logger has not started, so that is checked
    // first.
    ASSERT_LT(Probe("RCOM_log")->Entry()->state, kEntryStarted);
    log.Line("dropped", "");
    log.Line("dropped too", "");
    EXPECT_EQ(LoggerLines().find("dropped"), std::string::npos);
    Probe("RCOM_log")->Entry()->state = kEntryStarted;
    // Only what is logged from here on is compared. Had the two dropped lines been kept for later,
    // they would turn up in that remainder.
    size_t before = LoggerLines().size();
    log.Line("first ", "1");
    log.Line("second");
    EXPECT_EQ(LoggerLines().substr(before), "lookup request for RCOM_log|Found logger.|first 1|second|");
}

TEST_F(ExecutiveTest, DeliversToEveryOtherComponentNotReadyToShutDown) {
    Load({"TEST_a", "TEST_b", "TEST_c"});
    // TEST_b is left out for its state and TEST_a because it is the sender, which leaves TEST_c
    // and the logger as receivers.
    Probe("TEST_b")->Entry()->state = kEntryReadyToShutDown;
    Broadcast(kEventComponentStarted, Probe("TEST_a")->Entry());
    EXPECT_TRUE(Events("TEST_a").empty());
    EXPECT_TRUE(Events("TEST_b").empty());
    EXPECT_EQ(Events("TEST_c"), std::vector<uint32_t>{6});
    EXPECT_EQ(Events("RCOM_log"), std::vector<uint32_t>{6});
    EXPECT_NE(KernelLog().find("Event 6 from TEST_a\n"), std::string::npos);
    EXPECT_NE(LoggerLines().find("event 6|"), std::string::npos);
    // The kernel's own events reach everyone.
    m_exec->RequestShutdown();
    // TEST_a never saw its own event 6, so 5 is the only entry it has.
    EXPECT_EQ(Events("TEST_a"), std::vector<uint32_t>{5});
    // The shutdown request also drops the connection state to 8000 and stops the monitor once.
    EXPECT_EQ(m_exec->GetConnectionState(nullptr), 8000u);
    EXPECT_EQ(m_exec->monitorStops, 1);
}

TEST_F(ExecutiveTest, LastReadyComponentEndsTheMessageLoopOnce) {
    // A plain STATIC window is enough, because the test only looks for the posted message and
    // never dispatches it. It must belong to this thread, whose queue PeekMessage reads.
    HWND window = CreateWindowExA(0, "STATIC", "main", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    m_exec->SetMainWindow(window);
    Load({"TEST_a", "TEST_b", "TEST_c"});
    MSG msg;
    for (const char* n : {"TEST_a", "TEST_b"}) {
        // The state is set before the broadcast, so the executive finds this component ready when
        // it handles the event.
        Probe(n)->Entry()->state = kEntryReadyToShutDown;
        Broadcast(kEventReadyToShutDown, Probe(n)->Entry());
        EXPECT_FALSE(PeekMessageA(&msg, window, kMsgEndMessageLoop, kMsgEndMessageLoop, PM_REMOVE)) << n;
    }
    // With TEST_c the last of the three is ready. The logger never is, so it evidently does not
    // count towards the end.
    Probe("TEST_c")->Entry()->state = kEntryReadyToShutDown;
    Broadcast(kEventReadyToShutDown, Probe("TEST_c")->Entry());
    EXPECT_TRUE(PeekMessageA(&msg, window, kMsgEndMessageLoop, kMsgEndMessageLoop, PM_REMOVE));
    // A second series posts nothing.
    for (const char* n : {"TEST_a", "TEST_b", "TEST_c"}) Broadcast(kEventReadyToShutDown, Probe(n)->Entry());
    EXPECT_FALSE(PeekMessageA(&msg, window, kMsgEndMessageLoop, kMsgEndMessageLoop, PM_REMOVE));
}

TEST_F(ExecutiveTest, EventThreeSetsTheExitCodeAndItsBoxShowsAtTheEnd) {
    Load({"TEST_a"});
    Broadcast(kEventShutdownWithCode, Probe("TEST_a")->Entry(), 0, 0);
    EXPECT_EQ(m_exec->GetExitCode(), 0u);
    Broadcast(kEventShutdownWithCode, Probe("TEST_a")->Entry(), 0, 22);
    // Value 0 left the code at 0 and 22 is taken over as it stands.
    EXPECT_EQ(m_exec->GetExitCode(), 22u);
    // Both broadcasts stopped the monitor, the one with value 0 too.
    EXPECT_EQ(m_exec->monitorStops, 2);

    // Must exist before the executive is destroyed, since the box appears during that destruction.
    // TearDown then finds an empty pointer and does nothing.
    TestSupport::MessageBoxWatcher watcher;
    m_exec.reset();
    auto seen = watcher.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, "Driftwell Accelerator");
    EXPECT_NE(seen[0].text.find("could not read its settings"), std::string::npos) << seen[0].text;
    EXPECT_NE(seen[0].text.find("Error Code: 22"), std::string::npos) << seen[0].text;
}

TEST(ExitCodeBox, TextAndWhichCodesShowABox) {
    // The second number follows a dash and is left out when it is 0; the first is padded to two
    // digits, so 2 becomes 02.
    EXPECT_EQ(FormatExitCodeText("Failed.", 12, 5), "Failed.\r\n\r\nError Code: 12-5");
    EXPECT_EQ(FormatExitCodeText("Failed.", 2, 0), "Failed.\r\n\r\nError Code: 02");
    HMODULE res = LoadLibraryA((TestSupport::ExeFolder() + "\\appres.dll").c_str());
    ASSERT_NE(res, nullptr);
    TestSupport::MessageBoxWatcher watcher;
    ShowExitCodeBox(res, 11, 0);    // shows none
    ShowExitCodeBox(res, 0, 0);
    ShowExitCodeBox(res, 500, 0);   // beyond the table: none, and no read past it
    ShowExitCodeBox(res, 12, 5);
    auto seen = watcher.Seen();
    // Of the four calls only the one with code 12 shows a box.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, "Driftwell Accelerator");
    EXPECT_NE(seen[0].text.find("Error Code: 12-5"), std::string::npos) << seen[0].text;
    FreeLibrary(res);
}

TEST_F(ExecutiveTest, ServerCommandsShowOneBoxAndShutDownOnTheMainThread) {
    // The text box and the shutdown are posted to this window, so it has to exist before the
    // commands arrive.
    ASSERT_TRUE(m_exec->CreateMainWindow("main"));
    Load({"TEST_a"});
    TestSupport::MessageBoxWatcher watcher;
    // Near misses stand beside the real commands: no type at all, NODISPLAY and DISCONNECTED. Only
    // a type that matches as a whole counts, so "not a display" must not appear.
    const char* commands =
        "<srvrcmds><cmd>ignored</cmd><cmd type=\"NODISPLAY\"><msg>not a display</msg></cmd>"
        "<cmd type=\"DISPLAY\"><msg>Service notice</msg></cmd><cmd type=\"DISPLAY\"><msg>Second</msg></cmd>"
        "<cmd type=\"DISCONNECTED\"></cmd><cmd type=\"DISCONNECT\"></cmd></srvrcmds>";
    // The broadcaster (a transaction's caller, inside the transaction lock) is back at
    // once: neither the box nor the shutdown runs on its thread.
    Broadcast(kEventServerCommands, m_exec->GetKernelEntry(), reinterpret_cast<uintptr_t>(commands));
    EXPECT_TRUE(watcher.Seen().empty());
    // The command event itself is delivered during the broadcast; the shutdown event 5 is still
    // waiting as a posted message.
    EXPECT_EQ(Events("TEST_a"), (std::vector<uint32_t>{301}));
    MSG msg;
    // Handles just the two kinds of message the commands lead to, until neither is left. The null
    // window takes them from any window of this thread.
    while (PeekMessageA(&msg, nullptr, kMsgShowServerText, kMsgShowServerText, PM_REMOVE) ||
           PeekMessageA(&msg, nullptr, kMsgBroadcastEvent, kMsgBroadcastEvent, PM_REMOVE))
        DispatchMessageA(&msg);
    // Event 5 follows once the posted message has been dispatched, and only once.
    EXPECT_EQ(Events("TEST_a"), (std::vector<uint32_t>{301, 5}));
    auto seen = watcher.Seen();
    ASSERT_EQ(seen.size(), 1u);   // one box for the reply
    EXPECT_EQ(seen[0].caption, "Driftwell");
    EXPECT_EQ(seen[0].text, "Service notice");
}

// Posts one message to the window from a process of its own (window_poster); true when it did.
bool PostFromAnotherProcess(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    char line[256];
    // The path is quoted because the folder may contain spaces. The window handle and the message
    // values follow as decimal numbers, wide enough for 64 bits.
    snprintf(line, sizeof line, "\"%s\\window_poster.exe\" %llu %u %llu %llu", TestSupport::ExeFolder().c_str(),
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)), message,
             static_cast<unsigned long long>(wParam), static_cast<unsigned long long>(lParam));
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return false;
    // Stays 1, a failure, unless the process ends in time and its own exit code replaces it.
    DWORD code = 1;
    // A poster that hangs is ended after 30 seconds, so it cannot stall the test run.
    if (WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
    else TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code == 0;
}

// Every message the main window has in the queue, handled.
void DispatchQueued(HWND window) {
    // The loop goes on until the queue is empty, so messages posted while another one is being
    // handled are dispatched as well.
    MSG msg;
    while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// Any process on the desktop finds the main window: what it posts must neither be
// taken as a pointer (a crash, or a box of its text) nor relayed as an event (5 ends
// the program, 400 announces a log-in).
TEST_F(ExecutiveTest, PostsFromAnotherProcessShowAndRelayNothing) {
    ASSERT_TRUE(m_exec->CreateMainWindow("main"));
    Load({"TEST_a"});
    HWND window = m_exec->GetMainWindow();
    TestSupport::MessageBoxWatcher watcher;
    // The last row is 5 only in its low 32 bits: 0x100000005 cut down to a uint32_t would be 5,
    // the shutdown request. The id must therefore be checked at its full width.
    const struct {
        const char* label;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    } kPosts[] = {
        {"a text pointer into nothing", kMsgShowServerText, 0, LPARAM(0x5a5a5a50)},
        {"a text number never given", kMsgShowServerText, 1, 0},
        {"the end", kMsgBroadcastEvent, 0, kEventShutdownRequest},
        {"a log-in", kMsgBroadcastEvent, 0, kEventAuthSucceeded},
        {"an id that is 5 in its low half", kMsgBroadcastEvent, 0, LPARAM(0x100000005ll)},
    };
    for (const auto& post : kPosts) {
        // Posted, handled and checked one row at a time, so the label in a failure names the
        // message that got through.
        ASSERT_TRUE(PostFromAnotherProcess(window, post.message, post.wParam, post.lParam)) << post.label;
        DispatchQueued(window);
        EXPECT_TRUE(watcher.Seen().empty()) << post.label;
        EXPECT_TRUE(Events("TEST_a").empty()) << post.label;
    }

    // The program's own posts still arrive, each once, however many copies others post.
    Broadcast(kEventServerCommands, m_exec->GetKernelEntry(),
              reinterpret_cast<uintptr_t>("<cmd type=\"DISPLAY\"><msg>notice</msg></cmd><cmd type=\"DISCONNECT\"/>"));
    // These copies are queued behind the program's own posts. When they are handled, the genuine
    // text and event have already been used up, and a copy must not bring them back.
    ASSERT_TRUE(PostFromAnotherProcess(window, kMsgBroadcastEvent, 0, kEventShutdownRequest));
    ASSERT_TRUE(PostFromAnotherProcess(window, kMsgShowServerText, 1, 0));
    DispatchQueued(window);
    // One 5 despite two posts of it; it also shows that the self-closing form of the DISCONNECT
    // command is understood.
    EXPECT_EQ(Events("TEST_a"), (std::vector<uint32_t>{301, 5}));
    auto seen = watcher.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "notice");
}

TEST(LauncherHandOver, TokensPropertiesAndBoundedFields) {
    const struct {
        const char* line;
        const char* tokens[3];
    } kLines[] = {
        {"code|12|34", {"code", "12", "34"}},
        {"||code||12|", {"code", "12", ""}},   // empty tokens are skipped
        {"code", {"code", "", ""}},
        {"", {"", "", ""}},
    };
    // Asking beyond the last token gives an empty string: "code" has only token 0, so 1 and 2 are
    // empty.
    for (const auto& row : kLines)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(LauncherToken(row.line, i), row.tokens[i]) << row.line << " " << i;

    auto pairs = ParseLauncherProperties("conntype=202;usrid=(null);a=b=c;dunname=My ISP;"
                                         "authtoken_bob.smith=t1;qzips_a b-c=10.0.0.1");
    // Six assignments go in and five pairs come out, because usrid=(null) is dropped.
    ASSERT_EQ(pairs.size(), 5u);
    EXPECT_EQ(pairs[0].name + "=" + pairs[0].value, "conntype=202");
    EXPECT_EQ(pairs[1].name + "=" + pairs[1].value, "a=b=c");
    EXPECT_EQ(pairs[2].name + "=" + pairs[2].value, "dunname=My ISP");
    // Per-user names with the user id as it stands: the names the store keeps that user's values under.
    EXPECT_EQ(pairs[3].name + "=" + pairs[3].value, PerUserPropertyName("authtoken", "bob.smith") + "=t1");
    // The dot becomes an underscore and its hexadecimal character code, 2e, while the underscore
    // after authtoken stays as the separator.
    EXPECT_EQ(pairs[3].name, "authtoken_bob_2esmith");
    EXPECT_EQ(pairs[4].name + "=" + pairs[4].value, PerUserPropertyName("qzips", "a b-c") + "=10.0.0.1");

    // A field filled to its end without a NUL is read up to its size.
    char title[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(BlockText(title, sizeof title), "abcd");
    // With the size given as 5 the text still ends at the first NUL, so "cd" is not read.
    EXPECT_EQ(BlockText("ab\0cd", 5), "ab");
}

TEST(DpiMarker, TheMarkerFileTurnsScalingOff) {
    TestSupport::TempDir dir;
    // The setting is shared by all tests in the process, so this one depends on earlier tests
    // having left it on.
    ASSERT_TRUE(IsDpiScalingEnabled());
    ApplyDpiMarker(dir.Path() + "\\");
    // Without the marker file the call changes nothing.
    EXPECT_TRUE(IsDpiScalingEnabled());
    ASSERT_TRUE(TestSupport::WriteFileBytes(dir.File("dpidisable.mkr"), "*"));
    ApplyDpiMarker(dir.Path() + "\\");
    EXPECT_FALSE(IsDpiScalingEnabled());
    // Turned on again for the tests that follow.
    SetDpiScalingEnabled(true);
}

TEST_F(ExecutiveTest, AComponentThatNeverAnswersCannotHoldTheShutdown) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {}   // an earlier main window's end
    ASSERT_TRUE(m_exec->CreateMainWindow("main"));
    Load({"TEST_a", "TEST_b"});
    // Kept short because TEST_b never answers, so RunMessageLoop has to wait out the whole bound.
    m_exec->SetShutdownBound(100);
    // TEST_a reports ready before the request goes out, so only TEST_b may be named in the log as
    // missing.
    Probe("TEST_a")->Entry()->state = kEntryReadyToShutDown;
    Broadcast(kEventReadyToShutDown, Probe("TEST_a")->Entry());
    m_exec->RequestShutdown();
    EXPECT_EQ(m_exec->RunMessageLoop(), 1u);   // ends when the bound runs out
    std::string klog = KernelLog();
    EXPECT_NE(klog.find("TEST_b never answered the shutdown request\r\n"), std::string::npos) << klog;
    EXPECT_EQ(klog.find("TEST_a never answered"), std::string::npos) << klog;
}

TEST_F(ExecutiveTest, TheTableTakesSixteenComponents) {
    std::string list;
    // The same component may be listed repeatedly, and every line takes a table entry of its own.
    // With the logger these 15 fill the 16 places.
    for (int i = 0; i < 15; ++i) list += std::string(kDll) + " TEST_a\r\n";
    list += std::string(kDll) + " TEST_b\r\n";
    // Sixteen lines and the logger would make 17; the TEST_b line finds the table full.
    EXPECT_EQ(m_exec->LoadComponentList(list), 16);
    EXPECT_EQ(Probe("TEST_a")->InitializeCount(), 15);
    EXPECT_EQ(Probe("TEST_b")->InitializeCount(), 0);   // refused before it was initialised
    EXPECT_NE(KernelLog().find(std::string(kDll) + " ..component table full\r\n"), std::string::npos);
}

TEST_F(ExecutiveTest, ConnectionEventsAndTheLauncherEvent) {
    Load({"RCOM_pm", "TEST_a"});
    Broadcast(kEventConnectedLan, Probe("TEST_a")->Entry());
    EXPECT_EQ(m_exec->GetConnectionState(nullptr), 203u);
    // A LAN connection sets the state but needs no monitor; only the dial-up event below starts
    // one.
    EXPECT_EQ(m_exec->monitorStarts, 0);
    Broadcast(kEventConnectedDialUp, Probe("TEST_a")->Entry());
    EXPECT_EQ(m_exec->GetConnectionState(nullptr), 202u);
    // The properties manager is loaded but not started, so its dunname cannot be asked for and the
    // product name is used.
    EXPECT_EQ(m_exec->monitorName, "Driftwell");
    EXPECT_EQ(m_exec->monitorPeriod, 5000u);
    Probe("RCOM_pm")->SetProperty("dunname", "My ISP");
    Probe("RCOM_pm")->Entry()->state = kEntryStarted;
    Broadcast(kEventConnectedDialUp, Probe("TEST_a")->Entry());
    // With RCOM_pm started, the connection name comes from its dunname property.
    EXPECT_EQ(m_exec->monitorName, "My ISP");
    Broadcast(kEventConnectionReset, Probe("TEST_a")->Entry());
    EXPECT_EQ(m_exec->GetConnectionState(nullptr), 8000u);

    m_exec->OnConnectionLost();   // already 8000: nothing
    // TEST_a sent all the events so far and is not told of its own. An entry here would mean that
    // the lost connection was announced although the state was already 8000.
    EXPECT_EQ(Events("TEST_a").size(), 0u);
    m_exec->OnConnectionRestored();
    // Back to 202, the dial-up state that held before the reset.
    EXPECT_EQ(m_exec->GetConnectionState(nullptr), 202u);
    m_exec->OnConnectionLost();
    EXPECT_EQ(m_exec->GetConnectionState(nullptr), 8000u);
    // 210 announces the restored connection and 211 the lost one. Both reach TEST_a because this
    // time it is not the sender.
    EXPECT_EQ(Events("TEST_a"), (std::vector<uint32_t>{210, 211}));

    Broadcast(kEventComponentStarted, Probe("RCOM_pm")->Entry());
    EXPECT_EQ(m_exec->pmStarted, 1);
    Broadcast(kEventComponentStarted, Probe("TEST_a")->Entry());
    // Only the start of RCOM_pm triggers the hook, not that of another component.
    EXPECT_EQ(m_exec->pmStarted, 1);
    Broadcast(kEventAuthSucceeded, Probe("RCOM_pm")->Entry(), 0, 1);
    EXPECT_EQ(m_exec->authSucceeded, 1);

    // Auto-reset: a successful wait clears it, so each of the three events below has to signal it
    // anew.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE mine = nullptr;
    // The executive is given the original handle; the test waits on a duplicate and closes only
    // that one.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &mine, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    m_exec->SetLauncherEvent(event);
    // Handing the event over must not signal it yet.
    EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_TIMEOUT);
    for (uint32_t id : {10001u, 10002u, 10003u}) {
        Broadcast(id, Probe("TEST_a")->Entry());
        EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_OBJECT_0) << id;
    }
    CloseHandle(mine);
}

TEST_F(ExecutiveTest, ReleasesInTableOrderWithTheLoggerLast) {
    Load({"TEST_a", "TEST_b", "TEST_c"});
    // An answer of 0 means the component is not finished, so its entry stays pending instead of
    // becoming released.
    Probe("TEST_b")->SetShutdownAnswer(0);
    Probe("TEST_c")->Entry()->state = kEntryReadyToShutDown;
    m_exec->ReleaseComponents(0);
    EXPECT_EQ(Probe("TEST_a")->ShutdownOrder(), 1);
    EXPECT_EQ(Probe("TEST_b")->ShutdownOrder(), 2);
    EXPECT_EQ(Probe("TEST_c")->ShutdownOrder(), 3);
    // The logger was loaded first, yet it goes last, so the others can still log while they are
    // being released.
    EXPECT_EQ(Probe("RCOM_log")->ShutdownOrder(), 4);
    EXPECT_EQ(Probe("TEST_b")->Entry()->state, kEntryReleasePending);
    EXPECT_EQ(Probe("TEST_c")->Entry()->state, kEntryReleased);
    std::string klog = KernelLog();
    // "released ok" appears here only for TEST_c, which had been marked ready to shut down
    // beforehand.
    EXPECT_NE(klog.find("TEST_a being released\r\nTEST_b release pending\r\nTEST_c being released\r\n"
                        "TEST_c released ok\r\n"),
              std::string::npos)
        << klog;
}

TEST_F(ExecutiveTest, EventTwoReleasesItsSender) {
    Load({"TEST_a", "TEST_b"});
    Broadcast(kEventReleaseSender, Probe("TEST_a")->Entry());
    // Handling the event shuts its sender down during the broadcast, and the entry loses its
    // module handle.
    EXPECT_EQ(Probe("TEST_a")->ShutdownCount(), 1);
    EXPECT_EQ(Probe("TEST_a")->Entry()->state, kEntryReleased);
    EXPECT_EQ(Probe("TEST_a")->Entry()->moduleHandle, nullptr);
    // The other components still hear of the event.
    EXPECT_EQ(Events("TEST_b"), std::vector<uint32_t>{2});
    // A released component is not released again at the end.
    m_exec->ReleaseComponents(0);
    EXPECT_EQ(Probe("TEST_a")->ShutdownCount(), 1);
}

TEST_F(ExecutiveTest, Services) {
    void* out = nullptr;
    EXPECT_EQ(m_exec->QueryInterface("IObject", &out), 0u);
    EXPECT_EQ(out, static_cast<IExec*>(m_exec.get()));
    EXPECT_EQ(m_exec->QueryInterface("IExecutive", &out), 0u);
    // The name of the C++ type is not an interface name the executive knows: it answers 3 and
    // clears the pointer. A null out pointer gives 4 instead.
    EXPECT_EQ(m_exec->QueryInterface("IExec", &out), 3u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(m_exec->QueryInterface("IObject", nullptr), 4u);
    EXPECT_EQ(GetExecutive(), static_cast<IExec*>(m_exec.get()));

    char* block = nullptr;
    ASSERT_EQ(m_exec->Alloc(m_exec->GetKernelEntry(), 64, &block, true, "test"), 0u);
    // The flag passed as true asks for a zeroed block, so all 64 bytes must be NUL.
    EXPECT_EQ(std::string(block, 64), std::string(64, '\0'));
    EXPECT_EQ(m_exec->Free(nullptr, block, 0), 0u);
    EXPECT_EQ(m_exec->Free(nullptr, nullptr, 0), 1u);

    std::string version = m_exec->GetBuildVersion();
    // Year, month and day, then a two-digit last part from 00 to 29, separated by dots.
    EXPECT_TRUE(std::regex_match(version, std::regex("20[0-9]{2}\\.(0[1-9]|1[0-2])\\.[0-3][0-9]\\.[0-2][0-9]")))
        << version;
    EXPECT_STREQ(m_exec->GetExceptionFileName(), "except.dat");
    EXPECT_STREQ(m_exec->GetProductName(), "Driftwell");
    EXPECT_STREQ(m_exec->GetKernelEntry()->name, "RCOM_kernel");
    EXPECT_STREQ(m_exec->GetKernelEntry()->module, "k4exec.exe");

    std::string file = m_dir.File("sum.bin");
    ASSERT_TRUE(TestSupport::WriteFileBytes(file, std::string("\x01\x02\x03\x04\x10\x20\x30\x40\x05", 9)));
    uint32_t sum = 0;
    EXPECT_TRUE(m_exec->FileChecksum(nullptr, file.c_str(), &sum));
    // The file is read as little-endian 32-bit words that are XORed together, with the odd last
    // byte padded by zeros. The first two words give 0x44332211, and 0x05 turns that into
    // 0x44332214.
    EXPECT_EQ(sum, 0x04030201u ^ 0x40302010u ^ 0x05u);
    EXPECT_FALSE(m_exec->FileChecksum(nullptr, m_dir.File("none").c_str(), &sum));

    // Server time: the tick count plus "deltatime", 0 without it.
    Load({"RCOM_pm"});
    // RCOM_pm is loaded but not started, so deltatime cannot be read; started but without the
    // property, it gives 0 too.
    EXPECT_EQ(m_exec->GetServerTime(nullptr), 0u);
    Probe("RCOM_pm")->Entry()->state = kEntryStarted;
    EXPECT_EQ(m_exec->GetServerTime(nullptr), 0u);
    Probe("RCOM_pm")->SetProperty("deltatime", "1000000000000");
    // The tick count is not known here, so only the lower limit can be checked.
    EXPECT_GE(m_exec->GetServerTime(nullptr), 1000000000000ull);

    EXPECT_EQ(m_exec->WriteKernelLog(nullptr, "abc", 3), 3u);
    std::string longText(2000, 'x');
    m_exec->KernelLog(longText.c_str());
    std::string klog = KernelLog();
    EXPECT_NE(klog.find("abc"), std::string::npos);
    // One log call is cut to 527 characters: a run of 527 is found and one of 528 is not.
    EXPECT_EQ(klog.find(std::string(528, 'x')), std::string::npos);
    EXPECT_NE(klog.find(std::string(527, 'x')), std::string::npos);
    // KernelLog opened the log again, so it is closed here to show that a write without a log
    // reports 0 characters.
    m_exec->CloseKernelLog();
    EXPECT_EQ(m_exec->WriteKernelLog(nullptr, "abc", 3), 0u);
}

TEST_F(ExecutiveTest, MessageLoops) {
    // Leaves WM_QUIT waiting, so the loop ends at once and returns 1.
    PostQuitMessage(0);
    EXPECT_EQ(m_exec->RunMessageLoop(), 1u);
    CExecutive& base = *m_exec;
    // The qualified call bypasses the derived override. No main window was created, so the base
    // version logs that and returns 0 without looping.
    EXPECT_EQ(base.CExecutive::RunMessageLoop(), 0u);
    EXPECT_NE(KernelLog().find("CExec m_pMainWnd is null"), std::string::npos);
}

TEST_F(ExecutiveTest, ShutdownWritesItsLinesAndReleasesWaitingBroadcasts) {
    // Load is not used because it would also call SetReady, and the broadcast below has to find
    // the executive not ready.
    ASSERT_EQ(m_exec->LoadComponentList(std::string(kDll) + " TEST_a\r\n"), 2);
    // Loading is not over: a broadcast waits, and gives up when the executive shuts down.
    uint32_t result = 99;
    ComponentEntry* sender = Probe("TEST_a")->Entry();
    std::thread broadcaster([&] {
        RComEvent event{sender, kEventComponentStarted, 0, 0};
        result = m_exec->BroadcastEvent(&event);
    });
    Sleep(50);   // not synchronisation: only gives the thread a chance to be waiting already
    EXPECT_EQ(result, 99u);
    // Code 0 shows no box, so the test does not stop at a message.
    m_exec->SetExitCode(0, 0);
    m_exec->Shutdown(0, 0);
    // The result is final, and the captured locals are no longer in use, only once the thread has
    // ended.
    broadcaster.join();
    EXPECT_EQ(result, 2u);
    // The broadcast that gave up was never delivered, not even to the logger.
    EXPECT_TRUE(Events("RCOM_log").empty());
    // Read directly, since the KernelLog helper would open the log again after the shutdown.
    std::string klog = TestSupport::ReadFileBytes(m_dir.File("klog.log"));
    EXPECT_NE(klog.find("Executive/kernel shutting down with exit code 0, and OS error 0\n"
                        "<Executive/kernel shutdown completed>\n"),
              std::string::npos)
        << klog;
}

}  // namespace
