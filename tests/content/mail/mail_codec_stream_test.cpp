// The SMTP and POP3 message streams: which channel each piece of a message takes
// toward the server, and the binary parts restored toward the mail client, in any
// pieces.
#include <gtest/gtest.h>

#include <random>

#include "MailTestSupport.h"
#include "common/core/TransientMemory.h"
#include "common/tunnel/TunnelWriteStream.h"
#include "content/mail/MailCodecStreams.h"

using namespace mailtest;

namespace {

constexpr uint32_t kChannel = 321;





// A message with a text part and two binary parts, their bodies given.
std::string TwoAttachments(const std::string& first, const std::string& second) {
    return Crlf("Subject: files\nContent-Type: multipart/mixed; boundary=\"==b==\"\n\n"
                "--==b==\nContent-Type: text/plain\n\nhello\n--==b==\nContent-Type: application/octet-stream\n\n") +
           first + Crlf("\n--==b==\nContent-Type: image/jpeg\n\n") + second + Crlf("\n--==b==--\n");
}


class MailCodecStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        TransientHeap::CreateInstance();
        ASSERT_TRUE(TransientString::Initialize());
    }
};

// The SMTP stream over a channel's tunnel writer.
struct SMTPRun {
    PumpResult pump;
    std::vector<std::pair<std::string, std::string>> runs;
};

SMTPRun SendSMTP(const std::string& message, const std::vector<size_t>& cuts) {
    CompressorScope scope(new PassThroughCompressor, new PassThroughCompressor);
    Sink* sink = new Sink;
    TunnelWriteStreamConfig config{kChannel, false};
    SMTPMessageWriteStream stream(new TunnelWriteStream(sink, &config));
    SMTPRun run;
    run.pump = Pump(&stream, message, cuts);
    run.runs = Runs(ParsePackets(sink->bytes));
    return run;
}

// The message as the server restores it: channel text as it is, each run of data
// packets an escaped bzip2 part followed by CR LF.
std::string Restore(const std::vector<std::pair<std::string, std::string>>& runs) {
    std::string out;
    for (const auto& r : runs) {
        if (r.first != "D") {
            out += r.second;
            continue;
        }
        if (r.second.size() < 2 || r.second.compare(r.second.size() - 2, 2, "\r\n") != 0) return "<no CR LF after a part>";
        out += Bunzip2(Unescape(r.second.substr(0, r.second.size() - 2)));
    }
    return out;
}

TEST_F(MailCodecStreamTest, SMTPSendsEachPieceByItsChannel) {
    const std::string msg = Corpus()[1].text + ".\r\n";
    SMTPRun run = SendSMTP(msg, {});
    EXPECT_EQ(run.pump.status, WS_COMPLETE);
    EXPECT_EQ(run.pump.consumed, msg.size());
    std::vector<std::string> kinds;
    for (const auto& r : run.runs) kinds.push_back(r.first);
    EXPECT_EQ(kinds, (std::vector<std::string>{"B", "C", "B", "C", "B", "D", "B"}));
    ASSERT_EQ(run.runs.size(), 7u);
    EXPECT_EQ(run.runs[1].second, Crlf("This is a preamble.\n"));
    EXPECT_EQ(run.runs[2].second, Crlf("--XYZ\nContent-Type: text/plain; charset=us-ascii\n\n"));
    EXPECT_EQ(run.runs[3].second, Crlf("Some text.\nx--XYZ\n"));
    const std::string image = Crlf("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk\n"
                                   "YPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==\n");
    EXPECT_EQ(run.runs[5].second, Escape(Bzip2(image)) + "\r\n");
    EXPECT_EQ(run.runs[5].second.find('\n'), run.runs[5].second.size() - 1);
    EXPECT_EQ(run.runs[6].second, Crlf("--XYZ--\n.\n"));
    EXPECT_EQ(Restore(run.runs), msg);
}

TEST_F(MailCodecStreamTest, SMTPRestoresTheSameWhateverThePieces) {
    std::mt19937 rng(7);
    std::vector<std::string> messages;
    for (const CorpusMessage& m : Corpus())
        if (m.followable) messages.push_back(m.text + ".\r\n");
    messages.push_back(TwoAttachments(Base64Lines(BinaryBlob(5000, 1)), Base64Lines(BinaryBlob(70000, 2))) + ".\r\n");
    // A message that is one binary body, and one whose binary part is empty.
    messages.push_back(Crlf("Content-Type: application/zip\n\n") + Base64Lines(BinaryBlob(3000, 3)) + ".\r\n");
    messages.push_back(Crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: image/png\n\n--b--\n.\n"));
    for (const std::string& msg : messages) {
        SMTPRun whole = SendSMTP(msg, {});
        ASSERT_EQ(whole.pump.status, WS_COMPLETE);
        EXPECT_TRUE(Restore(whole.runs) == msg);
        const bool big = msg.size() > 4000;
        for (size_t piece : {1u, 7u, 4096u}) {
            if (big && piece == 7) continue;
            SMTPRun r = SendSMTP(msg, big && piece == 1 ? EvenCuts(msg.size(), 97) : RandomCuts(msg.size(), piece, &rng));
            EXPECT_EQ(r.pump.status, WS_COMPLETE);
            EXPECT_EQ(r.pump.consumed, msg.size());
            EXPECT_TRUE(Restore(r.runs) == msg) << "piece " << piece;
            // Binary parts are one bzip2 stream each however they arrived.
            std::vector<std::string> parts, wholeParts;
            for (const auto& x : r.runs)
                if (x.first == "D") parts.push_back(x.second);
            for (const auto& x : whole.runs)
                if (x.first == "D") wholeParts.push_back(x.second);
            EXPECT_TRUE(parts == wholeParts);
        }
    }
}

// The proxies make the stream first and place it above the channel's writer after.
TEST_F(MailCodecStreamTest, SMTPStreamPlacedAboveItsWriterLater) {
    Sink* sink = new Sink;
    TunnelWriteStreamConfig config{kChannel, false};
    auto* writer = new TunnelWriteStream(sink, &config);
    SMTPMessageWriteStream stream(nullptr);
    stream.InsertBelow(writer);
    writer->SetPacketType(6, 2);  // as a hooked channel compressor would have left it
    const std::string msg = Crlf("Content-Type: multipart/mixed\n\nbody\n.\n");  // no boundary: malformed
    EXPECT_EQ(Pump(&stream, msg, {}).status, WS_MALFORMED);
    EXPECT_FALSE(writer->IsCDSMode());  // what is relayed after goes as plain data
}

// What the server sends for a message: its text as it is, each binary body as
// escaped bzip2 data and a CR LF.
std::string AsServerSends(const std::string& head, const std::string& body, const std::string& tail) {
    return head + Escape(Bzip2(body)) + "\r\n" + tail;
}

TEST_F(MailCodecStreamTest, POP3RestoresBinaryPartsInAnyPieces) {
    const std::string first = Base64Lines(BinaryBlob(4000, 5));
    const std::string second = Base64Lines(BinaryBlob(60000, 6));
    const std::string original = TwoAttachments(first, second) + ".\r\n";
    const std::string h1 = Crlf("Subject: files\nContent-Type: multipart/mixed; boundary=\"==b==\"\n\n"
                                "--==b==\nContent-Type: text/plain\n\nhello\n--==b==\nContent-Type: "
                                "application/octet-stream\n\n");
    const std::string wire = AsServerSends(h1, first + "\r\n", "") +
                             AsServerSends(Crlf("--==b==\nContent-Type: image/jpeg\n\n"), second + "\r\n",
                                           Crlf("--==b==--\n.\n") + "+OK next\r\n");
    std::mt19937 rng(11);
    std::vector<std::vector<size_t>> chunkings = {{}, EvenCuts(wire.size(), 61), EvenCuts(wire.size(), 512)};
    // Reads that end inside a boundary line, right after a separator and inside it.
    for (const char* at : {"\r\n--==b==\r\nContent-Type: image", "--==b==\r\nContent-Type: image", "\n--==b==--"})
        for (size_t back = 0; back < 6; ++back) chunkings.push_back({wire.find(at) + back});
    for (int i = 0; i < 30; ++i) chunkings.push_back(RandomCuts(wire.size(), 1 + i * 97, &rng));
    for (const auto& cuts : chunkings) {
        Sink* sink = new Sink;
        POP3MessageWriteStream stream(sink);
        PumpResult r = Pump(&stream, wire, cuts);
        EXPECT_EQ(r.status, WS_COMPLETE);
        EXPECT_EQ(r.consumed, wire.size() - 10);  // "+OK next\r\n" is the tracker's again
        EXPECT_TRUE(sink->bytes == original) << "cuts " << cuts.size() << " first " << (cuts.empty() ? 0 : cuts[0]);
    }
}

TEST_F(MailCodecStreamTest, POP3FailsOnABrokenBinaryPart) {
    const std::string escaped = Escape(Bzip2(Base64Lines(BinaryBlob(3000, 9))));
    std::string corrupt = escaped;
    corrupt[corrupt.size() / 2] ^= 0x55;
    std::string withLineFeed = escaped;
    withLineFeed.insert(withLineFeed.size() / 2, "\r\n");
    const std::string head = Crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: image/png\n\n");
    const std::string tail = Crlf("--b--\n.\n");
    struct Case {
        const char* name;
        std::string wire;
    };
    const Case cases[] = {
        {"corrupt bzip2 data", head + corrupt + "\r\n" + tail},
        {"a line feed inside the escaped data", head + withLineFeed + "\r\n" + tail},
        {"bytes after the escaped data's end", head + escaped + "\r\nxyz\r\n" + tail},
    };
    for (const Case& c : cases) {
        for (size_t cut : {size_t(0), head.size() + escaped.size() + 2, head.size() + escaped.size() / 2 + 2}) {
            Sink* sink = new Sink;
            POP3MessageWriteStream stream(sink);
            EXPECT_EQ(Pump(&stream, c.wire, cut ? std::vector<size_t>{cut} : std::vector<size_t>{}).status, WS_FATAL)
                << c.name << " cut " << cut;
        }
    }
}

TEST_F(MailCodecStreamTest, POP3TextPassesUnchanged) {
    for (const CorpusMessage& m : Corpus()) {
        if (m.name == "mixed_text_image" || m.name == "alternative_in_mixed" || m.name == "rfc822_attachment" ||
            m.name == "epilogue")
            continue;  // these carry binary parts
        Sink* sink = new Sink;
        POP3MessageWriteStream stream(sink);
        const std::string msg = m.text + ".\r\n";
        PumpResult r = Pump(&stream, msg, {});
        EXPECT_EQ(sink->bytes, msg.substr(0, r.consumed)) << m.name;
    }
}

}  // namespace
