// Joins the HTTP/1.1 proxy to prefetching: the prefetch manager, the client cache
// and its write streams answer what the proxy asks (HTTPProxyPrefetch).
#pragma once

// Installs the prefetch manager's answers for every HTTP/1.1 proxy and lets the
// manager ask whether a browser socket is still open.
void InstallProxyPrefetch();
