// The MIME scanner as the message stream drives it: the item/content/end sequence
// of each corpus message, and the same sequence whatever pieces the message
// arrives in.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "MailTestSupport.h"
#include "common/core/TransientMemory.h"
#include "content/mail/MailMessageWriteStream.h"

using namespace mailtest;

namespace {

// One handler call as recorded. In the expected lists below, state 1 goes with message headers, 2
// with the body of a message that is not multipart, 3 with a preamble, 4 with a boundary line, 5
// with part headers, 6 with a part's body, 7 with a closing boundary and 9 with the terminator.
struct Token {
    char kind;  // 'I' item, 'C' content, 'E' end
    int state;  // scanner state after the piece
    bool binary;
    std::string bytes;
    bool operator==(const Token& o) const {
        return kind == o.kind && state == o.state && binary == o.binary && bytes == o.bytes;
    }
};

// gtest prints a failed comparison through this operator. A binary body piece AAAA in state 6
// reads I6b'AAAA'.
std::ostream& operator<<(std::ostream& os, const Token& t) {
    return os << t.kind << t.state << (t.binary ? "b" : "") << "'" << t.bytes << "'";
}

// The base stream, recording what each handler was given.
class RecordingStream : public MailMessageWriteStream {
public:
    // The overrides below note the call first and forward it afterwards, so a token is kept even
    // when the base handler answers an error. The forwarding is what fills the sink.
    explicit RecordingStream(WriteStream* next) : MailMessageWriteStream(next) {}
    std::vector<Token> tokens;

    // The terminator comes without a length: three bytes are read from it, so the pointer must
    // have the full ".\r\n" behind it.
    WriteStatus WriteEnd(const char* terminator) override {
        tokens.push_back({'E', m_scanner.GetState(), false, std::string(terminator, 3)});
        return MailMessageWriteStream::WriteEnd(terminator);
    }
    // State and binary flag are sampled before the base handler runs, so they describe the scan as
    // it stood when the piece was handed over.
    WriteStatus WriteContent(const char* data, int32_t length) override {
        tokens.push_back({'C', m_scanner.GetState(), InBinaryBody(), std::string(data, size_t(length))});
        return MailMessageWriteStream::WriteContent(data, length);
    }
    WriteStatus WriteItem(const char* data, int32_t length) override {
        tokens.push_back({'I', m_scanner.GetState(), InBinaryBody(), std::string(data, size_t(length))});
        return MailMessageWriteStream::WriteItem(data, length);
    }
};

// Content pieces and the item that ends them make one body; empty pieces vanish.
std::vector<Token> Normalise(const std::vector<Token>& in) {
    // How a body is split into 'C' pieces depends on where the reads ended, so the pieces are
    // glued together before two runs are compared. AA and BB as 'C' and CC as 'I', all in state 6,
    // become one 'I' token AABBCC.
    std::vector<Token> out;
    bool open = false;  // the last token is a body still open for more
    for (const Token& t : in) {
        // An 'I' joins the open body and closes it, so a further 'I' in the same state becomes a
        // token of its own. A change of state also starts a new token.
        if (open && out.back().state == t.state && (t.kind == 'C' || t.kind == 'I')) {
            out.back().bytes += t.bytes;
            open = t.kind == 'C';
            continue;
        }
        out.push_back(t);
        // A body that came as content alone is labelled 'I' too; otherwise the same bytes would
        // compare unequal when their last piece arrived as content in one run and as an item in
        // another.
        if (t.kind == 'C') out.back().kind = 'I';
        open = t.kind == 'C';
    }
    // Empty tokens go last, after the merge: an empty 'I' must first do its work of closing the
    // open body.
    std::vector<Token> kept;
    for (const Token& t : out)
        if (!t.bytes.empty()) kept.push_back(t);
    return kept;
}

struct ScanRun {
    std::vector<Token> tokens;
    PumpResult pump;
    std::string out;
};

// Runs one message through a fresh stream; an empty cut list means a single piece. The stream
// takes the sink over, so the sink's bytes are copied out while the stream is still alive.
ScanRun Scan(const std::string& input, const std::vector<size_t>& cuts) {
    Sink* sink = new Sink;
    RecordingStream stream(sink);
    ScanRun run;
    run.pump = Pump(&stream, input, cuts);
    run.tokens = Normalise(stream.tokens);
    run.out = sink->bytes;
    return run;
}

// Lists the cut offsets in a failure message, so that the failing split can be replayed by hand.
std::string Describe(const std::vector<size_t>& cuts) {
    std::ostringstream os;
    for (size_t c : cuts) os << c << ' ';
    return os.str();
}

class MimeScannerTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no scanner or stream is used
    // without the string heap.
    void SetUp() override { ASSERT_TRUE(TransientString::Initialize()); }
};

// The line "x--XYZ" must stay inside the text part, since its boundary is not at the line start.
// The flag is set for the image part's body alone, not for that part's headers, and the sink must
// receive the message byte for byte.
TEST_F(MimeScannerTest, MixedMessageIsCutIntoItsItems) {
    const std::string msg = Corpus()[1].text + ".\r\n";
    ScanRun run = Scan(msg, {});
    std::vector<Token> want = {
        {'I', 1, false,
         Crlf("From: a@example.com\nSubject: mixed\nMIME-Version: 1.0\n"
              "Content-Type: multipart/mixed; boundary=\"XYZ\"\n\n")},
        {'I', 3, false, Crlf("This is a preamble.\n")},
        {'I', 4, false, Crlf("--XYZ\n")},
        {'I', 5, false, Crlf("Content-Type: text/plain; charset=us-ascii\n\n")},
        {'I', 6, false, Crlf("Some text.\nx--XYZ\n")},
        {'I', 4, false, Crlf("--XYZ\n")},
        {'I', 5, false, Crlf("Content-Type: image/png\nContent-Transfer-Encoding: base64\n\n")},
        {'I', 6, true,
         Crlf("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk\n"
              "YPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==\n")},
        {'I', 7, false, Crlf("--XYZ--\n")},
        {'E', 9, false, ".\r\n"},
    };
    EXPECT_EQ(run.tokens, want);
    EXPECT_EQ(run.pump.status, WS_COMPLETE);
    EXPECT_EQ(run.pump.consumed, msg.size());
    EXPECT_EQ(run.out, msg);
}

// Inside a digest, a part whose header block is just the blank line counts as a message: state 5
// is followed by state 1 for the embedded headers and 2 for their body. The second part names
// message/rfc822 itself and must give the same sequence.
TEST_F(MimeScannerTest, DigestPartWithoutHeadersIsAnEmbeddedMessage) {
    const std::string msg = Corpus()[3].text + ".\r\n";
    ScanRun run = Scan(msg, {});
    std::vector<Token> want = {
        {'I', 1, false, Crlf("Subject: digest\nContent-Type: multipart/digest; boundary=\"dig\"\n\n")},
        {'I', 4, false, Crlf("--dig\n")},
        {'I', 5, false, Crlf("\n")},
        {'I', 1, false, Crlf("From: x@example.com\nSubject: first\n\n")},
        {'I', 2, false, Crlf("first body\n")},
        {'I', 4, false, Crlf("--dig\n")},
        {'I', 5, false, Crlf("Content-Type: message/rfc822\n\n")},
        {'I', 1, false, Crlf("From: y@example.com\nSubject: second\n\n")},
        {'I', 2, false, Crlf("second body\n")},
        {'I', 7, false, Crlf("--dig--\n")},
        {'E', 9, false, ".\r\n"},
    };
    EXPECT_EQ(run.tokens, want);
    EXPECT_EQ(run.pump.status, WS_COMPLETE);
}

// Compares just state and flag per token, which is enough to show the nesting: the embedded
// headers return to state 1, and two tokens in state 7 close first the inner and then the outer
// multipart.
TEST_F(MimeScannerTest, RfcAttachmentWithNestedMultipart) {
    ScanRun run = Scan(Corpus()[4].text + ".\r\n", {});
    ASSERT_EQ(run.pump.status, WS_COMPLETE);
    std::vector<std::pair<int, bool>> shape;
    for (const Token& t : run.tokens) shape.emplace_back(t.state, t.binary);
    // headers, part 1 (text), part 2 headers, embedded headers, its parts, its end, the outer end
    std::vector<std::pair<int, bool>> want = {{1, false}, {4, false}, {5, false}, {6, false}, {4, false},
                                              {5, false}, {1, false}, {4, false}, {5, false}, {6, false},
                                              {4, false}, {5, false}, {6, true},  {7, false}, {7, false},
                                              {9, false}};
    EXPECT_EQ(shape, want);
}

// The uncut run is the reference for each message. The command after the terminator must stay
// unread, so a followable message consumes its text plus the three terminator bytes. The fixed
// seed makes a failing random split repeatable.
TEST_F(MimeScannerTest, EveryCorpusMessageScansTheSameInAnyPieces) {
    std::mt19937 rng(20240611);
    for (const CorpusMessage& m : Corpus()) {
        SCOPED_TRACE(m.name);
        const std::string msg = m.text + ".\r\nNEXT COMMAND\r\n";
        const ScanRun whole = Scan(msg, {});
        if (m.followable) {
            EXPECT_EQ(whole.pump.status, WS_COMPLETE);
            EXPECT_EQ(whole.pump.consumed, m.text.size() + 3);
            EXPECT_EQ(whole.out, m.text + ".\r\n");
        } else {
            EXPECT_EQ(whole.pump.status, WS_MALFORMED);
        }
        // The four expectations report the differences. The returned value looks at tokens and
        // consumed bytes, and lets the loops below stop at the first bad split instead of flooding
        // the log.
        auto same = [&](const std::vector<size_t>& cuts) {
            ScanRun r = Scan(msg, cuts);
            EXPECT_EQ(r.tokens, whole.tokens) << "cuts " << Describe(cuts);
            EXPECT_EQ(r.pump.status, whole.pump.status) << "cuts " << Describe(cuts);
            EXPECT_EQ(r.pump.consumed, whole.pump.consumed) << "cuts " << Describe(cuts);
            EXPECT_EQ(r.out, whole.out) << "cuts " << Describe(cuts);
            return r.tokens == whole.tokens && r.pump.consumed == whole.pump.consumed;
        };
        // Two pieces, with the cut at each inner offset in turn, so that each boundary, line end
        // and header is split at each of its bytes.
        for (size_t at = 1; at < msg.size(); ++at)
            if (!same({at})) break;
        // One byte at a time is the hardest split. When it fails, the 200 random splits of this
        // message are skipped.
        if (!same(EvenCuts(msg.size(), 1))) continue;
        // The second argument of RandomCuts cycles through 1 to 40, five times over.
        for (int i = 0; i < 200; ++i)
            if (!same(RandomCuts(msg.size(), 1 + i % 40, &rng))) break;
    }
}

// A read that ends inside a boundary line leaves that line for the next read,
// so a binary part's content never carries the start of its boundary.
TEST_F(MimeScannerTest, PartialBoundaryLineWaitsForItsEnd) {
    // The head ends with a finished body line, so the write must take exactly the head and leave
    // the tail.
    const std::string head = Crlf("Content-Type: multipart/mixed; boundary=XYZ\n\n--XYZ\nContent-Type: image/png\n\nAAAA\n");
    // From a lone dash to a full boundary line that lacks its line feed: none of these can yet be
    // told apart from a boundary, so none may be passed on.
    for (const char* tail : {"-", "--", "--X", "--XYZ", "--XYZ-", "--XYZ--", "--XYZ--\r", "--XYZ\r"}) {
        SCOPED_TRACE(tail);
        Sink* sink = new Sink;
        RecordingStream stream(sink);
        const std::string piece = head + tail;
        int32_t written = 0;
        // A direct Write instead of Pump shows the status and byte count of this single read.
        ASSERT_EQ(stream.Write(piece.data(), int32_t(piece.size()), false, &written), WS_ACCEPTED);
        EXPECT_EQ(size_t(written), head.size());
        ASSERT_FALSE(stream.tokens.empty());
        // The tokens are looked at raw, since Normalise would turn the 'C' into an 'I'. It must be
        // 'C' because the part's body has not ended yet.
        EXPECT_EQ(stream.tokens.back().bytes, "AAAA\r\n");
        EXPECT_EQ(stream.tokens.back().kind, 'C');
    }
}

TEST_F(MimeScannerTest, BoundariesCountOnlyAtALineStart) {
    // The first boundary line is followed by an empty line, so the search for "--XYZ\r\ncd" below
    // finds the one behind "ab". The second piece then begins with text that looks like a boundary
    // at a line start, and the scanner has to remember that the line began earlier.
    const std::string msg = Crlf("Content-Type: multipart/mixed; boundary=XYZ\n\n--XYZ\n\nab--XYZ\ncd\n--XYZ--\n.\n");
    // Cut right before the "--XYZ" that is not at a line start.
    const size_t at = msg.find("--XYZ\r\ncd");
    ScanRun run = Scan(msg, {at});
    ASSERT_EQ(run.pump.status, WS_COMPLETE);
    ASSERT_GE(run.tokens.size(), 4u);
    // Tokens 0 to 2 are the headers, the boundary line and the part's empty header block; token 3
    // is the body in one piece.
    EXPECT_EQ(run.tokens[3], (Token{'I', 6, false, Crlf("ab--XYZ\ncd\n")}));
}

// The terminator is accepted even where headers would be expected. Of the 8 bytes offered 3 are
// taken, and the server's next reply stays with the caller.
TEST_F(MimeScannerTest, MessageOfOnlyItsTerminatorEndsAtOnce) {
    Sink* sink = new Sink;
    RecordingStream stream(sink);
    int32_t written = 0;
    EXPECT_EQ(stream.Write(".\r\n+OK\r\n", 8, false, &written), WS_COMPLETE);
    EXPECT_EQ(written, 3);
    EXPECT_EQ(sink->bytes, ".\r\n");
}

TEST_F(MimeScannerTest, TerminatorSplitAcrossReads) {
    const std::string msg = Crlf("Subject: x\n\nbody\n.\n");
    // Cutting 1 byte from the end splits the final line end, 2 cuts behind the dot, 3 before it,
    // and 4 splits the line end of "body".
    for (size_t back : {1u, 2u, 3u, 4u}) {
        Sink* sink = new Sink;
        RecordingStream stream(sink);
        PumpResult r = Pump(&stream, msg, {msg.size() - back});
        EXPECT_EQ(r.status, WS_COMPLETE) << back;
        EXPECT_EQ(r.consumed, msg.size()) << back;
        EXPECT_EQ(sink->bytes, msg) << back;
    }
}

TEST_F(MimeScannerTest, HeaderBlockWithoutEndIsMalformedPastTheLimit) {
    // The lines below bring this to 40000 bytes: 12 for the subject and 769 lines of 52. The blank
    // line that would end the headers never comes.
    std::string msg = "Subject: x\r\n";
    while (msg.size() < 40000) msg += "X-Filler: 0123456789012345678901234567890123456789\r\n";
    Sink* sink = new Sink;
    RecordingStream stream(sink);
    PumpResult r = Pump(&stream, msg, EvenCuts(msg.size(), 512));
    EXPECT_EQ(r.status, WS_MALFORMED);
    // A header block is held back until it is complete, so giving up on it leaves nothing consumed
    // and nothing in the sink.
    EXPECT_EQ(r.consumed, 0u);
    EXPECT_TRUE(sink->bytes.empty());
}

TEST_F(MimeScannerTest, UnfollowableMessagesAnswerMalformed) {
    struct Case {
        const char* name;
        std::string text;
        // Zero leaves the count unchecked; the sink must still hold exactly the consumed prefix.
        size_t consumedBefore;  // bytes passed on before the stream gave up
    };
    // The first three fail in the header block. In the last two the headers are in order and the
    // terminator arrives while a boundary is still awaited, so everything before the dot has
    // already gone out.
    const std::vector<Case> cases = {
        {"multipart without boundary", Crlf("Content-Type: multipart/mixed\n\n--b\n.\n"), 0},
        {"empty type", Crlf("Content-Type:   \n\nbody\n.\n"), 0},
        {"empty boundary", Crlf("Content-Type: multipart/mixed; boundary=\"\"\n\n.\n"), 0},
        {"missing closing boundary", Crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\n\nx\n.\n"),
         Crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\n\nx\n").size()},
        {"preamble without a boundary line", Crlf("Content-Type: multipart/mixed; boundary=b\n\npre\n.\n"),
         Crlf("Content-Type: multipart/mixed; boundary=b\n\npre\n").size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sink* sink = new Sink;
        RecordingStream stream(sink);
        PumpResult r = Pump(&stream, c.text, {});
        EXPECT_EQ(r.status, WS_MALFORMED);
        if (c.consumedBefore) {
            EXPECT_EQ(r.consumed, c.consumedBefore);
        }
        EXPECT_EQ(sink->bytes, c.text.substr(0, r.consumed));
    }
}

TEST_F(MimeScannerTest, ContentTypeIsNormalised) {
    struct Case {
        const char* header;
        const char* type;
        const char* boundary;
    };
    // Folds and runs of blanks become one space, a space follows a semicolon that has text after
    // it, and trailing blanks go. The last Content-Type wins, a control byte ends the value, and a
    // missing header gives text/plain. Quoted blanks belong to the boundary, yet "abc!def" yields
    // abc while the type keeps the whole text.
    const Case cases[] = {
        {"Content-Type: text/plain\n", "text/plain", nullptr},
        {"content-type:text/HTML;charset=x\n", "text/HTML; charset=x", nullptr},
        {"Content-Type: multipart/mixed;\n\tBoundary=\"a b=c\"  \n", "multipart/mixed; Boundary=\"a b=c\"", "a b=c"},
        {"Content-Type:   multipart/related  ;   boundary=zz ; type=x\n", "multipart/related ; boundary=zz ; type=x",
         "zz"},
        {"Content-Type: image/png\nContent-Type: text/plain\n", "text/plain", nullptr},
        {"Content-Type: multipart/mixed; boundary=\"abc!def\"\n", "multipart/mixed; boundary=\"abc!def\"", "abc"},
        {"Content-Type: text/plain\x01junk\n", "text/plain", nullptr},
        {"Subject: no type\n", "text/plain", nullptr},
        {"Content-Type: text/plain; \n", "text/plain;", nullptr},
        {"Content-Type: text/plain; name=\"a  \n", "text/plain; name=\"a", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        MimeScanner scanner;
        // The extra line feed becomes the blank line that completes the header block; without it
        // the scan could not answer a whole item.
        const std::string block = Crlf(std::string(c.header) + "\n");
        ASSERT_EQ(scanner.Scan(block.data(), int32_t(block.size()), false), MimeScanner::kItem);
        EXPECT_EQ(scanner.ItemLength(), int32_t(block.size()));
        EXPECT_STREQ(scanner.CurrentType(), c.type);
        if (c.boundary) {
            EXPECT_STREQ(scanner.CurrentBoundary(), c.boundary);
        } else {
            EXPECT_EQ(scanner.CurrentBoundary(), nullptr);
        }
    }
}

// Text types count as text whatever their case or parameters, and so does
// application/x-javascript. The embedded message type is binary here.
TEST_F(MimeScannerTest, BinaryTypes) {
    EXPECT_FALSE(MimeScanner::IsBinaryType("text/plain"));
    EXPECT_FALSE(MimeScanner::IsBinaryType("TEXT/html; charset=x"));
    EXPECT_FALSE(MimeScanner::IsBinaryType("application/x-javascript"));
    EXPECT_TRUE(MimeScanner::IsBinaryType("application/octet-stream"));
    EXPECT_TRUE(MimeScanner::IsBinaryType("image/png"));
    EXPECT_TRUE(MimeScanner::IsBinaryType("message/rfc822"));
}

}  // namespace
