#include "common/tunnel/TunnelReadStream.h"

#include "common/core/Buffer.h"
#include "common/core/Containers.h"
#include "common/tunnel/TunnelInstrumentation.h"
#include "common/tunnel/TunnelLog.h"
#include "common/tunnel/TunnelPacket.h"

namespace {

// The parse state of the one tunnel, shared by every reader.
struct ParseStateRecord {
    int32_t state = TunnelReadStream::PS_Header;
    int32_t headerToRead = kTunnelHeaderLength;
    uint32_t currentChannel = 0;
    uint32_t currentCDSId = 0;
    int32_t otherToRead = 0;  // also the CDS id bytes in state 3
    int32_t dataToRead = 0;   // states 2 and 4
};
ParseStateRecord g_parse;

// Bytes a decompressor made past the maximum of the read that asked for them; they
// belong to the current channel and go first to its next read. One step of raw
// input can inflate a thousandfold, far past a small maximum.
LinearBuffer* Surplus() {
    static LinearBuffer* surplus = new LinearBuffer(0);
    return surplus;
}

// Raw tunnel bytes received ahead of the reads that take them: one receive takes what the
// socket holds (a receive is a system call, and under Wine two round trips to its server),
// and the reads of headers, payloads and data, each of a few bytes or one packet, take
// from here first. They belong to the one tunnel, as the parse state does.
LinearBuffer* ReadAhead() {
    static LinearBuffer* ahead = new LinearBuffer(0);
    return ahead;
}
constexpr int32_t kReadAheadSize = 65536;

// Moves up to n bytes from the front of `from` to the end of `into`; the count moved.
int32_t MoveFront(Buffer* from, Buffer* into, int32_t n) {
    int32_t moved = 0;
    while (moved < n) {
        const char* p;
        int32_t run;
        from->PeekAt(&p, &run, moved);
        if (!p || run < 1) break;
        if (run > n - moved) run = n - moved;
        if (!into->Append(p, run)) break;
        moved += run;
    }
    from->Consume(moved);
    return moved;
}

// Moves the bytes of `from` past offset `keep` to the end of `into` and cuts them off.
void MoveTail(Buffer* from, int32_t keep, Buffer* into) {
    int32_t end = from->GetLength();
    for (int32_t at = keep; at < end;) {
        const char* p;
        int32_t run;
        from->PeekAt(&p, &run, at);
        if (!p || run < 1) break;
        if (run > end - at) run = end - at;
        into->Append(p, run);
        at += run;
    }
    from->Truncate(end - keep);
}

// CDS id -> decompressor. Lives for the whole process; the readers belong to
// the shared channel codecs, which unregister them before deleting them.
HashTable<LayeredReadStream>* CDSReaders() {
    static HashTable<LayeredReadStream>* table = new HashTable<LayeredReadStream>();
    return table;
}

// Sits between a decompressor and the tunnel connection for one step and hands
// the decompressor at most `budget` raw bytes, whatever maximum it asks for.
class CDSInputLimiter : public LayeredReadStream {
public:
    CDSInputLimiter() : LayeredReadStream(nullptr) {}
    ~CDSInputLimiter() override { DetachNext(); }
    void Arm(int32_t budget) {
        m_budget = budget;
        m_delivered = 0;
    }
    int32_t Delivered() const { return m_delivered; }
    int32_t Read(Buffer* into, int32_t max, int32_t* got) override {
        int32_t n = max < m_budget ? max : m_budget;
        if (n < 1 || !m_next) {
            if (got) *got = 0;
            return 1;
        }
        int32_t g = 0;
        int32_t r = m_next->Read(into, n, &g);
        if (g > 0) {
            m_budget -= g;
            m_delivered += g;
        }
        if (got) *got = g;
        return r;
    }

private:
    int32_t m_budget = 0;
    int32_t m_delivered = 0;
};

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// Reads from the tunnel through the read-ahead: at most `max` bytes, from what was received
// ahead, else from one receive of up to kReadAheadSize into it. The result of the stream
// below (1 while it is open) or 1 when the bytes came from memory.
class ReadAheadStream : public LayeredReadStream {
public:
    explicit ReadAheadStream(ReadStream* source) : LayeredReadStream(source) {}
    ~ReadAheadStream() override { DetachNext(); }
    int32_t Read(Buffer* into, int32_t max, int32_t* got) override {
        LinearBuffer* ahead = ReadAhead();
        int32_t result = 1;
        if (ahead->GetLength() == 0 && max > 0 && m_next) {
            int32_t g = 0;
            result = m_next->Read(ahead, kReadAheadSize, &g);
        }
        const int32_t n = max > 0 ? MoveFront(ahead, into, max) : 0;
        if (got) *got = n > 0 || result == 1 ? n : -1;
        return n > 0 ? 1 : result;
    }
};

}  // namespace

TunnelReadStream::TunnelReadStream(ReadStream* next, const TunnelReadStreamConfig* config)
    : LayeredReadStream(next), m_channelId(config->channelId), m_headerReader(config->headerReader) {
    InstrumentTunnelReadStream(next, m_channelId);
    TUNNEL_LOG(kLogTrace, "TunnelReadStream created");
}

TunnelReadStream::~TunnelReadStream() { TUNNEL_LOG(kLogTrace, "TunnelReadStream destroyed"); }

bool TunnelReadStream::RegisterCDSReader(LayeredReadStream* reader, uint32_t cdsId) {
    if (!reader || CDSReaders()->Find(cdsId)) return false;
    CDSReaders()->Put(cdsId, reader);
    return CDSReaders()->Find(cdsId) == reader;  // false when the table could not grow
}

LayeredReadStream* TunnelReadStream::UnregisterCDSReader(uint32_t cdsId) { return CDSReaders()->Remove(cdsId); }

int32_t TunnelReadStream::GetParseState() { return g_parse.state; }
uint32_t TunnelReadStream::GetCurrentChannelId() { return g_parse.currentChannel; }
uint32_t TunnelReadStream::GetCurrentCDSId() { return g_parse.currentCDSId; }
int32_t TunnelReadStream::GetDataBytesToRead() { return g_parse.dataToRead; }
void TunnelReadStream::ResetParser() {
    g_parse = ParseStateRecord();
    Surplus()->Clear();
    ReadAhead()->Clear();
}
int32_t TunnelReadStream::GetBytesWaiting() { return Surplus()->GetLength() + ReadAhead()->GetLength(); }
int32_t TunnelReadStream::GetDecodedBytesWaiting() { return Surplus()->GetLength(); }

// Reads up to n raw bytes from below; false when nothing came (closed or nothing waiting).
bool TunnelReadStream::ReadBelow(Buffer* into, int32_t n, int32_t* result, int32_t* got) {
    *got = 0;
    if (n < 1) return false;
    int32_t g = 0;
    ReadAheadStream ahead(m_next);
    *result = ahead.Read(into, n, &g);
    *got = g > 0 ? g : 0;
    return *got > 0;
}

int32_t TunnelReadStream::Read(Buffer* into, int32_t max, int32_t* got) {
    int32_t total = 0;
    int32_t result = 1;
    ParseStateRecord& s = g_parse;
    while (max >= 1) {
        int32_t g = 0;
        if (s.state == PS_Header) {
            if (!m_headerReader) break;
            int32_t need = s.headerToRead < kTunnelHeaderLength ? s.headerToRead : kTunnelHeaderLength;
            int32_t length = into->GetLength();
            // The bytes of the header read so far are the last bytes of into.
            if (length < kTunnelHeaderLength - need) need = kTunnelHeaderLength - length;
            int32_t start = length + need - kTunnelHeaderLength;
            if (need > 0) {
                ReadBelow(into, Min(max, need), &result, &g);
                total += g;
                max -= g;
                need -= g;
                s.headerToRead = need;
            }
            if (into->GetLength() - start < kTunnelHeaderLength) break;  // incomplete
            uint8_t header[kTunnelHeaderLength];
            for (int32_t i = 0; i < kTunnelHeaderLength;) {
                const char* p;
                int32_t run;
                into->PeekAt(&p, &run, start + i);
                if (!p || run < 1) break;
                for (int32_t k = 0; k < run && i < kTunnelHeaderLength; ++k) header[i++] = uint8_t(p[k]);
            }
            const TunnelPacketHeader* h = reinterpret_cast<const TunnelPacketHeader*>(header);
            if (h->Version() != kTunnelVersion || h->Type() > PT_V5SettingsAck) break;  // the handler refuses it
            s.headerToRead = kTunnelHeaderLength;
            int32_t payload = h->PayloadLength();
            if (payload == 0) continue;
            if (h->Type() == PT_Data) {
                s.state = PS_Data;
                s.currentChannel = h->ChannelId();
                s.dataToRead = payload;
                break;
            }
            if (h->Type() == PT_CDS) {
                if (payload < 4) break;  // left unparsed; the handler finds it too short
                s.state = PS_CDSId;
                s.currentChannel = h->ChannelId();
                s.otherToRead = 4;
                s.dataToRead = payload - 4;
                continue;
            }
            s.otherToRead = payload;
            s.state = PS_OtherPayload;
        } else if (s.state == PS_OtherPayload) {
            if (!m_headerReader) break;
            bool came = ReadBelow(into, Min(max, s.otherToRead), &result, &g);
            total += g;
            max -= g;
            s.otherToRead -= g;
            if (s.otherToRead > 0 || !came) break;
            s.state = PS_Header;
        } else if (s.state == PS_Data) {
            if (!m_headerReader && m_channelId != s.currentChannel) break;
            ReadBelow(into, Min(max, s.dataToRead), &result, &g);
            total += g;
            s.dataToRead -= g;
            if (s.dataToRead <= 0) {
                s.dataToRead = 0;
                s.state = PS_Header;
            }
            break;
        } else if (s.state == PS_CDSId) {
            if (!m_headerReader) break;
            ReadBelow(into, Min(max, s.otherToRead), &result, &g);
            total += g;
            s.otherToRead -= g;
            if (s.otherToRead <= 0) {
                uint8_t id[4];
                int32_t end = into->GetLength();
                for (int32_t i = 0; i < 4; ++i) {
                    const char* p;
                    int32_t run;
                    into->PeekAt(&p, &run, end - 4 + i);
                    id[i] = p ? uint8_t(p[0]) : 0;
                }
                s.currentCDSId = GetU32BE(id);
                TUNNEL_LOG(kLogTrace, "Received CDS packet header: [ID=%u] [DataLength=%ld]", s.currentCDSId,
                           long(s.dataToRead));
                s.state = PS_CDSData;
            }
            break;
        } else {  // PS_CDSData
            if (!m_headerReader && m_channelId != s.currentChannel) break;
            ReadCDSData(into, max, &result, &total);
            break;
        }
    }
    if (got) *got = total;
    return result;
}

// Decodes CDS data in steps until `max` decoded bytes were produced, the
// packet's data is done or nothing more waits below. Raw bytes not yet taken
// stay in the tunnel, decoded bytes past `max` in the surplus, for the next read.
void TunnelReadStream::ReadCDSData(Buffer* into, int32_t max, int32_t* result, int32_t* total) {
    ParseStateRecord& s = g_parse;
    LinearBuffer* surplus = Surplus();
    int32_t decoded = MoveFront(surplus, into, max);
    LayeredReadStream* reader = CDSReaders()->Find(s.currentCDSId);
    if (!reader) {
        int32_t g = 0;
        int32_t before = into->GetLength();
        ReadBelow(into, Min(max, s.dataToRead), result, &g);
        TUNNEL_LOG(kLogInfo, "Received CDS packet with an invalid ID=%u, truncating %u bytes", s.currentCDSId, unsigned(g));
        into->Truncate(into->GetLength() - before);
        s.dataToRead -= g;
    } else {
        int64_t made = 0;
        int64_t raw = 0;
        int32_t step = kCDSMinStep;
        CDSInputLimiter limiter;
        ReadAheadStream ahead(m_next);
        while (s.dataToRead > 0 && decoded < max) {
            limiter.InsertBelow(&ahead);
            limiter.Arm(Min(s.dataToRead, step));
            reader->InsertBelow(&limiter);
            TUNNEL_LOG(kLogTrace, "CDS packet has %ld bytes left", long(s.dataToRead));
            int32_t before = into->GetLength();
            int32_t g = 0;
            // The maximum is the rest of the packet: the decompressor learns the
            // packet's end from a read that delivers all of it.
            *result = reader->Read(into, s.dataToRead, &g);
            reader->DetachNext();
            limiter.DetachNext();
            int32_t n = into->GetLength() - before;
            made += n;
            if (n > max - decoded) {
                MoveTail(into, before + (max - decoded), surplus);
                n = max - decoded;
            }
            decoded += n;
            raw += limiter.Delivered();
            s.dataToRead -= limiter.Delivered();
            if (*result == 0 || limiter.Delivered() == 0) break;
            int64_t next = made > 0 ? int64_t(max - decoded) * raw / made : int64_t(step) * 4;
            step = int32_t(next < kCDSMinStep ? kCDSMinStep : next > kCDSMaxStep ? kCDSMaxStep : next);
        }
    }
    *total += decoded;
    if (s.dataToRead <= 0 && surplus->GetLength() == 0) {
        s.dataToRead = 0;
        s.state = PS_Header;
    }
}
