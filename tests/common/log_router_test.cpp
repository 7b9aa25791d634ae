#include <gtest/gtest.h>

#include <string>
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
    EXPECT_TRUE(router->Wants(4));
    EXPECT_TRUE(router->Wants(0));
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
    router->Log(4, "src", 1, "%s=%d %s %.1f", "id", 42, "tail", 2.5);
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
    router->Log(6, "src", 1, "nobody hears this");
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(router->Wants(6));
}

TEST_F(LogRouterTest, HoldsSixteenWritersAndRefusesMore) {
    std::vector<CapturedLine> lines;
    int deaths = 0;
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(router->AddWriter(new CaptureWriter(&lines, 0, &deaths)));
    EXPECT_FALSE(router->AddWriter(new CaptureWriter(&lines, 0, &deaths)));
    EXPECT_EQ(deaths, 1);  // the refused one is not leaked
    router->Log(0, "s", 1, "x");
    EXPECT_EQ(lines.size(), 16u);
}

TEST_F(LogRouterTest, TheMacroNamesTheCallingFileAndLine) {
    std::vector<CapturedLine> lines;
    router->AddWriter(new CaptureWriter(&lines, 0));
    int line = __LINE__ + 1;
    ENGINE_LOG(1, "value %u", 7u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "value 7");
    EXPECT_EQ(lines[0].line, line);
    EXPECT_NE(lines[0].source.find("log_router_test.cpp"), std::string::npos);
}
