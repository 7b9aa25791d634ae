// The dechunking read stream: headers and plain bodies out of chunked,
// Content-Length and unframed messages read from below.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "common/core/Buffer.h"
#include "common/http/HTTPDechunkReadStream.h"
#include "common/instrumentation/Instrumentation.h"

using namespace httptest;

namespace {

// The bottom of a read chain: the pieces in order, then closed (or open and empty).
ScriptedReadStream* ScriptedSource(const std::vector<std::string>& pieces, bool staysOpen = false) {
    return new ScriptedReadStream(std::deque<std::string>(pieces.begin(), pieces.end()), !staysOpen);
}

struct ReadOut {
    std::vector<std::string> messages;  // what the reads up to each 0 result delivered
    std::string all;
};

// Reads until the source is closed, the way the accelerated proxy does.
ReadOut ReadAll(const std::vector<std::string>& pieces) {
    auto* source = ScriptedSource(pieces);
    HTTPDechunkReadStream stream(source);
    ReadOut out;
    LinearBuffer buffer(1016);
    std::string current;
    for (int i = 0; i < 100000; ++i) {
        int32_t got = 0;
        const int32_t r = stream.Read(&buffer, 65536, &got);
        const char* data = nullptr;
        int32_t length = 0;
        buffer.Peek(&data, &length);
        if (length > 0) current.append(data, static_cast<size_t>(length));
        buffer.Clear();
        if (r == 0) {
            if (!current.empty()) out.messages.push_back(current);  // not the bare close after the end
            out.all += current;
            current.clear();
            if (source->emptyReads >= 2) break;
        }
    }
    return out;
}

const std::string kChunkedKeepAlive =
    "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\nX: y\r\n\r\n"
    "5\r\nhello\r\n6;e=1\r\n world\r\n0\r\nT: 1\r\n\r\n";
const std::string kChunkedKeepAliveOut = "HTTP/1.0 200 OK\r\nConnection: close\r\nX: y\r\n\r\nhello world";

}  // namespace

// The source closes right after the one read that brings the whole message: what
// is buffered is still dechunked.
TEST(HTTPDechunkReadStream, ChunkedResponseLeavesAsHTTP10WithItsBodyDecoded) {
    LogCapture log;
    ReadOut out = ReadAll({kChunkedKeepAlive});
    ASSERT_GE(out.messages.size(), 1u);
    EXPECT_EQ(out.messages[0], kChunkedKeepAliveOut);
    EXPECT_TRUE(log.Contains("Both Content-Length and Transfer-Encoding: chunked were specified, ignoring Content-Length"));
    EXPECT_TRUE(log.Contains("Chunked input complete"));
}

TEST(HTTPDechunkReadStream, EdgeTable) {
    struct Case {
        std::vector<std::string> pieces;
        std::string out;
        std::string logged;
    };
    const std::string lengthThenNoBody =
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloHTTP/1.1 304 Not Modified\r\nETag: x\r\n\r\n"
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";
    const Case cases[] = {
        {{lengthThenNoBody}, lengthThenNoBody, "HTTPDechunkReadStream expecting content-length of: 5"},
        {{"HTTP/1.0 200 OK\r\nServer: s\r\n\r\nbody", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx"},
         "HTTP/1.0 200 OK\r\nServer: s\r\n\r\nbodyHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx",
         "Body type is no-info, switching to pass-through"},
        {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r", "\n0\r\n\r\n"},
         "HTTP/1.0 200 OK\r\n\r\nabc", ""},
        {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\n0\r\n\r\n"}, "HTTP/1.0 200 OK\r\n\r\nabc",
         "Chunk terminator is incorrectly just a LF"},
        // The chunked framing is taken off; the coding before it stays, and says what the body is.
        {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
         "HTTP/1.0 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nabc", ""},
        {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
         "HTTP/1.0 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nabc", ""},
        {{"HTTP/1.1 200\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"}, "HTTP/1.0 200 \r\n\r\n", ""},
        // Chunked before another coding, or twice: taking one framing off would leave
        // another, so nothing is taken off and the reader sees what came.
        {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n\r\n8\r\n3\r\nabc\r\n\r\n"},
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n\r\n8\r\n3\r\nabc\r\n\r\n",
         "Transfer-Encoding holds chunked before its last coding, switching to pass-through"},
        {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         "Transfer-Encoding holds chunked before its last coding, switching to pass-through"},
        {{"\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 010\r\n\r\n0123456789HTTP/1.1 204 No Content\r\n\r\n"},
         "HTTP/1.1 200 OK\r\nContent-Length: 010\r\n\r\n0123456789HTTP/1.1 204 No Content\r\n\r\n",
         "Content has no body, returning to HTTPHeader state"},
        // Content-Length is decimal digits only: anything else leaves the body's end unknown.
        {{"HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\n\r\n0123456789abcdefHTTP/1.1 200 OK\r\n\r\n"},
         "HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\n\r\n0123456789abcdefHTTP/1.1 200 OK\r\n\r\n",
         "Could not parse Content-Length value: 0x10"},
        {{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"},
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", "Could not parse Content-Length value: 4"},
        // A chunk size past 31 bits is malformed framing: what is left passes unchanged.
        {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\nabc"},
         "HTTP/1.0 200 OK\r\n\r\n80000000\r\nabc", "HTTPChunkHeaderParser returned error 3"},
        {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXY0\r\n\r\n"},
         "HTTP/1.0 200 OK\r\n\r\nabcXY0\r\n\r\n", "Chunk terminator is incorrect: 58 59"},
        {{"not http at all\r\n\r\nmore"}, "not http at all\r\n\r\nmore", "HTTPHeaderParser returned error 3"},
        {{"GET /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n"},
         "GET /x HTTP/1.0\r\nHost: h\r\n\r\nhi", ""},
    };
    for (const Case& c : cases) {
        LogCapture log;
        ReadOut out = ReadAll(c.pieces);
        EXPECT_EQ(out.all, c.out) << c.pieces[0];
        if (!c.logged.empty()) {
            EXPECT_TRUE(log.Contains(c.logged)) << c.pieces[0];
        }
    }
}

TEST(HTTPDechunkReadStream, ZeroAfterEachChunkedMessageAndTheNextHeaderFollows) {
    const std::string second = "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nno\r\n0\r\n\r\n";
    ReadOut out = ReadAll({kChunkedKeepAlive + second});
    ASSERT_EQ(out.messages.size(), 2u);
    EXPECT_EQ(out.messages[0], kChunkedKeepAliveOut);
    EXPECT_EQ(out.messages[1], "HTTP/1.0 404 Not Found\r\n\r\nno");
}

TEST(HTTPDechunkReadStream, GotCountsWhatWasTakenFromBelowAndMinusOneReadsNothing) {
    auto* source = ScriptedSource({"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd"}, true);
    HTTPDechunkReadStream stream(source);
    LinearBuffer buffer(1016);
    int32_t got = 0;
    EXPECT_EQ(stream.Read(&buffer, 65536, &got), 1);
    EXPECT_EQ(got, 42);  // 512 asked for the header, all 42 came; the body was in the read-ahead
    EXPECT_EQ(buffer.GetLength(), 42);
    EXPECT_EQ(stream.GetState(), 0);

    auto* held = ScriptedSource({"HTTP/1.1 200 OK\r\n\r\nabc", "def"}, true);
    HTTPDechunkReadStream passing(held);
    LinearBuffer out(1016);
    EXPECT_EQ(passing.Read(&out, 10, &got), 1);
    EXPECT_EQ(got, 22);
    EXPECT_EQ(passing.GetState(), 6);
    EXPECT_EQ(passing.Read(&out, -1, &got), 0);  // nothing taken from below, treated as closed
    EXPECT_EQ(got, 0);
    EXPECT_EQ(out.GetLength(), 22);
    EXPECT_EQ(passing.GetState(), 0);
}

TEST(HTTPDechunkReadStream, SplitAtEveryOffsetGivesTheSameMessages) {
    const std::string stream = kChunkedKeepAlive +
                               "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nxyzHTTP/1.1 304 Not Modified\r\n\r\n" +
                               "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n!\n0\r\n\r\n";
    const ReadOut whole = ReadAll({stream});
    ASSERT_EQ(whole.messages.size(), 2u);  // up to each chunked message's end
    for (size_t k = 1; k < stream.size(); ++k) {
        const ReadOut split = ReadAll({stream.substr(0, k), stream.substr(k)});
        ASSERT_EQ(split.messages, whole.messages) << "at " << k;
    }
    std::vector<std::string> bytes;
    for (char ch : stream) bytes.push_back(std::string(1, ch));
    EXPECT_EQ(ReadAll(bytes).messages, whole.messages);
}

TEST(HTTPDechunkReadStream, ReadsForTheChannelOfTheConnectionBelow) {
    Instrumentation* instrumentation = Instrumentation::GetInstance();
    ASSERT_NE(instrumentation, nullptr);
    auto* source = ScriptedSource({"HTTP/1.1 200 OK\r\nX-OriginalLength: 1234\r\nContent-Length: 0\r\n\r\n"}, true);
    auto* wrapper = new InstrumentationDataWrapper;
    ASSERT_TRUE(wrapper->Initialize(InstrumentationDataWrapper::kClientSide));
    instrumentation->RegisterWrapper(source, wrapper);  // as a connection read stream's record
    instrumentation->RegisterChannelId(source, 7);
    const ReadStream* key = nullptr;
    {
        LogCapture log;
        HTTPDechunkReadStream stream(source);
        key = &stream;
        EXPECT_EQ(instrumentation->GetChannelId(&stream), 7u);
        EXPECT_EQ(instrumentation->GetWrapper(&stream), wrapper);
        LinearBuffer buffer(1016);
        int32_t got = 0;
        EXPECT_EQ(stream.Read(&buffer, 65536, &got), 1);
        EXPECT_TRUE(log.Contains("Did not find the desired tag: 1"));  // the header reached the accounting
        EXPECT_FALSE(log.Contains("Did not find the desired tag: 0"));
        EXPECT_FALSE(log.Contains("Channel ID = -1"));
    }
    // Its entries went with it; the source's own record stays where it was registered.
    EXPECT_EQ(instrumentation->GetChannelId(key), 0xFFFFFFFFu);
    EXPECT_EQ(instrumentation->GetWrapper(key), nullptr);
    delete instrumentation->RemoveWrapper(source);
    instrumentation->RemoveChannelId(source);
}
