// Recording stand-ins for what the Solvane logic reaches: the manager it is part
// of (over the real facade on the recording engine), the dialer, the prefetch
// engine and, for the unit tests, the component.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client/FakeEngine.h"
#include "Shared/Sync/Win32Mutex.h"
#include "client/accelerator/Accelerator.h"
#include "client/params/AcceleratorParams.h"
#include "client/solvane/SolvaneLinks.h"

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

class TestHost : public SolvaneHost {
public:
    explicit TestHost(Trace& trace)
        : trace(trace), engine(FakeEngine::Reset(nullptr)),
          facade(FakeEngine::Calls(), nullptr, nullptr, [](const std::string&) {}) {}
    int32_t GetState() override { return state; }
    bool Transition(int32_t to, const char* reason) override {
        trace.Add("transition " + std::to_string(to) + " " + (reason ? reason : ""));
        state = to;
        return true;
    }
    bool SetProxySettings(bool force) override {
        trace.Add(std::string("proxy ") + (force ? "1" : "0"));
        return true;
    }
    Win32Mutex& ParamLock() override { return lock; }
    AcceleratorParams& Params() override { return params; }
    Accelerator& Engine() override { return facade; }
    bool MeasureConnectionSpeed() override { return speedMeasured; }
    int32_t GetBriskStatus() override { return briskStatus; }
    void ForceBriskOn() override { trace.Add("force brisk on"); }
    void TakeNewUserParams(const AcceleratorParams& fresh) override {
        trace.Add("new user params " + fresh.m_UserName);
    }
    void ShowPrefetchNotifier(uint32_t seconds, const PrefetchSummary& summary) override {
        trace.Add("notifier " + std::to_string(seconds) + " " + summary.startPage);
    }
    bool CollectSolvaneParams(AcceleratorParams& out) override {
        out.m_UserName = params.m_UserName;
        return true;
    }
    void ReconnectLater() override { trace.Add("reconnect later"); }
    void ResumeTimeInState() override { trace.Add("resume time"); }
    void RewindServerList() override { server = 0; }
    std::string GetCurrentServerName() override {
        return server < params.m_ProxyAddresses.size() ? params.m_ProxyAddresses[server].host : std::string();
    }
    uint32_t GetCurrentServerPort() override {
        return server < params.m_ProxyAddresses.size() ? params.m_ProxyAddresses[server].port : 0;
    }
    bool DisableProxySettings() override {
        trace.Add("proxy off");
        return true;
    }
    void SetLastEnableResult(bool result) override { lastEnableResult = result; }
    void PostAuthenticated() override { trace.Add("post authenticated"); }

    Trace& trace;
    FakeEngine& engine;
    Accelerator facade;
    Win32Mutex lock;
    AcceleratorParams params;
    int32_t state = 5;
    bool speedMeasured = true;
    int32_t briskStatus = 3;
    size_t server = 0;
    bool lastEnableResult = false;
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

// Completes a session as soon as it runs, with the scripted outcome.
class TestPrefetch : public PrefetchSessionEngine {
public:
    explicit TestPrefetch(Trace& trace) : trace(trace) {}
    bool Start(IPrefetchNotifications* n, const std::string& manifest, uint32_t minutes, bool show) override {
        notifications = n;
        trace.Add("prefetch start " + std::to_string(minutes) + (show ? " shown" : " hidden"));
        return true;
    }
    bool Run() override {
        trace.Add("prefetch run");
        if (completeOnRun && notifications) {
            PrefetchItem item{"http://start.example/", "", kItemRoot | kItemRequired, kItemDone, 1, 0};
            notifications->OnItemStarted(item);
            for (const std::string& url : failingUrls) {
                PrefetchItem failed{url, "", 0, kItemFailed, 2, 0};
                notifications->OnItemError(404, failed, "not found");
            }
            notifications->OnPrefetchComplete(status, counts);
        }
        return true;
    }
    void Stop() override {}
    void StopAndWait() override {
        trace.Add("prefetch stop");
        if (duringStop) duringStop();
    }
    int32_t GetNewMessageCount() override { return newMail; }
    uint32_t GetStatus(PrefetchStatus& out) override {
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
    // Runs inside the wait, as a window message dispatched meanwhile would.
    std::function<void()> duringStop;
};

// A manifest naming the three notification pages.
inline std::string SessionManifest() {
    return "t^notification;type^start_page;url^http://start.example/|"
           "t^notification;type^home_page;url^http://home.example/|"
           "t^notification;type^email;url^http://mail.example/|t^url;url^http://start.example/";
}

}  // namespace SolvaneTest
