// The statistics' portable parts: the snapshot, the ASTT request text, the persisted queue
// and the "LastStats.log" layout against its golden file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/stats/AsttQueue.h"
#include "client/stats/AsttRequest.h"
#include "client/stats/LastStats.h"
#include "client/stats/StatisticsSnapshot.h"
#include "client/stats/StatisticsSource.h"
#include "common/tunnel/TunnelTestFiles.h"

namespace {

// `UpdateIfDifferent` both compares and stores: true means the new snapshot has replaced the old
// one, so repeating the same call gives false.
TEST(StatisticsSnapshotTest, AnyDifferingFieldIsTakenOver) {
    StatisticsSnapshot last;
    StatisticsSnapshot taken;
    taken.exclusionListFlag = 1;  // every taken snapshot differs from the initial one
    EXPECT_TRUE(last.UpdateIfDifferent(taken));
    EXPECT_FALSE(last.UpdateIfDifferent(taken));
    StatisticsSnapshot changed = taken;
    changed.exclusionList = "a.com";
    EXPECT_TRUE(last.UpdateIfDifferent(changed));
    EXPECT_EQ("a.com", last.exclusionList);
    // A number differing on its own is enough, with the text left as already stored.
    changed.downloadTimeHigh = 1;
    EXPECT_TRUE(last.UpdateIfDifferent(changed));
    EXPECT_FALSE(last.UpdateIfDifferent(changed));
}

// One row of inputs with the two codes expected from it. The last two numbers are the results,
// brisk first.
struct StatusCase {
    bool hasManager, hasParams;
    int32_t server;
    bool user, adblkChoice, adblk;
    int32_t brisk, adblocker;
};

// With manager and parameters present, brisk is 2 for a server value of exactly 1 plus 1 for the
// user's switch, and the ad blocker is 2 for `adblk` plus 1 for the user's choice. So server 1
// with the user off gives 2, while server value 2 counts as off and gives 0. Without a manager
// both are -1. Without parameters brisk is 0 and the ad blocker -1.
TEST(StatisticsSourceTest, BriskAndAdBlockerCodes) {
    const StatusCase cases[] = {
        {false, true, 1, true, true, true, -1, -1},  {true, false, 1, true, true, true, 0, -1},
        {true, true, 1, true, false, false, 3, 0},   {true, true, 1, false, true, false, 2, 1},
        {true, true, 0, true, false, true, 1, 2},    {true, true, 2, false, true, true, 0, 3},
    };
    for (const StatusCase& c : cases) {
        AcceleratorReadings r;
        r.hasManager = c.hasManager;
        r.hasManagerParams = c.hasParams;
        r.briskServerEnabled = c.server;
        r.briskUserEnabled = c.user;
        r.adblkUserSelection = c.adblkChoice;
        r.adblk = c.adblk;
        EXPECT_EQ(c.brisk, AsttBriskStatus(r)) << c.server << c.user;
        EXPECT_EQ(c.adblocker, AsttAdBlockerStatus(r)) << c.adblkChoice << c.adblk;
    }
}

// The request's values, each distinct so that a value in the wrong element shows.
AsttValues SampleValues() {
    AsttValues v;
    v.type = kAsttUpdate;
    v.usrnum = 42;
    v.globalid = "g-1";
    // Counter k holds 1001 times k + 1, so a printed number tells its position: 7007 is the
    // counter at index 6.
    for (int k = 0; k < CSC_Count; ++k) v.bytes.counters[k] = 1001ull * (k + 1);
    v.bytes.counters[CSC_DownstreamCompressed] = 5000000000ull;  // beyond 32 bits
    v.sesndur = 77;
    v.uexclulsta = 1;
    v.uexclulst = "a.com;b.org";
    v.imgqlty = 3;
    v.status = 1;
    v.qzip = "10.0.0.1";
    v.qzadr = "qz.example";
    v.mchid = -5;
    v.k4aver = "4.1";
    v.k4atype = "K";
    v.tbarste = 2;
    v.times.onSeconds = 120;
    v.times.offSeconds = 30;
    v.times.errorSeconds = 4;
    v.sesnido = 9;
    v.chhits = 11;
    v.chmiss = 12;
    v.chmxsize = 13;
    v.chcursize = 14;
    v.dnldbytes = 65536;
    v.dnldtime = 1500;
    // 44.5 is exact in binary, so the six printed decimals are 44.500000 without rounding noise.
    v.cnctspd = 44.5f;
    v.bhoDisabled = 0;
    v.adblksts = 3;
    v.lspRegistered = 1;
    v.userPopSmtpEnabled = -1;
    v.brisksts = 2;
    v.dodstatus = -99;
    v.clockdialsession = 0;
    v.clockdialenabled = 1;
    v.solvaneenabled = 1;
    v.defbrowser = "firefox";
    // Any value but 0 and 1 would do here: the element is expected to print 1, which shows that
    // the number is reduced to a flag.
    v.ffextdis = 7;
    return v;
}

// Formats into a buffer of the real size and returns the text up to its first zero. The caller may
// leave out `status` when only the text matters.
std::string Format(const AsttValues& v, AsttRequestStatus* status = nullptr) {
    // Filled with a character other than zero, so the terminator the string below relies on has to
    // come from the formatter.
    std::vector<char> buffer(kAsttRequestBufferSize, 'x');
    AsttRequestStatus s = FormatAsttRequest(v, buffer.data(), buffer.size());
    if (status) *status = s;
    return std::string(buffer.data());
}

// Compares the complete text, so a missing, moved or renamed element fails. The elements do not
// follow the counters' order: the text counters at index 4 and 5 come first, and the upstream pair
// prints 4004 before 2002.
TEST(AsttRequestTest, TheFortyThreeElementsInOrderWithTheirValues) {
    AsttRequestStatus status;
    std::string text = Format(SampleValues(), &status);
    ASSERT_EQ(kAsttRequestReady, status);
    EXPECT_EQ(
        "<?xml version=\"1.0\" ?><requests><usrnum>42</usrnum><globalid>g-1</globalid>"
        "<request transcode=\"ASTT\" id=\"0\" type=\"u\"><header/><body len=\"1\"><data index=\"0\">"
        "<txto>5005</txto><txta>6006</txta><grpho>7007</grpho><grpha>8008</grpha><othro>9009</othro>"
        "<othra>10010</othra><dwnso>3003</dwnso><dwnsa>5000000000</dwnsa><upso>4004</upso><upsa>2002</upsa>"
        "<sesndur>77</sesndur><uexclulst>a.com;b.org</uexclulst><uexclulsta>1</uexclulsta><imgqlty>3</imgqlty>"
        "<status>1</status><qzip>10.0.0.1</qzip><qzadr>qz.example</qzadr><mchid>-5</mchid><k4aver>4.1</k4aver>"
        "<k4atype>K</k4atype><tbarste>2</tbarste><workdur>120</workdur><offdur>30</offdur><errdur>4</errdur>"
        "<sesnido>9</sesnido><chhits>11</chhits><chmiss>12</chmiss><chmxsize>13</chmxsize>"
        "<chcursize>14</chcursize><dnldbytes>65536</dnldbytes><dnldtime>1500</dnldtime>"
        "<cnctspd>44.500000</cnctspd><bhoDisabled>0</bhoDisabled><adblksts>3</adblksts>"
        "<lsp_registered>1</lsp_registered><user_popsmtp_enabled>-1</user_popsmtp_enabled>"
        "<brisksts>2</brisksts><dodstatus>-99</dodstatus><clockdialsession>0</clockdialsession>"
        "<clockdialenabled>1</clockdialenabled><solvaneenabled>1</solvaneenabled><defbrowser>firefox</defbrowser>"
        "<ffextdis>1</ffextdis></data></body></request></requests>\r\n",
        text);
}

// The three known types print one letter each. An unknown one, here 9, still gives a well-formed
// attribute with a replacement text.
TEST(AsttRequestTest, TypeTexts) {
    AsttValues v = SampleValues();
    const std::pair<int32_t, const char*> types[] = {
        {kAsttUpdate, "type=\"u\""}, {kAsttError, "type=\"e\""}, {kAsttPersisted, "type=\"p\""}, {9, "type=\"No Data\""}};
    for (const auto& t : types) {
        v.type = t.first;
        EXPECT_NE(std::string::npos, Format(v).find(t.second)) << t.first;
    }
}

TEST(AsttRequestTest, NullTextsPrintTheirReplacements) {
    AsttValues v = SampleValues();
    // These five print a visible replacement when they are null.
    v.globalid = v.qzip = v.qzadr = v.k4aver = v.k4atype = nullptr;
    // These two leave their element empty instead, so a missing exclusion list reads like an empty
    // one.
    v.uexclulst = v.defbrowser = nullptr;
    std::string text = Format(v);
    for (const char* part : {"<globalid>No Data</globalid>", "<qzip>No Data</qzip>", "<qzadr>No Data</qzadr>",
                             "<k4aver>No Data</k4aver>", "<k4atype>No Data</k4atype>", "<uexclulst></uexclulst>",
                             "<defbrowser></defbrowser>"})
        EXPECT_NE(std::string::npos, text.find(part)) << part;
}

// Values with markup are wrapped in CDATA. The sequence that would end the section is split over
// two of them: the first keeps the two brackets, the second begins with the greater-than sign, and
// a parser joins them to the original text.
TEST(AsttRequestTest, MarkupInAValueStaysInsideItsElement) {
    AsttValues v = SampleValues();
    v.globalid = "a<b>&";
    // Tries to close its own element and add a second status, which must remain plain text.
    v.uexclulst = "x]]>y</uexclulst><status>9";
    v.defbrowser = "\"quoted\"";
    std::string text = Format(v);
    EXPECT_NE(std::string::npos, text.find("<globalid><![CDATA[a<b>&]]></globalid>")) << text;
    EXPECT_NE(std::string::npos, text.find("<uexclulst><![CDATA[x]]]]><![CDATA[>y</uexclulst><status>9]]></uexclulst>"))
        << text;
    // Only the request's own status element stands outside a CDATA section.
    std::string outside = text;
    // Cuts out one section per round, from its opening mark through the three characters that
    // close it, and searches again from the start until none is left.
    for (size_t at; (at = outside.find("<![CDATA[")) != std::string::npos;)
        outside.erase(at, outside.find("]]>", at) + 3 - at);
    size_t first = outside.find("<status>");
    EXPECT_NE(std::string::npos, first);
    // Exactly one status element may remain once the sections are gone. A second would have come
    // from the exclusion list.
    EXPECT_EQ(std::string::npos, outside.find("<status>", first + 1));
}

// Of 600 characters the first 511 stay and the rest is dropped. Matching the closing tag right
// behind them shows that the cut falls on the value and leaves the element whole.
TEST(AsttRequestTest, ExclusionListIsCutTo511Characters) {
    AsttValues v = SampleValues();
    std::string list(600, 'e');
    v.uexclulst = list.c_str();
    EXPECT_NE(std::string::npos, Format(v).find("<uexclulst>" + std::string(511, 'e') + "</uexclulst>"));
}

// The long value would fit by itself, but 4000 characters together with the other elements pass
// the limit. Unlike the exclusion list, it is not shortened: the whole request is given up.
TEST(AsttRequestTest, TextBeyond4095CharactersIsNotKept) {
    AsttValues v = SampleValues();
    std::string longText(4000, 'k');
    v.k4aver = longText.c_str();
    std::vector<char> buffer(kAsttRequestBufferSize, 'x');
    EXPECT_EQ(kAsttRequestTooLong, FormatAsttRequest(v, buffer.data(), buffer.size()));
    // After a failure every byte is zero, including those that held the filler, so no half-written
    // request can be taken for a real one.
    EXPECT_EQ(std::vector<char>(kAsttRequestBufferSize, '\0'), buffer);
}

// Each request fills a slot of the full buffer size however short its text is, so two small ones
// make two buffers. The zeros behind a text mark its end, and the size of the file gives the
// number of requests.
TEST(AsttQueueTest, RequestsRoundTripAsWholeBuffers) {
    std::vector<std::string> queue = {"<first/>", "<second/>"};
    std::string packed = PackAsttQueue(queue);
    ASSERT_EQ(2 * kAsttRequestBufferSize, packed.size());
    EXPECT_EQ('\0', packed[kAsttRequestBufferSize - 1]);
    EXPECT_EQ(queue, UnpackAsttQueue(packed.data(), packed.size()));
}

TEST(AsttQueueTest, AFileOfOneBufferIsOneRequest) {
    std::string single(kAsttRequestBufferSize, '\0');
    // Five characters replace five, so the length stays exactly one buffer.
    single.replace(0, 5, "<old>");
    EXPECT_EQ(std::vector<std::string>{"<old>"}, UnpackAsttQueue(single.data(), single.size()));
    // No data at all is an empty queue, and the null pointer is not read at length 0.
    EXPECT_TRUE(UnpackAsttQueue(nullptr, 0).empty());
}

TEST(AsttQueueTest, ABufferWithoutItsZeroGivesWhatARequestBufferHolds) {
    // A damaged file: the text is what would have fitted, and it packs back to itself.
    std::string full(kAsttRequestBufferSize, 'x');
    // The last character gives way to the terminating zero, so one less than the buffer size comes
    // back and packing has room for the zero again.
    std::vector<std::string> queue = UnpackAsttQueue(full.data(), full.size());
    ASSERT_EQ(1u, queue.size());
    EXPECT_EQ(kAsttRequestBufferSize - 1, queue[0].size());
    std::string packed = PackAsttQueue(queue);
    EXPECT_EQ(queue, UnpackAsttQueue(packed.data(), packed.size()));
}

// Filling up to the limit drops nothing. The next push returns true and removes "0" from the
// front, so the queue keeps its size, its order and the newest entry.
TEST(AsttQueueTest, BeyondTheLimitTheOldestGoes) {
    std::vector<std::string> queue;
    for (size_t i = 0; i < kAsttQueueLimit; ++i) EXPECT_FALSE(PushAsttQueue(queue, std::to_string(i)));
    EXPECT_TRUE(PushAsttQueue(queue, "newest"));
    ASSERT_EQ(kAsttQueueLimit, queue.size());
    EXPECT_EQ("1", queue.front());
    EXPECT_EQ("newest", queue.back());
}

TEST(LastStatsTest, LayoutMatchesTheGoldenFile) {
    std::string golden;
    ASSERT_TRUE(TunnelTestFiles::ReadAll(
        TunnelTestFiles::EnvPath("ACC_SOURCE_ROOT", "tests/client/stats/LastStats.golden"), &golden));
    AsttValues v = SampleValues();
    // Back to the plain 1001 for this counter, in place of the sample's value beyond 32 bits, so
    // that all counters follow the same pattern as the fake source's usage.
    v.bytes.counters[CSC_DownstreamCompressed] = 1001;
    DownloadTotals64 downloads;
    downloads.bytes = 65536;
    downloads.timeMs = 1500;
    std::tm local = {};
    // `tm_year` counts from 1900 and `tm_mon` from 0, so 11 is December.
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 16;
    // Hour, minute and second have one digit each, which makes a missing leading zero show in the
    // date line.
    local.tm_hour = 9;
    local.tm_min = 5;
    local.tm_sec = 7;
    // The text is compared with bare line feeds. The carriage returns come in only when the thread
    // writes it to a file in text mode.
    EXPECT_EQ(golden, FormatLastStats(local, v.bytes, v.times, downloads));
}

}  // namespace
