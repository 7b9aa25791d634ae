// One accelerated proxy between a memory browser and the fake accelerator
// server, moved by a stand-in for the tunnel handler's select loop.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "FakeTunnel.h"
#include "common/core/Buffer.h"
#include "common/net/Connection.h"
#include "common/tunnel/TunnelReadStream.h"
#include "content/accel/AcceleratedHTTPProxy.h"

namespace acceltest {

// Makes the request header stream of one request of the next proxies built (a
// stand-in for a header stream that fails in some way); index counts headers.
struct RequestHeaderHook {
    int index = -1;
    std::function<HTTPRequestHeaderWriteStream*(WriteStream* next, const RequestHeaderStreamConfig* config)> make;
};
extern RequestHeaderHook g_requestHeaderHook;

// The proxy with its inner state visible to the tests.
class TestProxy : public AcceleratedHTTPProxy {
public:
    TestProxy(Connection* client, Connection* tunnel, HTTPProxyConfig* config)
        : AcceleratedHTTPProxy(client, tunnel, config) {
        // The first header stream was pushed while the base was being built.
        if (g_requestHeaderHook.make && g_requestHeaderHook.index == 0) ReplaceFirstHeader();
        m_headersPushed = 1;
    }

    struct Transition {
        bool enabled;
        int32_t held;  // bytes the client write chain held when it happened
    };
    std::vector<Transition> transitions;

    bool EnableServerRead(bool enable) override {
        if (enable != m_serverReadEnabled) transitions.push_back({enable, m_clientWrite->GetBufferedLength()});
        return AcceleratedHTTPProxy::EnableServerRead(enable);
    }

    WriteStream* ClientChain() const { return m_clientWrite; }
    WriteStream* ServerChain() const { return m_serverWrite; }
    int32_t ClientHeld() const { return m_clientWrite->GetBufferedLength(); }
    int32_t PendingLookups() const { return m_pending ? m_pending->Count() : -1; }
    int32_t ResponseMode() const { return m_responseMode; }
    int32_t RequestState() const { return m_requestState; }
    int32_t ResponseState() const { return m_responseState; }

protected:
    int32_t pushRequestHeaderStream() override {
        if (!g_requestHeaderHook.make || g_requestHeaderHook.index != m_headersPushed++)
            return AcceleratedHTTPProxy::pushRequestHeaderStream();
        HTTPRequestHeaderWriteStream* stream = g_requestHeaderHook.make(m_serverWrite, m_requestHeaderConfig);
        auto* response = new HTTPResponseHeaderWriteStream(nullptr, m_responseHeaderConfig);
        m_preResponses.Append(response);
        stream->SetPeer(response);
        response->SetPeer(stream);
        m_serverWrite = stream;
        m_currentRequestHeader = stream;
        return 1;
    }

private:
    void ReplaceFirstHeader() {
        auto* guard = dynamic_cast<LayeredWriteStream*>(m_serverWrite);
        HTTPRequestHeaderWriteStream* old = m_currentRequestHeader;
        if (!guard || !old || guard->Next() != old) return;
        guard->DetachNext();
        HTTPRequestHeaderWriteStream* stream = g_requestHeaderHook.make(old->DetachNext(), m_requestHeaderConfig);
        guard->InsertBelow(stream);
        HTTPHeaderWriteStream* partner = old->GetPeer();
        stream->SetPeer(partner);
        if (partner) partner->SetPeer(stream);
        m_currentRequestHeader = stream;
        delete old;
    }

    int m_headersPushed = 0;
};

// The names of the streams of a chain, top first ("Tee[...]" shows a tee's second chain).
std::string ChainShape(WriteStream* top);

class AccelRig {
public:
    explicit AccelRig(ChannelACodec codec = ChannelACodec::kNative, uint32_t channel = 9, uint32_t quality = 0);
    ~AccelRig();
    AccelRig(const AccelRig&) = delete;
    AccelRig& operator=(const AccelRig&) = delete;

    // Another browser connection on its own channel of the same tunnel.
    struct Client {
        TestProxy* proxy = nullptr;
        MemorySocket* browser = nullptr;  // owned by the proxy's client connection
        bool closeSeen = false;
        bool alive = true;
    };
    Client* AddClient(uint32_t channel);

    // One pass of the loop; false when nothing moved.
    bool Step();
    // Runs passes until done() holds or nothing moves any more (bounded).
    bool RunUntil(const std::function<bool()>& done, int maxSteps = 20000);
    void Run() { RunUntil([] { return false; }); }

    void Browse(const std::string& bytes) { browser->inbound += bytes; }
    const std::string& Received() const { return browser->sent; }
    std::vector<BrowserResponse> Responses() const { return SplitResponses(browser->sent); }
    // Sends what the ring still holds to the fake server (after the proxy is gone, say).
    void FlushTunnel();
    void DestroyProxy();

    uint32_t channel;
    // The engine's image quality, as the proxies read it.
    std::atomic<uint32_t> quality;
    MemorySocket* tunnel;  // owned by tunnelConnection
    Connection* tunnelConnection;
    FakeAcceleratorServer server;
    TestProxy* proxy = nullptr;     // the first client's
    MemorySocket* browser = nullptr;
    bool proxyAlive = true;

private:
    bool StepClient(Client& c);

    std::vector<Client*> m_clients;
    TunnelReadStream* m_headerReader = nullptr;
    LinearBuffer m_scratch{1016};
};

}  // namespace acceltest
