// The shared channel compressors the mail layers put in front of a channel's
// tunnel writer for one write: channel B carries commands, header blocks,
// boundary lines and terminators, channel C text. Without a compressor (the
// server chose none) the bytes go in plain data packets.
#pragma once

#include <cstdint>

#include "common/core/Stream.h"

constexpr uint32_t kMailChannelB = 1;
constexpr uint32_t kMailChannelC = 2;

// Where the compressors come from: the engine's shared codecs; tests put their own.
using MailCompressorSource = LayeredWriteStream* (*)(uint32_t cdsId);
MailCompressorSource SetMailCompressorSource(MailCompressorSource source);  // returns the previous one
LayeredWriteStream* MailCompressor(uint32_t cdsId);

// Places the compressor of cdsId directly below `above`, over the tunnel writer
// that is `above`'s next, and turns the writer to compressed packets of that id.
// False, with nothing changed, when the next stream is no tunnel writer or there
// is no compressor free.
bool HookChannelCompressor(LayeredWriteStream* above, uint32_t cdsId);
// Takes the hooked compressor out again and turns the writer back to data packets.
void UnhookChannelCompressor(LayeredWriteStream* above);
