// The engine's byte counters: what went to and came from the browser and mail clients,
// to and through the tunnel, and how much of the response traffic was accelerated.
// Counters change on the engine's HTTP thread; the client reads them from its own
// thread, so each counter is one atomic 64-bit value (never seen half-updated) and
// only takes the two-word form (low 31 bits, then the rest) in the record.
#pragma once

#include <atomic>
#include <cstdint>

// The record handed to the client: the ten counters, then the two differences, each as a
// low word (31 bits) followed by a high word.
struct ByteStatisticsRecord {
    uint32_t words[24];
};
static_assert(sizeof(ByteStatisticsRecord) == 96, "the statistics record is 96 bytes");

class ByteStatistics {
public:
    enum Counter {
        ClientSideTotal,        // all bytes to and from the browser and mail clients
        ServerSideTotal,        // all bytes to and from the tunnel
        FromServer,             // received from the tunnel
        ToServer,               // sent into the tunnel
        ToClient,               // written to browser and mail clients
        FromClient,             // read from browser and mail clients
        UnacceleratedClient,    // client-side bytes of responses passed through
        UnacceleratedServer,    // tunnel bytes of those responses
        AcceleratedOriginal,    // decoded size of accelerated responses
        AcceleratedCompressed,  // size of accelerated responses as received
        ClientDifference,       // computed by ComputeSavings
        ServerDifference,
        // Text and graphics pairs of the content pipeline; not part of the record.
        TextUncompressed,
        TextCompressed,
        GraphicsUncompressed,
        GraphicsCompressed,
        kCounterCount
    };

    // The process's instance; the totals start from what the client kept from earlier runs.
    static ByteStatistics* Create(uint32_t clientLow, uint32_t clientHigh, uint32_t serverLow, uint32_t serverHigh);
    static void Destroy();
    static ByteStatistics* GetInstance();

    // Everything but the two totals and the changed flag back to 0.
    void Reset();

    void AddBytesToClient(uint32_t n);
    void AddBytesFromClient(uint32_t n);
    void AddBytesFromServer(uint32_t n);
    void AddBytesToServer(uint32_t n);
    void AddUnacceleratedClientBytes(uint32_t n);  // leaves the changed flag alone
    void AddUnacceleratedServerBytes(uint32_t n);
    void AddAcceleratedOriginalBytes(uint32_t n);  // leaves the changed flag alone
    void AddAcceleratedCompressedBytes(uint32_t n);
    void AddTextUncompressedBytes(uint32_t n);
    void AddTextCompressedBytes(uint32_t n);
    void AddGraphicsUncompressedBytes(uint32_t n);
    void AddGraphicsCompressedBytes(uint32_t n);

    // clientDifference = toClient - (acceleratedOriginal + unacceleratedClient), and the
    // server side alike; a difference whose subtracted sum is larger is 0.
    void ComputeSavings();
    // ComputeSavings, then the 96-byte record.
    void FillRecord(ByteStatisticsRecord* record);
    // The changed flag, cleared.
    bool GetAndClearChanged();
    bool IsChanged() const { return m_changed.load(std::memory_order_relaxed); }

    uint64_t Get(Counter c) const { return m_counters[c].load(std::memory_order_relaxed); }
    static uint32_t LowWord(uint64_t v) { return uint32_t(v & 0x7FFFFFFFu); }
    static uint32_t HighWord(uint64_t v) { return uint32_t(v >> 31); }
    static uint64_t FromWords(uint32_t low, uint32_t high) { return (uint64_t(high) << 31) + low; }

private:
    ByteStatistics(uint64_t clientTotal, uint64_t serverTotal);
    void Add(Counter c, uint32_t n) { m_counters[c].fetch_add(n, std::memory_order_relaxed); }
    void MarkChanged() { m_changed.store(true, std::memory_order_relaxed); }

    std::atomic<uint64_t> m_counters[kCounterCount];
    std::atomic<bool> m_changed{false};
};
