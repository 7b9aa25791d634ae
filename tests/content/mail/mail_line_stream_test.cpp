// The POP3 and SMTP line trackers over a channel's tunnel writer: what each answers
// the proxy, and that commands travel through channel B.
#include <gtest/gtest.h>

#include <memory>

#include "MailTestSupport.h"
#include "common/tunnel/TunnelWriteStream.h"
#include "content/mail/MailLineWriteStreams.h"

using namespace mailtest;

namespace {

constexpr uint32_t kChannel = 123;

// One direction of a mail connection under test: a tracker writes into a tunnel writer, which
// writes packets into a sink. The struct deletes neither raw pointer itself; the sink pointer is
// kept so that Sent() can read what came out at the bottom.
template <class Tracker>
struct Chain {
    Sink* sink = new Sink;
    TunnelWriteStream* tunnel;
    std::unique_ptr<Tracker> tracker;

    Chain(uint32_t direction, bool compress) {
        TunnelWriteStreamConfig config{kChannel, false};
        tunnel = new TunnelWriteStream(sink, &config);
        tracker.reset(new Tracker(tunnel, direction, compress));
    }
    // One write as the pump makes it; returns the answer, written in *taken.
    WriteStatus Put(const std::string& s, int32_t* taken = nullptr, bool final = false) {
        // Starts at -1, which no test expects as a count, so a Write that left it unset would fail
        // the comparison with 0 or a length.
        int32_t w = -1;
        WriteStatus r = tracker->Write(s.data(), int32_t(s.size()), final, &w);
        if (taken) *taken = w;
        return r;
    }
    // Parses the sink's bytes from the start on every call, so the result covers the chain's whole
    // life. Consecutive packets of one channel come back joined: two commands sent through B give
    // one entry.
    std::vector<std::pair<std::string, std::string>> Sent() const { return Runs(ParsePackets(sink->bytes)); }
};

using POP3Chain = Chain<POP3LineWriteStream>;
using SMTPChain = Chain<SMTPLineWriteStream>;

// The NOOP after the command shows that a POP3 command write stops after one line: for "RETR 1"
// the tracker is offered 14 bytes, takes 8 and answers WS_COMPLETE. The kind must then be that of
// the first command, not of the NOOP still waiting.
TEST(POP3LineStream, CommandsAreClassified) {
    struct Case {
        const char* line;
        ResponseType kind;
    };
    // Case does not matter. LIST and UIDL are multi-line only without an argument, and trailing
    // blanks or tabs are no argument: "LIST  " is multi-line, "LIST 1" is a single line.
    const Case cases[] = {
        {"RETR 1", RT_Message},      {"retr 12", RT_Message},    {"TOP 1 10", RT_Message},
        {"STLS", RT_TLSStart},       {"CAPA", RT_MultiLine},     {"LIST", RT_MultiLine},
        {"LIST  ", RT_MultiLine},    {"uidl\t", RT_MultiLine},   {"LIST 1", RT_SingleLine},
        {"UIDL 3", RT_SingleLine},   {"USER bob", RT_SingleLine}, {"QUIT", RT_SingleLine},
        {"DELE 1", RT_SingleLine},
    };
    for (const Case& c : cases) {
        POP3Chain chain(MailLineWriteStream::kCommands, true);
        const std::string line = std::string(c.line) + "\r\n";
        int32_t taken = 0;
        EXPECT_EQ(chain.Put(line + "NOOP\r\n", &taken), WS_COMPLETE) << c.line;
        EXPECT_EQ(taken, int32_t(line.size())) << c.line;
        EXPECT_EQ(chain.tracker->LastCommandKind(), c.kind) << c.line;
    }
}

TEST(POP3LineStream, CommandsTravelThroughChannelBWhenACompressorExists) {
    {
        // The first compressor serves channel B. The scope is declared before the chain so that it
        // outlives it, and it ends with this block, so the loop below runs with no compressor
        // installed.
        CompressorScope scope(new PassThroughCompressor, new PassThroughCompressor);
        POP3Chain chain(MailLineWriteStream::kCommands, true);
        EXPECT_EQ(chain.Put("USER bob\r\n"), WS_COMPLETE);
        EXPECT_EQ(chain.Put("PASS secret\r\n"), WS_COMPLETE);
        std::vector<std::pair<std::string, std::string>> want = {{"B", "USER bob\r\nPASS secret\r\n"}};
        EXPECT_EQ(chain.Sent(), want);
    }
    // Without a channel-B codec, or with compression off, commands go as data packets.
    for (bool compress : {true, false}) {
        POP3Chain chain(MailLineWriteStream::kCommands, compress);
        EXPECT_EQ(chain.Put("STAT\r\n"), WS_COMPLETE);
        std::vector<std::pair<std::string, std::string>> want = {{"D", "STAT\r\n"}};
        EXPECT_EQ(chain.Sent(), want);
    }
}

// The limit holds for a line whose end has not come: 2048 bytes may wait, with nothing taken,
// while 2049 are malformed. An unfinished line is also malformed once the write is final, because
// no more bytes can complete it.
TEST(POP3LineStream, LineLengthAndUnfinishedLines) {
    POP3Chain chain(MailLineWriteStream::kCommands, false);
    int32_t taken = -1;
    EXPECT_EQ(chain.Put("", &taken), WS_ACCEPTED);
    EXPECT_EQ(chain.Put(std::string(2048, 'x'), &taken), WS_ACCEPTED);
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(chain.Put(std::string(2049, 'x')), WS_MALFORMED);
    EXPECT_EQ(chain.Put("USER b", nullptr, true), WS_MALFORMED);
    // Neither a waiting line nor a malformed one may leave anything in the tunnel.
    EXPECT_TRUE(chain.Sent().empty());
}

// A server answering pipelined commands in one read: each reply is matched to its
// command's kind in order.
TEST(POP3LineStream, PipelinedRepliesAreMatchedInOrder) {
    POP3Chain chain(MailLineWriteStream::kReplies, false);
    std::string read = "+OK ready\r\n";
    int32_t taken = 0;
    EXPECT_EQ(chain.Put(read, &taken), WS_ACCEPTED);  // the greeting
    EXPECT_EQ(taken, int32_t(read.size()));

    // The kinds are queued in the order of the commands, after the greeting, which belongs to no
    // command.
    chain.tracker->ExpectReply(RT_SingleLine);
    chain.tracker->ExpectReply(RT_MultiLine);
    chain.tracker->ExpectReply(RT_Message);
    std::string pending = "+OK bob\r\n+OK 2 messages\r\n1 120\r\n2 300\r\n.\r\n+OK 120 octets\r\nSubject: x\r\n";
    const char* expectedPieces[] = {"+OK bob\r\n", "+OK 2 messages\r\n1 120\r\n2 300\r\n.\r\n", "+OK 120 octets\r\n"};
    const WriteStatus expectedAnswers[] = {WS_ACCEPTED, WS_ACCEPTED, WS_COMPLETE};
    // One write passes one reply, even with more in the buffer, so what was not taken is offered
    // again. The third answers WS_COMPLETE after its status line, leaving "Subject: x" for whoever
    // handles the message body.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(chain.Put(pending, &taken), expectedAnswers[i]) << i;
        EXPECT_EQ(pending.substr(0, size_t(taken)), expectedPieces[i]) << i;
        pending.erase(0, size_t(taken));
    }
    EXPECT_EQ(chain.tracker->QueuedReplies(), 0);
}

TEST(POP3LineStream, ReplyBeforeItsCommandIsCountedNotQueued) {
    POP3Chain chain(MailLineWriteStream::kReplies, false);
    EXPECT_EQ(chain.Put("+OK greeting\r\n"), WS_ACCEPTED);
    EXPECT_EQ(chain.Put("+OK early\r\n"), WS_ACCEPTED);
    // Two replies came but only one counts as early, since the first is the greeting.
    EXPECT_EQ(chain.tracker->EarlyReplies(), 1u);
    // An expectation first uses up an early reply and is queued only when none is left; otherwise
    // the next reply would be matched to the wrong command.
    chain.tracker->ExpectReply(RT_Message);  // its reply was the early one
    EXPECT_EQ(chain.tracker->EarlyReplies(), 0u);
    EXPECT_EQ(chain.tracker->QueuedReplies(), 0);
    chain.tracker->ExpectReply(RT_Message);
    EXPECT_EQ(chain.tracker->QueuedReplies(), 1);
}

// Only a positive reply changes the mode: +OK hands over to the message or reports TLS, while -ERR
// is one plain line for whichever kind was expected, so a refused listing does not wait for a
// terminator.
TEST(POP3LineStream, MessageAndTLSReplies) {
    struct Case {
        ResponseType kind;
        const char* reply;
        WriteStatus answer;
        bool tls;
    };
    const Case cases[] = {
        {RT_Message, "+OK message follows\r\n", WS_COMPLETE, false},
        {RT_Message, "-ERR no such message\r\n", WS_ACCEPTED, false},
        {RT_TLSStart, "+OK begin TLS\r\n", WS_MALFORMED, true},
        {RT_TLSStart, "-ERR not now\r\n", WS_ACCEPTED, false},
        {RT_MultiLine, "-ERR no\r\n", WS_ACCEPTED, false},
        {RT_SingleLine, "+OK\r\n", WS_ACCEPTED, false},
    };
    for (const Case& c : cases) {
        POP3Chain chain(MailLineWriteStream::kReplies, false);
        // Uses up the greeting; otherwise the reply under test would be taken for it.
        chain.Put("+OK hi\r\n");
        chain.tracker->ExpectReply(c.kind);
        int32_t taken = 0;
        EXPECT_EQ(chain.Put(c.reply, &taken), c.answer) << c.reply;
        // The line is taken whole even when the answer is WS_MALFORMED, so the +OK that accepts
        // TLS is still consumed.
        EXPECT_EQ(taken, int32_t(strlen(c.reply))) << c.reply;
        EXPECT_EQ(chain.tracker->TLSAccepted(), c.tls) << c.reply;
        EXPECT_EQ(chain.tracker->QueuedReplies(), 0) << c.reply;
    }
}

// A long listing without its terminator yet goes on up to its second-to-last line
// end, so the terminator's leading CR LF is never passed before the terminator.
TEST(POP3LineStream, LongMultiLineReplyPassesUpToItsSecondToLastLineEnd) {
    POP3Chain chain(MailLineWriteStream::kReplies, false);
    chain.Put("+OK hi\r\n");
    chain.tracker->ExpectReply(RT_MultiLine);
    std::string listing = "+OK\r\n";
    // The loop stops at 10008 bytes, the last line being "1010 1234" and its CR LF, 11 bytes.
    for (int i = 1; listing.size() < 10000; ++i) listing += std::to_string(i) + " 1234\r\n";
    int32_t taken = 0;
    EXPECT_EQ(chain.Put(listing.substr(0, 3000), &taken), WS_ACCEPTED);
    EXPECT_EQ(taken, 0);  // under 4096 bytes: waits
    // The listing is offered from its start again because the write before took nothing.
    EXPECT_EQ(chain.Put(listing, &taken), WS_ACCEPTED);
    // Searching from size - 3 skips the CR LF that ends the listing and finds the one before it,
    // so lastLine is where the last line starts: 10008 - 11 = 9997.
    const size_t lastLine = listing.rfind("\r\n", listing.size() - 3) + 2;
    EXPECT_EQ(size_t(taken), lastLine);
    // The held-back line comes again with the terminator behind it. The write must stop after the
    // terminator and leave "+OK bye" alone.
    std::string rest = listing.substr(size_t(taken)) + ".\r\n+OK bye\r\n";
    EXPECT_EQ(chain.Put(rest, &taken), WS_ACCEPTED);
    EXPECT_EQ(rest.substr(0, size_t(taken)), listing.substr(lastLine) + ".\r\n");
    EXPECT_EQ(chain.tracker->QueuedReplies(), 0);
    EXPECT_TRUE(chain.Sent().back().second == "+OK hi\r\n" + listing + ".\r\n");
}

// A 354 with a space is the go-ahead and answers WS_COMPLETE; "354-" is a continuation and does
// not. A 220 means TLS only once STARTTLS has been sent, in either case of letters; without it, it
// is an ordinary greeting line.
TEST(SMTPLineStream, GoAheadAndTLS) {
    struct Step {
        const char* read;
        WriteStatus answer;
    };
    struct Case {
        const char* name;
        std::vector<const char*> commands;  // sent before the replies
        std::vector<Step> replies;
    };
    const std::vector<Case> cases = {
        {"greeting then go-ahead", {}, {{"220 mail ESMTP\r\n", WS_ACCEPTED}, {"354 go ahead\r\n", WS_COMPLETE}}},
        // A multi-line greeting split across reads is no TLS start.
        {"split greeting", {}, {{"220-mail ESMTP\r\n", WS_ACCEPTED}, {"220 ready\r\n", WS_ACCEPTED}}},
        {"pipelined go-ahead", {}, {{"220 hi\r\n", WS_ACCEPTED}, {"250 ok\r\n250 ok\r\n354 go\r\n", WS_COMPLETE}}},
        {"continued 354", {}, {{"220 hi\r\n", WS_ACCEPTED}, {"354-more\r\n", WS_ACCEPTED}}},
        {"starttls", {"EHLO me\r\n", "STARTTLS\r\n"}, {{"220 hi\r\n", WS_MALFORMED}}},
        {"starttls refused", {"starttls\r\n"}, {{"454 no TLS\r\n", WS_ACCEPTED}}},
        {"partial reply", {}, {{"250 o", WS_ACCEPTED}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SMTPChain commands(MailLineWriteStream::kCommands, true);
        SMTPChain replies(MailLineWriteStream::kReplies, false);
        // The link through which the replies side learns of STARTTLS, so it is set before the
        // first command is fed.
        commands.tracker->SetReplyPeer(replies.tracker.get());
        for (const char* command : c.commands) EXPECT_EQ(commands.Put(command), WS_ACCEPTED);
        for (const Step& s : c.replies) {
            int32_t taken = 0;
            EXPECT_EQ(replies.Put(s.read, &taken), s.answer) << s.read;
            const std::string read = s.read;
            // What is taken runs through the last CR LF of the read, whatever the answer: three
            // pipelined replies go in one write, and "250 o" gives 0.
            EXPECT_EQ(size_t(taken), read.rfind("\r\n") == std::string::npos ? 0 : read.rfind("\r\n") + 2);
        }
    }
}

// Unlike the POP3 tracker, which stops after one command, this one passes both complete lines in
// one write: 17 + 15 = 32 bytes, with "DA" left to the caller.
TEST(SMTPLineStream, PassesEveryCompleteLineAndKeepsThePartialOne) {
    CompressorScope scope(new PassThroughCompressor, nullptr);
    SMTPChain commands(MailLineWriteStream::kCommands, true);
    int32_t taken = 0;
    EXPECT_EQ(commands.Put("MAIL FROM:<a@b>\r\nRCPT TO:<c@d>\r\nDA", &taken), WS_ACCEPTED);
    EXPECT_EQ(taken, 32);
    std::vector<std::pair<std::string, std::string>> want = {{"B", "MAIL FROM:<a@b>\r\nRCPT TO:<c@d>\r\n"}};
    EXPECT_EQ(commands.Sent(), want);
}

}  // namespace
