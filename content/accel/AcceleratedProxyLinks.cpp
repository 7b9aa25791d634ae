/*
 * Holds one process-wide factory pointer, null until the setter stores one; access is a plain load
 * or store without locking.
 */
#include "content/accel/AcceleratedProxyLinks.h"

namespace {

BrowserCacheWriterFactory* g_cacheWriterFactory = nullptr;

}  // namespace

namespace AcceleratedProxyLinks {

void SetBrowserCacheWriterFactory(BrowserCacheWriterFactory* factory) { g_cacheWriterFactory = factory; }
BrowserCacheWriterFactory* GetBrowserCacheWriterFactory() { return g_cacheWriterFactory; }

}  // namespace AcceleratedProxyLinks
