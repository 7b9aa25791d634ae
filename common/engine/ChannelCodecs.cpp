/*
 * Builds, registers and tears down the codec pair of each channel, held in a static table indexed
 * by channel id. The server's feature flags are read at the moment a codec is created, so a change
 * of flags takes effect only when the channel is recreated. A decompressor is also registered with
 * the tunnel read stream for as long as it exists. Nothing here locks, and pointers from the
 * getters are dead once the channel is destroyed or recreated.
 */
#include "common/engine/ChannelCodecs.h"

#include <new>

#include "common/core/Buffer.h"
#include "common/core/LogRouter.h"
#include "common/engine/ServerInfo.h"
#include "common/tunnel/TunnelReadStream.h"
#include "content/codec/DeflateStreams.h"
#include "content/codec/NativeCodecStreams.h"

namespace {

struct ChannelCodec {
    uint32_t gzipBit;
    uint32_t nativeBit;
    int32_t messageLimit;
    LayeredWriteStream* compressor;
    LayeredReadStream* decompressor;
};

// Rows stand in the order of ChannelCodecId, since the id is used directly as the index.
ChannelCodec g_channels[3] = {
    {ServerFeatureFlags::kChannelAGzip, ServerFeatureFlags::kChannelANative, kChannelAMessageLimit, nullptr, nullptr},
    {ServerFeatureFlags::kChannelBGzip, ServerFeatureFlags::kChannelBNative, kChannelBMessageLimit, nullptr, nullptr},
    {ServerFeatureFlags::kChannelCGzip, ServerFeatureFlags::kChannelCNative, kChannelCMessageLimit, nullptr, nullptr},
};

LinearBuffer* g_sharedBuffer = nullptr;

// Deflate wins when both bits are set; with neither bit, or when allocation fails, the pointer
// stays null. The old pointer is overwritten without being deleted, so DestroyCompressor must run
// before a second call.
void CreateCompressor(uint32_t id) {
    ChannelCodec& c = g_channels[id];
    uint32_t flags = ServerFeatureFlags::Get();
    if (flags & c.gzipBit) {
        GZipStreamParams params = GZipStreamParams::ChannelCompressor();
        c.compressor = new (std::nothrow) GZipWriteStream(nullptr, &params);
    } else if (flags & c.nativeBit) {
        NativeCodecParams params = NativeCodecParams::ChannelCompressor(c.messageLimit);
        c.compressor = new (std::nothrow) NativeCompressWriteStream(nullptr, &params);
    }
}

void CreateDecompressor(uint32_t id) {
    ChannelCodec& c = g_channels[id];
    uint32_t flags = ServerFeatureFlags::Get();
    if (flags & c.gzipBit) {
        GZipStreamParams params = GZipStreamParams::ChannelDecompressor();
        c.decompressor = new (std::nothrow) GUnzipReadStream(nullptr, &params);
    } else if (flags & c.nativeBit) {
        NativeCodecParams params = NativeCodecParams::ChannelDecompressor(c.messageLimit);
        c.decompressor = new (std::nothrow) NativeDecompressReadStream(nullptr, &params);
    }
    // An unregistered decompressor would never be fed, so it is dropped. The null pointer also
    // keeps DestroyDecompressor from unregistering an id that was not registered here.
    if (c.decompressor && !TunnelReadStream::RegisterCDSReader(c.decompressor, id)) {
        ENGINE_LOG(kLogError, "Failed to register the decompressor of CDS id %u", unsigned(id));
        delete c.decompressor;
        c.decompressor = nullptr;
    }
}

void DestroyCompressor(uint32_t id) {
    delete g_channels[id].compressor;
    g_channels[id].compressor = nullptr;
}

void DestroyDecompressor(uint32_t id) {
    ChannelCodec& c = g_channels[id];
    if (!c.decompressor) return;
    // Unregistering comes before the delete, so the read stream is not left holding a pointer to a
    // freed decompressor.
    TunnelReadStream::UnregisterCDSReader(id);
    delete c.decompressor;
    c.decompressor = nullptr;
}

}  // namespace

void CreateChannelAStreams() {
    CreateDecompressor(CDS_ChannelA);
    CreateCompressor(CDS_ChannelA);
}

void DestroyChannelAStreams() {
    DestroyDecompressor(CDS_ChannelA);
    DestroyCompressor(CDS_ChannelA);
}

void CreateChannelBCDecompressors() {
    CreateDecompressor(CDS_ChannelB);
    CreateDecompressor(CDS_ChannelC);
}

void DestroyChannelBCDecompressors() {
    DestroyDecompressor(CDS_ChannelB);
    DestroyDecompressor(CDS_ChannelC);
}

void CreateChannelBCCompressors() {
    CreateCompressor(CDS_ChannelB);
    CreateCompressor(CDS_ChannelC);
}

void DestroyChannelBCCompressors() {
    DestroyCompressor(CDS_ChannelB);
    DestroyCompressor(CDS_ChannelC);
}

// Destroying first is what discards the old dictionary and frees the id for registration; creation
// then picks the codec from the current flags.
void RecreateChannelAStreams() {
    DestroyChannelAStreams();
    CreateChannelAStreams();
}

void RecreateChannelBCDecompressors() {
    DestroyChannelBCDecompressors();
    CreateChannelBCDecompressors();
}

void RecreateChannelBCCompressors() {
    DestroyChannelBCCompressors();
    CreateChannelBCCompressors();
}

LayeredWriteStream* GetChannelACompressor() { return g_channels[CDS_ChannelA].compressor; }
LayeredWriteStream* GetChannelBCompressor() { return g_channels[CDS_ChannelB].compressor; }
LayeredWriteStream* GetChannelCCompressor() { return g_channels[CDS_ChannelC].compressor; }

LayeredReadStream* GetChannelDecompressor(uint32_t cdsId) {
    // The id may come from a packet, so it is checked: 3 or more gives null, as does a channel
    // without a codec.
    return cdsId < 3 ? g_channels[cdsId].decompressor : nullptr;
}

bool CreateSharedLinearBuffer() {
    // A repeated call keeps the existing buffer, so pointers already handed out stay valid.
    if (!g_sharedBuffer) g_sharedBuffer = new (std::nothrow) LinearBuffer(1016);
    return g_sharedBuffer != nullptr;
}

void DestroySharedLinearBuffer() {
    delete g_sharedBuffer;
    g_sharedBuffer = nullptr;
}

LinearBuffer* GetSharedLinearBuffer() { return g_sharedBuffer; }
