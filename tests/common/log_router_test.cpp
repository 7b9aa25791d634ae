#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/core/LogRouter.h"
#include "log_capture.h"

namespace {
class LogRouterTest : public ::testing::Test {
protected:
    void SetUp() override { router->DeleteAllWriters(); }
    void TearDown() override { router->DeleteAllWriters(); }
    LogRouter* router = LogRouter::GetInstance();
};
}  // namespace

TEST_F(LogRouterTest, EachWriterTakesTheLevelsAtOrAboveItsMinimum) {
    std::vector<CapturedLine> low, high;
    router->AddWriter(new CaptureWriter(&low, 0));
    router->AddWriter(new CaptureWriter(&high, 4));
    for (int level : {0, 1, 2, 3, 4, 6}) router->Log(level, "src.cpp", 10 + level, "level %d", level);
    ASSERT_EQ(low.size(), 6u);
    ASSERT_EQ(high.size(), 2u);
    EXPECT_EQ(high[0].text, "level 4");
    EXPECT_EQ(high[1].text, "level 6");
    EXPECT_EQ(high[1].source, "src.cpp");
    EXPECT_EQ(high[1].line, 16);
    EXPECT_TRUE(router->Wants(kLogError));
    EXPECT_TRUE(router->Wants(kLogTrace));
}

TEST_F(LogRouterTest, NegativeLevelsCompareSigned) {
    std::vector<CapturedLine> lines;
    router->AddWriter(new CaptureWriter(&lines, -1));
    router->Log(-1, "s", 1, "x");
    router->Log(-2, "s", 1, "y");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "x");
}

// Every writer formats from its own copy of the arguments: the second one would read
// past them if it were handed the va_list the first one consumed.
TEST_F(LogRouterTest, EveryWriterSeesTheSameArguments) {
    std::vector<CapturedLine> a, b, c;
    router->AddWriter(new CaptureWriter(&a, 0));
    router->AddWriter(new CaptureWriter(&b, 0));
    router->AddWriter(new CaptureWriter(&c, 0));
    router->Log(kLogError, "src", 1, "%s=%d %s %.1f", "id", 42, "tail", 2.5);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(a[0].text, "id=42 tail 2.5");
    EXPECT_EQ(b[0].text, "id=42 tail 2.5");
    EXPECT_EQ(c[0].text, "id=42 tail 2.5");
}

TEST_F(LogRouterTest, DeleteAllWritersDeletesThemAndLeavesANoOpRouter) {
    std::vector<CapturedLine> lines;
    int deaths = 0;
    router->AddWriter(new CaptureWriter(&lines, 0, &deaths));
    router->AddWriter(new CaptureWriter(&lines, 0, &deaths));
    EXPECT_EQ(router->WriterCount(), 2u);
    router->DeleteAllWriters();
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(router->WriterCount(), 0u);
    router->Log(kLogOutOfMemory, "src", 1, "nobody hears this");
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(router->Wants(kLogOutOfMemory));
}

TEST_F(LogRouterTest, HoldsSixteenWritersAndRefusesMore) {
    std::vector<CapturedLine> lines;
    int deaths = 0;
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(router->AddWriter(new CaptureWriter(&lines, 0, &deaths)));
    EXPECT_FALSE(router->AddWriter(new CaptureWriter(&lines, 0, &deaths)));
    EXPECT_EQ(deaths, 1);  // the refused one is not leaked
    router->Log(kLogTrace, "s", 1, "x");
    EXPECT_EQ(lines.size(), 16u);
}

TEST_F(LogRouterTest, TheMacroNamesTheCallingFileAndLine) {
    std::vector<CapturedLine> lines;
    router->AddWriter(new CaptureWriter(&lines, 0));
    int line = __LINE__ + 1;
    ENGINE_LOG(kLogInfo, "value %u", 7u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "value 7");
    EXPECT_EQ(lines[0].line, line);
    EXPECT_NE(lines[0].source.find("log_router_test.cpp"), std::string::npos);
}

// A writer that stays inside Write until released, and notes whether it was
// deleted while still there.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false, released = false, deleted = false, deletedWhileInside = false;
};

class GatedWriter : public LogWriter {
public:
    explicit GatedWriter(Gate* gate) : LogWriter(kLogTrace), m_gate(gate) {}
    ~GatedWriter() override {
        std::lock_guard<std::mutex> hold(m_gate->lock);
        m_gate->deleted = true;
        if (m_gate->inside) m_gate->deletedWhileInside = true;
        m_gate->changed.notify_all();
    }
    int Write(int, const char*, va_list, const char*, int) override {
        Gate* gate = m_gate;  // the gate outlives the writer
        std::unique_lock<std::mutex> hold(gate->lock);
        gate->inside = true;
        gate->changed.notify_all();
        gate->changed.wait_for(hold, std::chrono::seconds(20), [gate] { return gate->released; });
        gate->inside = false;
        return 0;
    }

private:
    Gate* m_gate;
};

// A line being written on one thread while another deletes the writers (the
// collector logging as a test or the engine's shutdown removes its log): the
// writer goes only after its line is done.
TEST_F(LogRouterTest, DeleteAllWritersWaitsForALineBeingWritten) {
    Gate gate;
    router->AddWriter(new GatedWriter(&gate));
    std::thread logging([this] { router->Log(kLogError, "src", 1, "from another thread"); });
    {
        std::unique_lock<std::mutex> hold(gate.lock);
        ASSERT_TRUE(gate.changed.wait_for(hold, std::chrono::seconds(20), [&] { return gate.inside; }));
    }
    std::atomic<bool> deleting_done{false};
    std::thread deleting([&] {
        router->DeleteAllWriters();
        deleting_done = true;
    });
    {
        // Give a wrong deletion the chance to happen while the line is still being written.
        std::unique_lock<std::mutex> hold(gate.lock);
        gate.changed.wait_for(hold, std::chrono::milliseconds(300), [&] { return gate.deleted; });
        EXPECT_FALSE(gate.deleted) << "the writer went while its line was being written";
        gate.released = true;
        gate.changed.notify_all();
    }
    logging.join();
    deleting.join();
    EXPECT_TRUE(deleting_done.load());
    EXPECT_TRUE(gate.deleted);
    EXPECT_FALSE(gate.deletedWhileInside);
    EXPECT_EQ(router->WriterCount(), 0u);
}
