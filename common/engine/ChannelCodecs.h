// The tunnel's three shared compression channels: A carries request headers,
// B mail command and reply lines, C mail message parts. Each has one compressor
// (what the client sends as CDS packets of that id) and one decompressor
// (registered with the tunnel read stream under the id) that keep their
// dictionary across every message of every tunnel channel. Which codec a
// channel uses follows the server's feature flags: deflate when its deflate bit
// is set, else the own engine when its own-engine bit is set, else none. Both
// ends make them afresh at every handshake. Engine thread only.
#pragma once

#include <cstdint>

class LayeredReadStream;
class LayeredWriteStream;
class LinearBuffer;

enum ChannelCodecId : uint32_t { CDS_ChannelA = 0, CDS_ChannelB = 1, CDS_ChannelC = 2 };

void CreateChannelAStreams();
void DestroyChannelAStreams();
void CreateChannelBCDecompressors();
void DestroyChannelBCDecompressors();
void CreateChannelBCCompressors();
void DestroyChannelBCCompressors();
void RecreateChannelAStreams();
void RecreateChannelBCDecompressors();
void RecreateChannelBCCompressors();

// The compressors, null when the channel has no codec. Their users hook them
// above their tunnel write stream for one write (the stream below is not owned).
LayeredWriteStream* GetChannelACompressor();
LayeredWriteStream* GetChannelBCompressor();
LayeredWriteStream* GetChannelCCompressor();
LayeredReadStream* GetChannelDecompressor(uint32_t cdsId);

// The 1016-byte buffer the HTTP header write streams share.
bool CreateSharedLinearBuffer();
void DestroySharedLinearBuffer();
LinearBuffer* GetSharedLinearBuffer();
