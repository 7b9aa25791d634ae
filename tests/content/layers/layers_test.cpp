/*
 * Drives write streams that buffer, switch, split, checksum, store or filter a body, and checks
 * what comes out at the far end. A RecordingSink stands below most of them; it logs its calls, can
 * take only a few bytes per call, and can be scripted to fail. Pump plays the caller that offers
 * untaken bytes again until the stream reports completion. The capture tests also open an object
 * store in a temporary folder and read back what the streams put there. Sinks made with new are
 * handed to the layer above and not deleted by the tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/core/Buffer.h"
#include "common/core/TransientMemory.h"
#include "common/tunnel/TunnelWriteStream.h"
#include "common/url/UrlKeys.h"
#include "content/codec/NativeCodecStreams.h"
#include "content/layers/BrowserCacheWriterBase.h"
#include "content/layers/BufferingWriteStream.h"
#include "content/layers/CacheEntryUrl.h"
#include "content/layers/ChecksumWriteStream.h"
#include "content/layers/Crc32.h"
#include "content/layers/DeferredSwitchWriteStream.h"
#include "content/layers/ProviderFilterWriteStream.h"
#include "content/layers/StoreCaptureWriteStream.h"
#include "content/layers/TeeWriteStream.h"
#include "content/objstore/ObjectStore.h"
#include "content/RecordingSink.h"

namespace fs = std::filesystem;

namespace {

class TransientEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        TransientHeap::CreateInstance();
        TransientString::Initialize();
    }
};
// Registration happens during static initialisation, so it is done before the tests start,
// whichever main runs them. GoogleTest owns and deletes the object.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TransientEnvironment);

// Makes repeatable noise: a linear congruential generator whose unsigned wrap-around is well
// defined, with bits 16 to 23 of each state as the byte. The same n and seed give the same string,
// and the codec tests rely on it not compressing.
std::string Bytes(size_t n, uint32_t seed = 7) {
    std::string s(n, '\0');
    for (auto& c : s) seed = seed * 1103515245u + 12345u, c = char(seed >> 16);
    return s;
}

// Presents data to a stream the way the proxy pump does: what was not taken comes
// again at the front of the next call. Returns the last status.
WriteStatus Pump(WriteStream* s, const std::string& data, bool final, int maxCalls = 1000) {
    size_t at = 0;
    WriteStatus status = WS_ACCEPTED;
    for (int i = 0; i < maxCalls; ++i) {
        int32_t written = 0;
        // The final flag goes with each call, also when the stream will take just part of the
        // data. With a stream that takes 3 at a time, "abcdefgh" is offered as 8, 5 and 2 bytes.
        status = s->Write(data.data() + at, int32_t(data.size() - at), final, &written);
        EXPECT_GE(written, 0);
        at += size_t(written);
        if (status == WS_MALFORMED || status == WS_FATAL) return status;
        // Once all bytes are taken, a final pump goes on with empty final writes until
        // WS_COMPLETE, since layers may still hold data.
        if (at == data.size() && (!final || status == WS_COMPLETE)) return status;
    }
    // The call limit turns a stream that stalls into a test failure instead of an endless loop.
    ADD_FAILURE() << "the stream never took everything";
    return status;
}

// ---------------------------------------------------------------- buffering

TEST(BufferingWriteStream, HoldModeSendsOneFinalWrite) {
    auto* sink = new RecordingSink;
    BufferingWriteStream hold(sink, false);
    int32_t written = 0;
    EXPECT_EQ(hold.Write("abc", 3, false, &written), WS_ACCEPTED);
    EXPECT_EQ(hold.Write("def", 3, false, &written), WS_ACCEPTED);
    EXPECT_EQ(hold.Write("gh", 2, false, &written), WS_ACCEPTED);
    EXPECT_TRUE(sink->calls.empty());
    EXPECT_EQ(hold.Write("ij", 2, true, &written), WS_COMPLETE);
    EXPECT_EQ(written, 2);
    ASSERT_EQ(sink->calls.size(), 1u);
    EXPECT_EQ(sink->calls[0].data, "abcdefghij");
    EXPECT_TRUE(sink->calls[0].final);
}

TEST(BufferingWriteStream, HoldModeBatchSendsAtCommit) {
    auto* sink = new RecordingSink;
    BufferingWriteStream hold(sink, false);
    int32_t written = 0;
    hold.StartBatchWrites();
    EXPECT_EQ(hold.BatchWrite("abc", 3, false, &written), WS_ACCEPTED);
    // WS_COMPLETE here means that the batch took the bytes; nothing is sent before the commit, so
    // this status can't tell how the stream below answers.
    EXPECT_EQ(hold.BatchWrite("de", 2, true, &written), WS_COMPLETE);
    EXPECT_TRUE(sink->calls.empty());
    hold.CommitBatchWrites();
    ASSERT_EQ(sink->calls.size(), 1u);
    EXPECT_EQ(sink->calls[0].data, "abcde");
    EXPECT_TRUE(sink->calls[0].final);
}

TEST(BufferingWriteStream, KeepsWhatTheStreamBelowLeaves) {
    // At 4 bytes per call the 12 held bytes need three sends: one from the write of "ab" and two
    // from the empty final writes.
    auto* sink = new RecordingSink(4);
    BufferingWriteStream hold(sink, false);
    int32_t written = 0;
    EXPECT_EQ(hold.Write("0123456789", 10, false, &written), WS_ACCEPTED);
    // The final write is not complete while bytes are held; empty final writes send the rest.
    EXPECT_EQ(hold.Write("ab", 2, true, &written), WS_ACCEPTED);
    EXPECT_EQ(written, 2);
    EXPECT_EQ(hold.Write(nullptr, 0, true, &written), WS_ACCEPTED);
    EXPECT_EQ(hold.Write(nullptr, 0, true, &written), WS_COMPLETE);
    EXPECT_EQ(sink->received, "0123456789ab");
    EXPECT_EQ(sink->finals, 1);
}

TEST(BufferingWriteStream, PassesFailuresUp) {
    for (WriteStatus failure : {WS_MALFORMED, WS_FATAL}) {
        auto* sink = new RecordingSink;
        sink->script = {failure};
        BufferingWriteStream hold(sink, false);
        int32_t written = 0;
        EXPECT_EQ(hold.Write("abc", 3, false, &written), WS_ACCEPTED);
        EXPECT_EQ(hold.Write("d", 1, true, &written), failure);
        // A failure sticks: a later write gets the same status back.
        EXPECT_EQ(hold.Write("e", 1, true, &written), failure);
    }
    auto* sink = new RecordingSink;
    sink->script = {WS_FATAL};
    BufferingWriteStream through(sink, true);
    int32_t written = 0;
    EXPECT_EQ(through.Write("abc", 3, false, &written), WS_FATAL);
}

TEST(BufferingWriteStream, PassThroughSendsAtOnceAndKeepsTheRest) {
    auto* sink = new RecordingSink(2);
    BufferingWriteStream through(sink, true);
    int32_t written = 0;
    EXPECT_EQ(through.Write("abcde", 5, false, &written), WS_ACCEPTED);
    // All 5 bytes count as taken although the sink took 2; the other 3 are now the buffer's to
    // deliver, ahead of any later data.
    EXPECT_EQ(written, 5);
    EXPECT_EQ(sink->received, "ab");
    EXPECT_EQ(through.HeldLength(), 3);
    sink->take = -1;
    EXPECT_EQ(through.Write("fg", 2, true, &written), WS_COMPLETE);
    EXPECT_EQ(sink->received, "abcdefg");
    EXPECT_EQ(through.Write(nullptr, 0, true, &written), WS_COMPLETE);  // an empty final write goes down too
    EXPECT_EQ(sink->calls.back().data, "");
    EXPECT_TRUE(sink->calls.back().final);
}

// ---------------------------------------------------------------- switch

TEST(DeferredSwitchWriteStream, CommitSendsTheBatchThroughTheAlternate) {
    auto* wire = new RecordingSink;
    TunnelWriteStreamConfig config{101, false};
    auto* tunnel = new TunnelWriteStream(wire, &config);
    // Lives on the stack: the switch borrows the alternate and must not delete it, while the
    // tunnel stays its next stream.
    RecordingSink alternate;
    alternate.forward = true;
    DeferredSwitchWriteStream sw(tunnel, &alternate);

    sw.StartBatchWrites();
    EXPECT_TRUE(tunnel->IsCDSMode());
    int32_t written = 0;
    EXPECT_EQ(sw.BatchWrite("GET / HTTP/1.1\r\n", 16, false, &written), WS_ACCEPTED);
    EXPECT_EQ(sw.BatchWrite("Host: h\r\n\r\n", 11, true, &written), WS_COMPLETE);
    EXPECT_TRUE(alternate.calls.empty());
    sw.CommitBatchWrites();

    ASSERT_EQ(alternate.calls.size(), 1u);
    EXPECT_EQ(alternate.calls[0].data, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_TRUE(alternate.calls[0].final);
    EXPECT_FALSE(tunnel->IsCDSMode());
    // The alternate is linked to the tunnel just for the commit. Were the link left in place, the
    // borrowed object would keep a pointer to a stream it doesn't own.
    EXPECT_EQ(alternate.Next(), nullptr);
    EXPECT_EQ(sw.Next(), tunnel);
    EXPECT_FALSE(sw.IsBatchOpen());
    EXPECT_NE(wire->received.find("Host: h"), std::string::npos);  // the alternate's output reached the tunnel
}

TEST(DeferredSwitchWriteStream, KeepsWhatTheAlternateLeavesAndPassesFailures) {
    auto* below = new RecordingSink;
    RecordingSink alternate(5);
    DeferredSwitchWriteStream sw(below, &alternate);
    int32_t written = 0;
    EXPECT_EQ(sw.Write("0123456789", 10, true, &written), WS_ACCEPTED);
    // The alternate took 5 of 10, so "56789" stays held and the write isn't complete; the batch
    // below adds "ab" behind it.
    EXPECT_EQ(sw.HeldLength(), 5);
    alternate.take = -1;
    sw.StartBatchWrites();
    EXPECT_EQ(sw.BatchWrite("ab", 2, true, &written), WS_COMPLETE);
    sw.CommitBatchWrites();
    EXPECT_EQ(alternate.received, "0123456789ab");
    EXPECT_EQ(sw.HeldLength(), 0);

    alternate.script = {WS_FATAL};
    EXPECT_EQ(sw.Write("x", 1, true, &written), WS_FATAL);
    EXPECT_EQ(sw.BatchWrite("y", 1, false, &written), WS_FATAL);
}

// ---------------------------------------------------------------- tee, checksum

TEST(TeeWriteStream, SecondGetsWhatTheFirstTookAndTheFinalWithTheLastByte) {
    // The first stream takes 3, 3 and 2 bytes. The second gets the same pieces, and is given the
    // final flag just with "gh"; passing it earlier would end its copy after "abc".
    auto* first = new RecordingSink(3);
    auto* second = new RecordingSink;
    TeeWriteStream tee(first, second);
    EXPECT_EQ(Pump(&tee, "abcdefgh", true), WS_COMPLETE);
    EXPECT_EQ(first->received, "abcdefgh");
    EXPECT_EQ(second->received, "abcdefgh");
    EXPECT_EQ(second->finals, 1);
    EXPECT_TRUE(second->calls.back().final);
    EXPECT_FALSE(second->calls.front().final);
    EXPECT_EQ(tee.SecondStatus(), WS_COMPLETE);

    first->script = {WS_FATAL};
    int32_t written = 0;
    EXPECT_EQ(tee.Write("x", 1, false, &written), WS_FATAL);  // the first stream's answer
}

TEST(TeeWriteStream, BatchesAndClosesBoth) {
    auto* first = new RecordingSink;
    auto* second = new RecordingSink;
    TeeWriteStream tee(first, second);
    tee.StartBatchWrites();
    int32_t written = 0;
    tee.BatchWrite("ab", 2, false, &written);
    tee.CommitBatchWrites();
    EXPECT_EQ(first->Count("batch"), 1);
    EXPECT_EQ(second->Count("batch"), 1);
    EXPECT_EQ(first->Count("commit"), 1);
    EXPECT_EQ(second->Count("commit"), 1);
    tee.Close(0);
    EXPECT_TRUE(first->closed);
    EXPECT_TRUE(second->closed);
}

TEST(ChecksumWriteStream, FoldsOnlyTheBytesTaken) {
    const std::string body = Bytes(1000);
    // Bytes the sink refuses are offered again by Pump, so folding the offered bytes and not the
    // taken ones would count them twice. The 1000 bytes need 143 calls.
    auto* sink = new RecordingSink(7);
    ChecksumWriteStream checksum(sink);
    EXPECT_EQ(Pump(&checksum, body, true, 2000), WS_COMPLETE);
    EXPECT_EQ(checksum.GetCrc(), Crc32(body.data(), uint32_t(body.size())));
    EXPECT_EQ(checksum.GetCount(), 1000u);
    // A reset returns the CRC to its all-ones start but leaves the byte count as it was.
    checksum.ResetChecksum();
    EXPECT_EQ(checksum.GetCrc(), 0xFFFFFFFFu);
    EXPECT_EQ(checksum.GetCount(), 1000u);
}

// ---------------------------------------------------------------- capture

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("layers-test-" + std::to_string(++s_counter) + "-" +
                                             std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        fs::create_directories(m_dir);
        m_path = (m_dir / "dwl.db").string();
        ASSERT_TRUE(ObjectStore::OpenAtStart(m_path.c_str(), 1024));
        m_store = ObjectStore::GetInstance();
    }
    void TearDown() override {
        // The store is shut down before its files are removed. The error_code overload keeps a
        // failed removal from throwing out of TearDown.
        ObjectStore::Shutdown();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    // The stored bytes for a URL, with the leaf's number and stamp.
    bool Stored(const std::string& url, std::string* data, std::string* path = nullptr, uint64_t* stamp = nullptr) {
        char* c = CanonicalizeURL(url.data(), int(url.size()));
        // The extension is the text after the last dot of the canonical URL. With no dot, rfind
        // gives npos, npos + 1 wraps to 0 and the whole URL is used.
        std::string ext = std::string(c).substr(std::string(c).rfind('.') + 1);
        TransientHeap::GetInstance()->Free(c);
        char* pathName = nullptr;
        uint64_t st = 0;
        // Lookup hands over a buffer and a path string; on a hit this function copies from both,
        // then deletes the one and frees the other.
        LinearBuffer* b = m_store->Lookup(url.data(), int(url.size()), ext.data(), int(ext.size()), &pathName, &st);
        if (!b) return false;
        const char* p;
        int32_t n;
        b->Peek(&p, &n);
        data->assign(p, size_t(n));
        delete b;
        if (path) *path = pathName;
        if (stamp) *stamp = st;
        TransientString::Free(pathName);
        return true;
    }
    // The result belongs to the caller, which puts it in a unique_ptr or passes it to the stream
    // above. The key is set up front, and is the URL that Stored later looks up.
    StoreCaptureWriteStream* Capture(const std::string& url) {
        auto* c = new StoreCaptureWriteStream(m_store);
        c->SetKey(url.data(), int32_t(url.size()));
        return c;
    }

    static int s_counter;
    fs::path m_dir;
    std::string m_path;
    ObjectStore* m_store = nullptr;
};
int CaptureTest::s_counter = 0;

TEST_F(CaptureTest, StoresBelowTheLimitOnly) {
    // The limit is strict: a body of 512000 bytes is already too long, and 511999 is still stored,
    // by either route.
    struct Case {
        size_t size;
        bool batch;
        bool stored;
    } cases[] = {{511999, false, true}, {512000, false, false}, {511999, true, true}, {512000, true, false}};
    int i = 0;
    for (const Case& c : cases) {
        const std::string url = "http://cap" + std::to_string(i++) + ".example/limit.bin";  // hosts apart: no nearby match
        const std::string body = Bytes(c.size, uint32_t(i));
        std::unique_ptr<StoreCaptureWriteStream> capture(Capture(url));
        int32_t written = 0;
        // Each half is far below the limit by itself, so the capture must add up the pieces to
        // refuse the body.
        const size_t half = c.size / 2;
        if (c.batch) {
            capture->StartBatchWrites();
            EXPECT_EQ(capture->BatchWrite(body.data(), int32_t(half), false, &written), WS_ACCEPTED);
            EXPECT_EQ(capture->BatchWrite(body.data() + half, int32_t(c.size - half), true, &written), WS_COMPLETE);
            capture->CommitBatchWrites();
        } else {
            EXPECT_EQ(capture->Write(body.data(), int32_t(half), false, &written), WS_ACCEPTED);
            EXPECT_EQ(capture->Write(body.data() + half, int32_t(c.size - half), true, &written), WS_ACCEPTED);
        }
        EXPECT_EQ(written, int32_t(c.size - half));
        EXPECT_EQ(capture->IsWithinLimit(), c.stored);
        // Bytes past the limit are reported as taken but not kept, so a long body doesn't grow the
        // buffer without bound.
        EXPECT_LT(capture->GetBufferedLength(), StoreCaptureWriteStream::kCaptureLimit);
        std::string got;
        EXPECT_EQ(Stored(url, &got), c.stored) << c.size << (c.batch ? " batch" : "");
        if (c.stored) {
            EXPECT_EQ(got, body);
        }
    }
}

// Text the native engine compresses well, and bytes it gives up on (raw fallback).
std::string Page() {
    std::string s;
    for (int i = 0; s.size() < 20000; ++i)
        s += "<tr><td class=\"name\">item " + std::to_string(i % 37) + "</td><td>price</td></tr>\n";
    return s;
}

// The own-engine encoding of one object, as the server sends it and as a Keep stores it.
std::string Encode(const std::string& text, bool* raw = nullptr) {
    auto* out = new RecordingSink;
    const NativeCodecParams params = NativeCodecParams::KeepRecompression();
    NativeCompressWriteStream compressor(out, &params);
    EXPECT_EQ(Pump(&compressor, text, true), WS_COMPLETE);
    // IsRaw is read after the whole text has gone through, when the encoder has settled whether it
    // gives up.
    if (raw) *raw = compressor.IsRaw();
    return out->received;
}

std::string Decode(const std::string& encoded) {
    auto* out = new RecordingSink;
    const NativeCodecParams params = NativeCodecParams::ResponseBody();
    NativeDecompressWriteStream decompressor(out, &params);
    Pump(&decompressor, encoded, true);
    return out->received;
}

TEST_F(CaptureTest, SaveAndProcessStoresTheBytesAsReceived) {
    // Tee (second: the capture) over the decompressor over the checksum over the browser side.
    struct Case {
        const char* url;
        std::string text;
        bool stored;
    } cases[] = {
        {"http://sp.example/page.html", Page(), true},
        {"http://sp-noise.example/page.html", Bytes(20000, 9), false},  // the encoder gave up: raw
    };
    for (const Case& c : cases) {
        bool raw = false;
        const std::string encoded = Encode(c.text, &raw);
        // Proves the premise first: the noise must make the encoder fall back to raw, and the page
        // must not.
        ASSERT_EQ(raw, !c.stored) << c.url;
        auto* browser = new RecordingSink(4096);
        auto* checksum = new ChecksumWriteStream(browser);
        const NativeCodecParams params = NativeCodecParams::ResponseBody();
        auto* decompressor = new NativeDecompressWriteStream(checksum, &params);
        StoreCaptureWriteStream* capture = Capture(c.url);
        // The capture itself is fed just the encoded bytes. The length and CRC of the decoded text
        // come from the checksum below the decompressor, and the watched decompressor is how it
        // can learn that the body was raw.
        capture->SetChecksumSource(checksum);
        capture->SetWatchedDecompressor(decompressor);
        // The tee writes to its first stream before its second, so when the capture gets the last
        // piece the checksum has already seen all the decoded text.
        TeeWriteStream tee(decompressor, capture);
        EXPECT_EQ(Pump(&tee, encoded, true), WS_COMPLETE);
        EXPECT_EQ(browser->received, c.text);

        std::string got, path;
        uint64_t stamp = 0;
        ASSERT_EQ(Stored(c.url, &got, &path, &stamp), c.stored) << c.url;
        if (!c.stored) continue;
        EXPECT_EQ(got, encoded);
        // The stamp is the decoded length, not that of the stored bytes, and the path's last part
        // is the decoded text's CRC in decimal.
        EXPECT_EQ(stamp, c.text.size());
        EXPECT_EQ(path.substr(path.rfind('/') + 1), std::to_string(Crc32(c.text.data(), uint32_t(c.text.size()))));
    }
}

TEST_F(CaptureTest, KeepStoresAFreshEncodingOfWhatTheBrowserGets) {
    // The tee's second stream of a Keep response: checksum over a hold-mode buffer over the
    // re-compressor over the capture, which watches the re-compressor.
    struct Case {
        const char* url;
        std::string text;
        bool stored;
    } cases[] = {
        {"http://keep.example/page.html", Page(), true},
        {"http://keep-noise.example/page.html", Bytes(20000, 4), false},
    };
    for (const Case& c : cases) {
        StoreCaptureWriteStream* capture = Capture(c.url);
        const NativeCodecParams params = NativeCodecParams::KeepRecompression();
        // Built from the bottom up. The hold-mode buffer gathers the body, so the compressor gets
        // it in one final write however the browser splits it.
        auto* compressor = new NativeCompressWriteStream(capture, &params);
        auto* hold = new BufferingWriteStream(compressor, false);
        auto* checksum = new ChecksumWriteStream(hold);
        capture->SetChecksumSource(checksum);
        capture->SetWatchedCompressor(compressor);
        auto* browser = new RecordingSink(1000);
        // Here the capture lies beneath the checksum, so it is reached inside the checksum's own
        // final write. A stamp or CRC taken without the last piece would fail the checks below.
        TeeWriteStream tee(browser, checksum);
        EXPECT_EQ(Pump(&tee, c.text, true), WS_COMPLETE);
        EXPECT_EQ(browser->received, c.text);

        std::string got, path;
        uint64_t stamp = 0;
        ASSERT_EQ(Stored(c.url, &got, &path, &stamp), c.stored) << c.url;
        if (!c.stored) continue;
        EXPECT_EQ(Decode(got), c.text);
        // Length and CRC-32 of the whole body, its last piece included.
        EXPECT_EQ(stamp, c.text.size());
        EXPECT_EQ(path.substr(path.rfind('/') + 1), std::to_string(Crc32(c.text.data(), uint32_t(c.text.size()))));
    }
}

TEST_F(CaptureTest, AChecksumWithoutACodecStoresNothing) {
    ChecksumWriteStream checksum(new RecordingSink);
    std::unique_ptr<StoreCaptureWriteStream> watched(Capture("http://watched.example/x.bin"));
    watched->SetChecksumSource(&checksum);
    std::unique_ptr<StoreCaptureWriteStream> plain(Capture("http://plain.example/x.bin"));
    int32_t written = 0;
    watched->Write("payload", 7, true, &written);
    // With no checksum source the capture uses the length of its own 7 bytes for the stamp.
    plain->Write("payload", 7, true, &written);
    std::string got;
    EXPECT_FALSE(Stored("http://watched.example/x.bin", &got));
    uint64_t stamp = 0;
    ASSERT_TRUE(Stored("http://plain.example/x.bin", &got, nullptr, &stamp));
    EXPECT_EQ(got, "payload");
    EXPECT_EQ(stamp, 7u);
}

TEST_F(CaptureTest, DirectWritesAreRefused) {
    std::unique_ptr<StoreCaptureWriteStream> capture(Capture("http://cap.example/d.bin"));
    int32_t written = 5;
    EXPECT_EQ(capture->DirectWrite("x", 1, false, &written), WS_FATAL);
    EXPECT_EQ(capture->DirectWriteToOffset("x", 1, 0, false, &written), WS_FATAL);
    EXPECT_TRUE(capture->IsOpen());
    capture->Close(0);
    EXPECT_FALSE(capture->IsOpen());
}

// ---------------------------------------------------------------- filter

class RecordingCacheWriter : public BrowserCacheWriterBase {
public:
    // Writes through the pointers into the factory's fields, so what was fed can be read after the
    // writer is destroyed. On fail the data are still recorded and only the return value changes.
    explicit RecordingCacheWriter(std::string* fed, int* finals, bool fail) : m_fed(fed), m_finals(finals), m_fail(fail) {}
    bool Write(const char* data, int32_t length, bool final, int32_t* written) override {
        m_fed->append(data, size_t(length));
        *m_finals += final;
        *written = length;
        return !m_fail;
    }

private:
    std::string* m_fed;
    int* m_finals;
    bool m_fail;
};

class RecordingFactory : public BrowserCacheWriterFactory {
public:
    BrowserCacheWriterBase* Create(const char* url) override {
        url_ = url;
        ++created;
        return none ? nullptr : new RecordingCacheWriter(&fed, &finals, fail);
    }
    void Destroy(BrowserCacheWriterBase* writer) override {
        ++destroyed;
        delete writer;
    }
    std::string url_, fed;
    int created = 0, destroyed = 0, finals = 0;
    bool fail = false, none = false;
};

TEST(ProviderFilterWriteStream, ReportsWhatWasPassedOnAndFeedsTheWriterOnce) {
    RecordingFactory factory;
    const std::string image = Bytes(777);
    auto* browser = new RecordingSink(100);
    {
        ProviderFilterWriteStream filter(browser, "http://h/i.jpg?QZImageQuality=Full", &factory);
        EXPECT_EQ(factory.url_, "http://h/i.jpg?QZImageQuality=Full");
        int32_t written = -1;
        EXPECT_EQ(filter.Write(image.data(), 300, false, &written), WS_ACCEPTED);
        // written is what the browser took, not the 300 offered. The writer must be fed the same
        // 100, since the other 200 come again with the next call and would be fed twice.
        EXPECT_EQ(written, 100);
        EXPECT_EQ(Pump(&filter, image.substr(100), true), WS_COMPLETE);
        EXPECT_EQ(browser->received, image);
        EXPECT_EQ(browser->finals, 1);
        EXPECT_EQ(factory.fed, image);
        EXPECT_EQ(factory.finals, 1);
        EXPECT_EQ(filter.BatchWrite("x", 1, false, &written), WS_FATAL);
    }
    // The filter returns its writer to the factory when it is destroyed at the end of the inner
    // block.
    EXPECT_EQ(factory.destroyed, 1);
}

TEST(ProviderFilterWriteStream, FailsWithoutAWriterOrWhenTheWriterFails) {
    RecordingFactory refusing;
    refusing.none = true;
    ProviderFilterWriteStream without(new RecordingSink, "http://h/i.jpg", &refusing);
    int32_t written = -1;
    EXPECT_EQ(without.Write("abc", 3, false, &written), WS_FATAL);
    // Set from -1 to 0, so that the caller doesn't count refused bytes as taken.
    EXPECT_EQ(written, 0);

    RecordingFactory failing;
    failing.fail = true;
    ProviderFilterWriteStream broken(new RecordingSink, "http://h/i.jpg", &failing);
    EXPECT_EQ(broken.Write("abc", 3, false, &written), WS_FATAL);
}

// ---------------------------------------------------------------- cache-entry URL

TEST(MakeCacheEntryUrl, PrefixCrcAndExt) {
    // Copies the result into a std::string so that the transient one can be freed at once; a null
    // shows up as a readable mismatch.
    auto make = [](const std::string& url) {
        char* s = MakeCacheEntryUrl(url.data(), int(url.size()));
        std::string r = s ? s : "<null>";
        TransientString::Free(s);
        return r;
    };
    auto hex = [](const std::string& s) {
        char b[16];
        // %x pads nothing, so a CRC of 0x0000ab12 appears as ab12; the longest is 8 digits.
        snprintf(b, sizeof b, "%x", Crc32(s.data(), uint32_t(s.size())));
        return std::string(b);
    };
    // The prefix ends at the first slash after the host, not the last one, so a/ is dropped. The
    // CRC covers the URL up to the query.
    EXPECT_EQ(make("http://h/a/b.jpg?x=1"), "http://h/" + hex("http://h/a/b.jpg") + ".ext");
    EXPECT_EQ(make("http://h/a/b.jpg"), "http://h/" + hex("http://h/a/b.jpg") + ".ext");
    // The question mark comes before the first slash here, so it isn't taken for a query start: it
    // stays in the prefix and in the CRC.
    EXPECT_EQ(make("http://h?q/a"), "http://h?q/" + hex("http://h?q/a") + ".ext");
    EXPECT_EQ(make("http://h"), hex("http://h") + ".ext");
}

}  // namespace
