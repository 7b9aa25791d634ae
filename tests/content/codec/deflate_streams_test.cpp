// Deflate streams of the shared channels and the one-shot zlib calls.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <string>

#include "codec_test_util.h"
#include "common/log_capture.h"
#include "content/codec/DeflateStreams.h"

namespace {

// Checks the channel compressor and decompressor against each other and against plain zlib, then
// the one-shot buffer calls. Entities written to a GZipWriteStream land in a RecordingStream;
// those bytes go either to inflate directly or, through a ScriptedReadStream, to a
// GUnzipReadStream. Compression history runs on from entity to entity, so pieces must be decoded
// in the order they were made, with one decoder. The fixture's heap is built before a test body
// and torn down after it, so it outlives the streams declared there.
class DeflateStreams : public ::testing::Test {
protected:
    SharedHeap shared;
};

// Inflates with zlib directly: what a peer of ours would see.
std::string Inflate(z_stream* zs, const std::string& in) {
    // The caller owns zs, so its window survives from one call to the next and a later piece can
    // refer back to an earlier one.
    std::string out;
    zs->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs->avail_in = uInt(in.size());
    char buf[4096];
    do {
        zs->next_out = reinterpret_cast<Bytef*>(buf);
        zs->avail_out = sizeof buf;
        int r = inflate(zs, Z_SYNC_FLUSH);
        out.append(buf, sizeof buf - zs->avail_out);
        // Output that exactly fills buf forces one more round. For 8192 bytes, two rounds fill the
        // buffer and a third finds nothing left: inflate returns Z_BUF_ERROR, zero bytes are
        // appended and the loop ends here.
        if (r != Z_OK) break;
    } while (zs->avail_in > 0 || zs->avail_out == 0);
    return out;
}

// Decodes one piece with a single Read that offers all of it, and expects all of it to be
// consumed, even when the data is bad. The result of Read goes to status for the caller to judge.
std::string ReadAll(GUnzipReadStream* s, ScriptedReadStream* inner, const std::string& piece, int32_t* status) {
    inner->Push(piece);
    LinearBuffer out(1016);
    int32_t got = 0;
    *status = s->Read(&out, int32_t(piece.size()), &got);
    EXPECT_EQ(got, int32_t(piece.size()));
    const char* p;
    int32_t n;
    out.Peek(&p, &n);
    // Without output p may be null, and a std::string must not be built from a null pointer.
    return std::string(p ? p : "", size_t(n));
}

TEST_F(DeflateStreams, EntitiesShareOneStreamWithAFlushPointEach) {
    auto* out = new RecordingStream;
    GZipStreamParams p = GZipStreamParams::ChannelCompressor();
    GZipWriteStream w(out, &p);
    // The second entity repeats bytes 50000 to 54999 of the first. They lie 20000 bytes back when
    // it starts, inside deflate's 32 KB window, so 5004 bytes can shrink to a few back references.
    std::string first = Corpus::Text(70000, 1), second = first.substr(first.size() - 20000, 5000) + "tail";
    auto st = WriteInPieces(&w, first, 9000);
    EXPECT_EQ(st.back(), WS_COMPLETE);
    std::string piece1 = out->bytes;
    EXPECT_TRUE(out->calls.back().final);
    // A sync flush point ends the entity: 00 00 FF FF.
    EXPECT_EQ(piece1.substr(piece1.size() - 4), std::string("\0\0\xFF\xFF", 4));
    // Only the record is emptied; w keeps its history, which the size check below depends on.
    out->Clear();
    st = WriteInPieces(&w, second, 0);
    EXPECT_EQ(st.back(), WS_COMPLETE);
    std::string piece2 = out->bytes;
    EXPECT_LT(piece2.size(), 200u);  // the history of the first entity is shared

    // One inflater takes both pieces without a reset, since piece2 has no header of its own and
    // points into the text of piece1.
    z_stream zs = {};
    ASSERT_EQ(inflateInit(&zs), Z_OK);
    EXPECT_TRUE(Inflate(&zs, piece1) == first);
    EXPECT_TRUE(Inflate(&zs, piece2) == second);
    inflateEnd(&zs);

    GZipStreamParams rp = GZipStreamParams::ChannelDecompressor();
    auto* inner = new ScriptedReadStream;
    GUnzipReadStream r(inner, &rp);
    int32_t status;
    EXPECT_TRUE(ReadAll(&r, inner, piece1, &status) == first);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(ReadAll(&r, inner, piece2, &status) == second);
}

TEST_F(DeflateStreams, EmptyFinalWriteMakesAFlushPointOnlyWhenNeeded) {
    auto* out = new RecordingStream;
    GZipStreamParams p = GZipStreamParams::ChannelCompressor();
    GZipWriteStream w(out, &p);
    int32_t written = -1;
    EXPECT_EQ(w.Write("abc", 3, false, &written), WS_ACCEPTED);
    EXPECT_EQ(written, 3);
    // Drops whatever the first write already sent down, so the flush point found next must come
    // from the empty final write.
    out->Clear();
    EXPECT_EQ(w.Write("", 0, true, &written), WS_COMPLETE);
    EXPECT_EQ(out->bytes.substr(out->bytes.size() - 4), std::string("\0\0\xFF\xFF", 4));
    EXPECT_TRUE(out->calls.back().final);
    // Directly after a flush point zlib has nothing to add; still the entity ends below.
    out->Clear();
    EXPECT_EQ(w.Write("", 0, true, &written), WS_COMPLETE);
    EXPECT_EQ(out->bytes, "");
    // The end of the entity travels as a call with no bytes, so a layer below must act on the
    // final flag and not on the length.
    ASSERT_EQ(out->calls.size(), 1u);
    EXPECT_TRUE(out->calls[0].final);
}

TEST_F(DeflateStreams, EmptyNonFinalWriteIsAcceptedWithoutCallingDeflate) {
    ScopedLogCapture log;
    auto* out = new RecordingStream;
    GZipStreamParams p = GZipStreamParams::ChannelCompressor();
    GZipWriteStream w(out, &p);
    int32_t written = -1;
    // With no input and no flush asked for, deflate itself would answer Z_BUF_ERROR. The checks
    // below want neither a call downwards nor a log line.
    EXPECT_EQ(w.Write("", 0, false, &written), WS_ACCEPTED);
    EXPECT_EQ(written, 0);
    EXPECT_TRUE(out->calls.empty());
    EXPECT_TRUE(log.lines.empty());
    WriteInPieces(&w, "still works", 0);
    z_stream zs = {};
    ASSERT_EQ(inflateInit(&zs), Z_OK);
    EXPECT_EQ(Inflate(&zs, out->bytes), "still works");
    inflateEnd(&zs);
}

TEST_F(DeflateStreams, LargeOutputGoesDownInPiecesWithOnlyTheLastFinal) {
    auto* out = new RecordingStream;
    GZipStreamParams p = {1, 1, 0};  // level 1, shared heap, full flush
    GZipWriteStream w(out, &p);
    // Random bytes do not compress, so the output stays about as large as the input. A final flag
    // on an earlier piece would end the entity below too soon.
    std::string noise = Corpus::Random(100000, 5);
    int32_t written;
    EXPECT_EQ(w.Write(noise.data(), int32_t(noise.size()), true, &written), WS_COMPLETE);
    EXPECT_EQ(written, int32_t(noise.size()));
    EXPECT_EQ(out->FinalCount(), 1);
    EXPECT_TRUE(out->calls.back().final);
    z_stream zs = {};
    ASSERT_EQ(inflateInit(&zs), Z_OK);
    EXPECT_TRUE(Inflate(&zs, out->bytes) == noise);
    inflateEnd(&zs);
}

TEST_F(DeflateStreams, EntityOfExactlyTheOutputAreaArrivesWithItsPiece) {
    auto* out = new RecordingStream;
    GZipStreamParams p = GZipStreamParams::ChannelCompressor();
    GZipWriteStream w(out, &p);
    GZipStreamParams rp = GZipStreamParams::ChannelDecompressor();
    auto* inner = new ScriptedReadStream;
    GUnzipReadStream r(inner, &rp);
    // When the output area is exactly full, zlib's counters alone do not tell whether more is
    // pending. Both streams serve all four sizes, so bytes held back from one entity would also
    // spoil the next.
    for (size_t size : {size_t(32768), size_t(65536), size_t(32767), size_t(1)}) {
        std::string entity = Corpus::Random(size, uint32_t(size));
        out->Clear();
        WriteInPieces(&w, entity, 0);
        int32_t status;
        EXPECT_TRUE(ReadAll(&r, inner, out->bytes, &status) == entity) << size;
    }
}

// A small input that inflates to far more than one read may make comes out over several
// reads, each bounded; nothing is lost and the stream stays open.
TEST_F(DeflateStreams, OneReadInflatesToABoundedAmount) {
    const std::string zeros(3 * size_t(GUnzipReadStream::kMaximumOutputPerRead), '\0');
    uLongf packedLength = compressBound(uLong(zeros.size()));
    std::string packed(packedLength, '\0');
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(&packed[0]), &packedLength,
                       reinterpret_cast<const Bytef*>(zeros.data()), uLong(zeros.size())),
              Z_OK);
    // compressBound gave the worst case; compress has since stored the real size in packedLength.
    packed.resize(packedLength);
    GZipStreamParams rp = GZipStreamParams::ChannelDecompressor();
    auto* inner = new ScriptedReadStream;
    inner->Push(packed);
    GUnzipReadStream r(inner, &rp);
    size_t total = 0, reads = 0;
    int32_t consumed = 0;
    bool allZero = true;
    // The cap on reads ends the loop if the stream stops producing output.
    while (total < zeros.size() && reads < 10) {
        LinearBuffer out(1016);
        int32_t got = 0;
        // Offers only the packed bytes not yet consumed. That count may reach 0 while output is
        // still owed, and the read must still return 1.
        EXPECT_EQ(r.Read(&out, int32_t(packed.size()) - consumed, &got), 1);
        consumed += got;
        ++reads;
        const char* p = nullptr;
        int32_t length = 0;
        out.Peek(&p, &length);
        EXPECT_LE(length, GUnzipReadStream::kMaximumOutputPerRead + 32768);
        allZero = allZero && std::count(p, p + length, '\0') == length;
        total += size_t(length);
    }
    EXPECT_EQ(consumed, int32_t(packed.size()));
    EXPECT_EQ(total, zeros.size());
    EXPECT_GE(reads, 3u);
    EXPECT_TRUE(allZero);
}

TEST_F(DeflateStreams, CorruptInputEndsTheReadWithALogLine) {
    ScopedLogCapture log;
    GZipStreamParams rp = GZipStreamParams::ChannelDecompressor();
    auto* inner = new ScriptedReadStream;
    GUnzipReadStream r(inner, &rp);
    int32_t status;
    // The first two bytes, 0x74 and 0x68, make 29800, which is not a multiple of 31 as a zlib
    // header must be, so inflate fails at once.
    ReadAll(&r, inner, "this is not deflate data", &status);
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines[0].level, 4);
    EXPECT_EQ(log.lines[0].source, "guzRS");
    EXPECT_EQ(log.lines[0].text.find("libz inflate(strm="), 0u);
}

TEST_F(DeflateStreams, BatchWriteIsRefused) {
    GZipStreamParams p = GZipStreamParams::ChannelCompressor();
    GZipWriteStream w(new RecordingStream, &p);
    int32_t written = -1;
    EXPECT_EQ(w.BatchWrite("x", 1, false, &written), WS_FATAL);
    // A refused write must report 0 bytes taken, or the caller would drop data.
    EXPECT_EQ(written, 0);
}

TEST_F(DeflateStreams, OneShotCalls) {
    std::string url = "http://www.example.org/a/long/path/index.html?q=" + std::string(300, 'x');
    uint8_t packed[1024], back[1024];
    // The lengths hold the capacity going in and the number of bytes made coming out.
    uint32_t packedLength = sizeof packed, backLength = sizeof back;
    EXPECT_EQ(ZlibCompressBuffer(packed, &packedLength, U8(url), uint32_t(url.size())), 0);
    EXPECT_LT(packedLength, url.size());
    EXPECT_EQ(ZlibUncompressBuffer(back, &backLength, packed, packedLength), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), backLength), url);
    // Ten bytes cannot hold the 348 of the URL, which gives -3; input that is not zlib data gives
    // -2 below.
    uint32_t small = 10;
    EXPECT_EQ(ZlibUncompressBuffer(back, &small, packed, packedLength), -3);
    uint32_t length = sizeof back;
    EXPECT_EQ(ZlibUncompressBuffer(back, &length, U8("garbage!"), 8), -2);
    EXPECT_EQ(ZlibCompressBuffer(nullptr, &length, U8(url), 5), -1);
    EXPECT_EQ(ZlibUncompressBuffer(back, &length, nullptr, 5), -1);
    EXPECT_EQ(MapZlibError(Z_MEM_ERROR), -1);
    EXPECT_EQ(MapZlibError(Z_STREAM_ERROR), -99);
    EXPECT_EQ(MapZlibError(Z_NEED_DICT), -99);
}

}  // namespace
