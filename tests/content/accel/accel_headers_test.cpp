// The "X-RQ-1.0" directive parser and the request-side header writers.
#include <gtest/gtest.h>

#include <string>

#include "common/http/HttpTestSupport.h"
#include "content/accel/AccelerationHeaders.h"
#include "content/accel/CacheDirective.h"

using httptest::RecordingSink;

namespace {

// One header value and what parsing it should give. The last three fields matter only when result
// is 0, and a second of -1 means the directive carried no second number.
struct DirectiveCase {
    const char* value;
    int32_t result;  // 0 parsed, 1 malformed
    int32_t verb;    // when parsed
    int64_t number;
    int32_t second;
};

// Layout rules differ by verb: Keep tolerates trailing text, Save and Process must end with its
// number, and Save needs a CR LF after its second number but ignores what follows that.
const DirectiveCase kDirectives[] = {
    {"Keep", 0, CacheDirective::kKeep, 0, -1},
    {"Keep whatever follows", 0, CacheDirective::kKeep, 0, -1},
    {"Use Default", 0, CacheDirective::kUseDefault, 0, -1},
    {"No Compress", 0, CacheDirective::kNoCompress, 0, -1},
    {"Query New", 0, CacheDirective::kQueryNew, 0, -1},
    {"Save and Process\tsite.com_80/html/1\t123", 0, CacheDirective::kSaveAndProcess, 123, -1},
    {"Save and Process\tk\t-7", 0, CacheDirective::kSaveAndProcess, -7, -1},
    {"Save and Process\tk\\x\t123", 1, 0, 0, 0},   // a backslash in the key
    {"Save and Process\tk\t123 ", 1, 0, 0, 0},    // something after the number
    {"Save and Process\tk123", 1, 0, 0, 0},       // no TAB after the key
    {"Save and Process\t", 1, 0, 0, 0},           // no room for a key
    {"Query Update\tkey\t4294967296", 0, CacheDirective::kQueryUpdate, 2147483647, -1},  // strtol's limit
    {"Save\tkey\t12\t34\r\n", 0, CacheDirective::kSave, 12, 34},
    {"Save\tkey\t12\t34\r\nmore", 0, CacheDirective::kSave, 12, 34},
    {"Save\tkey\t12\t34", 1, 0, 0, 0},            // no CR LF
    {"Save\tkey\t12\t3x\r\n", 1, 0, 0, 0},        // the second number must end at the CR LF
    {"Save\tkey\t12 34\r\n", 1, 0, 0, 0},         // a TAB must follow the number
    {"keep", 1, 0, 0, 0},                          // verbs are case-sensitive
    {"Use", 1, 0, 0, 0},                           // shorter than four bytes
    {"Save", 1, 0, 0, 0},                          // no verb is exactly "Save"
    {"Use Defaul", 1, 0, 0, 0},
};

}  // namespace

TEST(CacheDirective, ParsesEachVerbAndRefusesMalformedValues) {
    for (const DirectiveCase& c : kDirectives) {
        SCOPED_TRACE(c.value);
        CacheDirective d;
        EXPECT_EQ(d.GetVerb(), CacheDirective::kNone);
        const int32_t r = d.Parse(c.value, int32_t(strlen(c.value)));
        EXPECT_EQ(r, c.result);
        // For a malformed value only the return code is checked; the zeros in those rows are
        // placeholders.
        if (r != 0) continue;
        EXPECT_EQ(d.GetVerb(), c.verb);
        EXPECT_EQ(d.GetNumber(), c.number);
        EXPECT_EQ(d.GetSecondNumber(), c.second);
    }
}

TEST(CacheDirective, KeyIsOffsetIntoTheValueAndResetClearsEverything) {
    const std::string v = "Save and Process\tsite.com_80/gif/9\t5";
    CacheDirective d;
    ASSERT_EQ(d.Parse(v.data(), int32_t(v.size())), 0);
    // The directive reports a position, not a copy: the key begins at 17, after "Save and Process"
    // and its TAB, and is 17 bytes long. The caller must keep the value to read the key.
    EXPECT_EQ(v.substr(size_t(d.GetKeyOffset()), size_t(d.GetKeyLength())), "site.com_80/gif/9");
    d.Reset();
    EXPECT_EQ(d.GetVerb(), CacheDirective::kNone);
    EXPECT_EQ(d.GetKeyOffset(), -1);
    EXPECT_EQ(d.GetKeyLength(), -1);
    EXPECT_EQ(d.GetSecondNumber(), -1);
}

TEST(RequestHeaders, QueryLinesGoThroughBatchOrDirectWrites) {
    RecordingSink sink;
    // Writers called with false as their last argument take part in this batch; the second half
    // passes true and expects a direct write without one.
    sink.StartBatchWrites();
    WriteQueryNewHeader(&sink, false);
    WriteQueryUpdateHeader(&sink, "h.com_80/html/7", 15, 1234, false);
    sink.CommitBatchWrites();
    EXPECT_EQ(sink.bytes, "X-RQ-1.0: Query New\r\nX-RQ-1.0: Query Update\th.com_80/html/7\t1234\r\n");

    RecordingSink direct;
    WriteQueryNewHeader(&direct, true);
    EXPECT_EQ(direct.bytes, "X-RQ-1.0: Query New\r\n");
    // Stops the test here if nothing was recorded, since calls[0] would not exist.
    ASSERT_FALSE(direct.calls.empty());
    EXPECT_EQ(direct.calls[0].rfind("direct", 0), 0u) << direct.calls[0];
}

// Only the low 32 bits are printed, read as signed: 2147483648 is 0x80000000 and prints as
// -2147483648, while 2^32 + 5 prints as 5, the same text as stamp 5.
TEST(RequestHeaders, StampsAtOrAbove2To31PrintAsTheirSignedLowWord) {
    const struct {
        int64_t stamp;
        const char* printed;
    } cases[] = {
        {0, "0"},
        {2147483647, "2147483647"},
        {2147483648LL, "-2147483648"},
        {4294967295LL, "-1"},
        {(int64_t(1) << 32) + 5, "5"},
    };
    for (const auto& c : cases) {
        RecordingSink sink;
        WriteQueryUpdateHeader(&sink, "k", 1, c.stamp, false);
        EXPECT_EQ(sink.bytes, std::string("X-RQ-1.0: Query Update\tk\t") + c.printed + "\r\n");
    }
}

// Qualities 0 to 5 each have a value; from 6 up the result is null, so callers must test it before
// writing a header.
TEST(RequestHeaders, ImageOptimizerValuePerQuality) {
    const char* expected[] = {"5,4", "10,8", "20,16", "30,32", "50,64", "69,69"};
    for (uint32_t q = 0; q < 6; ++q) EXPECT_STREQ(ImageOptimizerValue(q), expected[q]);
    EXPECT_EQ(ImageOptimizerValue(6), nullptr);  // the empty seventh entry sends nothing
    EXPECT_EQ(ImageOptimizerValue(99), nullptr);
}

TEST(RequestHeaders, StoreNamesWithControlBytesAreNotHeaderSafe) {
    EXPECT_TRUE(IsHeaderSafeName("h.com_80/html/1/2", 17));
    EXPECT_TRUE(IsHeaderSafeName("h.com_80/\x80\xff/1", 13));  // bytes above 0x7F pass
    // Each name is three bytes with the bad one in the middle. The literals are split because a
    // hex escape would otherwise swallow the "b" as another digit. 0x7F is refused although higher
    // bytes pass.
    for (const char* bad : {"a\rb", "a\nb", "a\tb", "a\x7f" "b", "a\x01" "b"})
        EXPECT_FALSE(IsHeaderSafeName(bad, 3)) << int(bad[1]);
}

TEST(RequestHeaders, TaggedRecordNeedsTwentyBytesForItsLength) {
    // A 16-byte tag followed by a little-endian length: 10 27 00 00 is 0x2710, or 10000. The
    // explicit count of 4 keeps the zero bytes in the string.
    std::string record = std::string(kWinInetRecordTag, 16) + std::string("\x10\x27\x00\x00", 4);
    uint32_t value = 0;
    EXPECT_TRUE(IsWinInetRecord(record.data(), int32_t(record.size())));
    EXPECT_TRUE(ReadWinInetRecordLength(record.data(), int32_t(record.size()), &value));
    EXPECT_EQ(value, 10000u);
    // With 16 to 19 bytes the tag is complete but the length is not, so a record can be recognised
    // while its length is still unreadable.
    for (int32_t n = 16; n < 20; ++n) {
        EXPECT_TRUE(IsWinInetRecord(record.data(), n));
        EXPECT_FALSE(ReadWinInetRecordLength(record.data(), n, &value)) << n;
    }
    // At 19 bytes the text is long enough to hold a tag, so it is refused for its content and not
    // for its size.
    EXPECT_FALSE(IsWinInetRecord("plain stored object", 19));
}
