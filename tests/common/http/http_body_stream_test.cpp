// The body framing write streams: until-close, Content-Length, chunk producer
// and dechunker.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "common/http/HTTPBodyWriteStreams.h"

using namespace httptest;

namespace {

// Writes like the proxy pump does: what a stream leaves untaken is presented
// again, with the next piece appended, until the message ends (the proxy then
// takes the layer away). Returns each piece's last answer.
std::vector<WriteStatus> Feed(WriteStream* s, const std::vector<std::string>& pieces, bool finalLast,
                              std::string* left = nullptr) {
    std::vector<WriteStatus> answers;
    std::string pending;
    for (size_t i = 0; i < pieces.size(); ++i) {
        pending += pieces[i];
        // The flag stays true each time the last piece is presented again, so a stream may see a
        // final write several times before it has taken everything.
        const bool final = finalLast && i + 1 == pieces.size();
        WriteStatus r = WS_ACCEPTED;
        for (;;) {
            // Starting at -1 makes a stream that leaves the count unset fail the check below.
            int32_t w = -1;
            r = s->Write(pending.data(), static_cast<int32_t>(pending.size()), final, &w);
            EXPECT_GE(w, 0);
            pending.erase(0, static_cast<size_t>(w));
            // Zero bytes taken means the stream needs more input, so writing the same bytes again
            // would loop forever. The test comes after the write, so an empty piece is still
            // written once; the dechunker case with a lone empty final piece depends on that.
            if (r != WS_ACCEPTED || w == 0 || pending.empty()) break;
        }
        answers.push_back(r);
        // Pieces after the end are not written but joined to what is pending, so the leftover is
        // everything behind the message, wherever the pieces were cut. Failure answers do not stop
        // the outer loop.
        if (r == WS_COMPLETE) {
            for (size_t j = i + 1; j < pieces.size(); ++j) pending += pieces[j];
            break;
        }
    }
    if (left) *left = pending;
    return answers;
}

// Each test hands the sink to the constructor of the stream it stores in top, then reads the
// results through sink. The destructor deletes top and not the sink, so checks on the sink belong
// before the Chain leaves scope.
struct Chain {
    RecordingSink* sink = new RecordingSink;
    WriteStream* top = nullptr;
    ~Chain() { delete top; }
};

}  // namespace

// ---------------------------------------------------------------- chunk producer

TEST(HTTPChunkWriteStream, EachWriteIsOneChunkWithATenByteSizeLine) {
    Chain c;
    HTTPChunkWriteStreamConfig config{0};
    c.top = new HTTPChunkWriteStream(c.sink, &config);
    int32_t w = 0;
    EXPECT_EQ(c.top->Write("abc", 3, false, &w), WS_ACCEPTED);
    EXPECT_EQ(w, 3);
    // The size line has a fixed width: eight hex digits plus CRLF is ten bytes, whatever the
    // chunk's length.
    EXPECT_EQ(c.sink->bytes, "00000003\r\nabc\r\n");
    c.top->Write("def", 3, true, &w);
    // One final write gives both its own data chunk and the last chunk behind it.
    EXPECT_EQ(c.sink->bytes, "00000003\r\nabc\r\n00000003\r\ndef\r\n0\r\n\r\n");
    EXPECT_EQ(c.sink->finals, 1);
    EXPECT_EQ(c.sink->closes, 0);
}

TEST(HTTPChunkWriteStream, EmptyFinalWriteSendsOnlyTheLastChunk) {
    Chain c;
    HTTPChunkWriteStreamConfig config{1};
    c.top = new HTTPChunkWriteStream(c.sink, &config);
    int32_t w = -1;
    c.top->Write("", 0, true, &w);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(c.sink->bytes, "0\r\n\r\n");
    // The ten bytes taken back match the length of a size line. Left in place for an empty chunk,
    // it would read as size zero and end the body ahead of the real last chunk. The close comes
    // after the commit, once the last chunk is through.
    EXPECT_EQ(c.sink->calls,
              (std::vector<std::string>{"start", "batch", "batch", "takeback 10", "batch final", "commit", "close"}));
}

TEST(HTTPChunkWriteStream, ARepeatedFinalSendsNothingMore) {
    Chain c;
    HTTPChunkWriteStreamConfig config{0};
    c.top = new HTTPChunkWriteStream(c.sink, &config);
    int32_t w = 0;
    c.top->Write("abc", 3, true, &w);
    const std::string once = c.sink->bytes;
    // The answer is WS_ACCEPTED with nothing taken. A second last chunk would land behind the end
    // of the message, where a receiver expects the next one.
    EXPECT_EQ(c.top->Write("", 0, true, &w), WS_ACCEPTED);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(c.sink->bytes, once);
    EXPECT_EQ(once, "00000003\r\nabc\r\n0\r\n\r\n");
}

TEST(HTTPChunkWriteStream, ABatchOfSeveralWritesIsOneChunk) {
    Chain c;
    HTTPChunkWriteStreamConfig config{0};
    c.top = new HTTPChunkWriteStream(c.sink, &config);
    int32_t w = 0;
    c.top->StartBatchWrites();
    c.top->BatchWrite("hello ", 6, false, &w);
    c.top->BatchWrite("world", 5, false, &w);
    // The truncation arrives after both writes, so the size must be settled at commit: 6 + 5 - 2 =
    // 9, hence 00000009 before "hello wor".
    c.top->TruncateBatch(2);
    c.top->CommitBatchWrites();
    EXPECT_EQ(c.sink->bytes, "00000009\r\nhello wor\r\n");
}

TEST(HTTPChunkWriteStream, AChunkNeverPassesThirtyOneBits) {
    Chain c;
    HTTPChunkWriteStreamConfig config{0};
    c.top = new HTTPChunkWriteStream(c.sink, &config);
    int32_t w = 0;
    c.top->StartBatchWrites();
    // 0x7FFFFFF0 is 16 short of 2^31, so 32 more bytes would make 0x80000010, past the 31-bit
    // limit. The stream ends the current chunk at 7ffffff0 and puts all 32 bytes (hex 20) into a
    // new one. The first chunk shows no payload in the sink because its count was only planted
    // here.
    c.top->m_batchByteCount = 0x7FFFFFF0;  // as if that much had gone into this chunk
    c.top->BatchWrite(std::string(32, 'z').data(), 32, true, &w);
    c.top->CommitBatchWrites();
    EXPECT_EQ(c.sink->bytes, "7ffffff0\r\n\r\n00000020\r\n" + std::string(32, 'z') + "\r\n0\r\n\r\n");
}

// ---------------------------------------------------------------- Content-Length

TEST(HTTPContentLengthWriteStream, SurplusBytesAreNotTaken) {
    Chain c;
    HTTPContentLengthWriteStreamConfig config{10, 0};
    c.top = new HTTPContentLengthWriteStream(c.sink, &config);
    int32_t w = 0;
    // Reaching the length completes the message even though the write is not final. The five
    // surplus bytes stay with the caller, since they may belong to the next message.
    EXPECT_EQ(c.top->Write("0123456789abcde", 15, false, &w), WS_COMPLETE);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(c.sink->bytes, "0123456789");
    EXPECT_EQ(c.sink->finals, 1);  // the body's last byte carries the end
}

TEST(HTTPContentLengthWriteStream, PiecesAndCloseOnEnd) {
    Chain c;
    HTTPContentLengthWriteStreamConfig config{10, 1};
    c.top = new HTTPContentLengthWriteStream(c.sink, &config);
    int32_t w = 0;
    EXPECT_EQ(c.top->Write("0123", 4, false, &w), WS_ACCEPTED);
    EXPECT_EQ(c.sink->closes, 0);
    // 4 + 6 reaches the length of 10, and with the second config value set to 1 the stream below
    // is closed at that moment.
    EXPECT_EQ(c.top->Write("456789", 6, false, &w), WS_COMPLETE);
    EXPECT_EQ(c.sink->closes, 1);
    EXPECT_EQ(c.top->Write("", 0, true, &w), WS_ACCEPTED);  // the side's repeated final
    // After the end a write is answered WS_ACCEPTED but takes nothing, so a caller has to go by
    // the count and not by the answer alone.
    EXPECT_EQ(c.top->Write("x", 1, false, &w), WS_ACCEPTED);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(c.sink->closes, 1);
    EXPECT_EQ(c.sink->finals, 1);
}

TEST(HTTPContentLengthWriteStream, AFinalWriteBeforeTheLengthIsAFailureNotAnEnd) {
    Chain c;
    HTTPContentLengthWriteStreamConfig config{10, 0};
    c.top = new HTTPContentLengthWriteStream(c.sink, &config);
    int32_t w = 0;
    // The four bytes still go down and are counted as taken; the failure is that six of the ten
    // are missing when the input ends.
    EXPECT_EQ(c.top->Write("0123", 4, true, &w), WS_FATAL);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(c.sink->bytes, "0123");
    EXPECT_EQ(c.sink->finals, 0);  // a chunk producer below must not send its last chunk
}

TEST(HTTPContentLengthWriteStream, TakeBackAddsToRemaining) {
    Chain c;
    HTTPContentLengthWriteStreamConfig config{10, 0};
    // The concrete type is kept because GetRemaining is called on it; top holds the same pointer
    // for deletion.
    auto* s = new HTTPContentLengthWriteStream(c.sink, &config);
    c.top = s;
    int32_t w = 0;
    s->StartBatchWrites();
    EXPECT_EQ(s->BatchWrite("01234", 5, false, &w), WS_ACCEPTED);
    s->TruncateBatch(2);
    // 10 - 5 leaves 5, and the two bytes taken back make it 7. Without that the body would count
    // as finished two bytes early.
    EXPECT_EQ(s->GetRemaining(), 7);
    EXPECT_EQ(c.sink->bytes, "012");
}

// ---------------------------------------------------------------- until close

TEST(HTTPCloseWriteStream, FinalEndsTheMessageAndClosesWhenAsked) {
    // The flag doubles as the expected number of closes.
    for (uint8_t closeOnEnd : {0, 1}) {
        Chain c;
        HTTPCloseWriteStreamConfig config{closeOnEnd};
        c.top = new HTTPCloseWriteStream(c.sink, &config);
        int32_t w = 0;
        EXPECT_EQ(c.top->Write("abc", 3, false, &w), WS_ACCEPTED);
        // With no length or framing to go by, the final flag is what marks the end of this body.
        EXPECT_EQ(c.top->Write("de", 2, true, &w), WS_COMPLETE);
        EXPECT_EQ(c.sink->bytes, "abcde");
        EXPECT_EQ(c.sink->closes, closeOnEnd);
        EXPECT_EQ(c.top->Write("", 0, true, &w), WS_ACCEPTED);
        EXPECT_EQ(c.sink->finals, 1);
    }
}

TEST(HTTPCloseWriteStream, BatchedFinalClosesAtCommit) {
    Chain c;
    HTTPCloseWriteStreamConfig config{1};
    c.top = new HTTPCloseWriteStream(c.sink, &config);
    int32_t w = 0;
    c.top->StartBatchWrites();
    EXPECT_EQ(c.top->BatchWrite("abc", 3, true, &w), WS_COMPLETE);
    // The message is complete at the batched write, but the close waits for the commit, because
    // the batch below is still open until then.
    EXPECT_EQ(c.sink->closes, 0);
    c.top->CommitBatchWrites();
    EXPECT_EQ(c.sink->closes, 1);
}

// ---------------------------------------------------------------- dechunker

TEST(HTTPDechunkWriteStream, EdgeCases) {
    struct Case {
        std::vector<std::string> pieces;
        bool finalLast;
        std::vector<WriteStatus> answers;
        std::string body;
        std::string left;    // bytes not taken
        std::string logged;  // a log text expected
        int32_t takeLimit = -1;  // the stream below takes at most this many bytes a write
    };
    // Sizes are hexadecimal: 1A is 26, with the extension after the semicolon ignored and the
    // trailer line swallowed before HTTP/1.1 is left over. 80000000 is 2^31, one past the largest
    // size accepted. The 300 zeros never reach a line end, so the stream gives up instead of
    // waiting for more.
    const Case cases[] = {
        {{"3\r\nabc\r\n0\r\n\r\n"}, false, {WS_COMPLETE}, "abc", "", ""},
        {{"3\r\nabc\n0\r\n\r\n"}, false, {WS_COMPLETE}, "abc", "", "Chunk terminator is incorrectly just a LF"},
        {{"3\r\nabc\r", "\n0\r\n\r\n"}, false, {WS_ACCEPTED, WS_COMPLETE}, "abc", "", ""},
        {{"1A;x=y\r\n", std::string(26, 'q') + "\r\n0\r\nT: 1\r\n\r\nHTTP/1.1"}, false, {WS_ACCEPTED, WS_COMPLETE},
         std::string(26, 'q'), "HTTP/1.1", ""},
        {{"3\r\nabcXY"}, false, {WS_MALFORMED}, "abc", "XY", "Chunk terminator is incorrect: 58 59"},
        {{"3\r\nabcX"}, false, {WS_MALFORMED}, "abc", "X", "Chunk terminator is incorrect: 58 00"},
        {{"zz\r\nabc\r\n"}, false, {WS_MALFORMED}, "", "zz\r\nabc\r\n", ""},
        {{"80000000\r\nabc"}, false, {WS_MALFORMED}, "", "80000000\r\nabc", ""},
        {{"ffffffff\r\nabc"}, false, {WS_MALFORMED}, "", "ffffffff\r\nabc", ""},
        {{std::string(300, '0')}, false, {WS_FATAL}, "", std::string(300, '0'), ""},
        {{"5\r\nab"}, true, {WS_FATAL}, "ab", "", "Chunked input ended inside the body"},
        {{""}, true, {WS_FATAL}, "", "", ""},
        // The stream below takes part of a run that ends in the middle of its chunk:
        // the rest of that chunk is still outstanding.
        {{"8\r\nabcdef", "gh\r\n0\r\n\r\n"}, false, {WS_ACCEPTED, WS_COMPLETE}, "abcdefgh", "", "", 4},
        {{"3\r\nabc\r\n8\r\nabcdef", "gh\r\n0\r\n\r\n"}, false, {WS_ACCEPTED, WS_COMPLETE}, "abcabcdefgh", "", "", 2},
    };
    for (const Case& k : cases) {
        // A fresh capture for each case keeps a text logged by an earlier one from satisfying this
        // check.
        LogCapture log;
        Chain c;
        // With a limit of 4, "8\r\nabcdef" goes down as "abcd" and then "ef", leaving two bytes of
        // the chunk due. Were that count lost, the "gh" of the next piece would be taken for the
        // chunk's terminator.
        c.sink->takeLimit = k.takeLimit;
        HTTPDechunkWriteStreamConfig config{0};
        c.top = new HTTPDechunkWriteStream(c.sink, &config);
        std::string left;
        EXPECT_EQ(Feed(c.top, k.pieces, k.finalLast, &left), k.answers) << k.pieces[0];
        EXPECT_EQ(c.sink->bytes, k.body) << k.pieces[0];
        // A bad size line is left whole, while a bad terminator is left from its first byte on,
        // after the chunk's data has been delivered.
        EXPECT_EQ(left, k.left) << k.pieces[0];
        // The terminator bytes are logged in hex: 58 59 is "XY", and 58 00 is an "X" with no
        // second byte yet.
        if (!k.logged.empty()) {
            EXPECT_TRUE(log.Contains(k.logged)) << k.pieces[0];
        }
        // A broken or cut-off body must not pass an end down, or the streams below would take it
        // for a whole message.
        if (k.answers.back() != WS_COMPLETE) {
            EXPECT_EQ(c.sink->finals, 0) << k.pieces[0];
        }
    }
}

TEST(HTTPDechunkWriteStream, TheNextMessageStartsWithANewSizeLineAndARepeatedFinalIsANoOp) {
    Chain c;
    HTTPDechunkWriteStreamConfig config{1};
    c.top = new HTTPDechunkWriteStream(c.sink, &config);
    EXPECT_EQ(Feed(c.top, {"0\r\n\r\n"}, false), std::vector<WriteStatus>{WS_COMPLETE});
    EXPECT_EQ(c.sink->finals, 1);  // the end reaches the next stream in an empty piece
    EXPECT_EQ(c.sink->closes, 1);
    int32_t w = -1;
    EXPECT_EQ(c.top->Write("", 0, true, &w), WS_ACCEPTED);
    EXPECT_EQ(c.sink->finals, 1);
    // The same stream object takes a second message, so finishing the first must have put it back
    // to expecting a size line.
    EXPECT_EQ(Feed(c.top, {"2\r\nhi\r\n0\r\n\r\n"}, false), std::vector<WriteStatus>{WS_COMPLETE});
    EXPECT_EQ(c.sink->bytes, "hi");
}

TEST(HTTPDechunkWriteStream, BatchWritesAreRefused) {
    Chain c;
    HTTPDechunkWriteStreamConfig config{0};
    c.top = new HTTPDechunkWriteStream(c.sink, &config);
    int32_t w = -1;
    // The input is a complete, well-formed chunked body, so the refusal is about batching and not
    // about the bytes.
    EXPECT_EQ(c.top->BatchWrite("0\r\n\r\n", 5, false, &w), WS_FATAL);
    EXPECT_EQ(w, 0);
}

TEST(HTTPDechunkWriteStream, SplitAtEveryOffsetGivesTheSameBodyAndEnd) {
    // The bodies cover plain framing, an extension with a trailer and a hex size (10 is 16 bytes),
    // bare LF line ends, and the ten-byte size lines the chunk producer writes.
    const std::string bodies[] = {
        "3\r\nabc\r\n0\r\n\r\n",
        "3;ext=1\r\nabc\r\n10\r\n0123456789abcdef\r\n0\r\nX-T: y\r\n\r\n",
        "3\nabc\n1\nz\n0\n\n",
        "00000004\r\nwiki\r\n00000005\r\npedia\r\n0\r\n\r\n",
    };
    for (const std::string& chunked : bodies) {
        std::string whole;
        {
            Chain c;
            HTTPDechunkWriteStreamConfig config{0};
            c.top = new HTTPDechunkWriteStream(c.sink, &config);
            ASSERT_EQ(Feed(c.top, {chunked}, false), std::vector<WriteStatus>{WS_COMPLETE});
            whole = c.sink->bytes;
        }
        // Both parts are non-empty for each k, and the last byte is always in the second, so the
        // first must be accepted without completing. Cuts fall inside size lines, data,
        // terminators and trailers alike.
        for (size_t k = 1; k < chunked.size(); ++k) {
            Chain c;
            HTTPDechunkWriteStreamConfig config{0};
            c.top = new HTTPDechunkWriteStream(c.sink, &config);
            std::string left;
            const auto answers = Feed(c.top, {chunked.substr(0, k), chunked.substr(k)}, false, &left);
            ASSERT_EQ(answers, (std::vector<WriteStatus>{WS_ACCEPTED, WS_COMPLETE})) << chunked << " at " << k;
            ASSERT_EQ(c.sink->bytes, whole);
            ASSERT_EQ(left, "");
        }
        std::vector<std::string> bytes;
        // Single bytes put a boundary everywhere at once; Feed gathers whatever the stream leaves
        // untaken until it can be used.
        for (char ch : chunked) bytes.push_back(std::string(1, ch));
        Chain c;
        HTTPDechunkWriteStreamConfig config{0};
        c.top = new HTTPDechunkWriteStream(c.sink, &config);
        const auto answers = Feed(c.top, bytes, false);
        ASSERT_EQ(answers.back(), WS_COMPLETE);
        for (size_t i = 0; i + 1 < answers.size(); ++i) ASSERT_EQ(answers[i], WS_ACCEPTED) << i;
        ASSERT_EQ(c.sink->bytes, whole);
    }
}

TEST(HTTPContentLengthWriteStream, SplitAtEveryOffset) {
    const std::string body = "0123456789abcdefghij";
    for (size_t k = 1; k < body.size(); ++k) {
        Chain c;
        HTTPContentLengthWriteStreamConfig config{15, 0};
        c.top = new HTTPContentLengthWriteStream(c.sink, &config);
        std::string left;
        const auto answers = Feed(c.top, {body.substr(0, k), body.substr(k)}, false, &left);
        // Below 15 the first piece is too short and the second completes the body. From 15 on the
        // first piece completes it and Feed stops there with one answer. For k = 17 the stream
        // takes 15, and the 2 bytes left join the last 3 as "fghij".
        if (k < 15) {
            ASSERT_EQ(answers, (std::vector<WriteStatus>{WS_ACCEPTED, WS_COMPLETE})) << k;
        } else {
            ASSERT_EQ(answers.front(), WS_COMPLETE) << k;
        }
        ASSERT_EQ(c.sink->bytes, body.substr(0, 15));
        ASSERT_EQ(c.sink->finals, 1);
        ASSERT_EQ(left, body.substr(15));
    }
}

TEST(HTTPChunkWriteStream, DechunkingOurOwnOutputGivesTheInputBack) {
    Chain produced;
    HTTPChunkWriteStreamConfig config{0};
    produced.top = new HTTPChunkWriteStream(produced.sink, &config);
    std::string input;
    int32_t w = 0;
    for (int i = 0; i < 20; ++i) {
        // Lengths run 0, 37, 74, 10 and so on up to 97 for the final piece. The first write is
        // thus empty but not final: a zero-size chunk for it would end the message at once and the
        // decoded body would come out short. A different letter for each piece makes misplaced
        // data visible.
        std::string piece(static_cast<size_t>(i * 37 % 101), static_cast<char>('a' + i));
        input += piece;
        produced.top->Write(piece.data(), static_cast<int32_t>(piece.size()), i == 19, &w);
    }
    Chain c;
    HTTPDechunkWriteStreamConfig dconfig{0};
    c.top = new HTTPDechunkWriteStream(c.sink, &dconfig);
    EXPECT_EQ(Feed(c.top, {produced.sink->bytes}, false), std::vector<WriteStatus>{WS_COMPLETE});
    EXPECT_EQ(c.sink->bytes, input);
}

// ---------------------------------------------------------------- a stream below that takes part

TEST(HTTPBodyFraming, AMessageEndsOnlyWhenTheStreamBelowHasTakenAllOfIt) {
    // A stream below may keep part of a write to be presented again (an image
    // rebuilder waiting for the browser): the end of the message waits for it.
    struct Case {
        const char* what;
        // Each stream has its own config type, so a factory hides the difference. The config is a
        // local that is gone when the factory returns, so the constructors must copy what they
        // need from it.
        std::function<WriteStream*(WriteStream*)> make;
        std::string message;
    };
    const Case cases[] = {
        {"until close",
         [](WriteStream* next) {
             HTTPCloseWriteStreamConfig config{0};
             return static_cast<WriteStream*>(new HTTPCloseWriteStream(next, &config));
         },
         "abcdef"},
        {"Content-Length",
         [](WriteStream* next) {
             HTTPContentLengthWriteStreamConfig config{6, 0};
             return static_cast<WriteStream*>(new HTTPContentLengthWriteStream(next, &config));
         },
         "abcdef"},
        {"chunked",
         [](WriteStream* next) {
             HTTPDechunkWriteStreamConfig config{0};
             return static_cast<WriteStream*>(new HTTPDechunkWriteStream(next, &config));
         },
         "6\r\nabcdef\r\n0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Chain chain;
        chain.sink->takeLimit = 4;
        chain.top = c.make(chain.sink);
        int32_t w = -1;
        // The write is final, yet the sink takes 4 of the 6 body bytes, so the answer is neither
        // complete nor, for Content-Length, the failure given to input that really ends early.
        EXPECT_EQ(chain.top->Write(c.message.data(), static_cast<int32_t>(c.message.size()), true, &w), WS_ACCEPTED);
        EXPECT_EQ(chain.sink->bytes, "abcd");
        // The count is in bytes of input, framing included: 4 for the plain bodies, but 3 + 4 = 7
        // for the chunked one, whose size line is also used up. In all three cases the rest begins
        // at "ef".
        const std::string rest = c.message.substr(static_cast<size_t>(w));
        EXPECT_EQ(rest.substr(0, 2), "ef");
        // The two body bytes left fit under the limit, so this write finishes the message; for the
        // chunked case it also takes the terminator and last chunk, 9 bytes in all.
        EXPECT_EQ(chain.top->Write(rest.data(), static_cast<int32_t>(rest.size()), true, &w), WS_COMPLETE);
        EXPECT_EQ(w, static_cast<int32_t>(rest.size()));
        EXPECT_EQ(chain.sink->bytes, "abcdef");
    }
}
