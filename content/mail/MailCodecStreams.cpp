/*
 * Wraps each piece of a mail message in the codec its part needs. In both classes WriteItem and
 * WriteContent call SelectCodec to insert layers directly below, send the bytes with Pass, and
 * call ReleaseCodec to take the layers out, so between pieces the stream sits on its original next
 * stream. The codec pair of a binary part stays in members from one content piece to the next,
 * which keeps one bzip2 stream running. An item piece ends that stream and deletes the pair.
 */
#include "content/mail/MailCodecStreams.h"

#include <cstring>
#include <new>

#include "common/tunnel/TunnelPacket.h"
#include "common/tunnel/TunnelWriteStream.h"
#include "content/codec/Bzip2Streams.h"
#include "content/codec/LineFeedEscapeStreams.h"
#include "content/mail/MailChannels.h"
#include "content/mail/MailLog.h"

namespace {

const char kCRLF[] = "\r\n";
constexpr int32_t kBZip2BlockSize = 1;  // units of 100000 bytes

}  // namespace

// ---------------------------------------------------------------- SMTPMessageWriteStream

SMTPMessageWriteStream::SMTPMessageWriteStream(WriteStream* next) : MailMessageWriteStream(next) {}

SMTPMessageWriteStream::~SMTPMessageWriteStream() {
    // Unhooking first keeps m_next from pointing at layers that are deleted below. For a binary
    // chain the item kind also deletes the pair and nulls both members, so the deletes that follow
    // do nothing.
    if (m_hooked != kNothing) ReleaseCodec(kMailItem);
    delete m_bzip2;
    delete m_escape;
}

// The proxy puts the stream above the channel's writer after making it, so the
// writer is whatever is below while no codec is hooked.
void SMTPMessageWriteStream::ToPlainPackets() {
    if (auto* writer = dynamic_cast<TunnelWriteStream*>(m_next)) writer->SetPacketType(PT_Data, 0);
}

void SMTPMessageWriteStream::BeginLineCompression() {
    // A failed hook is no error: m_hooked stays kNothing, the bytes go straight to the next
    // stream, and EndLineCompression has nothing to undo.
    if (HookChannelCompressor(this, kMailChannelB)) m_hooked = kChannelCompressor;
}

void SMTPMessageWriteStream::EndLineCompression() {
    if (m_hooked != kChannelCompressor) return;
    UnhookChannelCompressor(this);
    m_hooked = kNothing;
}

// Chooses by scanner state: header, boundary and end states use channel B, a binary leaf uses the
// bzip2 chain, and text, preamble and the bytes after the closing boundary use channel C. Other
// states go plain. Only a failed allocation gives false; true does not promise that anything was
// hooked, which is why callers look at m_hooked.
bool SMTPMessageWriteStream::SelectCodec(int32_t kind) {
    switch (m_scanner.GetState()) {
    case MimeScanner::kHeadersParsed:
    case MimeScanner::kPartHeaders:
    case MimeScanner::kPartHeadersParsed:
    case MimeScanner::kClosingPassed:
    case MimeScanner::kEnd:
        BeginLineCompression();
        return true;
    case MimeScanner::kLeafBody:
    case MimeScanner::kLeafPart:
        if (m_binaryPart) {
            // Has to run before the inserts: it looks for the tunnel writer directly below, where
            // the codec layers will be afterwards.
            ToPlainPackets();
            // One test stands for both objects, as they are made and deleted together.
            if (!m_bzip2) {
                m_escape = new (std::nothrow) LFEscapeWriteStream(nullptr, LFEscapeParams::Mail());
                m_bzip2 = new (std::nothrow) BZip2WriteStream(nullptr, kBZip2BlockSize);
                if (!m_escape || !m_bzip2) {
                    MAIL_LOG(kLogOutOfMemory, "SMTP message: out of memory for a binary part's codec");
                    delete m_escape;
                    delete m_bzip2;
                    m_escape = nullptr;
                    m_bzip2 = nullptr;
                    return false;
                }
            }
            // Bottom first: each layer takes this stream's next as its own.
            InsertBelow(m_escape);
            // The chain is now this stream, bzip2, escape, writer, so data is compressed first and
            // the line feeds of the compressed bytes are escaped after that.
            InsertBelow(m_bzip2);
            m_hooked = kBinaryChain;
            return true;
        }
        break;
    case MimeScanner::kPreamble:
    case MimeScanner::kAfterClosing:
        break;
    default:
        ToPlainPackets();
        return true;
    }
    if (HookChannelCompressor(this, kMailChannelC)) m_hooked = kChannelCompressor;
    return true;
}

void SMTPMessageWriteStream::ReleaseCodec(int32_t kind) {
    if (m_hooked == kChannelCompressor) {
        UnhookChannelCompressor(this);
    } else if (m_hooked == kBinaryChain) {
        // Two removals undo the two inserts: first bzip2, then the escape layer.
        RemoveNext();
        RemoveNext();
        // The part ended: the next binary part starts a bzip2 stream of its own.
        if (kind != kMailContent) {
            delete m_bzip2;
            delete m_escape;
            m_bzip2 = nullptr;
            m_escape = nullptr;
        }
    }
    m_hooked = kNothing;
}

WriteStatus SMTPMessageWriteStream::WriteEnd(const char* terminator) {
    BeginLineCompression();
    WriteStatus s = MailMessageWriteStream::WriteEnd(terminator);
    // Runs whatever the status, so a failed terminator does not leave the compressor hooked.
    EndLineCompression();
    return s;
}

// Ends a piece. Example: a binary body that came as 500 bytes of content and then an empty item
// sends the 500 with final unset, ends the bzip2 stream with an empty final write, and then sends
// CR LF.
WriteStatus SMTPMessageWriteStream::WriteItem(const char* data, int32_t length) {
    const bool binaryBody = InBinaryBody();
    if (!SelectCodec(kMailItem)) return WS_FATAL;
    WriteStatus s;
    if (length > 0)
        s = Pass(data, length, true);
    else if (m_hooked == kBinaryChain)
        s = Pass(data, 0, true);  // ends the bzip2 stream of a part whose last bytes went as content
    else
        s = WS_ACCEPTED;
    // Must come before the CR LF, which has to reach the writer without being compressed or
    // escaped.
    ReleaseCodec(kMailItem);
    if (s == WS_FATAL) return s;
    // The escaped data has no line feed: a plain CR LF marks where it ends.
    if (binaryBody) return Pass(kCRLF, 2, true);
    return s;
}

WriteStatus SMTPMessageWriteStream::WriteContent(const char* data, int32_t length) {
    if (length < 1) return WS_ACCEPTED;
    if (!SelectCodec(kMailContent)) return WS_FATAL;
    // A binary body goes on as one bzip2 stream; text goes as one compressed unit per piece.
    WriteStatus s = Pass(data, length, m_hooked != kBinaryChain);
    ReleaseCodec(kMailContent);
    return s;
}

// Finds the writer only while no codec is hooked, since ToPlainPackets looks just at the next
// stream.
void SMTPMessageWriteStream::OnMalformed() { ToPlainPackets(); }

void SMTPMessageWriteStream::OnFatal() { ToPlainPackets(); }

// ---------------------------------------------------------------- POP3MessageWriteStream

POP3MessageWriteStream::POP3MessageWriteStream(WriteStream* next) : MailMessageWriteStream(next) {}

POP3MessageWriteStream::~POP3MessageWriteStream() {
    if (m_hooked) ReleaseCodec(kMailItem);
    delete m_unescape;
    delete m_bunzip2;
}

bool POP3MessageWriteStream::SelectCodec(int32_t kind) {
    // Nothing is hooked outside a binary body, and the bytes then go to the client unchanged.
    if (!InBinaryBody()) return true;
    if (!m_bunzip2) {
        m_bunzip2 = new (std::nothrow) BUnzip2WriteStream(nullptr);
        m_unescape = new (std::nothrow) LFUnescapeWriteStream(nullptr, LFEscapeParams::Mail());
        if (!m_bunzip2 || !m_unescape) {
            MAIL_LOG(kLogOutOfMemory, "POP3 message: out of memory for a binary part's decoder");
            delete m_bunzip2;
            delete m_unescape;
            m_bunzip2 = nullptr;
            m_unescape = nullptr;
            return false;
        }
    }
    InsertBelow(m_bunzip2);
    // The order is now this stream, unescape, bunzip2, client: the escaping was added last on the
    // sending side, so it is undone first.
    InsertBelow(m_unescape);
    m_hooked = true;
    return true;
}

void POP3MessageWriteStream::ReleaseCodec(int32_t kind) {
    if (!m_hooked) return;
    RemoveNext();
    RemoveNext();
    m_hooked = false;
    // After a content piece the decoder is kept, because the next piece continues the same bzip2
    // stream.
    if (kind != kMailContent) {
        delete m_unescape;
        delete m_bunzip2;
        m_unescape = nullptr;
        m_bunzip2 = nullptr;
    }
}

// For the piece "ab" CR LF this returns 2 and sets m_partEnded. An empty piece after that is fine,
// but one more byte gives -1, as does a line feed among the data.
int32_t POP3MessageWriteStream::EscapedPart(const char* data, int32_t length) {
    int32_t n = length;
    const bool ends = n >= 2 && data[n - 2] == '\r' && data[n - 1] == '\n';
    if (ends) n -= 2;
    // Escaped data has no line feed: one more means this is not what the server sends.
    if ((m_partEnded && length > 0) || std::memchr(data, '\n', size_t(n)) != nullptr) {
        MAIL_LOG(kLogError, "POP3 message: a binary part's data does not end at its CR LF");
        return -1;
    }
    if (ends) m_partEnded = true;
    return n;
}

WriteStatus POP3MessageWriteStream::WriteContent(const char* data, int32_t length) {
    if (InBinaryBody() && (length = EscapedPart(data, length)) < 0) return WS_FATAL;
    // A piece holding just the closing CR LF has been cut to length 0 and stops here, before any
    // decoder is hooked.
    if (length < 1) return WS_ACCEPTED;
    if (!SelectCodec(kMailContent)) return WS_FATAL;
    // Not final, so the decoder waits for more; WriteItem sends the final write.
    WriteStatus s = Pass(data, length, false);
    ReleaseCodec(kMailContent);
    return s;
}

WriteStatus POP3MessageWriteStream::WriteItem(const char* data, int32_t length) {
    const bool binaryBody = InBinaryBody();
    if (binaryBody && (length = EscapedPart(data, length)) < 0) return WS_FATAL;
    if (!SelectCodec(kMailItem)) return WS_FATAL;
    WriteStatus s;
    if (length > 0)
        s = Pass(data, length, true);
    else if (m_hooked)
        s = Pass(data, 0, true);  // ends the part's decoder
    else
        s = WS_ACCEPTED;
    ReleaseCodec(kMailItem);
    // The body is over, so the next binary part may bring data again. Without this, EscapedPart
    // would refuse its first byte.
    if (binaryBody) m_partEnded = false;
    return s;
}
