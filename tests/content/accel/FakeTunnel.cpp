/*
 * Plays the far side of the tunnel in memory: the bytes the client sent are cut into packets,
 * channel-A units are decoded into request headers, data packets are gathered into request bodies,
 * and each finished request is paired with a scripted response that returns as data packets. Poll
 * drives this, parsing before it releases queued packets, so an XOff or XOn read in a call already
 * governs what that call lets out. Framing state is kept per channel, but one channel-A decoder
 * serves all channels, so units must be decoded in arrival order. The free functions build framed
 * responses and split what a browser received.
 */
#include "FakeTunnel.h"

#include <algorithm>
#include <cstring>

#include "common/core/Stream.h"
#include "common/tunnel/TunnelPacket.h"
#include "content/codec/NativeCodecStreams.h"
#include "support/StreamDoubles.h"

namespace acceltest {

// ---------------------------------------------------------------- memory socket

int32_t MemorySocket::Recv(Buffer* into, int32_t max, int32_t* got) {
    *got = 0;
    // A local close wins over queued data: bytes still in inbound are not delivered once closed is
    // set.
    if (closed) return SS_ClosedLocally;
    // An idle open socket reports success with *got at 0, so callers must look at the count as
    // well as the status.
    if (inbound.empty()) return peerClosed ? SS_ClosedByPeer : SS_Success;
    // The comparison is made in size_t, so a max of -1 becomes huge and all of inbound is offered.
    const int32_t n = int32_t(std::min<size_t>(inbound.size(), size_t(max)));
    // Bytes leave inbound only after the buffer has accepted them; a refused Append loses nothing
    // and shows as success with *got at 0.
    if (n > 0 && into->Append(inbound.data(), n)) {
        inbound.erase(0, size_t(n));
        *got = n;
    }
    return SS_Success;
}

int32_t MemorySocket::Send(Buffer* from, int32_t max, int32_t* sentCount, int32_t offset) {
    *sentCount = 0;
    if (closed) return SS_ClosedLocally;
    const char* run = nullptr;
    int32_t n = 0;
    // With offset -1 the bytes come from the front and are consumed below; with another offset the
    // buffer is left as it was, and the caller has to account for *sentCount itself.
    if (offset == -1) from->Peek(&run, &n);
    else from->PeekAt(&run, &n, offset);
    if (max != -1 && max < n) n = max;
    // With a budget of 10 and 25 bytes on offer, 10 are taken and the budget drops to 0; later
    // calls then succeed with nothing sent until the test raises it.
    if (sendBudget >= 0 && sendBudget < n) n = int32_t(sendBudget);
    if (run && n > 0) {
        sent.append(run, size_t(n));
        if (sendBudget >= 0) sendBudget -= n;
        if (offset == -1) from->Consume(n);
        *sentCount = n;
    }
    return SS_Success;
}

// ---------------------------------------------------------------- helpers

namespace {

std::string Lower(std::string s) {
    // tolower is undefined for negative values other than EOF, so bytes above 0x7F go through
    // unsigned char first.
    for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Header layout: version, type, two length bytes and four channel bytes, high byte first. A
// 4096-byte payload on channel 3 gives length 10 00 and channel 00 00 00 03. The length has 16
// bits, so a payload must stay below 65536 bytes.
std::string PacketBytes(uint8_t type, uint32_t channel, const std::string& payload) {
    std::string p(8, '\0');
    p[0] = char(kTunnelVersion);
    p[1] = char(type);
    p[2] = char(payload.size() >> 8);
    p[3] = char(payload.size());
    for (int i = 0; i < 4; ++i) p[4 + i] = char(channel >> (24 - 8 * i));
    return p + payload;
}

}  // namespace

// Finds the first line with this name, ignoring case, and starts after the first CR LF so that the
// request or status line is never matched. A header with an empty value and a missing one both
// give "".
std::string Header(const std::string& head, const std::string& name) {
    // The colon is part of the match, so "Content" does not match a "Content-Length" line.
    const std::string want = Lower(name) + ":";
    size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
        const size_t start = at + 2;
        const size_t end = head.find("\r\n", start);
        // An empty line ends the header block; body bytes that follow it are not searched.
        if (end == std::string::npos || end == start) break;
        const std::string line = head.substr(start, end - start);
        if (Lower(line.substr(0, want.size())) == want) {
            size_t v = want.size();
            while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
            return line.substr(v);
        }
        at = end;
    }
    return "";
}

std::vector<std::string> HeaderNames(const std::string& head) {
    std::vector<std::string> names;
    size_t at = head.find("\r\n");
    while (at != std::string::npos) {
        const size_t start = at + 2;
        const size_t end = head.find("\r\n", start);
        if (end == std::string::npos || end == start) break;
        names.push_back(head.substr(start, head.find(':', start) - start));
        at = end;
    }
    return names;
}

// A 7000-byte body at chunk 3000 is framed as bb8, bb8 and 3e8 (hex). An empty body gives just the
// last chunk. chunk must not be 0, or the loop would never advance.
std::string ChunkedResponse(const std::string& headerLines, const std::string& body, size_t chunk) {
    std::string r = "HTTP/1.1 200 OK\r\n" + headerLines + "Transfer-Encoding: chunked\r\n\r\n";
    for (size_t at = 0; at < body.size(); at += chunk) {
        const size_t n = std::min(chunk, body.size() - at);
        char size[16];
        snprintf(size, sizeof size, "%zx\r\n", n);
        r += size + body.substr(at, n) + "\r\n";
    }
    return r + "0\r\n\r\n";
}

std::string LengthResponse(const std::string& headerLines, const std::string& body) {
    return "HTTP/1.1 200 OK\r\n" + headerLines + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

std::vector<BrowserResponse> SplitResponses(const std::string& bytes) {
    std::vector<BrowserResponse> out;
    size_t at = 0;
    while (at < bytes.size()) {
        BrowserResponse r;
        const size_t end = bytes.find("\r\n\r\n", at);
        // A header cut off before its blank line is still returned, as it stands and with complete
        // false, so a test can see how far it came.
        if (end == std::string::npos) {
            r.header = bytes.substr(at);
            out.push_back(r);
            break;
        }
        r.header = bytes.substr(at, end + 4 - at);
        at = end + 4;
        const std::string length = Header(r.header, "Content-Length");
        // Chunked framing is tested first and so wins when a Content-Length is present too.
        if (Lower(Header(r.header, "Transfer-Encoding")) == "chunked") {
            for (;;) {
                const size_t line = bytes.find("\r\n", at);
                if (line == std::string::npos) break;
                const size_t n = strtoul(bytes.substr(at, line - at).c_str(), nullptr, 16);
                at = line + 2;
                if (n == 0) {
                    const size_t trailer = bytes.find("\r\n", at);
                    if (trailer == std::string::npos) break;
                    at = trailer + 2;
                    r.complete = true;
                    break;
                }
                // A chunk needs its data and the closing CR LF. If they are not all there, the
                // rest goes into the body, complete stays false and the outer loop ends.
                if (at + n + 2 > bytes.size()) {
                    r.body += bytes.substr(at);
                    at = bytes.size();
                    break;
                }
                r.body += bytes.substr(at, n);
                at += n + 2;
            }
        } else if (!length.empty()) {
            const size_t n = strtoul(length.c_str(), nullptr, 10);
            // substr stops at the end of the input, so a body cut short is kept and the size
            // comparison marks it incomplete.
            r.body = bytes.substr(at, n);
            r.complete = r.body.size() == n;
            at += r.body.size();
        } else {
            // Without framing nothing marks the end, so this response takes all remaining bytes
            // and never counts as complete.
            r.body = bytes.substr(at);  // until the connection closes
            at = bytes.size();
        }
        out.push_back(r);
    }
    return out;
}

// ---------------------------------------------------------------- server coder

ServerCoder::ServerCoder() : m_sink(new StringWriteStream) {
    const NativeCodecParams p = NativeCodecParams::KeepRecompression();
    m_stream = new NativeCompressWriteStream(m_sink, &p);
}

ServerCoder::~ServerCoder() { delete m_stream; }

std::string ServerCoder::Message(const std::string& plain) {
    // Only the output is emptied. The compressor lives on between calls, so a later message
    // depends on the earlier ones and must be decoded after them.
    m_sink->bytes.clear();
    int32_t written = 0;
    m_stream->Write(plain.data(), int32_t(plain.size()), true, &written);
    return m_sink->bytes;
}

// ---------------------------------------------------------------- fake server

FakeAcceleratorServer::FakeAcceleratorServer(MemorySocket* tunnel, ChannelACodec codec)
    : m_tunnel(tunnel), m_codec(codec) {
    // If zlib fails to start, m_inflateReady stays false: inflateEnd is skipped and each channel-A
    // unit is marked broken.
    if (codec == ChannelACodec::kDeflate) m_inflateReady = inflateInit(&m_inflate) == Z_OK;
}

FakeAcceleratorServer::~FakeAcceleratorServer() {
    if (m_inflateReady) inflateEnd(&m_inflate);
    delete m_native;  // and the unit source below it
}

void FakeAcceleratorServer::Script(uint32_t channel, ScriptedResponse response) {
    Channel& c = m_channels[channel];
    // Requests wait only while the script queue is empty, so a response given directly here cannot
    // overtake an older one.
    if (c.unanswered > 0) {
        --c.unanswered;
        Answer(c, channel, response);
        return;
    }
    c.script.push_back(std::move(response));
}

void FakeAcceleratorServer::Answer(Channel& c, uint32_t channel, const ScriptedResponse& s) {
    // A piece of 0 or less falls back to 4096. A 10000-byte response then becomes packets of 4096,
    // 4096 and 1808 bytes, which stay in the outbox until Poll releases them.
    const size_t piece = s.piece > 0 ? size_t(s.piece) : 4096;
    for (size_t at = 0; at < s.bytes.size(); at += piece)
        c.outbox.push_back(PacketBytes(PT_Data, channel, s.bytes.substr(at, piece)));
}

void FakeAcceleratorServer::Poll() {
    Parse();
    for (auto& entry : m_channels) {
        Channel& c = entry.second;
        // A budget of -1 is never counted down and never stops the loop; a budget of 2 lets two
        // packets out and then blocks at 0 until it is set again.
        while (!c.held && !c.outbox.empty() && c.budget != 0) {
            m_tunnel->inbound += c.outbox.front();
            c.outbox.pop_front();
            if (c.budget > 0) --c.budget;
        }
    }
}

void FakeAcceleratorServer::Parse() {
    // Parsed bytes stay in sent and m_parsed marks the position. The unsigned subtraction below
    // needs sent to only grow; a test that clears it would make the difference wrap.
    const std::string& s = m_tunnel->sent;
    while (s.size() - m_parsed >= 8) {
        const uint8_t* h = reinterpret_cast<const uint8_t*>(s.data() + m_parsed);
        const size_t length = (size_t(h[2]) << 8) | h[3];
        // An incomplete packet leaves m_parsed alone, so the next Poll tries it again from its
        // first byte.
        if (s.size() - m_parsed < 8 + length) break;
        if (h[0] != kTunnelVersion) {
            error = "packet version " + std::to_string(h[0]);
            // With a wrong version the length cannot be relied on to find the next packet, so
            // everything received so far is skipped.
            m_parsed = s.size();
            break;
        }
        Packet p;
        p.type = h[1];
        // The casts come before the shifts because a byte promoted to int could overflow when
        // shifted by 24.
        p.channel = (uint32_t(h[4]) << 24) | (uint32_t(h[5]) << 16) | (uint32_t(h[6]) << 8) | h[7];
        p.cdsId = 0;
        p.payload = s.substr(m_parsed + 8, length);
        if (p.type == PT_CDS) {
            if (p.payload.size() < 4) {
                error = "CDS packet without its id";
            } else {
                const uint8_t* id = reinterpret_cast<const uint8_t*>(p.payload.data());
                p.cdsId = (uint32_t(id[0]) << 24) | (uint32_t(id[1]) << 16) | (uint32_t(id[2]) << 8) | id[3];
                p.payload.erase(0, 4);
            }
        }
        // Advanced before the dispatch, so a Poll made from inside onControl starts after this
        // packet.
        m_parsed += 8 + length;
        packets.push_back(p);
        OnPacket(p);
    }
}

void FakeAcceleratorServer::OnPacket(const Packet& p) {
    switch (p.type) {
        case PT_CDS:
            if (p.cdsId != 0) {
                error = "CDS packet of id " + std::to_string(p.cdsId);
                return;
            }
            DecodeChannelA(p);
            return;
        case PT_Data:
            BodyBytes(p.channel, p.payload);
            return;
        case PT_XOff:
            ++xoffs;
            // Holding a channel stops only the release in Poll; answers still collect in its
            // outbox.
            m_channels[p.channel].held = true;
            break;
        case PT_XOn:
            ++xons;
            m_channels[p.channel].held = false;
            break;
        default:
            break;
    }
    if (onControl) onControl(p);
}

void FakeAcceleratorServer::DecodeChannelA(const Packet& p) {
    channelACompressed += p.payload;
    std::string plain;
    if (m_codec == ChannelACodec::kDeflate && m_inflateReady) {
        m_inflate.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p.payload.data()));
        m_inflate.avail_in = uInt(p.payload.size());
        char out[16384];
        do {
            m_inflate.next_out = reinterpret_cast<Bytef*>(out);
            m_inflate.avail_out = sizeof out;
            // The zlib state carries over from packet to packet. Z_BUF_ERROR is accepted because
            // output of exactly 16384 bytes fills the buffer and forces another round that may
            // have nothing to do. The stream is expected to stay open, so Z_STREAM_END counts as
            // broken.
            const int r = inflate(&m_inflate, Z_SYNC_FLUSH);
            if (r != Z_OK && r != Z_BUF_ERROR) {
                channelABroken = true;
                break;
            }
            plain.append(out, sizeof out - m_inflate.avail_out);
        } while (m_inflate.avail_in > 0 || m_inflate.avail_out == 0);
    } else if (m_codec == ChannelACodec::kNative) {
        if (!m_native) {  // made at first use: the engine's heap exists by then
            m_unit = new ScriptedReadStream;
            const NativeCodecParams params = NativeCodecParams::ChannelDecompressor(100);
            m_native = new NativeDecompressReadStream(m_unit, &params);
        }
        // The decoder object is kept and only its source is refilled, one packet payload at a
        // time, so its state continues across units.
        m_unit->pieces = {p.payload};
        LinearBuffer into(4096);
        int32_t got = 0;
        // The read must succeed and report exactly the payload's size. Whatever was decoded is
        // passed on even when this check fails.
        if (m_native->Read(&into, int32_t(p.payload.size()), &got) == 0 || got != int32_t(p.payload.size()))
            channelABroken = true;
        const char* data;
        int32_t n;
        into.Peek(&data, &n);
        if (n > 0) plain.assign(data, size_t(n));
    } else {
        channelABroken = true;  // no codec agreed: the client must not send CDS packets
    }
    channelADecoded += plain;
    HeaderBytes(p.channel, plain);
}

void FakeAcceleratorServer::HeaderBytes(uint32_t channel, const std::string& bytes) {
    Channel& c = m_channels[channel];
    if (c.headerDone) {
        error = "a channel-A header arrived while a request body was expected on channel " + std::to_string(channel);
        return;
    }
    c.header += bytes;
    const size_t end = c.header.find("\r\n\r\n");
    // A header may be spread over several units; it is collected until its blank line arrives.
    if (end == std::string::npos) return;
    if (end + 4 != c.header.size()) error = "bytes after the blank line of a header";
    c.header.resize(end + 4);
    c.headerDone = true;
    c.body.clear();
    c.chunkBuffer.clear();
    if (Lower(Header(c.header, "Transfer-Encoding")) == "chunked") {
        c.bodyKind = 1;
    } else if (!Header(c.header, "Content-Length").empty()) {
        c.bodyKind = 2;
        c.bodyLeft = strtoll(Header(c.header, "Content-Length").c_str(), nullptr, 10);
        // No data packet will follow a zero length, so the request has to complete here.
        if (c.bodyLeft == 0) c.bodyKind = 0;
    } else {
        c.bodyKind = 0;
    }
    if (c.bodyKind == 0) Complete(channel);
}

void FakeAcceleratorServer::BodyBytes(uint32_t channel, const std::string& bytes) {
    Channel& c = m_channels[channel];
    if (!c.headerDone) {
        strayData[channel] += bytes;
        return;
    }
    if (c.bodyKind == 2) {
        c.body += bytes;
        c.bodyLeft -= int64_t(bytes.size());
        if (c.bodyLeft <= 0) Complete(channel);
        return;
    }
    // Only chunked bodies get this far: a request without a body completes at once, which resets
    // headerDone.
    c.chunkBuffer += bytes;
    if (Dechunk(c, channel)) Complete(channel);
}

// True once the last chunk and the trailer's blank line have arrived.
bool FakeAcceleratorServer::Dechunk(Channel& c, uint32_t channel) {
    for (;;) {
        const size_t line = c.chunkBuffer.find("\r\n");
        if (line == std::string::npos) return false;
        const size_t n = strtoul(c.chunkBuffer.substr(0, line).c_str(), nullptr, 16);
        if (n == 0) {
            const size_t end = c.chunkBuffer.find("\r\n", line + 2);
            if (end == std::string::npos) return false;
            if (end + 2 != c.chunkBuffer.size())
                error = "bytes after the last chunk on channel " + std::to_string(channel);
            c.chunkBuffer.clear();
            return true;
        }
        // Waits for a whole chunk with its CR LF. For "5\r\nhello\r\n", line is 1 and 1 + 2 + 5 +
        // 2 = 10 bytes are needed.
        if (c.chunkBuffer.size() < line + 2 + n + 2) return false;
        c.body += c.chunkBuffer.substr(line + 2, n);
        c.chunkBuffer.erase(0, line + 2 + n + 2);
    }
}

void FakeAcceleratorServer::Complete(uint32_t channel) {
    Channel& c = m_channels[channel];
    ServerRequest r;
    r.channel = channel;
    r.header = c.header;
    r.rawBody = c.body;
    if (!c.body.empty()) {
        // Request bodies come coded by the native engine with a fresh model each.
        StringWriteStream* plain = new StringWriteStream;
        const NativeCodecParams p = NativeCodecParams::ResponseBody();
        NativeDecompressWriteStream decoder(plain, &p);
        int32_t written = 0;
        // The decoder must both report completion and take all the bytes. A request with no body
        // skips this and keeps bodyDecoded false.
        r.bodyDecoded = decoder.Write(c.body.data(), int32_t(c.body.size()), true, &written) == WS_COMPLETE &&
                        written == int32_t(c.body.size());
        r.body = plain->bytes;
    }
    requests.push_back(r);
    // The channel is reset before answering so that its next header starts clean.
    c.header.clear();
    c.body.clear();
    c.headerDone = false;
    c.bodyKind = 0;
    if (c.script.empty()) {
        // The request is only counted; the next Script call for this channel answers it.
        ++c.unanswered;
        return;
    }
    ScriptedResponse s = c.script.front();
    c.script.pop_front();
    Answer(c, channel, s);
}

}  // namespace acceltest
