// The tunnel streams' calls into the engine's byte accounting, in one place.
#pragma once

#include <cstdint>

class ReadStream;

// A tunnel read stream was built over `chain`: the connection stream at its
// bottom carries tunnel data of this channel.
void InstrumentTunnelReadStream(ReadStream* chain, uint32_t channelId);
