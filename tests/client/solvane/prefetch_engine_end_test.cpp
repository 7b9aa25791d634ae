// The prefetch engine as a clock-dial session drives it, the real one (against
// the scripted origin, run_with_origin.py) beside the dialer tests' stand-in, on
// the same cases: the end notice comes once per run, after the completion when
// the session completes, once asked to stop when it does not; the status reads
// "running" until then; and once the notice came the thread has ended.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "SolvaneStandIns.h"
#include "client/prefetch/PrefetchTestSupport.h"
#include "client/solvane/SolvaneAdapters.h"

namespace {

struct Counting : IPrefetchNotifications {
    std::atomic<int> completions{0};
    void OnPrefetchComplete(uint32_t, const PrefetchStatus&) override { ++completions; }
    void OnItemError(uint32_t, const PrefetchItem&, const std::string&) override {}
    void OnError(uint32_t, const std::string&, const std::string&) override {}
    void OnItemStarted(const PrefetchItem&) override {}
    void OnManifestData(const char*, uint32_t) override {}
};

// One engine under test, real or stand-in, and what its end notice saw.
struct Subject {
    const char* name;
    std::unique_ptr<PrefetchSessionEngine> engine;
    SolvaneTest::TestPrefetch* standIn;  // null for the real one
};

struct EndSeen {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> ends{0};
    std::atomic<int> completionsBefore{-1};
    ~EndSeen() { CloseHandle(event); }
    bool Wait() { return WaitForSingleObject(event, 90000) == WAIT_OBJECT_0; }
};

std::string Url(const std::string& path, const char* extra = "") {
    return "t^url;url^" + PrefetchTest::OriginUrl(path) + ";content-type^text/plain" + extra;
}

TEST(PrefetchEngineEnd, TheRealEngineAndTheStandInEndAlike) {
    ASSERT_FALSE(PrefetchTest::OriginUrl("/").empty()) << "run through run_with_origin.py";
    const struct {
        const char* name;
        bool completes;  // else it hangs on its item until asked to stop
    } cases[] = {
        {"a session that completes", true},
        {"a session asked to stop", false},
    };
    SolvaneTest::Trace trace;
    for (const auto& c : cases) {
        auto standIn = new SolvaneTest::TestPrefetch(trace);
        standIn->completeOnRun = c.completes;
        Subject subjects[] = {{"the real engine", std::unique_ptr<PrefetchSessionEngine>(new PrefetchEngineSession),
                               nullptr},
                              {"the stand-in", std::unique_ptr<PrefetchSessionEngine>(standIn), standIn}};
        for (Subject& s : subjects) {
            SCOPED_TRACE(std::string(c.name) + ", " + s.name);
            Counting notifications;
            EndSeen seen;
            s.engine->SetEndNotice([&seen, &notifications] {
                seen.completionsBefore = notifications.completions.load();
                ++seen.ends;
                SetEvent(seen.event);
            });
            const std::string manifest = c.completes ? Url("/ok") : Url("/hang", ";required^true");
            ASSERT_TRUE(s.engine->Start(&notifications, manifest, 60, false));
            ASSERT_TRUE(s.engine->Run());
            if (!c.completes) {
                PrefetchStatus counts = {};
                EXPECT_EQ(s.engine->GetStatus(counts), uint32_t(kPrefetchRunning)) << "no status while it runs";
                EXPECT_EQ(seen.ends.load(), 0) << "it runs until asked";
                s.engine->AskToStop();
            }
            ASSERT_TRUE(seen.Wait()) << "the end notice came";
            EXPECT_TRUE(s.engine->AwaitEnd()) << "the thread has ended";
            EXPECT_EQ(seen.ends.load(), 1);
            EXPECT_EQ(seen.completionsBefore.load(), c.completes ? 1 : 0) << "the completion comes before the end";
            EXPECT_EQ(notifications.completions.load(), c.completes ? 1 : 0);
            PrefetchStatus counts = {};
            EXPECT_NE(s.engine->GetStatus(counts), uint32_t(kPrefetchRunning)) << "a status once ended";
            // Asked again after its end: nothing more comes.
            s.engine->AskToStop();
            EXPECT_EQ(seen.ends.load(), 1);
            s.engine->SetEndNotice(nullptr);
        }
    }
}

}  // namespace
