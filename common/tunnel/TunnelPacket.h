// The tunnel's wire format: the 8-byte packet header, the packet types, one
// builder per packet the client sends and readers for what the server sends.
// Every integer on the wire is big-endian. A builder lays header and fixed
// payload out contiguously, so one write of Data()/Size() sends the packet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/core/ByteOrder.h"

class Buffer;

enum TunnelPacketType : uint8_t {
    PT_Ping = 0,
    PT_Pong = 1,
    PT_OpenIP = 2,
    PT_OpenHost = 3,
    PT_Close = 4,
    PT_Data = 5,
    PT_CDS = 6,
    PT_Hello = 7,
    PT_HelloAck = 8,
    PT_Redirect = 9,
    PT_XOn = 10,
    PT_XOff = 11,
    PT_CloseTunnel = 12,
    PT_LineSpeedRequest = 13,
    PT_LineSpeed = 14,
    PT_URL = 100,
    PT_URLAck = 101,
    PT_PConf = 102,
    PT_PConfAck = 103,
    PT_UpdateToken = 104,
    PT_V5Settings = 105,
    PT_V5SettingsAck = 106,
};

// Service kinds of OpenIP and OpenHost.
enum TunnelServiceKind : uint8_t { SK_HTTP = 1, SK_POP3 = 2, SK_SMTP = 3 };

// CloseTunnel reasons: 0-4 from the server, 5 and 6 from the client.
enum CloseTunnelReason : uint32_t {
    CTR_UpstreamNotResponding = 0,
    CTR_ConcurrentUserLimit = 1,
    CTR_IdlePeriodExceeded = 2,
    CTR_TokenNotUpdatedInTime = 3,
    CTR_TokenUpdatedImproperly = 4,
    CTR_AuthenticationFailed = 5,
    CTR_UserClosedTunnel = 6,
};

// HelloAck results; any other value is an unrecognised error.
enum HelloAckResult : uint32_t {
    HAR_Accepted = 0,
    HAR_MinorVersionMismatch = 1,
    HAR_MajorVersionMismatch = 2,
    HAR_RefusedByAddressList = 3,
    HAR_InvalidAuthentication = 4,
    HAR_ConcurrentSessionLimit = 5,
    HAR_OutOfResources = 6,
};

const int32_t kTunnelHeaderLength = 8;
const int32_t kTunnelMaxPayload = 0xFFFF;            // the u16 length field
const uint32_t kTunnelControlChannelId = 0xFFFFFFFF;  // the tunnel handler's own streams
const uint8_t kTunnelVersion = 1;

// Protocol version the client speaks.
const uint32_t kTunnelProtocolMajor = 3;
const uint16_t kTunnelProtocolMinor = 3;
const uint16_t kTunnelProtocolBuild = 7;

struct TunnelPacketHeader {
    uint8_t bytes[kTunnelHeaderLength];

    TunnelPacketHeader(uint8_t type, uint32_t channelId, uint16_t payloadLength);
    // Rewrites only the length field.
    void SetPayloadLength(uint16_t payloadLength) { PutU16BE(bytes + 2, payloadLength); }

    uint8_t Version() const { return bytes[0]; }
    uint8_t Type() const { return bytes[1]; }
    uint16_t PayloadLength() const { return GetU16BE(bytes + 2); }
    uint32_t ChannelId() const { return GetU32BE(bytes + 4); }
    // The whole packet as laid out from this header on: header plus payload length.
    const char* Data() const { return reinterpret_cast<const char*>(bytes); }
    int32_t Size() const { return kTunnelHeaderLength + PayloadLength(); }
};
static_assert(sizeof(TunnelPacketHeader) == 8, "wire header is 8 bytes");

// ---- header checks on receipt -------------------------------------------

enum TunnelHeaderCheck {
    THC_Ok = 0,
    THC_BadVersion = 1,  // stop processing the buffer
    THC_BadType = 2,     // type above 106
    THC_TooShort = 3,    // below the type's minimum ("Packet too short to be valid", level 1)
};

// Smallest whole packet (header included) a type may have; 0 when none.
int32_t TunnelPacketMinimumSize(uint8_t type);
// Checks the 8 header bytes at `header` in the order version, type, size.
TunnelHeaderCheck CheckTunnelPacketHeader(const char* header);
// True for the types only a client sends (7, 13, 101, 102, 105) and 15 to 99:
// receiving one is an error.
bool IsTypeNeverSentByServer(uint8_t type);

// ---- builders (client to server, and the channel packets of both ends) ----

// The fixed part follows the header directly (all members are byte arrays, no padding).
#define ACC_TUNNEL_PACKET_BODY(n)                    \
    TunnelPacketHeader header;                         \
    uint8_t payload[n];                                \
    const char* Data() const { return header.Data(); } \
    int32_t Size() const { return header.Size(); }

// The header and fixed fields of a packet whose variable part follows separately:
// FixedSize() bytes here, then PayloadLength() + 8 - FixedSize() bytes elsewhere.
#define ACC_TUNNEL_PACKET_HEAD(n)                      \
    TunnelPacketHeader header;                         \
    uint8_t payload[n];                                \
    const char* Data() const { return header.Data(); } \
    static constexpr int32_t FixedSize() { return kTunnelHeaderLength + n; }

struct OpenIPPacket {
    ACC_TUNNEL_PACKET_BODY(8)
    // ipv4 is copied unchanged: it is already in network order in memory.
    OpenIPPacket(uint32_t channelId, uint32_t ipv4, uint16_t port, uint8_t serviceKind);
};

struct OpenHostPacket {
    static constexpr int32_t kMaxName = 256;
    ACC_TUNNEL_PACKET_BODY(4 + kMaxName + 1)
    // host may be null: the payload is then the 4 fixed bytes alone.
    OpenHostPacket(uint32_t channelId, const char* host, uint16_t port, uint8_t serviceKind);
};

struct ClosePacket {
    ACC_TUNNEL_PACKET_BODY(4)
    ClosePacket(uint32_t channelId, uint32_t reason);
};

// Header of a data packet whose `length` bytes follow separately.
struct DataPacket {
    TunnelPacketHeader header;
    const char* Data() const { return header.Data(); }
    static constexpr int32_t FixedSize() { return kTunnelHeaderLength; }
    DataPacket(uint32_t channelId, uint16_t length);
};

// Header and compression id of a CDS packet whose `length` compressed bytes
// (at most 65531) follow.
struct CDSPacket {
    ACC_TUNNEL_PACKET_HEAD(4)
    CDSPacket(uint32_t channelId, uint16_t length, uint32_t compressionId);
};

// Carries the password: unsafe by design, the server requires it. The
// storage is wiped when the packet goes away.
struct HelloPacket {
    static constexpr int32_t kMaxString = 127;
    ACC_TUNNEL_PACKET_BODY(28 + (kMaxString + 1) * 2)
    HelloPacket(uint32_t major, uint16_t minor, uint16_t build, uint8_t flag, const char* user, int32_t userLength,
                const char* password, int32_t passwordLength, uint32_t redirectCount);
    ~HelloPacket();
    HelloPacket(const HelloPacket&) = delete;
    HelloPacket& operator=(const HelloPacket&) = delete;
};

struct CloseTunnelPacket {
    ACC_TUNNEL_PACKET_BODY(4)
    explicit CloseTunnelPacket(uint32_t reason);
};

struct LineSpeedRequestPacket {
    ACC_TUNNEL_PACKET_BODY(4)
    explicit LineSpeedRequestPacket(uint16_t size);
};

// Fixed part of a URL acknowledgement; the obfuscated data follows it.
// Use AssembleURLAckPacket, which checks the sizes.
struct URLAckPacket {
    ACC_TUNNEL_PACKET_HEAD(4)
    URLAckPacket(uint16_t dataLength, uint16_t uncompressedLength, uint16_t compressedFlag);
    static constexpr int32_t kMaxData = kTunnelMaxPayload - 4;
};

// Fixed part of a PConf packet; the obfuscated policy text follows it.
// Use AssemblePConfPacket, which checks the size.
struct PConfPacket {
    ACC_TUNNEL_PACKET_HEAD(12)
    PConfPacket(uint16_t textLength, uint16_t briskFlag, uint32_t major, uint16_t minor, uint16_t build);
    static constexpr int32_t kMaxText = kTunnelMaxPayload - 12;
};

// Carries the password: see HelloPacket.
struct UpdateTokenPacket {
    static constexpr int32_t kField = 256;
    ACC_TUNNEL_PACKET_BODY(kField * 2)
    UpdateTokenPacket(const char* user, const char* password);
    ~UpdateTokenPacket();
    UpdateTokenPacket(const UpdateTokenPacket&) = delete;
    UpdateTokenPacket& operator=(const UpdateTokenPacket&) = delete;
};

struct V5SettingsPacket {
    ACC_TUNNEL_PACKET_BODY(8)
    V5SettingsPacket(uint16_t first, uint16_t second, uint16_t clearCache);
};

#undef ACC_TUNNEL_PACKET_BODY
#undef ACC_TUNNEL_PACKET_HEAD

// Header-only packets: Ping, XOn, XOff.
inline TunnelPacketHeader PingPacket() { return TunnelPacketHeader(PT_Ping, 0, 0); }
inline TunnelPacketHeader XOnPacket(uint32_t channelId) { return TunnelPacketHeader(PT_XOn, channelId, 0); }
inline TunnelPacketHeader XOffPacket(uint32_t channelId) { return TunnelPacketHeader(PT_XOff, channelId, 0); }

// ---- variable packets ------------------------------------------------------

// Appends a whole URL acknowledgement to `out` (a linear buffer): the fixed part,
// then `data` passed through the obfuscator. data is the acknowledgement text,
// zlib-compressed when `compressed`. Refuses, with a log line and `out`
// unchanged, what the 16-bit fields cannot describe: an uncompressed length
// above 65535 or data above 65531 bytes.
bool AssembleURLAckPacket(Buffer* out, const char* data, int32_t dataLength, int32_t uncompressedLength,
                          bool compressed);

// Appends a whole PConf packet to `out`: fixed part, then the obfuscated text.
// Refuses a text above 65523 bytes with a log line.
bool AssemblePConfPacket(Buffer* out, const char* text, int32_t textLength, uint16_t briskFlag, uint32_t major,
                         uint16_t minor, uint16_t build);

// The client's content policy text from the three Brisk option words (audio,
// video and image flags in the low three bytes of the first; the script and
// applet policies), or the all-allowed default when options is null. Writes a
// NUL-terminated text and returns its length; the capacity must hold 100 bytes.
int32_t MakePConfText(const uint32_t* options, char* out, int32_t capacity);
const int32_t kPConfTextCapacity = 100;

// ---- readers (server to client) --------------------------------------------
// Each reads a whole packet (header included) whose size the caller has
// checked against TunnelPacketMinimumSize.

class HelloAckPacket {
public:
    explicit HelloAckPacket(const char* packet) : m_p(reinterpret_cast<const uint8_t*>(packet)) {}
    uint32_t Result() const { return GetU32BE(Payload()); }
    // True when the constant at payload offset 12 is the one the server must send.
    bool ConstantMatches() const;
    // Offsets 4 to 11 and 16 to 23.
    void GetFirstVersion(uint32_t* major, uint16_t* minor, uint16_t* build) const;
    void GetSecondVersion(uint32_t* major, uint16_t* minor, uint16_t* build) const;
    // Up to four NUL-terminated texts from offset 28 (server texts, message box,
    // update URL); each cut to what is left of the payload. False when the
    // payload ends before text `index` starts.
    bool GetText(int index, const char** text, int32_t* length) const;

private:
    const uint8_t* Payload() const { return m_p + kTunnelHeaderLength; }
    int32_t PayloadLength() const { return GetU16BE(m_p + 2); }
    const uint8_t* m_p;
};

class URLPacket {
public:
    explicit URLPacket(const char* packet) : m_p(reinterpret_cast<const uint8_t*>(packet)) {}
    uint16_t UncompressedLength() const { return GetU16BE(m_p + 8); }
    bool IsCompressed() const { return GetU16BE(m_p + 10) != 0; }
    // The (obfuscated) data after the four fixed bytes.
    const char* Data() const { return reinterpret_cast<const char*>(m_p + 12); }
    int32_t DataLength() const { return GetU16BE(m_p + 2) - 4; }

private:
    const uint8_t* m_p;
};

class PConfAckPacket {
public:
    explicit PConfAckPacket(const char* packet) : m_p(reinterpret_cast<const uint8_t*>(packet)) {}
    bool IsAccepted() const { return GetU16BE(m_p + 8) != 0; }
    const char* Text() const { return reinterpret_cast<const char*>(m_p + 12); }
    int32_t TextLength() const { return GetU16BE(m_p + 2) - 4; }

private:
    const uint8_t* m_p;
};

class V5SettingsAckPacket {
public:
    explicit V5SettingsAckPacket(const char* packet) : m_p(reinterpret_cast<const uint8_t*>(packet)) {}
    uint16_t First() const { return GetU16BE(m_p + 8); }
    uint16_t Second() const { return GetU16BE(m_p + 10); }

private:
    const uint8_t* m_p;
};

// The u32 at payload offset 0 of a Close, Redirect or CloseTunnel packet
// (a Redirect's address stays in network order: use RedirectAddress).
inline uint32_t TunnelPacketU32(const char* packet) {
    return GetU32BE(reinterpret_cast<const uint8_t*>(packet) + kTunnelHeaderLength);
}
// The redirect address as it lies in memory (network order), like in_addr.s_addr.
uint32_t RedirectAddress(const char* packet);
