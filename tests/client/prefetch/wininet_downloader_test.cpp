// The downloader against the scripted origin (run_with_origin.py starts it).
#include <winsock2.h>

#include <gtest/gtest.h>

#include "client/prefetch/PrefetchTestSupport.h"
#include "client/prefetch/WininetDownloader.h"

using PrefetchTest::OriginUrl;
using PrefetchTest::PumpUntil;
using PrefetchTest::StatusRecorder;

namespace {

// Marks the table rows that expect completion. It is compared only with Case::errorCode, to choose
// the branch of checks, and never with a code from the downloader, where Start returns 0 for
// success.
const uint32_t kNoError = 0xFFFFFFFFu;

// Each row uses one side only: body is read when errorCode is kNoError, errorText otherwise. An
// empty body means that no data report is expected at all, not a report holding an empty string.
struct Case {
    const char* path;
    uint32_t errorCode;      // kNoError: the download completes
    std::string body;        // what a kept body holds
    const char* errorText;   // a part of the error's text
};

class DownloadCase : public ::testing::TestWithParam<Case> {};

// A 0 from Start means only that the download began. The result is read from the recorder once
// PumpUntil has seen an outcome, and every report must carry the id given to Start, here 7.
TEST_P(DownloadCase, EndsAsTheOriginAnswered) {
    const Case& c = GetParam();
    ASSERT_FALSE(OriginUrl("/").empty()) << "run through run_with_origin.py";
    StatusRecorder recorder;
    CWininetDownloader downloader(&recorder);
    ASSERT_EQ(downloader.Start(7, OriginUrl(c.path), "", "", true), 0u);
    ASSERT_TRUE(PumpUntil([&] { return recorder.Outcomes() > 0; })) << c.path;
    if (c.errorCode == kNoError) {
        // The message reads errors[0] only when the assertion fails, so only when the list has an
        // element.
        ASSERT_TRUE(recorder.errors.empty()) << recorder.errors[0].text;
        EXPECT_EQ(recorder.completed, std::vector<uint32_t>{7});
        if (c.body.empty()) {
            EXPECT_TRUE(recorder.data.empty());
        } else {
            // A kept body comes as one report, however many pieces it arrived in.
            ASSERT_EQ(recorder.data.size(), 1u);
            EXPECT_EQ(recorder.data[0].first, 7u);
            EXPECT_EQ(recorder.data[0].second, c.body);
        }
    } else {
        EXPECT_TRUE(recorder.completed.empty());
        ASSERT_EQ(recorder.errors.size(), 1u);
        EXPECT_EQ(recorder.errors[0].id, 7u);
        EXPECT_EQ(recorder.errors[0].code, c.errorCode);
        EXPECT_NE(recorder.errors[0].text.find(c.errorText), std::string::npos) << recorder.errors[0].text;
    }
    // No late report arrives after the outcome.
    PumpUntil([] { return false; }, 300);
    // The predicate above is never true, so the pump runs to its limit of 300 and gives a second
    // report time to show up.
    EXPECT_EQ(recorder.Outcomes(), 1u);
}

// Gives "part0;part1;part2;part3;part4;", 30 characters, expected as one joined body.
std::string Slow() {
    std::string s;
    for (int i = 0; i < 5; ++i) s += "part" + std::to_string(i) + ";";
    return s;
}

// A closed connection ends /no-length normally, but is an error for /short, whose text must name
// Content-Length. A 404 counts as an error too, not as a completed download.
INSTANTIATE_TEST_SUITE_P(Origin, DownloadCase,
                         ::testing::Values(Case{"/ok", kNoError, "hello, prefetch", ""},
                                           Case{"/empty", kNoError, "", ""},
                                           Case{"/redirect", kNoError, "hello, prefetch", ""},
                                           Case{"/missing", kDownloadStatus, "", "Status code: 404"},
                                           Case{"/no-length", kNoError, "until the connection closes", ""},
                                           Case{"/short", kDownloadShortBody, "", "Content-Length"},
                                           Case{"/slow", kNoError, Slow(), ""}));

TEST(WininetDownloader, ReadsABigBodyInPiecesAndDropsItUnlessKept) {
    StatusRecorder recorder;
    CWininetDownloader downloader(&recorder);
    ASSERT_EQ(downloader.Start(1, OriginUrl("/big"), "", "", true), 0u);
    ASSERT_TRUE(PumpUntil([&] { return recorder.Outcomes() > 0; }));
    ASSERT_EQ(recorder.data.size(), 1u);
    ASSERT_EQ(recorder.data[0].second.size(), 20000u);
    // Byte 250 is 250 and byte 251 is 0 again. As 251 does not divide a power of two, a lost block
    // shows: without 1024 bytes, the values after the gap are off by 20. The cast keeps values
    // from 128 up from turning negative where char is signed.
    for (size_t i = 0; i < 20000; ++i) ASSERT_EQ(static_cast<unsigned char>(recorder.data[0].second[i]), i % 251);
    EXPECT_TRUE(downloader.IsFinished());

    ASSERT_EQ(downloader.Start(2, OriginUrl("/big"), "", "", false), 0u);
    // The recorder still counts the first download, so waiting for more than 0 would return at
    // once.
    ASSERT_TRUE(PumpUntil([&] { return recorder.Outcomes() > 1; }));
    EXPECT_EQ(recorder.completed, (std::vector<uint32_t>{1, 2}));
    // The one entry is the first download's; the second completed without delivering a body.
    EXPECT_EQ(recorder.data.size(), 1u);
}

TEST(WininetDownloader, TwoKeptDownloadsDeliverEachItsOwnBody) {
    StatusRecorder recorder;
    CWininetDownloader downloader(&recorder);
    ASSERT_EQ(downloader.Start(1, OriginUrl("/ok"), "", "", true), 0u);
    ASSERT_TRUE(PumpUntil([&] { return recorder.Outcomes() > 0; }));
    ASSERT_EQ(downloader.Start(2, OriginUrl("/no-length"), "", "", true), 0u);
    ASSERT_TRUE(PumpUntil([&] { return recorder.Outcomes() > 1; }));
    ASSERT_EQ(recorder.data.size(), 2u);
    EXPECT_EQ(recorder.data[0], std::make_pair(1u, std::string("hello, prefetch")));
    // Anything left over from the first body would show here in front of the second.
    EXPECT_EQ(recorder.data[1], std::make_pair(2u, std::string("until the connection closes")));
}

TEST(WininetDownloader, AHeaderBlockPastOneKilobyteIsReadWhole) {
    StatusRecorder recorder;
    CWininetDownloader downloader(&recorder);
    ASSERT_EQ(downloader.Start(3, OriginUrl("/long-headers"), "", "", false), 0u);
    ASSERT_TRUE(PumpUntil([&] { return recorder.Outcomes() > 0; }));
    EXPECT_EQ(recorder.completed, std::vector<uint32_t>{3});
    bool found = false;
    for (const auto& h : recorder.headers) {
        // If the name came more than once, the last value would decide.
        if (h.name == "X-Long") found = h.value == std::string(3000, 'L');
    }
    EXPECT_TRUE(found);
}

// An empty URL is refused by the return code alone, so a caller must check it: no outcome will
// follow.
TEST(WininetDownloader, StartFailuresAreReturnedNotReported) {
    StatusRecorder recorder;
    CWininetDownloader downloader(&recorder);
    EXPECT_EQ(downloader.Start(4, "", "", "", false), kDownloadEmptyUrl);
    EXPECT_EQ(recorder.Outcomes(), 0u);
}

TEST(WininetDownloader, ARefusedConnectionIsReported) {
    // A port just given back by a listener: nothing accepts there.
    SOCKET s = INVALID_SOCKET;
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still 0, which lets the system pick a free one; getsockname then reads
    // back which.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    int size = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &size);
    closesocket(s);
    StatusRecorder recorder;
    CWininetDownloader downloader(&recorder);
    // sin_port is in network byte order. Without ntohs, port 8080 (0x1F90) would read as 36895
    // (0x901F) on a little-endian machine.
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
    // The refusal is not known yet when Start returns, so it still gives 0 and the failure comes
    // as a report.
    ASSERT_EQ(downloader.Start(5, url, "", "", false), 0u);
    ASSERT_TRUE(PumpUntil([&] { return recorder.Outcomes() > 0; }));
    ASSERT_EQ(recorder.errors.size(), 1u);
    EXPECT_TRUE(recorder.errors[0].code == kDownloadCompleteNoRequest || recorder.errors[0].code == kDownloadCompleteRequest);
    EXPECT_NE(recorder.errors[0].text.find("Error completing request"), std::string::npos);
}

TEST(WininetDownloader, SendsTheHeaderBlockButNotTheCookieBlock) {
    StatusRecorder recorder;
    CWininetDownloader downloader(&recorder);
    ASSERT_EQ(downloader.Start(6, OriginUrl("/ok?headers"), "X-Prefetch: yes\r\n", "Cookie: secret=1\r\n", false), 0u);
    ASSERT_TRUE(PumpUntil([&] { return recorder.Outcomes() > 0; }));
    EXPECT_EQ(recorder.completed, std::vector<uint32_t>{6});
    // The origin's record is checked by the driver: see run_with_origin.py.
}

}  // namespace
