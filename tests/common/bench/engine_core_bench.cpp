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
#include <unordered_set>
#include <vector>

#include "common/core/Buffer.h"
#include "common/core/Containers.h"
#include "common/core/TransientMemory.h"
#include "support/BenchCheck.h"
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
// Bytes that tell their place in a packet: a drain that loses or repeats any shows.
char PacketByte(size_t at) { return char(at * 7 / 3); }

void RingBench() {
    std::vector<char> packet(kPacket), out(65536);
    for (size_t i = 0; i < kPacket; ++i) packet[i] = PacketByte(i);
    const size_t round = 40 * kPacket;
    // Each send leaves half a packet, as a full socket does: the head moves on, so that
    // the ring wraps and the drain takes its second step.
    const size_t left = kPacket / 2;
    size_t wrong = 0, wraps = 0;
    double ours = Time([&] {
        CircularWriteBuffer ring(65536);
        size_t moved = 0, held = 0;
        while (moved < kVolume) {
            for (int i = 0; i < 40; ++i) ring.Append(packet.data(), int32_t(kPacket));
            const char* data;
            int32_t n;
            ring.Peek(&data, &n);
            std::memcpy(out.data(), data, size_t(n));
            int32_t first = n;
            ring.PeekAt(&data, &n, first);
            if (data) std::memcpy(out.data() + first, data, size_t(n));
            // The round whole, and the bytes on both sides of where the ring wrapped (the
            // drain starts with what the last send left, the end of a packet).
            const size_t got = size_t(first) + (data ? size_t(n) : 0), edge = size_t(first);
            auto expected = [&](size_t at) { return PacketByte((at + kPacket - held) % kPacket); };
            bool right = got == held + round && size_t(ring.GetLength()) == got && edge > 0 &&
                         out[got - 1] == expected(got - 1) && out[edge - 1] == expected(edge - 1);
            if (right && edge < got) right = out[edge] == expected(edge);
            wrong += !right;
            wraps += edge < got;
            moved += got - left;
            ring.Consume(int32_t(got - left));
            held = size_t(ring.GetLength());
            wrong += held != left;
        }
        g_sink += uint8_t(out[100]);
    });
    BenchCheck(wrong == 0 && wraps > 0, "ring buffer: %zu drains not what was appended, %zu wrapped", wrong, wraps);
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
    std::vector<char> chunk(4096), out(65536);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = PacketByte(i);
    size_t wrong = 0;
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
            wrong += n != 8 * 4096 || buffer.GetLength() != 0 || out[4095] != PacketByte(4095) ||
                     out[4096] != PacketByte(0) || out[8 * 4096 - 1] != PacketByte(4095);
        }
        g_sink += uint8_t(out[10]);
    });
    BenchCheck(wrong == 0, "linear buffer: %zu drains not what was written", wrong);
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
    // Distinct keys: every find then has one right answer.
    std::vector<uint32_t> keys;
    for (std::unordered_set<uint32_t> seen; keys.size() < size_t(n);)
        if (uint32_t k = uint32_t(rng()); seen.insert(k).second) keys.push_back(k);
    uint64_t found = 0, removed = 0;
    double ours = Time([&] {
        HashTable<Value> table;
        for (uint32_t k : keys) table.Put(k, new Value{k});
        found = removed = 0;
        for (int r = 0; r < 4; ++r)
            for (uint32_t k : keys) {
                const Value* v = table.Find(k);
                found += v && v->v == k;
            }
        for (uint32_t k : keys) {
            Value* v = table.Remove(k);
            removed += v && v->v == k;
            delete v;
        }
        g_sink += found;
    });
    BenchCheck(found == 4u * keys.size() && removed == keys.size(),
               "hash table: %llu of %zu finds and %llu of %zu removes answered their own value",
               (unsigned long long)found, 4 * keys.size(), (unsigned long long)removed, keys.size());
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
// Each live block is marked with its place; a block handed out twice, or null, shows.
template <class Alloc, class Free>
double AllocationRun(const char* what, const std::vector<uint32_t>& sizes, Alloc alloc, Free release) {
    std::vector<void*> live(256);
    size_t wrong = 0;
    const double seconds = Time([&] {
        for (size_t i = 0; i < sizes.size(); i += live.size()) {
            for (size_t j = 0; j < live.size(); ++j) {
                live[j] = alloc(sizes[(i + j) % sizes.size()]);
                if (live[j]) static_cast<char*>(live[j])[0] = char(j);
            }
            for (size_t j = 0; j < live.size(); ++j) {
                wrong += !live[j] || static_cast<char*>(live[j])[0] != char(j);
                release(live[j]);
            }
        }
    });
    BenchCheck(wrong == 0, "%s: %zu blocks null or shared", what, wrong);
    return seconds;
}

void TransientBench() {
    std::mt19937 rng(2);
    std::vector<uint32_t> sizes(g_quick ? 1 << 16 : 1 << 20);
    for (auto& s : sizes) s = 8 + rng() % 500;
    double ops = double(sizes.size());

    TransientHeap heap;
    double ours = AllocationRun("transient heap", sizes, [&](uint32_t n) { return heap.Allocate(n); },
                                [&](void* p) { heap.Free(p); });
    double theirs = AllocationRun("malloc", sizes, [](uint32_t n) { return std::malloc(n); },
                                  [](void* p) { std::free(p); });
    Report("transient heap allocate/free", "Mops/s", ops / ours / 1e6, ops / theirs / 1e6, "malloc/free");

    TransientString::Initialize();
    ours = AllocationRun("transient string", sizes,
                         [](uint32_t n) { return static_cast<void*>(TransientString::Allocate(int32_t(n % 200))); },
                         [](void* p) { TransientString::Free(static_cast<char*>(p)); });
    theirs = AllocationRun("malloc", sizes, [](uint32_t n) { return std::malloc(n % 200 + 1); },
                           [](void* p) { std::free(p); });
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
    return BenchExitCode();
}
