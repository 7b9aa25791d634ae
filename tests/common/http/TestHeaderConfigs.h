// The header stream configurations of the tests' HTTP/1.1 proxies: each header
// ends the message head, requests without a scheme are "http"; the proxy owns
// and frees them.
#pragma once

#include "common/net/HTTP1p1Proxy.h"

inline void SetTestHeaderConfigs(HTTPProxyConfig* c) {
    c->responseHeaderConfig = new HeaderStreamConfig{};
    c->responseHeaderConfig->terminatesHeader = 1;
    c->requestHeaderConfig = new RequestHeaderStreamConfig{};
    c->requestHeaderConfig->terminatesHeader = 1;
    c->requestHeaderConfig->defaultScheme = "http";
    c->requestHeaderConfig->defaultSchemeLength = 4;
    c->ownsHeaderConfigs = true;
}
