/*
 * Counts traffic in relaxed atomic counters held by one process-wide instance, which Create
 * installs and Destroy removes. Each client or server byte count goes into both a direction
 * counter and that side's running total, then raises the changed flag. FillRecord derives the two
 * differences from the counters before it splits the values into words.
 */
#include "common/core/ByteStatistics.h"

#include <new>

namespace {
std::atomic<ByteStatistics*> g_instance{nullptr};
}  // namespace

ByteStatistics::ByteStatistics(uint64_t clientTotal, uint64_t serverTotal) {
    for (auto& c : m_counters) c.store(0, std::memory_order_relaxed);
    m_counters[ClientSideTotal].store(clientTotal, std::memory_order_relaxed);
    m_counters[ServerSideTotal].store(serverTotal, std::memory_order_relaxed);
}

ByteStatistics* ByteStatistics::Create(uint32_t clientLow, uint32_t clientHigh, uint32_t serverLow,
                                       uint32_t serverHigh) {
    // The previous instance is deleted first, so pointers obtained earlier from GetInstance dangle
    // after this call. If the allocation fails, null is stored and returned.
    Destroy();
    auto* stats = new (std::nothrow) ByteStatistics(FromWords(clientLow, clientHigh), FromWords(serverLow, serverHigh));
    g_instance.store(stats);
    return stats;
}

// Swapping in null before deleting makes a repeated call harmless: it deletes null.
void ByteStatistics::Destroy() { delete g_instance.exchange(nullptr); }

ByteStatistics* ByteStatistics::GetInstance() { return g_instance.load(); }

void ByteStatistics::Reset() {
    // Relies on the enum order: the two totals come before FromServer and so keep their values.
    for (int c = FromServer; c < kCounterCount; ++c) m_counters[c].store(0, std::memory_order_relaxed);
}

void ByteStatistics::AddBytesToClient(uint32_t n) {
    Add(ToClient, n);
    Add(ClientSideTotal, n);
    MarkChanged();
}

void ByteStatistics::AddBytesFromClient(uint32_t n) {
    Add(FromClient, n);
    Add(ClientSideTotal, n);
    MarkChanged();
}

void ByteStatistics::AddBytesFromServer(uint32_t n) {
    Add(FromServer, n);
    Add(ServerSideTotal, n);
    MarkChanged();
}

void ByteStatistics::AddBytesToServer(uint32_t n) {
    Add(ToServer, n);
    Add(ServerSideTotal, n);
    MarkChanged();
}

void ByteStatistics::AddUnacceleratedClientBytes(uint32_t n) { Add(UnacceleratedClient, n); }

void ByteStatistics::AddUnacceleratedServerBytes(uint32_t n) {
    Add(UnacceleratedServer, n);
    MarkChanged();
}

void ByteStatistics::AddAcceleratedOriginalBytes(uint32_t n) { Add(AcceleratedOriginal, n); }

void ByteStatistics::AddAcceleratedCompressedBytes(uint32_t n) {
    Add(AcceleratedCompressed, n);
    MarkChanged();
}

void ByteStatistics::AddTextUncompressedBytes(uint32_t n) { Add(TextUncompressed, n); }
void ByteStatistics::AddTextCompressedBytes(uint32_t n) { Add(TextCompressed, n); }
void ByteStatistics::AddGraphicsUncompressedBytes(uint32_t n) { Add(GraphicsUncompressed, n); }
void ByteStatistics::AddGraphicsCompressedBytes(uint32_t n) { Add(GraphicsCompressed, n); }

void ByteStatistics::ComputeSavings() {
    auto difference = [this](Counter total, Counter a, Counter b) -> uint64_t {
        uint64_t subtracted = Get(a) + Get(b);
        uint64_t t = Get(total);
        // Comparing first keeps the unsigned subtraction from wrapping: 1000 against 600 + 300
        // gives 100, against 600 + 500 gives 0.
        return t > subtracted ? t - subtracted : 0;
    };
    m_counters[ClientDifference].store(difference(ToClient, AcceleratedOriginal, UnacceleratedClient),
                                       std::memory_order_relaxed);
    m_counters[ServerDifference].store(difference(FromServer, AcceleratedCompressed, UnacceleratedServer),
                                       std::memory_order_relaxed);
}

void ByteStatistics::FillRecord(ByteStatisticsRecord* record) {
    ComputeSavings();
    // Enum values double as record positions, so reordering them changes the layout;
    // ClientDifference, value 10, fills words 20 and 21.
    for (int c = ClientSideTotal; c <= ServerDifference; ++c) {
        uint64_t v = Get(Counter(c));
        record->words[2 * c] = LowWord(v);
        record->words[2 * c + 1] = HighWord(v);
    }
}

// Reading and clearing in one atomic step keeps a mark set by another thread in between from being
// lost.
bool ByteStatistics::GetAndClearChanged() { return m_changed.exchange(false, std::memory_order_relaxed); }
