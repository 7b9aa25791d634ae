// The engine's passive meter of its sockets. Every Socket carries a record here; the
// tunnel connection's record follows packet boundaries both ways and measures how fast
// the server's bytes arrive, a browser connection's record watches for its request line.
// Tables are keyed by the full address of a socket or read stream and guarded by a lock
// of this process; a record's own processing runs on the socket's thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "common/core/Containers.h"
#include "common/core/Object.h"

class Instrumentation;
class NamedMutex;
class ReadStream;

enum InstrumentationDataType : uint32_t {
    Unclassified = 0,
    ClientSideNonTunnel = 1,  // a browser or mail client connection: requests are read from it
    ServerSideNonTunnel = 2,  // a direct server connection: requests are written to it
    ClientSideTunnel = 3,
    ServerSideTunnel = 4,     // the tunnel connection, its read side the server's data
};

class InstrumentationData : public Object {
public:
    virtual void SetSide(bool serverSide) {}
    virtual void ProcessSocketIOData(const char* data, int length, bool read, Instrumentation* instrumentation) {}

    uint32_t kind = Unclassified;
};

// Where one direction of the tunnel stands in its packet: header, payload, complete.
class TunnelDataState : public Object {
public:
    TunnelDataState() { Reset(); }
    virtual void Reset();

    uint32_t phase;          // 0 reading the 8-byte header, 1 reading the payload, 2 packet complete
    uint32_t partBytes;      // bytes of the current part
    uint32_t packetBytes;
    uint8_t header[8];
    uint32_t channelId = 0xFFFFFFFFu;
    uint16_t firstWord;      // version and type
    uint32_t payloadLength;
};

struct BandwidthSampleData {
    int32_t bytes;
    double startTime;  // seconds
    double rate;       // bytes per second
};

// Arrival rate over a ring of samples of one interval each; the average of the completed
// samples is offered as the peak rate.
class TunnelBandwidthData : public Object {
public:
    explicit TunnelBandwidthData(double interval);
    ~TunnelBandwidthData() override;

    // An even count is raised by 1; 0 or less does nothing.
    bool Initialize(int32_t count, double now);
    void AddBytes(double now, int32_t bytes, Instrumentation* instrumentation);

    bool IsInitialized() const { return m_initialized; }
    int32_t SampleCount() const { return m_count; }
    int32_t SamplesInUse() const { return m_inUse; }
    const BandwidthSampleData& Sample(int i) const { return m_samples[i]; }
    double LastAverage() const { return m_lastAverage; }

private:
    void CompleteSample(Instrumentation* instrumentation);

    bool m_initialized = false;
    int32_t m_count = 0;
    double m_interval;
    BandwidthSampleData* m_samples = nullptr;
    int32_t m_inUse = 0;
    double m_currentTime = 0.0;
    double m_lastAverage = 0.0;
};

class TunnelInstrumentationData : public InstrumentationData {
public:
    static constexpr int32_t kSamples = 101;
    static constexpr double kInterval = 0.1;

    TunnelInstrumentationData();
    bool Initialize();

    void SetSide(bool serverSide) override { kind = serverSide ? ServerSideTunnel : ClientSideTunnel; }
    void ProcessSocketIOData(const char* data, int length, bool read, Instrumentation* instrumentation) override;
    virtual void UpdateSocketReadStatistics(int32_t bytes, Instrumentation* instrumentation);
    // Consumes bytes of at most one packet; *length comes back reduced by what was consumed.
    virtual void ProcessTunnelDataPacket(const char* data, int* length, bool read);

    const TunnelDataState& ReadState() const { return m_read; }
    const TunnelDataState& WriteState() const { return m_write; }
    const TunnelBandwidthData& Meter() const { return m_meter; }

private:
    bool m_initialized = false;
    TunnelDataState m_read;
    TunnelDataState m_write;
    TunnelBandwidthData m_meter;
};

// Watches a browser connection's first request line.
class NonTunnelInstrumentationData : public InstrumentationData {
public:
    static constexpr uint32_t kSniffLimit = 8192;  // bytes looked at for the request line

    void SetSide(bool serverSide) override { kind = serverSide ? ServerSideNonTunnel : ClientSideNonTunnel; }
    void ProcessSocketIOData(const char* data, int length, bool read, Instrumentation* instrumentation) override;
    uint32_t GetChannelId() const { return m_channelId; }
    bool RequestLineFound() const { return m_found != 0; }
    const std::string& GetURL() const { return m_url; }
    void SetChannelId(uint32_t id) { m_channelId = id; }
    // Collects bytes up to the first line end (or the limit) and takes the URL of a GET or POST.
    virtual void ExtractRequestURL(const char* data, int length);
    bool SniffingDone() const { return m_done; }

private:
    uint32_t m_channelId = 0xFFFFFFFFu;
    uint32_t m_found = 0;
    uint32_t m_scan = 0;
    std::string m_url;
    std::string m_seen;
    bool m_done = false;  // the first line end was seen or the limit reached: nothing more to look at
};

// The acceleration headers of one response: "X-OriginalLength: " and "X-CompressedLength: ".
class HDRSDataState : public Object {
public:
    HDRSDataState() { Reset(); }
    virtual void Reset();
    // Stores the header, takes both tags, then resets.
    virtual void SetHeader(const char* text, int length);
    virtual bool ExtractTag(int n);

    void StoreHeader(const char* text, int length) { m_header.assign(text, size_t(length > 0 ? length : 0)); }
    const std::string& OriginalLength() const { return m_original; }
    const std::string& CompressedLength() const { return m_compressed; }

    uint32_t channelId = 0xFFFFFFFFu;

private:
    std::string m_original;
    std::string m_compressed;
    std::string m_header;
};

// One per socket: what its record is, and the record.
class InstrumentationDataWrapper : public Object {
public:
    enum WrapperKind : uint32_t { kNone = 0, kClientSide = 1, kUnclassified = 2, kTunnel = 3 };

    ~InstrumentationDataWrapper() override;
    bool Initialize(uint32_t kind);
    void DistributeChannelId(uint32_t channelId, bool serverSide);
    void SetKind(uint32_t kind) { m_kind = kind; }  // a tunnel read stream marks its connection 3

    uint32_t GetKind() const { return m_kind; }
    InstrumentationData* Record() const { return m_record; }

private:
    uint32_t m_kind = kNone;
    InstrumentationData* m_record = nullptr;
};

class IInstrumentationLogger : public Object {
public:
    virtual void LogState(uint32_t) {}
};

class Instrumentation : public IInstrumentationLogger {
public:
    // Made and initialised on first use (null when that fails; the next call tries again).
    static Instrumentation* GetInstance();
    ~Instrumentation() override;

    virtual bool Initialize();
    // Takes the lock and releases it (the engine's initialisation calls it with 0).
    virtual void Synchronize(uint32_t);

    // Keys are the full addresses of sockets and read streams. The entry of a socket owns its
    // record; a stream's entry shares it (owns false). A different record replaced under a key
    // is destroyed when that entry owned it.
    void RegisterWrapper(const void* key, InstrumentationDataWrapper* wrapper, bool owns = true);
    InstrumentationDataWrapper* GetWrapper(const void* key);
    // Takes the entry out; the record is not destroyed (the caller does, when it owned it).
    InstrumentationDataWrapper* RemoveWrapper(const void* key);

    void RegisterChannelId(const ReadStream* stream, uint32_t id);
    uint32_t GetChannelId(const ReadStream* stream);  // 0xFFFFFFFF when unknown
    void RemoveChannelId(const ReadStream* stream);
    // Walks to the bottom of a read chain; a connection read stream there (one with a record)
    // gives its channel id (when id is -1) and its record.
    uint32_t PropagateChannelId(uint32_t id, InstrumentationDataWrapper** record, ReadStream* chain);

    void ProcessSocketIO(const void* socket, const char* data, int length, bool read);
    bool UpdatePeakRate(double rate);
    double GetPeakRate();

    // Seconds, from the time of day; tests replace it.
    using Clock = double (*)();
    static Clock SetClock(Clock clock);  // returns the previous
    static double Now();

private:
    Instrumentation() = default;
    friend struct InstrumentationCleanup;

    struct RecordEntry {
        InstrumentationDataWrapper* wrapper;
        bool owns;
        ~RecordEntry();
    };

    // The named mutex "Instrumentation" is made and taken by Synchronize. The tables are
    // this process's memory, so they are guarded by an in-process lock: the named (kernel)
    // mutex cost two system calls on every socket transfer, each a round trip to Wine's
    // server where the engine runs under Wine.
    NamedMutex* m_lock = nullptr;
    std::recursive_mutex m_tables;
    HashTable<uint32_t, uintptr_t> m_channelIds;
    HashTable<RecordEntry, uintptr_t> m_records;
    double m_peakRate = 0.0;
};
