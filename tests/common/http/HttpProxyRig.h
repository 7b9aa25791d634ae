// An HTTP/1.1 proxy between two scripted sockets: what a test puts on either side
// is read by the proxy at once, what the proxy writes to either side is recorded.
#pragma once

#include <string>

#include "common/core/TransientMemory.h"
#include "common/http/HttpTestSupport.h"
#include "common/http/TestHeaderConfigs.h"
#include "common/net/HTTP1p1Proxy.h"
#include "support/StreamDoubles.h"

namespace httptest {

template <class TheProxy = HTTP1p1Proxy>
struct HttpProxyRig {
    ScriptedReadStream* browser = new ScriptedReadStream;
    ScriptedReadStream* server = new ScriptedReadStream;
    RecordingSink* toBrowser = new RecordingSink;
    RecordingSink* toServer = new RecordingSink;
    TheProxy proxy;

    explicit HttpProxyRig(bool pipelining = true, int32_t channelId = 0) {
        TransientString::Initialize();
        HTTPProxyConfig c{};
        c.clientLimit = c.serverLimit = 1 << 20;
        c.clientRead = browser;
        c.clientWrite = toBrowser;
        c.serverRead = server;
        c.serverWrite = toServer;
        c.rateInterval = 300;
        SetTestHeaderConfigs(&c);
        c.allowPipelining = pipelining;
        c.channelId = channelId;
        EXPECT_TRUE(proxy.Initialize(nullptr, nullptr, &c));
    }
    Proxy* get() { return &proxy; }
    void Browser(const std::string& bytes) {
        browser->Push(bytes);
        proxy.HandleClientReadEvent();
    }
    // With close the server's side ends after these bytes.
    void Server(const std::string& bytes, bool close = false) {
        server->Push(bytes);
        if (close) server->closed = true;
        proxy.HandleServerReadEvent();
    }
    std::string TakeToServer() { return Take(toServer); }
    std::string TakeToBrowser() { return Take(toBrowser); }
    static std::string Take(RecordingSink* sink) {
        std::string s = sink->bytes;
        sink->bytes.clear();
        return s;
    }
};

}  // namespace httptest
