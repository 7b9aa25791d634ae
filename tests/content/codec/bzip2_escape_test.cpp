// Bzip2 streams of binary mail parts and the line-feed escaping around them.
#include <gtest/gtest.h>

#include <bzlib.h>

#include <string>

#include "codec_test_util.h"
#include "common/log_capture.h"
#include "content/codec/Bzip2Streams.h"
#include "content/codec/LineFeedEscapeStreams.h"

namespace {

// Drives the bzip2 and line-feed escape streams against a recording stream at the bottom of the
// chain, which keeps the bytes, flags and batches it was handed. Outgoing parts pass through the
// compressor and then the escaper, incoming ones through the unescaper and then the decompressor.
// A stream owns the one below it, so results are copied out before the top stream goes, or
// DetachNext is called and the recorder deleted by hand. The shared heap is a fixture member
// because it must exist before a test builds its streams.
class Bzip2Escape : public ::testing::Test {
protected:
    SharedHeap shared;
};

// Escapes in two writes cut at split; with split 0 the first write is empty, yet it still opens
// and commits a batch, hence two of each. The returned string is copied before esc is destroyed
// and takes out with it.
std::string Escape(const std::string& in, size_t split, RecordingStream** rec = nullptr) {
    auto* out = new RecordingStream;
    LFEscapeWriteStream esc(out, LFEscapeParams::Mail());
    int32_t written;
    EXPECT_EQ(esc.Write(in.data(), int32_t(split), false, &written), WS_ACCEPTED);
    EXPECT_EQ(written, int32_t(split));
    EXPECT_EQ(esc.Write(in.data() + split, int32_t(in.size() - split), true, &written), WS_ACCEPTED);
    EXPECT_EQ(out->FinalCount(), 1);
    EXPECT_TRUE(out->calls.back().final);
    EXPECT_EQ(out->batchesOpened, 2);
    EXPECT_EQ(out->batchesCommitted, 2);
    return out->bytes;
}

// Reverses Escape through the plain or the batch call. The recorder must see the same kind of call
// as was made above, so a batch is not turned into single writes on the way down.
std::string Unescape(const std::string& in, size_t split, bool batch) {
    auto* out = new RecordingStream;
    LFUnescapeWriteStream un(out, LFEscapeParams::Mail());
    int32_t written;
    auto write = [&](const char* d, int32_t n, bool f) {
        return batch ? un.BatchWrite(d, n, f, &written) : un.Write(d, n, f, &written);
    };
    EXPECT_EQ(write(in.data(), int32_t(split), false), WS_ACCEPTED);
    EXPECT_EQ(write(in.data() + split, int32_t(in.size() - split), true), WS_ACCEPTED);
    EXPECT_TRUE(out->calls.back().final);
    for (auto& c : out->calls) EXPECT_EQ(c.batch, batch);
    return out->bytes;
}

// 0x0A becomes 0x4B, and 0x59 is the escape byte put in front of a literal 0x4B or 0x59. So 0A 4B
// 59 41 gives 4B, 59 4B, 59 59, 41: six bytes from four.
TEST_F(Bzip2Escape, MappingOfTheThreeSpecialBytes) {
    std::string in = "\x0A\x4B\x59\x41";
    EXPECT_EQ(Escape(in, 0), "\x4B\x59\x4B\x59\x59\x41");
    // Split between the escape byte and the byte after it.
    EXPECT_EQ(Unescape("\x4B\x59\x4B\x59\x59\x41", 2, false), in);
    EXPECT_EQ(Unescape("\x4B\x59\x4B\x59\x59\x41", 4, true), in);
}

// Plants a special byte at every fifth place: index 0 gets 0x0A, 5 gets 0x59, 10 gets 0x4B. The
// last byte is 0x59, so the escaped text ends in a pair that one of the splits cuts in half. The
// splits at 0 and at the full length make one of the two writes empty.
TEST_F(Bzip2Escape, EscapeAndUnescapeSplitAtEveryOffset) {
    std::string in = Corpus::Random(300, 1);
    for (size_t i = 0; i < in.size(); i += 5) in[i] = "\x0A\x4B\x59"[i % 3];
    in.back() = '\x59';
    std::string escaped = Escape(in, 0);
    EXPECT_EQ(escaped.find('\x0A'), std::string::npos);
    for (size_t split = 0; split <= in.size(); ++split) ASSERT_EQ(Escape(in, split), escaped) << split;
    for (size_t split = 0; split <= escaped.size(); ++split) {
        ASSERT_EQ(Unescape(escaped, split, false), in) << split;
        ASSERT_EQ(Unescape(escaped, split, true), in) << split;
    }
}

// The empty string matters most: with no bytes to pass on, the final flag must still reach the
// stream below, or that stream would not learn that the part has ended.
TEST_F(Bzip2Escape, FinalFlagGoesDownWhateverTheLastByteIs) {
    for (std::string last : {"\x0A", "\x4B", "\x59", "A", ""}) {
        auto* out = new RecordingStream;
        LFEscapeWriteStream esc(out, LFEscapeParams::Mail());
        int32_t written = -1;
        EXPECT_EQ(esc.Write(last.data(), int32_t(last.size()), true, &written), WS_ACCEPTED);
        EXPECT_EQ(written, int32_t(last.size()));
        ASSERT_FALSE(out->calls.empty()) << int(last.empty() ? -1 : last[0]);
        EXPECT_EQ(out->FinalCount(), 1);
        EXPECT_TRUE(out->calls.back().final);
    }
}

TEST_F(Bzip2Escape, UnescapePassesTheFailureOfTheStreamBelow) {
    auto* out = new RecordingStream;
    out->status = WS_FATAL;
    LFUnescapeWriteStream un(out, LFEscapeParams::Mail());
    int32_t written;
    EXPECT_EQ(un.Write("abc", 3, false, &written), WS_FATAL);
    EXPECT_EQ(un.BatchWrite("abc", 3, false, &written), WS_FATAL);
}

// The recorder takes two bytes of a write, but the unescaper reports all five as written and holds
// the rest itself. The caller therefore must not send them again; they go down ahead of the next
// write's data.
TEST_F(Bzip2Escape, UnescapeHandsOnWhatTheStreamBelowDidNotTake) {
    auto* out = new RecordingStream;
    out->accept = 2;
    LFUnescapeWriteStream un(out, LFEscapeParams::Mail());
    int32_t written;
    EXPECT_EQ(un.Write("abcdK", 5, false, &written), WS_ACCEPTED);
    EXPECT_EQ(written, 5);
    EXPECT_EQ(out->bytes, "ab");
    out->accept = -1;
    EXPECT_EQ(un.Write("e", 1, true, &written), WS_ACCEPTED);
    // The literal is in two pieces because a hex escape runs on over hex digits: joined, the e
    // would be read as part of the byte.
    EXPECT_EQ(out->bytes, "abcd\x0A" "e");
}

// Compress, escape, unescape, decompress: the whole path of a binary mail part.
std::string ThroughTheMailPath(const std::string& part, size_t piece, std::string* escapedBytes) {
    {
        auto* escaped = new RecordingStream;
        BZip2WriteStream bz(new LFEscapeWriteStream(escaped, LFEscapeParams::Mail()), 1);
        auto st = WriteInPieces(&bz, part, piece);
        EXPECT_EQ(st.back(), WS_COMPLETE);
        *escapedBytes = escaped->bytes;
    }
    // Incoming: unescape first, then decompress.
    auto* plain = new RecordingStream;
    LFUnescapeWriteStream un(new BUnzip2WriteStream(plain), LFEscapeParams::Mail());
    int32_t written;
    EXPECT_EQ(un.Write(escapedBytes->data(), int32_t(escapedBytes->size()), true, &written), WS_ACCEPTED);
    EXPECT_EQ(written, int32_t(escapedBytes->size()));
    // An empty part may produce no write at all below the decompressor, so the final flag is
    // checked only if there was one.
    EXPECT_TRUE(plain->calls.empty() || plain->calls.back().final);
    return plain->bytes;
}

// The empty part still makes a complete bzip2 stream, 14 bytes of header and trailer, so the
// escaped text is not empty even then. Comparing inside EXPECT_TRUE keeps a failure from printing
// 200000 binary bytes.
TEST_F(Bzip2Escape, MailPartRoundTrip) {
    for (const std::string& part : {Corpus::Binary(200000, 2), Corpus::Random(5000, 3), std::string()}) {
        std::string escaped;
        EXPECT_TRUE(ThroughTheMailPath(part, 7000, &escaped) == part);
        EXPECT_FALSE(escaped.empty());
        EXPECT_EQ(escaped.find('\x0A'), std::string::npos);
    }
}

// At level 1 a bzip2 block holds about 100 kB, so 90000 bytes of noise stay inside the library
// until the finish and come out together, in more than one write. Those writes carry the final
// flag one and all, so a stream below must accept it repeatedly.
TEST_F(Bzip2Escape, LargeFinishOutputComesInSeveralFinalWrites) {
    auto* out = new RecordingStream;
    BZip2WriteStream bz(out, 1);
    std::string noise = Corpus::Random(90000, 4);
    int32_t written;
    EXPECT_EQ(bz.Write(noise.data(), int32_t(noise.size()), true, &written), WS_COMPLETE);
    EXPECT_EQ(written, int32_t(noise.size()));
    EXPECT_GT(out->calls.size(), 1u);
    for (auto& c : out->calls) EXPECT_TRUE(c.final);
    char back[100000];
    unsigned int backLength = sizeof back;
    ASSERT_EQ(BZ2_bzBuffToBuffDecompress(back, &backLength, &out->bytes[0], unsigned(out->bytes.size()), 0, 0), BZ_OK);
    EXPECT_TRUE(std::string(back, backLength) == noise);
}

// The compressed stream can end in a write that is not the last of the part. The text is out by
// then, and the closing empty write only changes the result to WS_COMPLETE.
TEST_F(Bzip2Escape, EmptyFinalWriteAfterTheEndReturnsCompleteAndWritesNothing) {
    auto* packed = new RecordingStream;
    {
        BZip2WriteStream bz(packed, 1);
        WriteInPieces(&bz, "some part", 0);
        bz.DetachNext();
    }
    auto* out = new RecordingStream;
    BUnzip2WriteStream un(out);
    int32_t written;
    EXPECT_EQ(un.Write(packed->bytes.data(), int32_t(packed->bytes.size()), false, &written), WS_ACCEPTED);
    EXPECT_EQ(out->bytes, "some part");
    size_t calls = out->calls.size();
    EXPECT_EQ(un.Write("", 0, true, &written), WS_COMPLETE);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(out->calls.size(), calls);
    delete packed;
}

TEST_F(Bzip2Escape, PartEndingBeforeItsCompressedStreamIsAFailure) {
    ScopedLogCapture log;
    auto* packed = new RecordingStream;
    {
        BZip2WriteStream bz(packed, 1);
        WriteInPieces(&bz, Corpus::Text(20000, 5), 0);
        bz.DetachNext();
    }
    auto* out = new RecordingStream;
    BUnzip2WriteStream un(out);
    int32_t written;
    // A bzip2 stream closes with a 6-byte end marker and a 4-byte checksum, so cutting 10 bytes
    // removes the end that the decompressor waits for.
    std::string cut = packed->bytes.substr(0, packed->bytes.size() - 10);
    EXPECT_EQ(un.Write(cut.data(), int32_t(cut.size()), true, &written), WS_FATAL);
    EXPECT_TRUE(log.Contains(4, "libbz2 Decompress: the part ended before the end of its compressed stream"));
    delete packed;
}

TEST_F(Bzip2Escape, DecompressionErrorReportsHowMuchWasTaken) {
    ScopedLogCapture log;
    auto* out = new RecordingStream;
    BUnzip2WriteStream un(out);
    int32_t written = -1;
    // The first four bytes are a valid bzip2 header, so the error arises only when the block
    // marker is looked for, after some input may have been taken. That is why written is checked
    // as a range.
    EXPECT_EQ(un.Write("BZh9 not really bzip2", 21, false, &written), WS_FATAL);
    EXPECT_GE(written, 0);
    EXPECT_LE(written, 21);
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines[0].level, 1);
    EXPECT_EQ(log.lines[0].source, "buz2ws");
    EXPECT_EQ(log.lines[0].text.find("libbz2 Decompress returned error "), 0u);
    // Nothing more goes into libbzip2 after its error.
    EXPECT_EQ(un.Write("more", 4, false, &written), WS_FATAL);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST_F(Bzip2Escape, CompressionErrorIsAFailure) {
    ScopedLogCapture log;
    auto* out = new RecordingStream;
    BZip2WriteStream bz(out, 1);
    int32_t written;
    EXPECT_EQ(bz.Write("part", 4, true, &written), WS_COMPLETE);
    // The stream was finished by that final write: more data is libbzip2's sequence error.
    EXPECT_EQ(bz.Write("more", 4, false, &written), WS_FATAL);
    EXPECT_TRUE(log.Contains(1, "libbz2 Compress (BZ_RUN) returned error -1"));
    EXPECT_EQ(bz.Write("more", 4, true, &written), WS_FATAL);
    EXPECT_TRUE(log.Contains(1, "libbz2 Compress (BZ_FINISH) returned error -1"));
}

TEST_F(Bzip2Escape, InitFailureIsLoggedAndWritesFail) {
    ScopedLogCapture log;
    // libbzip2 accepts block sizes 1 to 9, so 42 fails inside the constructor. That can only be
    // logged there; the caller learns of it from the first write.
    BZip2WriteStream bz(new RecordingStream, 42);
    EXPECT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text.find("libbz2 CompressInit returned BZ_PARAM_ERROR - (strm="), 0u);
    int32_t written;
    EXPECT_EQ(bz.Write("x", 1, true, &written), WS_FATAL);
}

}  // namespace
