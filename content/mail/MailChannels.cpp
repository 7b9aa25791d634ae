/*
 * Puts a channel compressor between a stream and its tunnel writer, and takes it out again. The
 * two calls must be paired, since unhooking removes whatever stream is next.
 */
#include "content/mail/MailChannels.h"

#include "common/tunnel/TunnelPacket.h"
#include "common/tunnel/TunnelWriteStream.h"

namespace {

LayeredWriteStream* NoCompressor(uint32_t) { return nullptr; }

// Not null at any time: setting a null source puts NoCompressor back, so MailCompressor can call
// it unchecked.
MailCompressorSource g_source = NoCompressor;

}  // namespace

MailCompressorSource SetMailCompressorSource(MailCompressorSource source) {
    MailCompressorSource previous = g_source;
    g_source = source ? source : NoCompressor;
    return previous;
}

LayeredWriteStream* MailCompressor(uint32_t cdsId) { return g_source(cdsId); }

bool HookChannelCompressor(LayeredWriteStream* above, uint32_t cdsId) {
    auto* writer = dynamic_cast<TunnelWriteStream*>(above->Next());
    LayeredWriteStream* compressor = MailCompressor(cdsId);
    // A compressor with a next stream is in use elsewhere in the chain.
    if (!writer || !compressor || compressor->Next()) return false;
    writer->SetPacketType(PT_CDS, cdsId);
    above->InsertBelow(compressor);
    return true;
}

void UnhookChannelCompressor(LayeredWriteStream* above) {
    // Removal comes first: only then is the next stream the tunnel writer again.
    above->RemoveNext();
    if (auto* writer = dynamic_cast<TunnelWriteStream*>(above->Next())) writer->SetPacketType(PT_Data, 0);
}
