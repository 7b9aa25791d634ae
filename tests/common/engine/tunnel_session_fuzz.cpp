// The tunnel session on hostile server bytes: whatever the server sends, in
// whatever pieces, while browser connections come and go, the session reads
// nothing out of bounds, leaks nothing and keeps its channel table and the
// world's proxies in step. The input is what the server sends from the Hello
// on (a closed tunnel reconnects and the bytes go on to the next connection),
// in pieces whose size follows the input's length, so the tunnel seeds serve
// as they are.
#include <cstdint>
#include <cstring>
#include <new>

#include "tests/common/engine/TunnelSessionRig.h"

namespace {

// A prefetch side that answers every URL packet with its own text, so the
// acknowledgement path runs too.
class EchoPrefetch : public PrefetchHooks {
public:
    bool HandleURLPacket(const char* text, int32_t length, char** ack, int32_t* ackLength) override {
        *ack = new (std::nothrow) char[size_t(length) + 1];
        if (!*ack) return false;
        memcpy(*ack, text, size_t(length));
        *ackLength = length;
        return true;
    }
    bool IsTextPrefetchingEnabled() override { return m_text; }
    void SetTextPrefetchingEnabled(bool enabled) override { m_text = enabled; }

private:
    bool m_text = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t piece = size % 64 + 1;
    const char* bytes = reinterpret_cast<const char*>(data);
    size_t left = size;

    rig::World world;
    world.config.idlePeriod = 30;
    world.config.openRateLimit = 4;
    world.config.openRatePeriod = 5;
    EchoPrefetch hooks;
    {
        TunnelSession session(&world, &hooks);
        const int passes = int(left / piece) + 16;
        for (int i = 0; i < passes; ++i) {
            if (world.connected && left > 0) {
                size_t n = left < piece ? left : piece;
                world.fromServer.append(bytes, n);
                bytes += n;
                left -= n;
            }
            if (i % 3 == 0) world.waiting[SL_HTTP].push_back(uint16_t(i));
            if (!rig::Pass(session, world)) break;
            world.nowMs += 1000;
            world.TakeSent();
            if (size_t(session.ChannelCount()) != world.proxies.size()) __builtin_trap();
        }
    }
    if (!world.proxies.empty()) __builtin_trap();  // the session deleted every channel it made
    return 0;
}
