// A tunnel session in a scripted world, for the session's tests and its fuzzer:
// a port whose sockets, proxies, clock and engine state are plain records, a
// server that is a byte pipe the test fills with packets it lays out itself, and
// a driver pass that reports ready what that world holds ready.
#pragma once

#include <BuildSettings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/core/Buffer.h"
#include "common/engine/DWLCoreMessages.h"
#include "common/engine/PrefetchHooks.h"
#include "common/engine/ServerInfo.h"
#include "common/engine/TunnelSession.h"
#include "common/tunnel/TunnelPacket.h"
#include "common/tunnel/TunnelReadStream.h"
#include "common/tunnel/TunnelStreamTestSupport.h"

namespace rig {

// ---- packets laid out here, not with the builders under test ----

inline std::string U16(uint16_t v) { return {char(v >> 8), char(v)}; }
inline std::string U32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

inline std::string Packet(uint8_t type, uint32_t channel, const std::string& payload) {
    return std::string(1, char(1)) + char(type) + U16(uint16_t(payload.size())) + U32(channel) + payload;
}

// A HelloAck with the agreed constant and server version 3.3.7.
inline std::string HelloAck(uint32_t result) {
    std::string p = U32(result) + U32(3) + U16(3) + U16(7) + U32(ACC_TUNNEL_HELLOACK_CONSTANT) + U32(3) + U16(3) +
                    U16(7) + U32(0);
    return Packet(PT_HelloAck, 0, p);
}

struct SentPacket {
    uint8_t type;
    uint32_t channel;
    std::string payload;
};

// Splits what the client wrote into packets by their 8-byte headers.
inline std::vector<SentPacket> Split(const std::string& bytes) {
    std::vector<SentPacket> out;
    size_t at = 0;
    while (bytes.size() - at >= 8) {
        const unsigned char* h = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        size_t length = size_t(h[2] << 8 | h[3]);
        uint32_t channel = uint32_t(h[4]) << 24 | uint32_t(h[5]) << 16 | uint32_t(h[6]) << 8 | h[7];
        if (bytes.size() - at - 8 < length) break;
        out.push_back({h[1], channel, bytes.substr(at + 8, length)});
        at += 8 + length;
    }
    return out;
}

// A port number as it lies in memory in network order.
inline uint16_t U16Network(uint16_t v) {
    const unsigned char bytes[2] = {uint8_t(v >> 8), uint8_t(v)};
    uint16_t r;
    memcpy(&r, bytes, 2);
    return r;
}

inline uint32_t Address(int a, int b, int c, int d) {
    const unsigned char bytes[4] = {uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)};
    uint32_t v;
    memcpy(&v, bytes, 4);
    return v;
}

// ---- the world ----

struct FakeSocket {
    uint32_t peerAddress = 0;
    uint16_t peerPort = 0;  // network order
    bool closed = false;
};

struct FakeProxy {
    int32_t kind;
    uint32_t id;
    uint32_t address;
    uint16_t port;
    FakeSocket* client;
    bool alive = true;
    bool awaitingResponse = false;
    std::vector<ProxyAction> actions;
    std::string received;  // channel data it read from the tunnel
    std::unique_ptr<TunnelReadStream> reader;
};

// What the server side of the tunnel has sent and the session has not read yet.
class ServerPipe : public ReadStream {
public:
    explicit ServerPipe(std::string* bytes) : m_bytes(bytes) {}
    int32_t Read(Buffer* into, int32_t max, int32_t* got) override {
        size_t n = std::min(m_bytes->size(), size_t(max));
        if (n > 0) into->Append(m_bytes->data(), int32_t(n));
        m_bytes->erase(0, n);
        *got = int32_t(n);
        return 1;
    }

private:
    std::string* m_bytes;
};

enum ConnectOutcome { CO_Accept, CO_Refuse, CO_Hang };

// A message the session posted, as its receiver got it.
struct PostedMessage {
    uint32_t message;
    uintptr_t wParam;
    bool serverInfo;  // with a copy of the server information
};

class World : public TunnelSessionPort {
public:
    static constexpr SessionHandle kListener[3] = {1, 2, 3};
    static constexpr SessionHandle kTunnel = 10;

    World() {
        config = TunnelHandlerConfig{};
        strcpy(config.serverHost, "192.0.2.1");
        strcpy(config.userName, "alice");
        strcpy(config.password, "secret");
        config.serverPort = 8000;
        config.connectRequested = true;
        config.connectTimeout = 10;
        config.sessionLinked = true;
        config.session = SolvaneParameters();
    }
    ~World() override {
        for (auto& p : proxies) {
            delete p.second->client;
            delete p.second;
        }
    }

    // ---- clock ----
    uint64_t NowMilliseconds() override { return nowMs; }
    int Random() override { return 0; }

    // ---- engine state ----
    void Snapshot(TunnelHandlerConfig* out) override { *out = config; }
    bool StopRequested() override { return stop; }
    bool PopEvent(uint32_t* event, SolvaneParameters* session) override {
        *session = config.session;
        if (events.empty()) return false;
        *event = events.front();
        events.pop_front();
        return true;
    }
    void QueueEvent(uint32_t event) override { events.push_back(event); }
    void SetCurrentServerTried(bool tried) override { config.session.currentServerTried = tried; }
    void SetCloseTunnel(bool close) override { config.session.closeTunnel = close; }
    void SetAuthStatus(uint32_t status) override { config.session.authStatus = status; }
    void SetConnectionStatus(uint32_t status) override { config.session.connectionStatus = status; }
    void SetSettingsChanged(bool changed) override { config.settingsChanged = changed; }
    void SetConnectRequested(bool requested) override { config.connectRequested = requested; }
    void SetV5SettingsPending(bool pending) override { config.v5Pending = pending; }
    void SetV5AckFlags(bool first, bool second) override { v5Ack = {first, second}; }
    bool TakeClearCacheFlag() override { return false; }
    void SetPreferredAddress(const char* dotted) override {
        strncpy(config.preferredAddress, dotted ? dotted : "", sizeof config.preferredAddress - 1);
    }
    void ClearServerHost() override { config.serverHost[0] = '\0'; }
    int32_t AllowedCPPs() override { return allowedCPPs; }
    void SetAllowedCPPs(int32_t count) override { allowedCPPs = count; }
    void SetServerCapabilities(uint32_t major, uint16_t minor) override { capabilities = {major, minor}; }
    // As the engine posts: the receiver gets its own copy of the information, and frees
    // it on the messages the engine's list says carry one, as the client's window does.
    // A copy on any other message would never be freed.
    void Post(uint32_t message, uintptr_t wParam, const ServerMessageBox* info) override {
        ServerMessageBox* copy = info ? info->Clone() : nullptr;
        if (copy && !DWLCoreCarriesServerInfo(message)) {
            fprintf(stderr, "rig: message 0x%X came with a copy of the server information, which its list says it "
                            "does not carry: nothing frees it\n",
                    unsigned(message));
            abort();
        }
        posts.push_back({message, wParam, copy != nullptr});
        delete copy;
    }

    // ---- listeners and sockets ----
    SessionHandle ListenerHandle(SessionListener which) override { return kListener[which]; }
    bool HasWaitingConnection(SessionListener which) override { return !waiting[which].empty(); }
    Socket* Accept(SessionListener which) override {
        if (waiting[which].empty()) return nullptr;
        FakeSocket* s = new FakeSocket{Address(127, 0, 0, 1), waiting[which].front(), false};
        waiting[which].pop_front();
        return AsSocket(s);
    }
    Socket* NewSocket() override { return AsSocket(new FakeSocket{}); }
    void CloseSocket(Socket* socket) override { Of(socket)->closed = true; }
    void DeleteSocket(Socket* socket) override {
        ++socketsDeleted;
        delete Of(socket);
    }
    void GetPeer(Socket* socket, uint32_t* address, uint16_t* port) override {
        *address = Of(socket)->peerAddress;
        *port = Of(socket)->peerPort;
    }
    void ReleaseSemaphore(SessionSemaphore which) override { ++released[which]; }
    bool NextMailDestination(uint32_t* address, uintptr_t* wParam) override {
        if (mail.empty()) return false;
        *address = mail.front().first;
        *wParam = mail.front().second;
        mail.pop_front();
        return true;
    }

    // ---- the tunnel ----
    bool ParseAddress(const char* text, uint32_t* address) override {
        int a, b, c, d;
        char end;
        if (sscanf(text, "%d.%d.%d.%d%c", &a, &b, &c, &d, &end) != 4) return false;
        *address = Address(a, b, c, d);
        return true;
    }
    void StartLookup(const char* host) override { lookups.push_back(host); }
    bool LookupDone(uint32_t* addresses, uint32_t capacity, uint32_t* count) override {
        if (!lookupDone) return false;
        *count = uint32_t(std::min<size_t>(resolved.size(), capacity));
        for (uint32_t i = 0; i < *count; ++i) addresses[i] = resolved[i];
        return true;
    }
    bool StartConnect(uint32_t address, uint16_t) override {
        attempts.push_back(address);
        connecting = true;
        return true;
    }
    SessionHandle TunnelHandle() override { return connecting || connected ? kTunnel : kNoHandle; }
    bool ConnectSucceeded() override { return Outcome() == CO_Accept; }
    bool OpenTunnel(ReadStream** in, WriteStream** out) override {
        connecting = false;
        connected = true;
        fromServer.clear();
        *in = new ServerPipe(&fromServer);
        *out = new RingTerminal(&toServer);
        return true;
    }
    void CloseTunnel() override { connecting = connected = false; }
    void ReleaseTunnel() override {}

    // ---- proxies ----
    Proxy* CreateProxy(int32_t kind, uint32_t id, Socket* client, uint32_t address, uint16_t port) override {
        if (failProxies) {
            DeleteSocket(client);
            return nullptr;
        }
        // Proxies are filed by channel id: a second live one for an id is a channel the
        // session lost track of.
        if (proxies.count(id)) {
            fprintf(stderr, "rig: a second proxy for channel %u, whose proxy lives\n", unsigned(id));
            abort();
        }
        FakeProxy* p = new FakeProxy{kind, id, address, port, Of(client), true, false, {}, {}, nullptr};
        created.push_back(id);
        proxies[id] = p;
        return reinterpret_cast<Proxy*>(p);
    }
    Proxy* CreateLocalHTTPProxy(uint32_t id, Socket* browser) override { return CreateProxy(PFK_HTTP, id, browser, 0, 0); }
    void DeleteProxy(Proxy* proxy) override {
        FakeProxy* p = Of(proxy);
        deleted.push_back(p->id);
        proxies.erase(p->id);
        delete p->client;
        delete p;
    }
    bool Query(Proxy* proxy, ProxyQuery question) override {
        FakeProxy* p = Of(proxy);
        switch (question) {
        case PQ_CheckAlive: return p->alive;
        case PQ_IsAwaitingResponse: return p->awaitingResponse;
        default: return false;
        }
    }
    void Act(Proxy* proxy, ProxyAction action) override {
        FakeProxy* p = Of(proxy);
        p->actions.push_back(action);
        if (action != PA_HandleServerRead) return;
        // The channel's own reader takes its data from the tunnel, as a proxy does.
        if (!p->reader) {
            TunnelReadStreamConfig config{p->id, false};
            p->reader.reset(new TunnelReadStream(new ServerPipe(&fromServer), &config));
        }
        LinearBuffer data(1024);
        int32_t got = 0;
        p->reader->Read(&data, 65536, &got);
        p->received += Contents(&data);
    }
    SessionHandle ClientHandle(Proxy*) override { return kNoHandle; }
    SessionHandle ServerHandle(Proxy*) override { return kNoHandle; }
    int32_t ServerByteCount(Proxy*) override { return 0; }
    void SetProxyTimeBase(int64_t) override {}

    // ---- select over this world ----
    bool Readable(SessionHandle h) const {
        for (int i = 0; i < 3; ++i)
            if (h == kListener[i]) return !waiting[i].empty();
        return h == kTunnel && connected && !fromServer.empty();
    }
    bool Writable(SessionHandle h) const {
        return h == kTunnel && (connected || (connecting && Outcome() != CO_Hang));
    }
    bool Failed(SessionHandle h) const { return h == kTunnel && connecting && Outcome() == CO_Refuse; }

    ConnectOutcome Outcome() const {
        auto it = outcomes.find(attempts.empty() ? 0 : attempts.back());
        return it == outcomes.end() ? CO_Accept : it->second;
    }
    // What the client sent since the last call, as packets.
    std::vector<SentPacket> TakeSent() {
        std::vector<SentPacket> out = Split(Contents(&toServer));
        toServer.Clear();
        return out;
    }
    std::vector<uint32_t> SentTypes() {
        std::vector<uint32_t> types;
        for (const SentPacket& p : TakeSent()) types.push_back(p.type);
        return types;
    }
    bool Posted(uint32_t message, uintptr_t wParam) const { return PostCount(message, wParam) > 0; }
    int PostCount(uint32_t message, uintptr_t wParam) const {
        int n = 0;
        for (const PostedMessage& p : posts) n += p.message == message && p.wParam == wParam;
        return n;
    }

    static Socket* AsSocket(FakeSocket* s) { return reinterpret_cast<Socket*>(s); }
    static FakeSocket* Of(Socket* s) { return reinterpret_cast<FakeSocket*>(s); }
    static FakeProxy* Of(Proxy* p) { return reinterpret_cast<FakeProxy*>(p); }

    TunnelHandlerConfig config;
    uint64_t nowMs = 1000000;
    bool stop = false;
    std::deque<uint32_t> events;
    std::pair<bool, bool> v5Ack{false, false};
    int32_t allowedCPPs = 0;
    std::pair<uint32_t, uint16_t> capabilities{0, 0};
    std::vector<PostedMessage> posts;
    std::deque<uint16_t> waiting[3];  // peer ports (network order) of connections waiting on each listener
    int socketsDeleted = 0;
    int released[2] = {0, 0};
    std::deque<std::pair<uint32_t, uintptr_t>> mail;
    std::vector<std::string> lookups;
    bool lookupDone = false;
    std::vector<uint32_t> resolved;
    std::vector<uint32_t> attempts;
    std::map<uint32_t, ConnectOutcome> outcomes;
    bool connecting = false;
    bool connected = false;
    std::string fromServer;
    LinearBuffer toServer{4096};
    bool failProxies = false;
    std::vector<uint32_t> created;
    std::vector<uint32_t> deleted;
    std::map<uint32_t, FakeProxy*> proxies;
};

// Keeps in a set only what this world holds ready; the number kept.
inline int Keep(TunnelSession::Set& set, bool used, const World& w, bool (World::*ready)(SessionHandle) const) {
    if (!used) {
        set.Clear();
        return 0;
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < set.count; ++i)
        if ((w.*ready)(set.handles[i])) set.handles[kept++] = set.handles[i];
    set.count = kept;
    return int(kept);
}

// One pass of the driver over the world; false when the session stopped.
inline bool Pass(TunnelSession& s, World& w) {
    if (!s.BeforeSelect()) return false;
    int ready = Keep(s.ReadSet(), s.ReadSet().count > 0, w, &World::Readable) +
                Keep(s.WriteSet(), s.WriteUsed(), w, &World::Writable) +
                Keep(s.ExceptSet(), s.ExceptUsed(), w, &World::Failed);
    if (ready == 0) s.SelectTimedOut();
    s.AfterSelect(ready);
    return true;
}

}  // namespace rig
