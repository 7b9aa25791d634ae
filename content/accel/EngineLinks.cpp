/*
 * Keeps three process-wide pointers that the setters replace and the getters hand back. Nothing
 * here deletes a pointer or takes a lock, so whoever sets one must keep its object alive until it
 * is replaced or cleared.
 */
#include "content/accel/EngineLinks.h"

namespace {

WriteStream* g_channelACompressor = nullptr;
AcceleratedProxyLinks::SettingsValueWriter g_settingsWriter = nullptr;
BrowserCacheWriterFactory* g_cacheWriterFactory = nullptr;

}  // namespace

namespace AcceleratedProxyLinks {

void SetChannelACompressor(WriteStream* compressor) { g_channelACompressor = compressor; }
WriteStream* ChannelACompressor() { return g_channelACompressor; }

void SetSettingsValueWriter(SettingsValueWriter writer) { g_settingsWriter = writer; }
void WriteSettingsValue(WriteStream* stream) {
    // With no writer set, the call leaves the stream untouched.
    if (g_settingsWriter) g_settingsWriter(stream);
}

void SetBrowserCacheWriterFactory(BrowserCacheWriterFactory* factory) { g_cacheWriterFactory = factory; }
BrowserCacheWriterFactory* GetBrowserCacheWriterFactory() { return g_cacheWriterFactory; }

}  // namespace AcceleratedProxyLinks
