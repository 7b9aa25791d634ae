// The demultiplexer and the packet readers on hostile tunnel bytes: whatever
// the server sends, in whatever pieces, nothing is read out of bounds, the
// parse state stays sound and no read decodes far past its maximum.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/core/Buffer.h"
#include "common/core/Containers.h"
#include "common/tunnel/Obfuscator.h"
#include "common/tunnel/TunnelPacket.h"
#include "common/tunnel/TunnelReadStream.h"
#include "common/tunnel/TunnelStreamTestSupport.h"

namespace {

// What the tunnel handler does with the control packets at the front of its
// buffer; false when it would close the tunnel.
bool HandleControl(LinearBuffer* control) {
    // Each pass takes one packet's control bytes off the front; an incomplete one stays in the
    // buffer until a later read adds the rest.
    for (;;) {
        const char* p;
        int32_t n;
        control->Peek(&p, &n);
        if (n < kTunnelHeaderLength) return true;
        // Type and size are used only after the header check accepts the bytes.
        if (CheckTunnelPacketHeader(p) != THC_Ok) return false;
        const TunnelPacketHeader* h = reinterpret_cast<const TunnelPacketHeader*>(p);
        if (IsTypeNeverSentByServer(h->Type())) return false;
        // The payload of data packets never enters this buffer, so only their 8 header bytes
        // count, or 12 with the four-byte CDS id. Other types must be here whole.
        int32_t need = h->Type() == PT_Data ? 8 : h->Type() == PT_CDS ? 12 : h->Size();
        if (n < need) return true;
        const char* text;
        int32_t length;
        switch (h->Type()) {
        case PT_HelloAck: {
            HelloAckPacket ack(p);
            uint32_t major;
            uint16_t minor, build;
            ack.GetFirstVersion(&major, &minor, &build);
            ack.GetSecondVersion(&major, &minor, &build);
            for (int i = 0; i < 4; ++i)
                if (ack.GetText(i, &text, &length) && length > h->PayloadLength()) __builtin_trap();
            break;
        }
        case PT_URL: {
            URLPacket url(p);
            // Process rewrites the bytes in place, so it gets a copy and the packet in the buffer
            // stays as received.
            std::string data(url.Data(), size_t(url.DataLength()));
            Obfuscator::GetInstance()->Process(&data[0], int32_t(data.size()));
            LinkedList<NVPair> pairs;
            ParseNameValueLines(data.data(), int32_t(data.size()), '\t', '\n', &pairs);
            break;
        }
        case PT_PConfAck: {
            PConfAckPacket ack(p);
            std::string data(ack.Text(), size_t(ack.TextLength()));
            Obfuscator::GetInstance()->Process(&data[0], int32_t(data.size()));
            LinkedList<NVPair> pairs;
            ParseNameValueLines(data.data(), int32_t(data.size()), '=', '\n', &pairs);
            break;
        }
        case PT_V5SettingsAck: {
            V5SettingsAckPacket ack(p);
            (void)(ack.First() + ack.Second());
            break;
        }
        case PT_Redirect: case PT_CloseTunnel: case PT_Close:
            (void)TunnelPacketU32(p);
            break;
        default:
            break;
        }
        // Consumed last, because the packet views and text pointers above point into the buffer.
        control->Consume(need);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first input byte picks the piece size, 1 to 6112 bytes: a value of 65 gives 1 + 1 * 97 =
    // 98.
    const size_t piece = 1 + data[0] % 64 * 97;
    // The second byte picks the read maximum, from 1 up to 1 + 255 * 257 = 65536.
    const int32_t max = 1 + data[1] * 257;
    Feed feed(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
    // The parse state is static and would otherwise carry over from the previous input.
    TunnelReadStream::ResetParser();
    Obfuscator::GetInstance()->Initialize("pw");
    ZlibCDSReader zlib;
    TunnelReadStream::RegisterCDSReader(&zlib, 0);
    TunnelReadStreamConfig hc{kTunnelControlChannelId, true};
    TunnelReadStream header(new FeedReadStream(&feed), &hc);
    std::map<uint32_t, std::unique_ptr<TunnelReadStream>> channels;
    LinearBuffer control(64), out(64);
    feed.Arrive(piece);
    // Ends after three rounds in a row in which nothing moved and the feed had nothing more to
    // deliver.
    for (int idle = 0; idle < 3;) {
        size_t before = feed.Unread();
        int32_t state = TunnelReadStream::GetParseState();
        int32_t got = 0;
        if (state == TunnelReadStream::PS_Data || state == TunnelReadStream::PS_CDSData) {
            uint32_t id = TunnelReadStream::GetCurrentChannelId();
            // A reference to the map's slot, so a reader made here serves the channel's later
            // packets too.
            auto& reader = channels[id];
            if (!reader) {
                TunnelReadStreamConfig rc{id, false};
                reader = std::make_unique<TunnelReadStream>(new FeedReadStream(&feed), &rc);
            }
            // Emptied before each read, so that its length can be compared with the count the read
            // reports.
            out.Clear();
            reader->Read(&out, max, &got);
            if (got != out.GetLength()) __builtin_trap();
            if (got > max) __builtin_trap();  // what inflated past it waits for the next read
        } else {
            header.Read(&control, max, &got);
            if (!HandleControl(&control)) break;
        }
        if (TunnelReadStream::GetDataBytesToRead() < 0) __builtin_trap();
        // More bytes arrive only once a read has changed nothing, so each piece is used up before
        // the next one.
        if (feed.Unread() == before && TunnelReadStream::GetParseState() == state && got == 0) {
            if (!feed.Arrive(piece)) ++idle;
        } else {
            idle = 0;
        }
    }
    // The registration is static but the decompressor is a local, so it must be taken out before
    // returning.
    TunnelReadStream::UnregisterCDSReader(0);
    TunnelReadStream::ResetParser();
    return 0;
}
