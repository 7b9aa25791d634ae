/*
 * Measures socket traffic as it passes. ProcessSocketIO finds the wrapper registered for a socket
 * and hands the bytes to its record. A tunnel record follows packet boundaries and feeds the
 * server's bytes to a rate meter, which reports averages back through UpdatePeakRate; a non-tunnel
 * record gathers bytes until the first line is complete and looks for a URL in it.
 * DistributeChannelId can replace a wrapper's record, so a record pointer fetched earlier must not
 * be used after it. The m_tables lock covers the tables and the peak rate, not the work inside a
 * record.
 */
#include "common/instrumentation/Instrumentation.h"

#include <cinttypes>
#include <cstring>
#include <new>

#include "common/core/ByteOrder.h"
#include "common/core/LogRouter.h"
#include "common/core/NamedMutex.h"
#include "common/core/Stream.h"
#include "common/core/StringFunctions.h"

namespace {

constexpr uint32_t kNoChannel = 0xFFFFFFFFu;

double TimeOfDaySeconds() {
    TimeOfDay t;
    GetTimeOfDay(&t);
    // The division drops everything below a millisecond: 12 s and 345678 microseconds give 12.345.
    return double(t.seconds) + double(t.microseconds / 1000) * 0.001;
}

Instrumentation::Clock g_clock = TimeOfDaySeconds;
Instrumentation* g_instance = nullptr;

uintptr_t Key(const void* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

// ---------------------------------------------------------------- TunnelDataState

void TunnelDataState::Reset() {
    // channelId is left alone, so the last packet's channel stays readable until the next header
    // is complete.
    phase = 0;
    partBytes = 0;
    packetBytes = 0;
    std::memset(header, 0, sizeof header);
    firstWord = 0;
    payloadLength = 0;
}

// ---------------------------------------------------------------- TunnelBandwidthData

TunnelBandwidthData::TunnelBandwidthData(double interval) : m_interval(interval < 0.001 ? 0.001 : interval) {}

TunnelBandwidthData::~TunnelBandwidthData() { delete[] m_samples; }

bool TunnelBandwidthData::Initialize(int32_t count, double now) {
    // A refused count returns before anything is touched, so a meter that is already running
    // carries on with its samples.
    if (count <= 0) return false;
    if (count % 2 == 0) ++count;
    delete[] m_samples;
    m_samples = new (std::nothrow) BandwidthSampleData[size_t(count)];
    if (!m_samples) {
        m_initialized = false;
        m_count = 0;
        ENGINE_LOG(kLogError, "TunnelBandwidthData::Initialize() - Failed to allocate a BandwidthSampleData array!");
        return false;
    }
    std::memset(m_samples, 0, sizeof(BandwidthSampleData) * size_t(count));
    m_count = count;
    m_samples[0].startTime = now;
    // Sample 0, the one still filling, is counted as in use from the start.
    m_inUse = 1;
    m_currentTime = now;
    m_initialized = true;
    return true;
}

// Shifts the ring one interval on: sample 0 becomes sample 1 (completed), a fresh sample 0 starts.
void TunnelBandwidthData::CompleteSample(Instrumentation* instrumentation) {
    // The new sample starts one interval after the old one, not at the time of the call, so all
    // samples stay on one fixed grid.
    double start = m_samples[0].startTime + m_interval;
    std::memmove(m_samples + 1, m_samples, sizeof(BandwidthSampleData) * size_t(m_count - 1));
    if (m_inUse < m_count) ++m_inUse;
    m_samples[0] = {0, start, 0.0};
    m_samples[1].rate = m_samples[1].bytes / m_interval;
    // Sample 0 is left out because it has only begun. With 3 samples in use, an interval of 0.1 s
    // and completed samples of 1000 and 3000 bytes, the average is 4000 / 0.2 = 20000 bytes per
    // second.
    double average = 0.0;
    if (m_inUse > 1) {
        double sum = 0.0;
        for (int i = 1; i < m_inUse; ++i) sum += m_samples[i].bytes;
        average = sum / ((m_inUse - 1) * m_interval);
    }
    m_lastAverage = average;
    if (instrumentation) instrumentation->UpdatePeakRate(average);
}

void TunnelBandwidthData::AddBytes(double now, int32_t bytes, Instrumentation* instrumentation) {
    if (!m_initialized) return;
    m_currentTime = now;
    // With 101 samples of 0.1 s, the restart below is taken once sample 0 began more than 10.3 s
    // ago. If the clock has stepped back, missed is negative, no sample is completed and the bytes
    // go to the current one.
    double missed = (now - m_samples[0].startTime) / m_interval - 1.0;  // intervals that ended before now
    if (missed > m_count + 1) {
        // A gap longer than the whole window: the finished sample is counted, then every
        // sample would be shifted out; start over on the same grid of intervals.
        double start = m_samples[0].startTime + double(int64_t(missed) - 1) * m_interval;
        // The new start is taken before this call because the call moves sample 0. For a gap of
        // 200.5 intervals missed is 199.5, so start lies 198 intervals on and the loop below steps
        // it to 200, the interval that holds now.
        CompleteSample(instrumentation);
        while (start + m_interval < now) start += m_interval;
        // The silent samples are filled in as zeros and all counted as in use, so the next average
        // includes the silence: 1000 bytes in one completed sample of 101 give 1000 / 10 = 100
        // bytes per second, not 10000.
        for (int i = 0; i < m_count; ++i) m_samples[i] = {0, start - i * m_interval, 0.0};
        m_inUse = m_count;
        m_lastAverage = 0.0;
    } else {
        while (m_samples[0].startTime + m_interval < now) CompleteSample(instrumentation);
    }
    m_samples[0].bytes += bytes;
    m_samples[0].rate = m_samples[0].bytes / m_interval;
}

// ---------------------------------------------------------------- TunnelInstrumentationData

TunnelInstrumentationData::TunnelInstrumentationData() : m_meter(kInterval) {}

bool TunnelInstrumentationData::Initialize() {
    m_read.Reset();
    m_write.Reset();
    m_initialized = m_meter.Initialize(kSamples, Instrumentation::Now());
    if (!m_initialized) ENGINE_LOG(kLogError, "TunnelInstrumentationData::Initialize() - failure to initialize");
    return m_initialized;
}

void TunnelInstrumentationData::ProcessSocketIOData(const char* data, int length, bool read,
                                                    Instrumentation* instrumentation) {
    if (!m_initialized) {
        ENGINE_LOG(kLogError, "TunnelInstrumentationData::ProcessSocketIOData() - TunnelInstrumentationData object not initialized.");
        return;
    }
    // One transfer may hold several packets or just a piece of one. With 20 bytes holding a packet
    // with a 4-byte payload and the next header, left goes 20, 8, 0.
    int left = length;
    while (left > 0) {
        int rest = left;
        ProcessTunnelDataPacket(data, &rest, read);
        // Ends the loop when a call consumed nothing; data would otherwise never advance.
        if (rest >= left) break;
        data += left - rest;
        left = rest;
    }
    // Packet headers count towards the rate as well as payloads. Nothing is metered until
    // SetSide(true) has given the record its kind.
    if (kind == ServerSideTunnel && read) UpdateSocketReadStatistics(length, instrumentation);
}

void TunnelInstrumentationData::UpdateSocketReadStatistics(int32_t bytes, Instrumentation* instrumentation) {
    if (!m_initialized) {
        ENGINE_LOG(kLogError, "TunnelInstrumentationData::UpdateSocketReadStatistics() - TunnelInstrumentationData object not initialized.");
        return;
    }
    m_meter.AddBytes(Instrumentation::Now(), bytes, instrumentation);
}

void TunnelInstrumentationData::ProcessTunnelDataPacket(const char* data, int* length, bool read) {
    TunnelDataState& s = read ? m_read : m_write;
    // A finished packet is kept until the next call for its direction, so its fields can still be
    // read in between.
    if (s.phase == 2) s.Reset();
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    uint32_t left = *length > 0 ? uint32_t(*length) : 0;
    uint32_t consumed = 0;
    if (s.phase == 0 && left > 0) {
        // A header can be split across transfers: if 3 bytes came first, this takes at most the 5
        // still due and appends them.
        uint32_t take = 8 - s.partBytes;
        if (take > left) take = left;
        std::memcpy(s.header + s.partBytes, p, take);
        s.partBytes += take;
        consumed += take;
        left -= take;
        if (s.partBytes == 8) {
            // The 8 bytes are, in big-endian order, the first word (2), the payload length (2) and
            // the channel id (4).
            s.firstWord = GetU16BE(s.header);
            s.payloadLength = GetU16BE(s.header + 2);
            s.channelId = GetU32BE(s.header + 4);
            // partBytes now starts again from 0 to count payload bytes.
            s.partBytes = 0;
            // An empty payload completes the packet at once. Left in phase 1 at the end of a
            // transfer, it would be closed by a later call that consumes nothing, and
            // ProcessSocketIOData would drop the rest of that transfer.
            s.phase = s.payloadLength == 0 ? 2 : 1;
        }
    }
    if (s.phase == 1 && left > 0) {
        uint32_t take = s.payloadLength - s.partBytes;
        if (take > left) take = left;
        s.partBytes += take;
        consumed += take;
        left -= take;
        if (s.partBytes == s.payloadLength) s.phase = 2;
    }
    // Adds up over calls and includes the header: a complete packet with a 4-byte payload ends at
    // 12.
    s.packetBytes += consumed;
    *length = int(left);
}

// ---------------------------------------------------------------- NonTunnelInstrumentationData

void NonTunnelInstrumentationData::ProcessSocketIOData(const char* data, int length, bool read, Instrumentation*) {
    // Requests are read from a client and written to a server, so just those two directions are
    // looked at. A record whose side is not set yet looks at neither.
    if ((read && kind == ClientSideNonTunnel) || (!read && kind == ServerSideNonTunnel)) ExtractRequestURL(data, length);
    if (m_found) {
        m_url.clear();
        m_seen.clear();
    }
}

void NonTunnelInstrumentationData::ExtractRequestURL(const char* data, int length) {
    // Only the connection's first line is looked at: the rest is headers and bodies, which
    // would otherwise pile up here and repeat the same complaint with every piece.
    if (m_done || length <= 0) return;
    // Cannot wrap: m_seen is below the limit whenever this is reached, since reaching the limit
    // sets m_done.
    uint32_t room = kSniffLimit - uint32_t(m_seen.size());
    m_seen.append(data, size_t(uint32_t(length) < room ? uint32_t(length) : room));

    // If "GET / HTTP/1.1" and its CR came first, m_scan is 15 and the search restarts at 14, so an
    // LF opening the next piece completes the pair. Bytes before that are not searched again.
    uint32_t from = m_scan > 0 ? m_scan - 1 : 0;  // a CR may end the previous piece
    int end = FindSubstring(m_seen.data() + from, int(m_seen.size() - from), "\r\n");
    if (end < 0) {
        m_scan = uint32_t(m_seen.size());
        m_found = 0;
        if (m_seen.size() >= kSniffLimit) {
            ENGINE_LOG(kLogProtocol, "No request line end in the first %u bytes - not looking further", kSniffLimit);
            m_done = true;
            m_seen.clear();
        }
        return;
    }
    // Set before the line is examined, so a line that fails the checks below is not tried again
    // with later data.
    m_done = true;
    int lineEnd = int(from) + end;
    int prefix = FindSubstring(m_seen.data(), lineEnd, "GET ");
    int prefixLength = 4;
    if (prefix < 0) {
        prefix = FindSubstring(m_seen.data(), lineEnd, "POST ");
        prefixLength = 5;
    }
    if (prefix < 0) {
        ENGINE_LOG(kLogError, "We found the CRLF - but not the GET or POST prefix - possible protocol violation");
        m_seen.clear();
        return;
    }
    // In "GET /a HTTP/1.1" the prefix is at 0, urlStart is 4 and the blank lies 2 further on,
    // which gives "/a".
    int urlStart = prefix + prefixLength;
    int blank = FindSubstring(m_seen.data() + urlStart, lineEnd - urlStart, " ");
    if (blank < 0) {
        ENGINE_LOG(kLogError, "The end of the URL is equal to or before the beginning of the prefix - possible protocol violation");
        m_seen.clear();
        return;
    }
    if (blank == 0) {
        ENGINE_LOG(kLogError, "The computed URL Length is less than 1 I think you better go fix a bug...");
        m_seen.clear();
        return;
    }
    if (FindSubstring(m_seen.data(), int(m_seen.size()), "http://") < 0)
        m_url = "http://";
    else
        m_url.clear();
    m_url.append(m_seen, size_t(urlStart), size_t(blank));
    m_found = 1;
    m_scan = 0;
}

// ---------------------------------------------------------------- HDRSDataState

void HDRSDataState::Reset() {
    channelId = kNoChannel;
    m_original.clear();
    m_compressed.clear();
    m_header.clear();
}

void HDRSDataState::SetHeader(const char* text, int length) {
    StoreHeader(text, length);
    ExtractTag(0);
    ExtractTag(1);
    Reset();
}

bool HDRSDataState::ExtractTag(int n) {
    static const char* const kTags[2] = {"X-OriginalLength: ", "X-CompressedLength: "};
    if (n < 0 || n > 1) return false;
    const char* tag = kTags[n];
    int at = FindSubstring(m_header.data(), int(m_header.size()), tag);
    if (at < 0) {
        ENGINE_LOG(kLogTrace, "Did not find the desired tag: %d", n);
        return false;
    }
    size_t pos = size_t(at) + std::strlen(tag);
    // With the tag at the very end there is no value to take: the answer is still true and the
    // digits field keeps what it had.
    if (pos >= m_header.size()) {
        ENGINE_LOG(kLogError, "The position of the tag and the length of the tag are greater than the end of the buffer... Is there a bug?");
        return true;
    }
    // Copying stops at the first character that is not a digit, so "5120" followed by CR LF gives
    // "5120". A value that does not start with a digit gives an empty string, also with true.
    std::string& digits = n == 0 ? m_original : m_compressed;
    digits.clear();
    while (pos < m_header.size() && m_header[pos] >= '0' && m_header[pos] <= '9') digits += m_header[pos++];
    return true;
}

// ---------------------------------------------------------------- InstrumentationDataWrapper

InstrumentationDataWrapper::~InstrumentationDataWrapper() { delete m_record; }

// Can be called again: the old record is destroyed first, and after any failure m_record is null,
// which ProcessSocketIO checks for. m_kind keeps the requested value even then.
bool InstrumentationDataWrapper::Initialize(uint32_t kind) {
    m_kind = kind;
    delete m_record;
    m_record = nullptr;
    if (kind == kClientSide) {
        m_record = new (std::nothrow) NonTunnelInstrumentationData();
    } else if (kind == kUnclassified || kind == kTunnel) {
        // An unclassified connection gets a tunnel record for the time being; DistributeChannelId
        // swaps it if the connection was not marked as a tunnel by then.
        auto* tunnel = new (std::nothrow) TunnelInstrumentationData();
        if (!tunnel) {
            ENGINE_LOG(kLogError, "InstrumentationDataWrapper::Initialize() - failed to allocate TunnelInstrumentationData");
        } else if (!tunnel->Initialize()) {
            delete tunnel;
        } else {
            m_record = tunnel;
        }
    } else {
        ENGINE_LOG(kLogError, "InstrumentationDataWrapper::Initialize() - called with improper InstrumentationDataType");
        return false;
    }
    if (!m_record) {
        ENGINE_LOG(kLogError, "InstrumentationDataWrapper::Initialize() - failure to properly allocate InstrumentationData structure");
        return false;
    }
    return true;
}

// What SetKind did before decides the outcome. A wrapper marked kTunnel keeps its record and meter
// and just learns its side; an unclassified one gets a new non-tunnel record holding the id. That
// works once: a second call finds kClientSide, logs an error and changes nothing.
void InstrumentationDataWrapper::DistributeChannelId(uint32_t channelId, bool serverSide) {
    if (m_kind == kUnclassified) {
        delete m_record;
        auto* record = new (std::nothrow) NonTunnelInstrumentationData();
        m_record = record;
        if (!record) {
            ENGINE_LOG(kLogError, "InstrumentationDataWrapper::DistributeChannelId() - Failure to allocate a NonTunnelInstrumentationData structure for Channel ID = %u", channelId);
            // With kNone and no record, later calls stop at the error branch and ProcessSocketIO
            // skips this socket.
            m_kind = kNone;
            return;
        }
        record->SetChannelId(channelId);
        m_kind = kClientSide;
    } else if (m_kind != kTunnel) {
        ENGINE_LOG(kLogError, "InstrumentationDataWrapper::DistributeChannelId() - Unexpected InstrumentationDataType for Channel ID = %u", channelId);
        return;
    }
    if (m_record) m_record->SetSide(serverSide);
}

// ---------------------------------------------------------------- Instrumentation

Instrumentation::RecordEntry::~RecordEntry() {
    // A shared entry leaves its wrapper to the owner. RemoveWrapper and the failure path of
    // RegisterWrapper clear owns first to keep the wrapper alive.
    if (owns) delete wrapper;
}

// The instance lives until the process ends.
struct InstrumentationCleanup {
    ~InstrumentationCleanup() {
        delete g_instance;
        // Keeps a later GetInstance from handing out the destroyed object.
        g_instance = nullptr;
    }
};
static InstrumentationCleanup g_cleanup;

// g_instance is read and set without a lock, so the first call belongs on one thread, before
// others use the class. It is set after Initialize has succeeded, so a half-made instance is not
// handed out.
Instrumentation* Instrumentation::GetInstance() {
    if (g_instance) return g_instance;
    auto* instance = new (std::nothrow) Instrumentation();
    if (!instance) {
        ENGINE_LOG(kLogError, "Instrumentation::GetInstance() - failed to allocate an instance of Instrumentation");
        return nullptr;
    }
    if (!instance->Initialize()) {
        delete instance;
        ENGINE_LOG(kLogError, "Instrumentation::GetInstance() - failed to initialize an instance of Instrumentation");
        return nullptr;
    }
    g_instance = instance;
    return g_instance;
}

Instrumentation::~Instrumentation() {
    m_records.RemoveAll();
    m_channelIds.RemoveAll();
    delete m_lock;
}

bool Instrumentation::Initialize() {
    if (!m_lock) m_lock = new (std::nothrow) NamedMutex("Instrumentation");
    return m_lock != nullptr && m_records.IsValid() && m_channelIds.IsValid();
}

void Instrumentation::Synchronize(uint32_t) {
    NamedMutexLock hold(m_lock);
}

void Instrumentation::RegisterWrapper(const void* key, InstrumentationDataWrapper* wrapper, bool owns) {
    if (!key || !wrapper) return;
    std::lock_guard<std::recursive_mutex> lock(m_tables);
    RecordEntry* existing = m_records.Find(Key(key));
    if (existing) {
        // Registering the same wrapper again can add ownership but not take it away. Without this
        // early return, the removal below would destroy the very wrapper about to be stored.
        if (existing->wrapper == wrapper) {
            existing->owns = existing->owns || owns;
            return;
        }
        delete m_records.Remove(Key(key));  // destroys the old record when that entry owned it
    }
    auto* entry = new (std::nothrow) RecordEntry{wrapper, owns};
    if (!entry) return;
    m_records.Put(Key(key), entry);
    // Looking the entry up again shows whether Put stored it. If not, owns is cleared so that
    // deleting the entry leaves the caller's wrapper intact.
    if (m_records.Find(Key(key)) != entry) {
        entry->owns = false;
        delete entry;
    }
}

InstrumentationDataWrapper* Instrumentation::GetWrapper(const void* key) {
    if (!key) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(m_tables);
    RecordEntry* entry = m_records.Find(Key(key));
    return entry ? entry->wrapper : nullptr;
}

InstrumentationDataWrapper* Instrumentation::RemoveWrapper(const void* key) {
    if (!key) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(m_tables);
    RecordEntry* entry = m_records.Remove(Key(key));
    if (!entry) return nullptr;
    InstrumentationDataWrapper* wrapper = entry->wrapper;
    // Must come before the delete, or the entry would destroy the wrapper that is about to be
    // returned.
    entry->owns = false;
    delete entry;
    return wrapper;
}

void Instrumentation::RegisterChannelId(const ReadStream* stream, uint32_t id) {
    if (!stream) return;
    auto* value = new (std::nothrow) uint32_t(id);
    if (!value) return;
    std::lock_guard<std::recursive_mutex> lock(m_tables);
    // Put hands back the value it displaced, so registering a stream again frees its old id.
    delete m_channelIds.Put(Key(stream), value);
}

uint32_t Instrumentation::GetChannelId(const ReadStream* stream) {
    if (!stream) return kNoChannel;
    std::lock_guard<std::recursive_mutex> lock(m_tables);
    uint32_t* id = m_channelIds.Find(Key(stream));
    return id ? *id : kNoChannel;
}

void Instrumentation::RemoveChannelId(const ReadStream* stream) {
    if (!stream) return;
    std::lock_guard<std::recursive_mutex> lock(m_tables);
    delete m_channelIds.Remove(Key(stream));
}

uint32_t Instrumentation::PropagateChannelId(uint32_t id, InstrumentationDataWrapper** record, ReadStream* chain) {
    if (record) *record = nullptr;
    // A null chain ends the walk at once; GetWrapper then gives null and the id comes back
    // unchanged.
    ReadStream* bottom = chain;
    while (auto* layered = dynamic_cast<LayeredReadStream*>(bottom)) bottom = layered->Next();
    // Connection read streams are the only read streams with a record of their own.
    InstrumentationDataWrapper* wrapper = GetWrapper(bottom);
    if (!wrapper) {
        ENGINE_LOG(kLogError, "Instrumentation::PropagateChannelId() - ReadStream 0x%" PRIxPTR " sequence does not terminate with a ConnectionReadStream.",
                   reinterpret_cast<uintptr_t>(chain));
        return id;
    }
    // An id passed in wins over the registered one. The result can still be kNoChannel when the
    // stream has none.
    if (id == kNoChannel) id = GetChannelId(bottom);
    if (record) *record = wrapper;
    return id;
}

void Instrumentation::ProcessSocketIO(const void* socket, const char* data, int length, bool read) {
    if (length <= 0 || !data) return;
    // The table lock is released once the pointer is fetched, so the wrapper must not be destroyed
    // on another thread while its record processes the bytes.
    InstrumentationDataWrapper* wrapper = GetWrapper(socket);
    if (wrapper && wrapper->Record()) wrapper->Record()->ProcessSocketIOData(data, length, read, this);
}

bool Instrumentation::UpdatePeakRate(double rate) {
    std::lock_guard<std::recursive_mutex> lock(m_tables);
    // The peak only rises; an equal or lower rate answers false.
    if (rate <= m_peakRate) return false;
    m_peakRate = rate;
    return true;
}

double Instrumentation::GetPeakRate() {
    std::lock_guard<std::recursive_mutex> lock(m_tables);
    return m_peakRate;
}

// Change the clock before meters start: AddBytes compares Now() with start times taken earlier, so
// both must come from the same clock. Null brings back the time of day.
Instrumentation::Clock Instrumentation::SetClock(Clock clock) {
    Clock previous = g_clock;
    g_clock = clock ? clock : TimeOfDaySeconds;
    return previous;
}

double Instrumentation::Now() { return g_clock(); }
