// Recording stand-ins for what the dialer's mode reaches beside the manager's
// links: the dialer, the prefetch engine, the user interface and, for the unit
// tests, the component; and the dialer's mode over them on the real manager.
#pragma once

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "client/ClientLogCapture.h"
#include "client/FakeEngine.h"
#include "client/accelerator/Accelerator.h"
#include "client/accelerator/FeatureStatus.h"
#include "client/ManagerBench.h"
#include "client/accelerator/ManagerCore.h"
#include "client/errors/K4Error.h"
#include "client/params/AcceleratorParams.h"
#include "client/params/PropertyKeys.h"
#include "client/solvane/DialerMode.h"
#include "client/solvane/SolvaneLinks.h"
#include "framework/PropertyNames.h"
#include "framework/PropertyText.h"
#include "framework/PropertyValues.h"

namespace SolvaneTest {

// One trace of everything the stand-ins were asked, in order.
class Trace {
public:
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.push_back(line);
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }
    bool Has(const std::string& line) { return Index(line) >= 0; }
    int Count(const std::string& line) {
        int n = 0;
        for (const std::string& l : Lines()) n += l == line;
        return n;
    }
    // Position of the first such line, -1 when none.
    int Index(const std::string& line) {
        std::vector<std::string> lines = Lines();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == line) return int(i);
        return -1;
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.clear();
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// The dialer's mode's user interface: the notifier it shows.
class TestSolvaneUi : public SolvaneUi {
public:
    explicit TestSolvaneUi(Trace& trace) : trace(trace) {}
    void ShowPrefetchNotifier(uint32_t seconds, const PrefetchSummary& summary) override {
        trace.Add("notifier " + std::to_string(seconds) + " " + summary.startPage);
    }
    Trace& trace;
};

// The manager's own window as the dialer's mode and the prefetch engine post to
// it: the messages wait, in their order, until the test's loop takes them.
struct TestWindow {
    static void Post(void* window, unsigned message) {
        TestWindow* self = static_cast<TestWindow*>(window);
        std::lock_guard<std::mutex> hold(self->lock);
        self->posted.push_back(message);
    }
    // The oldest message waiting; false when none waits.
    bool Take(unsigned& message) {
        std::lock_guard<std::mutex> hold(lock);
        if (posted.empty()) return false;
        message = posted.front();
        posted.erase(posted.begin());
        return true;
    }
    std::mutex lock;
    std::vector<unsigned> posted;
};

class TestDialer : public DialerLink {
public:
    explicit TestDialer(Trace& trace) : trace(trace) {}
    bool Send(uint16_t command) override {
        trace.Add("dialer " + std::to_string(command));
        return true;
    }
    void SetHijacked(bool on) override { trace.Add(std::string("hijacked ") + (on ? "1" : "0")); }
    Trace& trace;
};

// Completes a session as soon as it runs, with the scripted outcome, and ends
// as the real engine's thread does: after its completion, or once asked to
// stop, with its end notice (which posts to the manager's window).
class TestPrefetch : public PrefetchSessionEngine {
public:
    explicit TestPrefetch(Trace& trace) : trace(trace) {}
    bool Start(IPrefetchNotifications* n, const std::string& manifest, uint32_t minutes, bool show) override {
        if (running) return false;
        notifications = n;
        trace.Add("prefetch start " + std::to_string(minutes) + (show ? " shown" : " hidden"));
        return true;
    }
    bool Run() override {
        if (running) return false;
        trace.Add("prefetch run");
        running = true;
        ++runs;
        if (completeOnRun && notifications) {
            PrefetchItem item{"http://start.example/", "", kItemRoot | kItemRequired, kItemDone, 1, 0};
            notifications->OnItemStarted(item);
            for (const std::string& url : failingUrls) {
                PrefetchItem failed{url, "", 0, kItemFailed, 2, 0};
                notifications->OnItemError(404, failed, "not found");
            }
            notifications->OnPrefetchComplete(status, counts);
            End();
        }
        return true;
    }
    void SetEndNotice(std::function<void()> notice) override { endNotice = std::move(notice); }
    void AskToStop() override {
        trace.Add("prefetch stop");
        if (running && endsWhenAsked) End();
    }
    bool AwaitEnd() override {
        ++awaited;
        return !running;
    }
    // The stop and its wait: the thread has ended when it returns.
    void Stop() override {
        if (running) End();
    }
    // The engine's thread ends now.
    void End() {
        running = false;
        if (endNotice) endNotice();
    }
    void SetItemTimeout(uint32_t seconds) override { itemTimeout = seconds; }
    int32_t GetNewMessageCount() override { return newMail; }
    uint32_t GetStatus(PrefetchStatus& out) override {
        if (running) return kPrefetchRunning;
        out = counts;
        return status;
    }

    Trace& trace;
    IPrefetchNotifications* notifications = nullptr;
    bool completeOnRun = true;
    std::vector<std::string> failingUrls;
    uint32_t status = 0;
    PrefetchStatus counts{3, 1, 1, 1, 1, 1, 1};
    int32_t newMail = 2;
    uint32_t itemTimeout = 0;
    // False: a stop is asked and the thread takes its time; End() ends it.
    bool endsWhenAsked = true;
    bool running = false;
    int runs = 0;
    int awaited = 0;
    std::function<void()> endNotice;
};

// A manifest naming the three notification pages.
inline std::string SessionManifest() {
    return "t^notification;type^start_page;url^http://start.example/|"
           "t^notification;type^home_page;url^http://home.example/|"
           "t^notification;type^email;url^http://mail.example/|t^url;url^http://start.example/";
}

// The name of the session's manifest in the property store.
constexpr char kManifestProperty[] = "ktl_prefetch_data";

// The component's services, recorded. Whether the provider's SAA mode is on and
// whether the machine's connection is usable are the component's one answer, the
// manager's stand-in's (as in the program both ask the one component). Its
// property store is a map that reads and
// writes as the component's does: the store's rule for names, what is put reads
// back typed as the store reads it, a missing name reads as nothing and leaves the
// caller's text as it was. The launcher's hand-over and a log-in fill it; a log-in's
// reply brings only the names the properties manager lets the server set. Every
// service that reads the store (the token, the server list, the clock-dial values,
// the prefetch status and summary) reads it here under the component's names.
class RecordingComponent : public SolvaneComponent {
public:
    // The log-in every test starts from: the session's manifest, a token and two servers.
    static std::string DefaultLogIn() {
        return std::string("<") + kManifestProperty + ">" + SessionManifest() + "</" + kManifestProperty +
               "><authtoken>tok-1</authtoken><qzips>qz1.example:8080;qz2.example:9090</qzips>";
    }
    RecordingComponent(Trace& trace, ManagerTest::RecordingComponent& component)
        : trace(trace), component(component) {
        properties["dunname"] = "Provider";  // the launcher's hand-over names the dial-up connection
        LogIn(DefaultLogIn());
    }
    // Names the log-in's reply may set, among those the dialer's mode reads.
    static bool ServerMaySet(const std::string& name) {
        for (const char* settable : {kManifestProperty, PropertyKey::kClockDialAllowed, PropertyKey::kClockDialTimeout,
                                     "clockdial_content_lifetime", "prefetch_item_timeout", "authtoken", "qzips"})
            if (name == settable) return true;
        return false;
    }
    // A log-in's reply data merged into the store, its elements read as the store reads them.
    void LogIn(const std::string& reply) {
        ForEachPropertyElement(reply.data(), uint32_t(reply.size()), [this](const std::string& name,
                                                                            const std::string& value) {
            if (ServerMaySet(name)) properties[name] = value;
        });
    }
    bool IsAvailable() override { return available; }
    bool IsSAAMode() override { return component.IsSAAMode(); }
    bool IsConnectionValid() override { return component.IsConnectionValid(); }
    bool PutInt(const char* name, int32_t value) override {
        trace.Add(std::string("put ") + (name ? name : "") + "=" + std::to_string(value));
        return Put(name, IntegerPropertyText(value));
    }
    bool PutString(const char* name, const std::string& value) override { return Put(name, value); }
    bool GetString(const char* name, std::string& out) override {
        out.clear();
        return Text(name, out);
    }
    void SaveProperties() override { trace.Add("save properties"); }
    // The user's own token first, then the log-in's.
    bool GetAuthToken(const std::string& user, std::string& out) override {
        return Text(PerUserPropertyName("authtoken", user).c_str(), out) || Text("authtoken", out);
    }
    bool GetServerList(std::string& out) override { return Text("qzips", out); }
    void SetDialUpConnected() override { trace.Add("dial-up connected"); }
    void SetLanConnected() override {
        Put("conntype", IntegerPropertyText(203));
        trace.Add("lan connected");
    }
    void SetSessionType(bool k) override {
        Put("sessiontype", k ? "K" : "W");
        trace.Add(std::string("session ") + (k ? "K" : "W"));
    }
    void AnnounceStarted() override { trace.Add("announce started"); }
    void ReAuth() override { trace.Add("reauth"); }
    void ReportClientError(int32_t row, const std::string& message) override {
        trace.Add("error " + std::to_string(row) + " " + message);
    }
    void StoreCredentials(const std::string& user, const std::string& password) override {
        trace.Add("credentials " + user + " " + password);
        Put("usrid", user);
        Put("usrpwd", password);
        Put(PerUserPropertyName("usrpwd", user).c_str(), password);
    }
    bool GetPrefetchData(std::string& out) override { return Text(kManifestProperty, out); }
    // Allowed unless the server said otherwise.
    bool IsClockDialAllowed() override {
        int32_t allowed = 1;
        Int(PropertyKey::kClockDialAllowed, allowed);
        return allowed != 0;
    }
    bool GetClockDialTimeout(int32_t& seconds) override { return Int(PropertyKey::kClockDialTimeout, seconds); }
    bool GetShowIE() override {
        int32_t shown = 0;
        Int(PropertyKey::kShowHiddenBrowser, shown);
        return shown != 0;
    }
    void SetLastPrefetchStatus(bool ok) override {
        Put(PropertyKey::kLastPrefetchStatus, IntegerPropertyText(ok ? 1 : 0));
        trace.Add(std::string("last prefetch ") + (ok ? "1" : "0"));
    }
    bool GetLastPrefetchStatus() override {
        int32_t status = 0;
        Int(PropertyKey::kLastPrefetchStatus, status);
        return status == 1;
    }
    // Filed for the user logged in now.
    void SavePrefetchSummary(const PrefetchSummary& s) override {
        trace.Add("summary " + std::to_string(s.newMailCount) + " " + s.eow + " " + s.startPage + " [" + s.homePage +
                  "]");
        std::string user;
        Text("usrid", user);
        Put(PropertyKey::kLastPrefetchUser, user);
        Put(PropertyKey::kLastPrefetchStartPage, s.startPage);
        Put(PropertyKey::kLastPrefetchHomePage, s.homePage);
        Put(PropertyKey::kLastPrefetchEmail, s.eow);
        Put(PropertyKey::kLastPrefetchNewMail, IntegerPropertyText(s.newMailCount));
        Put(PropertyKey::kLastPrefetchEnded, IntegerPropertyText(int64_t(std::time(nullptr))));
    }
    bool LoadPrefetchSummary(PrefetchSummary& s) override {
        const std::pair<const char*, std::string*> texts[] = {
            {PropertyKey::kLastPrefetchUser, &s.user},       {PropertyKey::kLastPrefetchStartPage, &s.startPage},
            {PropertyKey::kLastPrefetchHomePage, &s.homePage}, {PropertyKey::kLastPrefetchEmail, &s.eow},
            {PropertyKey::kLastPrefetchDate, &s.date}};
        for (const auto& t : texts)
            if (!Text(t.first, *t.second)) t.second->clear();
        int32_t newMail = 0;
        Int(PropertyKey::kLastPrefetchNewMail, newMail);
        s.newMailCount = newMail;
        return true;
    }
    void GetCredentials(std::string& u, std::string& p) override {
        u = user;
        p = password;
    }
    uint32_t ReleaseDelayedAuth() override {
        trace.Add("release the held-back log-in");
        return 0;
    }
    void DebugOutput(const char* text) override { debugText = text; }

    Trace& trace;
    ManagerTest::RecordingComponent& component;
    std::string user, password;   // the dialer's last credentials
    std::string debugText;
    bool available = true;
    std::map<std::string, std::string> properties;

private:
    // The store's write: only a name by its rule.
    bool Put(const char* name, const std::string& value) {
        if (!IsPropertyName(name)) return false;
        properties[name] = value;
        return true;
    }
    // The stored text; out as it was when there is none.
    bool Text(const char* name, std::string& out) {
        auto found = name ? properties.find(name) : properties.end();
        if (found == properties.end()) return false;
        out = found->second;
        return true;
    }
    // The stored value read as an int; out as it was when there is none.
    bool Int(const char* name, int32_t& out) {
        std::string text;
        if (!Text(name, text)) return false;
        out = PropertyInt32(ParsePropertyInteger(text.c_str()));
        return true;
    }
};

// The dialer's mode over the real manager (its core, and the mode with its
// controller, clock-dial session and proxy rules) on the recording engine and
// the manager's recording links, with the dialer's recording links beside them.
// It starts as the program does (disconnected, the engine initialised), then
// forgets what that did.
struct ControllerBench {
    // started: false leaves the manager as made, before the program's start.
    explicit ControllerBench(bool started = true) {
        manager.log.onLine = [this](const std::string& line) {
            ManagerTest::CheckMove(line);
            TraceMove(line);
        };
        if (started) core.Transition(AS_Disconnected, "startup sequence ");
        Forget();
    }

    // The manager's edges: the engine, its user interface, component, browsers'
    // switch and machine, each recording into manager.trace.
    ManagerTest::Bench manager;
    // The dialer's edges in their order, with the manager's moves as its log writes
    // them ("transition <state> <reason>").
    Trace trace;
    ClientTest::LogCapture& logs = manager.log;
    FakeEngine& engine = manager.engine;
    RecordingComponent component{trace, manager.component};
    TestDialer dialer{trace};
    TestPrefetch prefetch{trace};
    TestSolvaneUi ui{trace};
    TestWindow window;
    DialerMode* mode = nullptr;
    AcceleratorManager solvane{{manager.facade, manager.ui, manager.component, manager.proxy, manager.mail,
                                ManagerTest::ScriptedMachine::Calls()},
                               manager.record,
                               manager.pending,
                               DialerMode::Maker({component, dialer, prefetch, ui, &TestWindow::Post, &window}, &mode)};
    ManagerCore& core = solvane.Core();
    SolvaneController& controller = mode->Solvane();
    ClockDialSession& clockDial = mode->ClockDial();

    void Forget() {
        trace.Clear();
        manager.Forget();
    }
    // Moves the manager to the state as its table does (running the entry actions), then forgets.
    void Reach(int32_t state) {
        core.Transition(state, "test");
        Forget();
    }
    // The component's check of the connection, as the manager and the dialer's mode both ask it.
    void ConnectionValid(bool valid) { manager.component.connectionValid = valid; }
    // The messages posted to the manager's window so far, handled in their order
    // as its loop would (the first disconnect's notice, a prefetch engine's end).
    void Settle() {
        unsigned message = 0;
        while (window.Take(message)) Deliver(message);
    }
    // What the engine reports, as the manager hears it from its window.
    void Event(EngineEvent::Kind kind, uintptr_t wParam = 0) {
        EngineEvent event;
        event.kind = kind;
        event.wParam = wParam;
        solvane.OnEngineEvent(event);
    }
    // A window message as the accelerator window hands the engine's on; false for
    // none of the engine's.
    bool Deliver(uint32_t message, uintptr_t wParam = 0) {
        EngineEvent event;
        if (!EngineEventOf(message, wParam, 0, &event)) return false;
        solvane.OnEngineEvent(event);
        return true;
    }
    const AcceleratorParams& Params() const { return *manager.record; }
    RecordInForce::Change Edit() { return manager.Edit(); }
    // What the manager's links were told of errors: the records for the server, the
    // notices to the other components, the user's messages and the firewall's
    // probe, in order.
    std::vector<std::string> ErrorEdges() const {
        std::vector<std::string> edges;
        for (const std::string& call : manager.trace)
            for (const char* kind :
                 {"component.ReportClientError(", "component.NotifyError(", "ui.SetError(", "firewall probe "})
                if (call.rfind(kind, 0) == 0) edges.push_back(call);
        return edges;
    }
    // True when the manager's trace holds the call.
    bool Did(const std::string& call) const { return ManagerTest::Has(manager.trace, call); }

private:
    void TraceMove(const std::string& line) {
        static const std::string kMove = "solvane - state change from ";
        if (line.compare(0, kMove.size(), kMove) != 0) return;
        const size_t to = line.find(" to ", kMove.size()) + 4;
        const size_t arrow = line.find(" => ", to);
        std::string reason = line.substr(arrow + 4);
        if (!reason.empty() && reason.back() == ' ') reason.pop_back();
        trace.Add("transition " + line.substr(to, arrow - to) + " " + reason);
    }
};

}  // namespace SolvaneTest
