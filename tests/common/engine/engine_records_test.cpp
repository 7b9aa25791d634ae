// The request settings header value, the server feature flags, the message box
// the server may send and the shared channel codecs chosen by those flags.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/core/Buffer.h"
#include "common/core/TransientMemory.h"
#include "common/engine/AcceleratorSettings.h"
#include "common/engine/ChannelCodecs.h"
#include "common/engine/ServerInfo.h"
#include "common/tunnel/TunnelReadStream.h"
#include "content/codec/DeflateStreams.h"
#include "content/codec/NativeCodecStreams.h"
#include "support/StreamDoubles.h"

#include <algorithm>
#include <set>
#include <vector>

namespace {

// Checks the records the engine exchanges with the server and the codecs that follow from them.
// Request settings go in by row and come out as one header value, and server message texts are
// parsed into a box or refused. A server version becomes a set of feature flags, and those flags
// decide which compressor and decompressor each channel gets. Flags and codecs are shared by the
// whole program, so the flags must be set before the codecs are created, and both are cleared
// after each codec test.
std::string HeaderValue(AcceleratorSettings& s) {
    char out[AcceleratorSettings::kMaxHeaderValue];
    int32_t n = s.FormatHeaderValue(out, sizeof out);
    return std::string(out, size_t(n));
}

TEST(RequestSettings, DefaultsAndSetRows) {
    AcceleratorSettings s;
    // Seven rows joined by semicolons, row 0 first. Only row 0 starts at 1.
    EXPECT_EQ(HeaderValue(s), "1;0;0;0;0;0;0");
    uint8_t on = 1;
    uint32_t seven = 7;
    // Row 1 is given a pointer to a single byte and row 5 one to four bytes, so SetValue must read
    // the width that belongs to the row. Reading four bytes for row 1 would run past the variable.
    EXPECT_TRUE(s.SetValue(1, &on));
    EXPECT_TRUE(s.SetValue(5, &seven));
    EXPECT_EQ(HeaderValue(s), "1;1;0;0;0;7;0");
    // Row 6 is printed as signed: the bits of 4294967293 come out as -3.
    uint32_t negative = uint32_t(-3);
    EXPECT_TRUE(s.SetValue(6, &negative));
    EXPECT_EQ(HeaderValue(s), "1;1;0;0;0;7;-3");
    s.ResetToDefaults();
    EXPECT_EQ(HeaderValue(s), "1;0;0;0;0;0;0");
}

TEST(RequestSettings, RowsOutsideTheTableAreRefused) {
    AcceleratorSettings s;
    uint32_t v = 1;
    for (int32_t row : {-1, 7, 100, INT32_MIN}) EXPECT_FALSE(s.SetValue(row, &v)) << row;
    // Row 2 exists, so here it is the null value that is refused. The header checked next shows
    // that none of the refusals changed a row.
    EXPECT_FALSE(s.SetValue(2, nullptr));
    EXPECT_EQ(HeaderValue(s), "1;0;0;0;0;0;0");
}

TEST(RequestSettings, ValueCutToTheCapacity) {
    AcceleratorSettings s;
    char small[6];
    // The full value has 13 characters. Six bytes hold five of them and the terminator, and the
    // result is the 5 written, not the 13 wanted.
    EXPECT_EQ(s.FormatHeaderValue(small, sizeof small), 5);
    EXPECT_STREQ(small, "1;0;0");
}

// In bits, 21 is 0x15, and 149 adds 0x80 from version 3.0. 191 adds 0x2A from 3.2, and 255 adds
// 0x40 at 4.0. The minor number matters only within version 3 in these rows, as 2.9 and 0.0 give
// the same flags.
TEST(ServerFeatureFlags, ByVersion) {
    struct {
        uint32_t major, minor, flags;
    } table[] = {{2, 9, 21}, {0, 0, 21}, {3, 0, 149}, {3, 1, 149}, {3, 2, 191}, {3, 3, 191}, {3, 99, 191},
                 {4, 0, 255}};
    for (auto& t : table) EXPECT_EQ(ServerFeatureFlags::ForVersion(t.major, t.minor), t.flags) << t.major << "." << t.minor;
}

int g_sequence = 0;
// Stands in for a random source with a repeatable sequence: the caller picks the start through
// g_sequence and each draw moves it on by one. The largest products here stay near 1.6 million,
// well inside an int.
int Counting() { return g_sequence++ * 7919; }

TEST(ServerAddresses, EveryOrderOccursAndThePreferredEntryIsBlanked) {
    std::set<std::vector<uint32_t>> orders;
    for (int start = 0; start < 200; ++start) {
        g_sequence = start;
        uint32_t a[3] = {1, 2, 3};
        // With 0 as the preferred address nothing is blanked and the result is 0, so the result
        // counts blanked entries, not those left.
        EXPECT_EQ(ShuffleServerAddresses(a, 3, 0, Counting), 0u);
        std::vector<uint32_t> order(a, a + 3);
        std::vector<uint32_t> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        // Every shuffle must keep the same three addresses, with none lost or doubled.
        ASSERT_EQ(sorted, (std::vector<uint32_t>{1, 2, 3}));
        orders.insert(order);
    }
    // Taking j below i only would give the two cyclic orders alone, never one that
    // leaves an address in its place.
    EXPECT_EQ(orders.size(), 6u);

    // The preferred address 5 occurs twice. Both entries become 0 and are counted, giving 2, while
    // 9 and 7 survive in some order, which is why the result is sorted before comparing.
    uint32_t b[4] = {5, 9, 5, 7};
    g_sequence = 3;
    EXPECT_EQ(ShuffleServerAddresses(b, 4, 5, Counting), 2u);
    std::vector<uint32_t> rest(b, b + 4);
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<uint32_t>{0, 0, 7, 9}));
    uint32_t one[1] = {4};
    EXPECT_EQ(ShuffleServerAddresses(one, 1, 0, Counting), 0u);
    EXPECT_EQ(one[0], 4u);
    EXPECT_EQ(ShuffleServerAddresses(nullptr, 0, 0, Counting), 0u);
}

// The scheme is matched without regard to case, something must follow the slashes, and a tab
// inside the address or a null pointer is refused.
TEST(WebUrl, OnlyHttpAndHttps) {
    EXPECT_TRUE(IsWebUrl("http://example.com/"));
    EXPECT_TRUE(IsWebUrl("HTTPS://example.com"));
    EXPECT_TRUE(IsWebUrl("hTtP://x"));
    EXPECT_FALSE(IsWebUrl("http://"));
    EXPECT_FALSE(IsWebUrl("file:///c:/x.exe"));
    EXPECT_FALSE(IsWebUrl("javascript:alert(1)"));
    EXPECT_FALSE(IsWebUrl("ftp://example.com"));
    EXPECT_FALSE(IsWebUrl("http://a\tb"));
    EXPECT_FALSE(IsWebUrl(nullptr));
}

// One text and what Parse must make of it. Null pointers are real expectations, because
// EXPECT_STREQ tells null from an empty string. Refused texts expect zeros and nulls throughout.
struct BoxCase {
    const char* text;
    bool ok;
    uint32_t buttons, icon;
    const char* message;
    uint32_t actions[3];
    const char* urls[3];
    const char* trailing;
};

TEST(ServerMessageBox, Parse) {
    // A text is a button line, an icon line, the message, then one entry per button: NONE, or URL
    // with the address on the next line. So OKCANCEL needs two entries and is refused with one.
    // What follows the last entry is trailing text with its line ends kept. A URL as the very last
    // word, with no address, is accepted without an action. For a refused address the action stays
    // 0, but its line is still consumed, so the next button reads its own entry.
    const BoxCase cases[] = {
        {"OKCANCEL\nQUESTION\nUpdate now?\nURL\nhttp://example.com/u\nNONE\n", true, MBB_OKCancel, MBI_Question,
         "Update now?", {1, 0, 0}, {"http://example.com/u", nullptr, nullptr}, nullptr},
        // Lines ended by CR LF: every field is read after the one before.
        {"YESNOCANCEL\r\nSTOP\r\nText\r\nNONE\r\nURL\r\nhttps://a/b\r\nNONE\r\nmore\r\nlines", true, MBB_YesNoCancel,
         MBI_Stop, "Text", {0, 1, 0}, {nullptr, "https://a/b", nullptr}, "more\r\nlines"},
        {"OK\nINFORMATION\nHi\nNONE", true, MBB_OK, MBI_Information, "Hi", {0, 0, 0}, {nullptr, nullptr, nullptr},
         nullptr},
        {"OK\nNONE\nHi\nURL", true, MBB_OK, MBI_None, "Hi", {0, 0, 0}, {nullptr, nullptr, nullptr}, nullptr},
        // A button URL that is not http or https never becomes an action.
        {"YESNO\nEXCLAMATION\nRun?\nURL\nfile:///c:/evil.exe\nURL\nhttp://ok/\n", true, MBB_YesNo, MBI_Exclamation,
         "Run?", {0, 1, 0}, {nullptr, "http://ok/", nullptr}, nullptr},
        {"RETRY\nSTOP\nx\nNONE\n", false, 0, 0, nullptr, {0, 0, 0}, {nullptr, nullptr, nullptr}, nullptr},
        {"ok\nSTOP\nx\nNONE\n", false, 0, 0, nullptr, {0, 0, 0}, {nullptr, nullptr, nullptr}, nullptr},
        {"OK\nBLUE\nx\nNONE\n", false, 0, 0, nullptr, {0, 0, 0}, {nullptr, nullptr, nullptr}, nullptr},
        {"OKCANCEL\nSTOP\nx\nNONE\n", false, 0, 0, nullptr, {0, 0, 0}, {nullptr, nullptr, nullptr}, nullptr},
        {"OKCANCEL\nSTOP\nx\nURL\n", false, 0, 0, nullptr, {0, 0, 0}, {nullptr, nullptr, nullptr}, nullptr},
        {"OK\nSTOP\nx\nOPEN\n", false, 0, 0, nullptr, {0, 0, 0}, {nullptr, nullptr, nullptr}, nullptr},
        {"", false, 0, 0, nullptr, {0, 0, 0}, {nullptr, nullptr, nullptr}, nullptr},
    };
    for (const BoxCase& c : cases) {
        ServerMessageBox box;
        // Set before parsing, to show that Parse replaces only the fields it reads and keeps this
        // text, also when it refuses.
        box.SetServerText1("kept", 4);
        EXPECT_EQ(box.Parse(c.text, int32_t(strlen(c.text))), c.ok) << c.text;
        // A text may fail late, after valid buttons, icon and message were read. The box must
        // still show zeros and nulls, never a half-filled result.
        EXPECT_EQ(box.buttons, c.buttons) << c.text;
        EXPECT_EQ(box.icon, c.icon) << c.text;
        EXPECT_STREQ(box.text, c.message) << c.text;
        // All three slots are checked even for a single button, so a value left in an unused slot
        // is noticed.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(box.buttonActions[i], c.actions[i]) << c.text << " button " << i;
            EXPECT_STREQ(box.buttonUrls[i], c.urls[i]) << c.text << " button " << i;
        }
        EXPECT_STREQ(box.trailingText, c.trailing) << c.text;
        EXPECT_STREQ(box.serverText1, "kept") << "parsing leaves the server texts";
    }
}

TEST(ServerMessageBox, CloneIsIndependent) {
    ServerMessageBox box;
    const char* text = "OK\nSTOP\nmessage\nURL\nhttp://x/\ntrail";
    ASSERT_TRUE(box.Parse(text, int32_t(strlen(text))));
    box.SetServerText1("one", 3);
    box.SetUpdateUrl("http://u/", 9);
    box.serverAddress = 0x0100007F;
    box.serverMajor = 3;
    ServerMessageBox* copy = box.Clone();
    ASSERT_NE(copy, nullptr);
    // The original is cleared before the copy is read. A clone that shared its string pointers
    // would have lost its texts here.
    box.Clear();
    EXPECT_STREQ(copy->text, "message");
    EXPECT_STREQ(copy->buttonUrls[0], "http://x/");
    EXPECT_STREQ(copy->serverText1, "one");
    EXPECT_STREQ(copy->updateUrl, "http://u/");
    EXPECT_STREQ(copy->trailingText, "trail");
    EXPECT_EQ(copy->serverAddress, 0x0100007Fu);
    EXPECT_EQ(copy->serverMajor, 3u);
    // The clone belongs to the caller, who deletes it.
    delete copy;
}

class ChannelCodecsTest : public ::testing::Test {
protected:
    // The engine's start makes the shared heap before the codecs; their engines live on it.
    void SetUp() override { TransientHeap::CreateInstance(); }
    // Also called by hand in the round trip, so it may run twice in a row. The destroy calls must
    // therefore accept channels that have no codec.
    void TearDown() override {
        DestroyChannelAStreams();
        DestroyChannelBCDecompressors();
        DestroyChannelBCCompressors();
        ServerFeatureFlags::Set(0);
    }
    void CreateAll(uint32_t flags) {
        // The create calls take no arguments and go by these flags, so the flags come first.
        ServerFeatureFlags::Set(flags);
        CreateChannelAStreams();
        CreateChannelBCDecompressors();
        CreateChannelBCCompressors();
    }
    // The reader registered under an id, found by taking it out and putting it back.
    static LayeredReadStream* Registered(uint32_t id) {
        // For a moment the id has no reader, so this is only for tests where nothing else uses the
        // tunnel. A null result means none was registered, and then nothing is put back.
        LayeredReadStream* r = TunnelReadStream::UnregisterCDSReader(id);
        if (r) TunnelReadStream::RegisterCDSReader(r, id);
        return r;
    }
};

TEST_F(ChannelCodecsTest, NoFlagsNoCodecs) {
    CreateAll(0);
    for (uint32_t id = 0; id < 3; ++id) {
        EXPECT_EQ(GetChannelDecompressor(id), nullptr);
        EXPECT_EQ(Registered(id), nullptr);
    }
    EXPECT_EQ(GetChannelACompressor(), nullptr);
    EXPECT_EQ(GetChannelBCompressor(), nullptr);
    EXPECT_EQ(GetChannelCCompressor(), nullptr);
}

TEST_F(ChannelCodecsTest, OwnEngineBitsOnly) {
    // 0x15 is 0x01, 0x04 and 0x10, the own-engine bits of channels A, B and C, whose ids are 0, 1
    // and 2.
    CreateAll(0x15);
    for (uint32_t id = 0; id < 3; ++id) {
        // A dynamic_cast of null gives null, so this fails for a missing decompressor as well as
        // for one of the wrong type.
        EXPECT_NE(dynamic_cast<NativeDecompressReadStream*>(GetChannelDecompressor(id)), nullptr) << id;
        EXPECT_EQ(Registered(id), GetChannelDecompressor(id)) << id;
    }
    EXPECT_NE(dynamic_cast<NativeCompressWriteStream*>(GetChannelACompressor()), nullptr);
    EXPECT_NE(dynamic_cast<NativeCompressWriteStream*>(GetChannelBCompressor()), nullptr);
    EXPECT_NE(dynamic_cast<NativeCompressWriteStream*>(GetChannelCCompressor()), nullptr);
}

TEST_F(ChannelCodecsTest, DeflateWinsWhenBothBitsAreSet) {
    // 0x3F sets both bits of every channel: 0x15 for the own engine and 0x2A for deflate.
    CreateAll(0x3F);
    for (uint32_t id = 0; id < 3; ++id) {
        EXPECT_NE(dynamic_cast<GUnzipReadStream*>(GetChannelDecompressor(id)), nullptr) << id;
        EXPECT_EQ(Registered(id), GetChannelDecompressor(id)) << id;
    }
    EXPECT_NE(dynamic_cast<GZipWriteStream*>(GetChannelACompressor()), nullptr);
    EXPECT_NE(dynamic_cast<GZipWriteStream*>(GetChannelCCompressor()), nullptr);
}

TEST_F(ChannelCodecsTest, MixedFlagsPerChannel) {
    CreateAll(0x02 | 0x04);  // A deflate, B own engine, C none
    EXPECT_NE(dynamic_cast<GUnzipReadStream*>(GetChannelDecompressor(0)), nullptr);
    EXPECT_NE(dynamic_cast<NativeDecompressReadStream*>(GetChannelDecompressor(1)), nullptr);
    EXPECT_EQ(GetChannelDecompressor(2), nullptr);
    EXPECT_EQ(Registered(2), nullptr);
    EXPECT_EQ(GetChannelCCompressor(), nullptr);
}

TEST_F(ChannelCodecsTest, RecreationReplacesTheRegisteredReaders) {
    CreateAll(0x15);
    LayeredReadStream* before = GetChannelDecompressor(0);
    // Version 3.3 gives 191, which holds both codec bits of every channel, so the recreated codecs
    // must be deflate. The flags have to change before the Recreate calls.
    ServerFeatureFlags::SetFromServerVersion(3, 3);
    RecreateChannelAStreams();
    RecreateChannelBCDecompressors();
    RecreateChannelBCCompressors();
    for (uint32_t id = 0; id < 3; ++id) {
        EXPECT_NE(dynamic_cast<GUnzipReadStream*>(GetChannelDecompressor(id)), nullptr) << id;
        // The registered reader must be the new object. A registration left over from before would
        // still give the own-engine one.
        EXPECT_EQ(Registered(id), GetChannelDecompressor(id)) << id;
    }
    EXPECT_NE(GetChannelDecompressor(0), nullptr);
    (void)before;
}

// Channel A end to end: what its compressor writes, its decompressor gives back,
// message after message, with both codecs.
TEST_F(ChannelCodecsTest, ChannelARoundTrip) {
    for (uint32_t flags : {0x01u, 0x02u}) {
        CreateAll(flags);
        // One compressor and one decompressor serve all 120 messages, so each unit has to be
        // decoded in the order it was written.
        LayeredWriteStream* compressor = GetChannelACompressor();
        LayeredReadStream* decompressor = GetChannelDecompressor(0);
        ASSERT_TRUE(compressor && decompressor);
        for (int i = 0; i < 120; ++i) {  // past the own engine's reset after 100 messages
            std::string header = "GET http://example.com/page" + std::to_string(i) +
                                 " HTTP/1.1\r\nHost: example.com\r\nAccept: */*\r\n\r\n";
            StringWriteStream* sink = new StringWriteStream;
            compressor->InsertBelow(sink);
            int32_t written = 0;
            compressor->Write(header.data(), int32_t(header.size()), true, &written);
            // Detached before the sink is deleted, or the compressor would keep a pointer to freed
            // memory.
            compressor->DetachNext();
            const std::string unit = sink->bytes;
            delete sink;
            ScriptedReadStream reader({unit}, false);
            decompressor->InsertBelow(&reader);
            LinearBuffer out(1024);
            int32_t got = 0;
            // The count is the size of the compressed unit, while the buffer receives the whole
            // unpacked header, whose length differs.
            decompressor->Read(&out, int32_t(unit.size()), &got);
            // The reader lives on the stack of this pass, so the decompressor must let go of it
            // before the pass ends.
            decompressor->DetachNext();
            const char* p;
            int32_t n;
            out.Peek(&p, &n);
            ASSERT_EQ(std::string(p ? p : "", size_t(n)), header) << "flags " << flags << " message " << i;
        }
        // Destroys this codec's streams, so the next flags start from empty channels.
        TearDown();
    }
}

}  // namespace
