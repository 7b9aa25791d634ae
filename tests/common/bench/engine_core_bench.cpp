// Throughput of the engine's buffers, hash table and transient allocators against the
// standard library doing the same work, measured in the same run; --quick: a small
// volume, one run each.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "common/core/Buffer.h"
#include "common/core/Containers.h"
#include "common/core/TransientMemory.h"
#include "support/BenchOptions.h"

namespace {

using Clock = std::chrono::steady_clock;
volatile uint64_t g_sink = 0;
bool g_quick = false;

// Seconds per run of f, taking the best of several runs.
template <class F>
double Time(F f) {
    double best = 1e30;
    for (int i = 0; i < (g_quick ? 1 : 5); ++i) {
        auto start = Clock::now();
        f();
        double s = std::chrono::duration<double>(Clock::now() - start).count();
        if (s < best) best = s;
    }
    return best;
}

void Report(const char* what, const char* unit, double ours, double theirs, const char* baseline) {
    std::printf("%-44s %10.1f %-6s %-24s %10.1f %-6s ratio %.2f\n", what, ours, unit, baseline, theirs, unit, ours / theirs);
}

constexpr size_t kPacket = 1400;
size_t kVolume = 256u << 20;

// Packets written into the 64 KB ring and drained by the two-step peek, as the tunnel does.
void RingBench() {
    std::vector<char> packet(kPacket, 'p'), out(65536);
    double ours = Time([&] {
        CircularWriteBuffer ring(65536);
        size_t moved = 0;
        while (moved < kVolume) {
            for (int i = 0; i < 40; ++i) ring.Append(packet.data(), int32_t(kPacket));
            const char* data;
            int32_t n;
            ring.Peek(&data, &n);
            std::memcpy(out.data(), data, size_t(n));
            int32_t first = n;
            ring.PeekAt(&data, &n, first);
            if (data) std::memcpy(out.data() + first, data, size_t(n));
            moved += size_t(ring.GetLength());
            ring.Consume(ring.GetLength());
        }
        g_sink += uint8_t(out[100]);
    });
    double theirs = Time([&] {
        std::vector<char> array(65536);
        size_t moved = 0, at = 0;
        while (moved < kVolume) {
            for (int i = 0; i < 40; ++i) {
                std::memcpy(array.data() + at, packet.data(), kPacket);
                at += kPacket;
            }
            std::memcpy(out.data(), array.data(), at);
            moved += at;
            at = 0;
        }
        g_sink += uint8_t(out[100]);
    });
    Report("ring buffer append + two-step drain", "MB/s", kVolume / ours / 1e6, kVolume / theirs / 1e6, "memcpy");
}

// Receive-buffer use: extend, fill, consume a part, as the proxies' read buffers do.
void LinearBench() {
    std::vector<char> chunk(4096, 'r'), out(65536);
    double ours = Time([&] {
        LinearBuffer buffer(1016);
        size_t moved = 0;
        while (moved < kVolume) {
            for (int i = 0; i < 8; ++i) std::memcpy(buffer.Extend(4096), chunk.data(), 4096);
            const char* data;
            int32_t n;
            buffer.Peek(&data, &n);
            std::memcpy(out.data(), data, size_t(n));
            moved += size_t(n);
            buffer.Consume(n);
        }
        g_sink += uint8_t(out[10]);
    });
    double theirs = Time([&] {
        std::vector<char> array(65536);
        size_t moved = 0;
        while (moved < kVolume) {
            for (int i = 0; i < 8; ++i) std::memcpy(array.data() + i * 4096, chunk.data(), 4096);
            std::memcpy(out.data(), array.data(), 8 * 4096);
            moved += 8 * 4096;
        }
        g_sink += uint8_t(out[10]);
    });
    Report("linear buffer extend + drain", "MB/s", kVolume / ours / 1e6, kVolume / theirs / 1e6, "memcpy");
}

struct Value {
    uint32_t v;
};

void HashBench() {
    const int n = g_quick ? 20000 : 200000;
    std::mt19937 rng(1);
    std::vector<uint32_t> keys(n);
    for (auto& k : keys) k = uint32_t(rng());
    double ours = Time([&] {
        HashTable<Value> table;
        for (uint32_t k : keys) table.Put(k, new Value{k});
        uint64_t found = 0;
        for (int r = 0; r < 4; ++r)
            for (uint32_t k : keys) found += table.Find(k) != nullptr;
        for (uint32_t k : keys) delete table.Remove(k);
        g_sink += found;
    });
    double theirs = Time([&] {
        std::unordered_map<uint32_t, Value*> table;
        for (uint32_t k : keys) table.emplace(k, new Value{k});
        uint64_t found = 0;
        for (int r = 0; r < 4; ++r)
            for (uint32_t k : keys) found += table.find(k) != table.end();
        for (uint32_t k : keys) {
            auto it = table.find(k);
            if (it != table.end()) {
                delete it->second;
                table.erase(it);
            }
        }
        g_sink += found;
    });
    double ops = double(n) * 6;  // put, four finds, remove
    Report("hash table put/find/remove", "Mops/s", ops / ours / 1e6, ops / theirs / 1e6, "std::unordered_map");
}

// Short-lived blocks of header and codec sizes, freed in batches as a response ends.
template <class Alloc, class Free>
double AllocationRun(const std::vector<uint32_t>& sizes, Alloc alloc, Free release) {
    std::vector<void*> live(256);
    return Time([&] {
        for (size_t i = 0; i < sizes.size(); i += live.size()) {
            for (size_t j = 0; j < live.size(); ++j) {
                live[j] = alloc(sizes[(i + j) % sizes.size()]);
                static_cast<char*>(live[j])[0] = 1;
            }
            for (void* p : live) release(p);
        }
    });
}

void TransientBench() {
    std::mt19937 rng(2);
    std::vector<uint32_t> sizes(g_quick ? 1 << 16 : 1 << 20);
    for (auto& s : sizes) s = 8 + rng() % 500;
    double ops = double(sizes.size());

    TransientHeap heap;
    double ours = AllocationRun(sizes, [&](uint32_t n) { return heap.Allocate(n); }, [&](void* p) { heap.Free(p); });
    double theirs = AllocationRun(sizes, [](uint32_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
    Report("transient heap allocate/free", "Mops/s", ops / ours / 1e6, ops / theirs / 1e6, "malloc/free");

    TransientString::Initialize();
    ours = AllocationRun(sizes, [](uint32_t n) { return static_cast<void*>(TransientString::Allocate(int32_t(n % 200))); },
                         [](void* p) { TransientString::Free(static_cast<char*>(p)); });
    theirs = AllocationRun(sizes, [](uint32_t n) { return std::malloc(n % 200 + 1); }, [](void* p) { std::free(p); });
    Report("transient string allocate/free", "Mops/s", ops / ours / 1e6, ops / theirs / 1e6, "malloc/free");
    TransientString::ReleaseCurrentPage();
}

}  // namespace

int main(int argc, char** argv) {
    g_quick = TakeQuickFlag(&argc, argv);
    if (g_quick) kVolume = 16u << 20;
    std::printf("engine core (ratio > 1: ours is faster)\n");
    RingBench();
    LinearBench();
    HashBench();
    TransientBench();
    return g_sink == 42 ? 1 : 0;
}
