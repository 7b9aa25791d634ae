// The native engine's streams: compressing write, decompressing read and write, their
// parameters, priming, resets and failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_test_util.h"
#include "common/log_capture.h"
#include "content/codec/NativeCodecStreams.h"
#include "content/codec/NativeDecoder.h"
#include "content/codec/NativeEncoder.h"
#include "grammar_check.h"

namespace {

// Compression and decompression are checked by running text through real stream pairs that sit on
// recording or scripted endpoints, then comparing bytes, statuses, log lines and the state of the
// engines. The small helpers wrap one stream each and stay usable over several messages, because
// much of the behaviour depends on what earlier messages left in the model. Both ends of a pair
// must therefore see the same messages in the same order. Model state is compared as a text dump
// against that of a newly built decoder, and message counts show when a reset took place.
class NativeStreams : public ::testing::Test {
protected:
    // A fixture member, so it is built before the streams in a test body and destroyed after them.
    SharedHeap shared;
};

// A compressor over a recorder; the recorder is owned by the stream.
struct Compressor {
    explicit Compressor(NativeCodecParams p) : out(new RecordingStream), stream(out, &p) {}
    // One message; returns what it produced.
    std::string Message(const std::string& m, size_t piece = 0) {
        // Only the recorder is emptied. The stream keeps its engine, so successive calls code
        // successive messages with whatever state the earlier ones left.
        out->Clear();
        auto st = WriteInPieces(&stream, m, piece);
        EXPECT_EQ(st.back(), WS_COMPLETE);
        return out->bytes;
    }
    // Declared before the stream because members are initialised in declaration order and the
    // stream's constructor is given this pointer. It is usable only while the stream lives.
    RecordingStream* out;
    NativeCompressWriteStream stream;
};

struct Decompressor {
    // Priming, when the parameters ask for it, happens during construction, so a test can look at
    // primedText and at the recorder before any message is written.
    explicit Decompressor(NativeCodecParams p, Buffer* primedText = nullptr)
        : out(new RecordingStream), stream(out, &p, primedText) {}
    // A failure test passes the status it expects for the last write; the text returned is then
    // whatever was written on before the failure.
    std::string Message(const std::string& c, size_t piece = 0, WriteStatus expect = WS_COMPLETE) {
        out->Clear();
        auto st = WriteInPieces(&stream, c, piece);
        EXPECT_EQ(st.back(), expect);
        return out->bytes;
    }
    RecordingStream* out;
    NativeDecompressWriteStream stream;
};

// The channel decompressor reads its compressed unit from the tunnel through an inner stream.
struct ChannelReader {
    explicit ChannelReader(int32_t limit)
        : params(NativeCodecParams::ChannelDecompressor(limit)), inner(new ScriptedReadStream), stream(inner, &params) {}
    // Reads one whole compressed unit the way the tunnel read stream does: each read asks for the
    // bytes left in the unit; the tunnel delivers them `piece` at a time. Returns the plain bytes
    // and the last read's status.
    std::string Unit(const std::string& c, size_t piece, int32_t* status) {
        LinearBuffer plain(1016);
        inner->Push(c);
        inner->perRead = int32_t(piece);
        // Counts compressed bytes, as does the length Read reports; the plain text gathers
        // separately in the buffer. For a 40-byte unit and a piece of 16 the reads ask for 40, 24
        // and 8 and get 16, 16 and 8. Only the last gets all it asked for, which marks the end of
        // the unit.
        size_t left = c.size();
        *status = 1;
        while (left > 0) {
            int32_t got = 0;
            *status = stream.Read(&plain, int32_t(left), &got);
            // A status of 0 is a failure: the loop ends early and the caller gets the plain bytes
            // gathered up to then.
            if (*status == 0) break;
            EXPECT_GT(got, 0);
            left -= size_t(got);
        }
        const char* p;
        int32_t n;
        plain.Peek(&p, &n);
        // A null pointer is replaced because std::string must not be built from one.
        return std::string(p ? p : "", size_t(n));
    }
    // Declared first because the stream's constructor is given the address of this member.
    NativeCodecParams params;
    ScriptedReadStream* inner;
    NativeDecompressReadStream stream;
};

// Gives the dump of a model that has coded nothing, the reference for checking that a reset really
// returned to the initial state and did not merely zero the message count.
std::string FreshModel(uint32_t variant) {
    // Declared before the decoder so that it is destroyed after it; the decoder's model lives on
    // this heap.
    TransientHeap heap;
    NativeDecoder d(variant, &heap, nullptr, nullptr, 128, true, 0);
    return GrammarCheck::DumpAll(*d.Model());
}

TEST_F(NativeStreams, RequestBodyThroughCompressorAndResponseDecompressor) {
    std::string body = Corpus::Text(50000, 3);
    Compressor c(NativeCodecParams::RequestBody());
    // The caller presents unconsumed bytes again: the variant 1 engine always keeps one back.
    std::string packed = c.Message(body, 999);
    // The 50000-byte body must pack into fewer than 16666 bytes.
    EXPECT_LT(packed.size(), body.size() / 3);
    EXPECT_EQ(c.out->FinalCount(), 1);
    EXPECT_TRUE(c.out->calls.back().final);
    EXPECT_EQ(c.out->batchesOpened, c.out->batchesCommitted);
    // The same packed bytes are decoded with three piece sizes, each time by a new decompressor,
    // so the result may not depend on where the writes happen to split the body.
    for (size_t piece : {size_t(0), size_t(1), size_t(4096)}) {
        Decompressor d(NativeCodecParams::ResponseBody());
        EXPECT_TRUE(d.Message(packed, piece) == body) << "piece " << piece;
        EXPECT_TRUE(d.out->calls.back().final);
        // All text goes down before the end is known, so the final write carries no data.
        EXPECT_EQ(d.out->calls.back().data, "");
    }
}

TEST_F(NativeStreams, OneMessageInTwoWritesEndsWithAnEmptyFinalWrite) {
    Compressor c(NativeCodecParams::RequestBody());
    std::string packed = c.Message("a body that is not long");
    Decompressor d(NativeCodecParams::ResponseBody());
    int32_t written;
    size_t half = packed.size() / 2;
    EXPECT_EQ(d.stream.Write(packed.data(), int32_t(half), false, &written), WS_ACCEPTED);
    // The first write may consume less than it was offered, so the rest starts at the consumed
    // count and not at half. If 10 bytes were offered and 9 taken, the tenth is presented again at
    // the front of the second write.
    std::string rest = packed.substr(size_t(written));
    EXPECT_EQ(d.stream.Write(rest.data(), int32_t(rest.size()), true, &written), WS_COMPLETE);
    EXPECT_EQ(written, int32_t(rest.size()));
    EXPECT_EQ(d.out->bytes, "a body that is not long");
    ASSERT_FALSE(d.out->calls.empty());
    EXPECT_TRUE(d.out->calls.back().final);
    EXPECT_EQ(d.out->calls.back().data, "");
    EXPECT_EQ(d.out->FinalCount(), 1);
}

TEST_F(NativeStreams, BatchWriteIsRefused) {
    NativeCodecParams p = NativeCodecParams::RequestBody();
    NativeCompressWriteStream c(new RecordingStream, &p);
    NativeCodecParams q = NativeCodecParams::ResponseBody();
    NativeDecompressWriteStream d(new RecordingStream, &q);
    // Starts at -1 so that the 0 expected below proves the refused call set it.
    int32_t written = -1;
    EXPECT_EQ(c.BatchWrite("x", 1, true, &written), WS_FATAL);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(d.BatchWrite("x", 1, true, &written), WS_FATAL);
    // A stream built without parameters can be constructed, but its first write fails.
    NativeCompressWriteStream none(new RecordingStream, nullptr);
    EXPECT_EQ(none.Write("x", 1, true, &written), WS_FATAL);
}

TEST_F(NativeStreams, ChannelsResetTogetherAfterTheMessageLimit) {
    for (int32_t limit : {kChannelAMessageLimit, kChannelBMessageLimit}) {
        Compressor c(NativeCodecParams::ChannelCompressor(limit));
        ChannelReader r(limit);
        // Runs three messages past the limit, so the pair is also shown to work from the model it
        // was reset to.
        for (int i = 1; i <= limit + 3; ++i) {
            // Seven paths take turns, so headers repeat and later messages draw on a model that
            // has seen similar text.
            std::string header = "GET /page" + std::to_string(i % 7) + " HTTP/1.1\r\nHost: example.org\r\n\r\n";
            std::string packed = c.Message(header);
            int32_t status;
            // An assertion that stops the test, since once the two models differ every later
            // message would be decoded from the wrong state.
            ASSERT_EQ(r.Unit(packed, 16, &status), header) << "message " << i;
            EXPECT_EQ(status, 1);
            if (i == limit) {
                // Both start the next message from the initial model.
                EXPECT_EQ(c.stream.Engine()->MessageCount(), 0);
                EXPECT_EQ(r.stream.Engine()->MessageCount(), 0);
                EXPECT_EQ(GrammarCheck::DumpAll(*c.stream.Engine()->Model()), FreshModel(0));
                EXPECT_EQ(GrammarCheck::DumpAll(*r.stream.Engine()->Model()), FreshModel(0));
            } else {
                // The count starts over after the reset: message limit + 2 leaves a count of 2.
                // The branch above handles i == limit, where both sides are also compared with the
                // initial model.
                EXPECT_EQ(c.stream.Engine()->MessageCount(), i % limit);
            }
        }
    }
}

TEST_F(NativeStreams, RawFallbackResetsAChannelButNotAPerObjectStream) {
    // Random bytes do not compress, which is what drives the compressor to its raw fallback.
    std::string noise = Corpus::Random(30000, 4);
    Compressor c(NativeCodecParams::ChannelCompressor(kChannelAMessageLimit));
    ChannelReader r(kChannelAMessageLimit);
    // Gives both sides a used model first. Without the reset the noise would bring the count to 2,
    // so the 0 expected below is evidence of it.
    c.Message("first message");
    int32_t status;
    r.Unit(c.out->bytes, 1000, &status);
    std::string packed = c.Message(noise, 5000);
    EXPECT_FALSE(c.stream.IsRaw());  // the final write reset it already
    EXPECT_EQ(c.stream.Engine()->MessageCount(), 0);
    EXPECT_TRUE(r.Unit(packed, 700, &status) == noise);
    EXPECT_FALSE(r.stream.IsRaw());
    EXPECT_EQ(GrammarCheck::DumpAll(*r.stream.Engine()->Model()), FreshModel(0));
    packed = c.Message("after the raw message");
    // Decodes only if both ends went back to the same model after the raw unit.
    EXPECT_EQ(r.Unit(packed, 3, &status), "after the raw message");

    // Body streams have no later unit that needs a compressed start, so here the raw state must
    // outlast the message on both sides.
    Compressor body(NativeCodecParams::RequestBody());
    Decompressor plain(NativeCodecParams::ResponseBody());
    packed = body.Message(noise, 4000);
    EXPECT_TRUE(body.stream.IsRaw());
    EXPECT_TRUE(plain.Message(packed, 1111) == noise);
    EXPECT_TRUE(plain.stream.IsRaw());
    // Raw for good: a later message passes unchanged both ways.
    EXPECT_EQ(body.Message("later"), "later");
    EXPECT_EQ(plain.Message("later"), "later");
}

TEST_F(NativeStreams, ReadBelowTheMaximumIsNotTheEndOfTheUnit) {
    Compressor c(NativeCodecParams::ChannelCompressor(kChannelAMessageLimit));
    std::string header = "Accept: */*\r\n\r\n";
    std::string packed = c.Message(header);
    ChannelReader r(kChannelAMessageLimit);
    LinearBuffer plain(1016);
    // Splits the unit so that the inner stream runs dry in the middle of it.
    r.inner->Push(packed.substr(0, 5));
    int32_t got = 0;
    // The inner stream has only 5 of the 64 bytes asked for: not final, nothing ends.
    EXPECT_EQ(r.stream.Read(&plain, 64, &got), 1);
    EXPECT_EQ(got, 5);
    EXPECT_EQ(r.stream.Engine()->MessageCount(), 0);
    r.inner->Push(packed.substr(5));
    // Asking for exactly the bytes that remain makes this read a full one, and so the final one.
    // The message count moves from 0 to 1 only now, and the buffer holds the text of both reads.
    int32_t rest = int32_t(packed.size() - 5);
    EXPECT_EQ(r.stream.Read(&plain, rest, &got), 1);
    EXPECT_EQ(got, rest);
    EXPECT_EQ(r.stream.Engine()->MessageCount(), 1);
    const char* p;
    int32_t n;
    plain.Peek(&p, &n);
    EXPECT_EQ(std::string(p, size_t(n)), header);
}

TEST_F(NativeStreams, BrokenUnitOnASharedChannelIsLoggedAndTheCodecSetUpAgain) {
    ScopedLogCapture log;
    Compressor c(NativeCodecParams::ChannelCompressor(kChannelAMessageLimit));
    ChannelReader r(kChannelAMessageLimit);
    int32_t status;
    // Three intact units bring the count to 3, so a count of 0 after the broken one shows a reset.
    for (int i = 0; i < 3; ++i) r.Unit(c.Message("Host: a.example\r\nCookie: x\r\n"), 50, &status);
    ASSERT_EQ(r.stream.Engine()->MessageCount(), 3);
    // A unit cut short: its final read ends inside the message.
    std::string packed = c.Message(Corpus::Text(3000, 8));
    std::string cut = packed.substr(0, packed.size() / 2);
    // The piece size exceeds the unit, so one read takes all of it and is already the final read.
    r.Unit(cut, 100000, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(r.stream.Engine()->MessageCount(), 0);
    EXPECT_EQ(GrammarCheck::DumpAll(*r.stream.Engine()->Model()), FreshModel(0));
    bool logged = false;
    for (auto& l : log.lines) logged |= l.level == 4 && l.text.find("set up again") != std::string::npos;
    EXPECT_TRUE(logged);
    // A unit the decoder cannot follow fails the same way: a continuation with nothing to continue.
    std::string bad;
    NativeArithmeticEncoder enc;
    // The callback's first argument is the pointer given last here, so each coded byte is appended
    // to bad.
    enc.SetOutput([](void* s, uint8_t b) { static_cast<std::string*>(s)->push_back(char(b)); }, &bad);
    enc.Start();
    // Neighbouring entries differ by one. Read as cumulative counts, they give four choices of
    // equal weight.
    const uint16_t control[5] = {4, 3, 2, 1, 0};
    enc.Encode(control, 2);
    enc.FinishMessage();
    // Only the reader was set up again, while this compressor goes on from its older model, so the
    // text is not compared. The unit serves to raise the count to 1 before the bad one arrives.
    r.Unit(c.Message("one more"), 50, &status);
    ASSERT_EQ(r.stream.Engine()->MessageCount(), 1);
    // Drops the lines of the first failure, which would otherwise satisfy the check below.
    log.lines.clear();
    r.Unit(bad, 1000, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(r.stream.Engine()->MessageCount(), 0);
    EXPECT_TRUE(log.Contains(4, "native decompressor: decoding failed; the channel's codec is set up again"));
    // When the peer starts again too, the channel works again.
    Compressor fresh(NativeCodecParams::ChannelCompressor(kChannelAMessageLimit));
    EXPECT_EQ(r.Unit(fresh.Message("Host: b.example\r\n"), 7, &status), "Host: b.example\r\n");
    EXPECT_EQ(status, 1);
}

TEST_F(NativeStreams, TruncatedBodyIsAFailureNotComplete) {
    ScopedLogCapture log;
    Compressor c(NativeCodecParams::RequestBody());
    std::string packed = c.Message(Corpus::Text(4000, 12));
    // The cuts range from a single byte to all but the last one, so even the loss of the final
    // byte must be noticed.
    for (size_t cut : {size_t(1), size_t(3), packed.size() / 2, packed.size() - 1}) {
        Decompressor d(NativeCodecParams::ResponseBody());
        d.Message(packed.substr(0, cut), 0, WS_FATAL);
        // Without a final write the stream below cannot take the partial text for a whole body.
        EXPECT_FALSE(d.out->SawFinal()) << "cut " << cut;
    }
    EXPECT_TRUE(log.Contains(4, "native decompressor: body ends inside a compressed message"));
}

TEST_F(NativeStreams, KeepPrimesTheDecoderWithTheStoredCompressedObject) {
    // The server coded the stored object and then the response with one model.
    std::string object = Corpus::Text(40000, 13), response = object.substr(1000, 20000) + Corpus::Text(3000, 14);
    Compressor server(NativeCodecParams::KeepRecompression());
    EXPECT_FALSE(server.stream.Engine()->HasModel());  // a recompressor never written to costs no model
    std::string stored = server.Message(object, 4096);
    std::string packed = server.Message(response, 4096);
    std::string fresh = Compressor(NativeCodecParams::RequestBody()).Message(response);
    EXPECT_LT(packed.size() * 3, fresh.size());  // the dictionary pays
    // As a first message the object packs to the same bytes as an ordinary request body would.
    EXPECT_TRUE(Compressor(NativeCodecParams::RequestBody()).Message(object, 4096) == stored);

    LinearBuffer text(16);
    // The constructor decodes the stored object, which brings this model to the state the server's
    // had before it coded the response.
    Decompressor keep(NativeCodecParams::ResponseBody(stored.data(), int32_t(stored.size())), &text);
    EXPECT_TRUE(keep.out->bytes.empty());  // priming writes nothing on
    const char* primed = nullptr;
    int32_t primedLength = 0;
    text.Peek(&primed, &primedLength);
    EXPECT_TRUE(std::string(primed, size_t(primedLength)) == object);  // but can leave the stored text
    EXPECT_TRUE(keep.Message(packed, 333) == response);
}

TEST_F(NativeStreams, PrimingByEncodingAndHandingOverTheModel) {
    std::string dictionary = Corpus::Text(30000, 15), response = dictionary.substr(5000, 9000);
    NativeCodecParams sp = NativeCodecParams::RequestBody();
    // Here the dictionary is plain text, and the sender is primed with it before its first
    // message.
    sp.hasDictionary = 1;
    sp.dictionary = dictionary.data();
    sp.dictionaryLength = int32_t(dictionary.size());
    Compressor server(sp);
    std::string packed = server.Message(response);
    // All 9000 bytes of the response occur in the dictionary, so little more than references to it
    // need coding.
    EXPECT_LT(packed.size(), 400u);

    NativeCodecParams p = NativeCodecParams::ResponseBody(dictionary.data(), int32_t(dictionary.size()));
    p.w2 = 1;  // encode the dictionary and hand the model over
    Decompressor d(p);
    EXPECT_TRUE(d.Message(packed, 10) == response);

    // Without a dictionary that mode has no model to decode with.
    NativeCodecParams none = NativeCodecParams::ResponseBody();
    none.w2 = 1;
    Decompressor broken(none);
    broken.Message(packed, 0, WS_FATAL);
}

TEST_F(NativeStreams, StoredObjectThatDoesNotDecodeLeavesNoModel) {
    ScopedLogCapture log;
    Compressor server(NativeCodecParams::KeepRecompression());
    std::string stored = server.Message(Corpus::Text(5000, 16));
    std::string packed = server.Message("response");
    // Half of the stored object ends inside its compressed message, so priming cannot complete.
    std::string damaged = stored.substr(0, stored.size() / 2);
    LinearBuffer text(16);
    Decompressor keep(NativeCodecParams::ResponseBody(damaged.data(), int32_t(damaged.size())), &text);
    EXPECT_TRUE(log.Contains(4, "native decompressor: priming with the stored object failed"));
    EXPECT_EQ(text.GetLength(), 0);  // no part of a text to take for the stored object
    // The response was coded after the whole object, so with no primed model the write must fail
    // and not produce wrong text.
    keep.Message(packed, 0, WS_FATAL);
}

namespace {

// A recorder that notes, at the final write, whether the decoder above it still had its model.
class ModelAtFinal : public RecordingStream {
public:
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override {
        // Looks before passing the write on, so it sees the engine as it is when the final write
        // arrives.
        if (final && above) modelAtFinal = above->Engine()->HasModel();
        return RecordingStream::BatchWrite(data, length, final, written);
    }
    // Set once both objects exist, since the decoder's constructor needs this recorder first. It
    // does not own the decoder.
    NativeDecompressWriteStream* above = nullptr;
    // Starts true so that the test also fails if no final write is ever seen.
    bool modelAtFinal = true;
};

}  // namespace

TEST_F(NativeStreams, AOneMessageDecoderGivesItsModelBackBeforeItsFinalWrite) {
    const std::string object = Corpus::Text(20000, 30), text = object.substr(2000, 9000) + Corpus::Text(800, 31);
    Compressor server(NativeCodecParams::KeepRecompression());
    const std::string stored = server.Message(object);
    const std::string packed = server.Message(text);
    struct Case {
        const char* name;
        std::vector<std::string> writes;  // the body as written, the last one final
    };
    // The model must be gone in both orders: when the message ends within the final write, and
    // when it ended one write earlier and the final write brings no bytes.
    const Case cases[] = {
        {"the end mark in the final write", {packed.substr(0, packed.size() / 2), packed.substr(packed.size() / 2)}},
        {"the end mark before an empty final write", {packed, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NativeCodecParams p = NativeCodecParams::ResponseBody(stored.data(), int32_t(stored.size())).OneMessage();
        auto* out = new ModelAtFinal;
        NativeDecompressWriteStream decoder(out, &p);
        // Must precede the first write, or the recorder would have no engine to look at.
        out->above = &decoder;
        WriteStatus last = WS_FATAL;
        for (size_t i = 0; i < c.writes.size(); ++i) {
            int32_t written = 0;
            last = decoder.Write(c.writes[i].data(), int32_t(c.writes[i].size()), i + 1 == c.writes.size(), &written);
            EXPECT_EQ(written, int32_t(c.writes[i].size()));
        }
        EXPECT_EQ(last, WS_COMPLETE);
        EXPECT_TRUE(out->bytes == text);
        EXPECT_EQ(out->FinalCount(), 1);
        EXPECT_FALSE(out->modelAtFinal) << "the model was alive when the body's end went down";
        EXPECT_FALSE(decoder.Engine()->HasModel());
    }
    // Without the setting the model stays for the messages that may follow.
    Decompressor kept(NativeCodecParams::ResponseBody(stored.data(), int32_t(stored.size())));
    EXPECT_TRUE(kept.Message(packed) == text);
    EXPECT_TRUE(kept.stream.Engine()->HasModel());
}

TEST_F(NativeStreams, AOneMessageCompressorCodesAsBeforeAndGivesItsModelBack) {
    const std::string text = Corpus::Text(30000, 32), second = Corpus::Text(5000, 33);
    Compressor once(NativeCodecParams::KeepRecompression().OneMessage());
    Compressor plain(NativeCodecParams::KeepRecompression());
    // The setting changes only when the model is released, not the coded bytes.
    EXPECT_TRUE(once.Message(text) == plain.Message(text));
    EXPECT_FALSE(once.stream.Engine()->HasModel());
    EXPECT_TRUE(plain.stream.Engine()->HasModel());
    // A later message starts from a fresh model, as a new stream's would.
    EXPECT_TRUE(once.Message(second) == Compressor(NativeCodecParams::KeepRecompression()).Message(second));
}

TEST_F(NativeStreams, AReleasedModelGivesTheHeapsKeptPagesBack) {
#if defined(ACC_SANITIZED)
    // Ends the test here, as the kept-page counts below would mean nothing in that build.
    GTEST_SKIP() << "the sanitizer build keeps no pages";
#endif
    const std::string text = Corpus::Text(20000, 34);
    const std::string packed = Compressor(NativeCodecParams::RequestBody()).Message(text);
    {
        // A burst given back: a heap's pages, kept for what follows.
        TransientHeap burst;
        std::vector<void*> blocks;
        for (int i = 0; i < 200; ++i) blocks.push_back(burst.Allocate(40000));
        for (void* b : blocks) burst.Free(b);
    }
    // Makes sure there is a surplus to give back; without it the last check could pass with
    // nothing released.
    ASSERT_GE(TransientHeap::KeptPageCount(), 200u);
    Decompressor d(NativeCodecParams::ResponseBody().OneMessage());
    EXPECT_TRUE(d.Message(packed) == text);
    // The decompressor is still alive here, so the pages were given back by the release of its
    // model at the end of the message and not by its destructor.
    EXPECT_LE(TransientHeap::KeptPageCount(), TransientHeap::KeptPagesWanted());
}

TEST_F(NativeStreams, PrivateHeapsForChannelsSharedHeapOtherwise) {
    Compressor channel(NativeCodecParams::ChannelCompressor(kChannelCMessageLimit));
    Compressor body(NativeCodecParams::RequestBody());
    // Neither stream has been written to, yet both already have a model to ask for its heap,
    // unlike a recompressor, which has none until its first write.
    EXPECT_NE(channel.stream.Engine()->Model()->Heap(), TransientHeap::GetInstance());
    EXPECT_EQ(body.stream.Engine()->Model()->Heap(), TransientHeap::GetInstance());
}

}  // namespace
