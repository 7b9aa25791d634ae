// What the accelerated proxy takes from the engine core that creates it: the
// shared channel-A compressor its request headers go through, the value of
// "X-Settings-Header", and the browser-cache writer factory of the engine's
// configuration. The engine core sets them when it starts and when the
// server's handshake re-creates the channel codecs.
#pragma once

class BrowserCacheWriterFactory;
class WriteStream;

namespace AcceleratedProxyLinks {

void SetChannelACompressor(WriteStream* compressor);  // not owned
WriteStream* ChannelACompressor();

// Writes the header value through the stream's batch write.
using SettingsValueWriter = void (*)(WriteStream* stream);
void SetSettingsValueWriter(SettingsValueWriter writer);
void WriteSettingsValue(WriteStream* stream);

void SetBrowserCacheWriterFactory(BrowserCacheWriterFactory* factory);  // not owned
BrowserCacheWriterFactory* GetBrowserCacheWriterFactory();

}  // namespace AcceleratedProxyLinks
