// The browser-cache writer factory of the engine's configuration, which the
// full-quality filter layer asks for its writers. The engine sets it when it
// is initialised (DWLCore_Initialize refuses a configuration without one) and
// clears it at shutdown.
#pragma once

class BrowserCacheWriterFactory;

namespace AcceleratedProxyLinks {

void SetBrowserCacheWriterFactory(BrowserCacheWriterFactory* factory);  // not owned
BrowserCacheWriterFactory* GetBrowserCacheWriterFactory();

}  // namespace AcceleratedProxyLinks
