#include "common/tunnel/TunnelPacket.h"

#include <BuildSettings.h>

#include <cstring>

#include "common/core/Buffer.h"
#include "common/tunnel/Obfuscator.h"
#include "common/tunnel/TunnelLog.h"

TunnelPacketHeader::TunnelPacketHeader(uint8_t type, uint32_t channelId, uint16_t payloadLength) {
    bytes[0] = kTunnelVersion;
    bytes[1] = type;
    // The length excludes the 8 header bytes: a data packet with 300 payload bytes starts 01 05 01
    // 2C.
    PutU16BE(bytes + 2, payloadLength);
    PutU32BE(bytes + 4, channelId);
}

// ---- header checks ------------------------------------------------------------

int32_t TunnelPacketMinimumSize(uint8_t type) {
    // Sizes include the header, so a Close is 8 + 4 = 12. Types that fall to the default have no
    // minimum and pass the size check at any length.
    switch (type) {
    case PT_Ping: case PT_Pong: case PT_Data: case PT_XOn: case PT_XOff: case PT_LineSpeed:
        return 8;
    case PT_Close: case PT_CDS: case PT_URLAck: case PT_PConfAck: case PT_V5SettingsAck:
        return 12;
    // Their readers take a u32 (address, reason) or the four length and flag
    // bytes of a URL packet: a shorter packet would be read past its end.
    case PT_Redirect: case PT_CloseTunnel: case PT_URL:
        return 12;
    case PT_HelloAck:
        // 8 + 28: covers the fixed fields that HelloAckPacket reads; its texts start at payload
        // offset 28 and may be absent.
        return 36;
    case PT_UpdateToken:
        // 8 header bytes plus the two 256-byte fields of UpdateTokenPacket.
        return 520;
    default:
        return 0;
    }
}

TunnelHeaderCheck CheckTunnelPacketHeader(const char* header) {
    const TunnelPacketHeader* h = reinterpret_cast<const TunnelPacketHeader*>(header);
    if (h->Version() != kTunnelVersion) return THC_BadVersion;
    // Only the upper bound is tested, so the unassigned types 15 to 99 pass here and are left to
    // IsTypeNeverSentByServer.
    if (h->Type() > PT_V5SettingsAck) return THC_BadType;
    // The sum is computed as int and cannot wrap at 65535. A Close with payload length 2 gives 10,
    // below 12, and is refused.
    if (h->PayloadLength() + kTunnelHeaderLength < TunnelPacketMinimumSize(h->Type())) {
        TUNNEL_LOG(kLogInfo, "Packet too short to be valid");
        return THC_TooShort;
    }
    return THC_Ok;
}

bool IsTypeNeverSentByServer(uint8_t type) {
    switch (type) {
    case PT_Hello: case PT_LineSpeedRequest: case PT_URLAck: case PT_PConf: case PT_V5Settings:
        return true;
    default:
        return type > PT_LineSpeed && type < PT_URL;
    }
}

// ---- builders -------------------------------------------------------------------

static uint16_t CutLength(const char* s, int32_t length, int32_t max) {
    // Null or negative lengths count as empty; with max 127, a length of 200 becomes 127.
    if (!s || length < 0) return 0;
    return uint16_t(length < max ? length : max);
}

// Never looks past max characters, so a longer or unterminated string is simply cut there.
static int32_t BoundedStrlen(const char* s, int32_t max) {
    if (!s) return 0;
    int32_t n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

// Wipes storage that held a password; the compiler may not drop the stores.
static void WipeBytes(uint8_t* p, size_t n) {
    volatile uint8_t* v = p;
    while (n--) *v++ = 0;
}

OpenIPPacket::OpenIPPacket(uint32_t channelId, uint32_t ipv4, uint16_t port, uint8_t serviceKind)
    : header(PT_OpenIP, channelId, 8) {
    payload[0] = 6;
    payload[1] = serviceKind;
    PutU16BE(payload + 2, port);
    memcpy(payload + 4, &ipv4, 4);
}

OpenHostPacket::OpenHostPacket(uint32_t channelId, const char* host, uint16_t port, uint8_t serviceKind)
    : header(PT_OpenHost, channelId, 4) {
    payload[0] = 6;
    payload[1] = serviceKind;
    PutU16BE(payload + 2, port);
    // A name is cut to 256 characters and sent with its terminator: "abc" makes the payload 4 + 3
    // + 1 = 8 bytes. Without a host the length of 4 set above stands.
    if (host) {
        int32_t n = BoundedStrlen(host, kMaxName);
        memcpy(payload + 4, host, size_t(n));
        payload[4 + n] = 0;
        header.SetPayloadLength(uint16_t(4 + n + 1));
    }
}

ClosePacket::ClosePacket(uint32_t channelId, uint32_t reason) : header(PT_Close, channelId, 4) {
    PutU32BE(payload, reason);
}

DataPacket::DataPacket(uint32_t channelId, uint16_t length) : header(PT_Data, channelId, length) {}

CDSPacket::CDSPacket(uint32_t channelId, uint16_t length, uint32_t compressionId)
    : header(PT_CDS, channelId, uint16_t(length + 4)) {
    PutU32BE(payload, compressionId);
}

HelloPacket::HelloPacket(uint32_t major, uint16_t minor, uint16_t build, uint8_t flag, const char* user,
                         int32_t userLength, const char* password, int32_t passwordLength, uint32_t redirectCount)
    : header(PT_Hello, 0, 0) {
    // The zeros also serve as the string terminators and fill bytes 17 to 27, which are not
    // written below.
    memset(payload, 0, sizeof payload);
    PutU32BE(payload + 0, major);
    PutU16BE(payload + 4, minor);
    PutU16BE(payload + 6, build);
    PutU32BE(payload + 8, redirectCount);
    PutU32BE(payload + 12, ACC_TUNNEL_HELLO_CONSTANT);
    payload[16] = flag;
    // The password follows directly after the user's terminator. For user "abc" and password "pw",
    // pos goes 28, 32, 35, and 35 becomes the payload length; the unused rest of the array is not
    // sent.
    int32_t pos = 28;
    uint16_t n = CutLength(user, userLength, kMaxString);
    if (n) memcpy(payload + pos, user, n);
    pos += n + 1;
    n = CutLength(password, passwordLength, kMaxString);
    if (n) memcpy(payload + pos, password, n);
    pos += n + 1;
    header.SetPayloadLength(uint16_t(pos));
}

HelloPacket::~HelloPacket() { WipeBytes(payload, sizeof payload); }

CloseTunnelPacket::CloseTunnelPacket(uint32_t reason) : header(PT_CloseTunnel, 0, 4) { PutU32BE(payload, reason); }

LineSpeedRequestPacket::LineSpeedRequestPacket(uint16_t size) : header(PT_LineSpeedRequest, 0, 4) {
    PutU16BE(payload, size);
    payload[2] = payload[3] = 0;
}

URLAckPacket::URLAckPacket(uint16_t dataLength, uint16_t uncompressedLength, uint16_t compressedFlag)
    : header(PT_URLAck, 0, uint16_t(dataLength + 4)) {
    PutU16BE(payload, uncompressedLength);
    PutU16BE(payload + 2, compressedFlag);
}

PConfPacket::PConfPacket(uint16_t textLength, uint16_t briskFlag, uint32_t major, uint16_t minor, uint16_t build)
    : header(PT_PConf, 0, uint16_t(textLength + 12)) {
    PutU16BE(payload, briskFlag);
    payload[2] = payload[3] = 0;
    PutU32BE(payload + 4, major);
    PutU16BE(payload + 8, minor);
    PutU16BE(payload + 10, build);
}

UpdateTokenPacket::UpdateTokenPacket(const char* user, const char* password)
    : header(PT_UpdateToken, 0, kField * 2) {
    memset(payload, 0, sizeof payload);
    // Copying at most 255 characters leaves a zero at the end of each field. The fields have fixed
    // places, so the password starts at 256 however short the user is. The empty literal gives
    // memcpy a valid pointer when the argument is null.
    memcpy(payload, user ? user : "", size_t(BoundedStrlen(user, kField - 1)));
    memcpy(payload + kField, password ? password : "", size_t(BoundedStrlen(password, kField - 1)));
}

UpdateTokenPacket::~UpdateTokenPacket() { WipeBytes(payload, sizeof payload); }

V5SettingsPacket::V5SettingsPacket(uint16_t first, uint16_t second, uint16_t clearCache)
    : header(PT_V5Settings, 0, 8) {
    PutU16BE(payload, first);
    PutU16BE(payload + 2, second);
    PutU16BE(payload + 4, clearCache);
    payload[6] = payload[7] = 0;
}

// ---- variable packets -------------------------------------------------------------

// Appends fixed part and payload, then obfuscates the payload where it landed.
// False, with the buffer unchanged, when it cannot grow.
static bool AppendObfuscated(Buffer* out, const char* fixed, int32_t fixedLength, const char* data,
                             int32_t dataLength, const char* failureText) {
    // Reserving the whole packet in one step means a failure cannot leave half a packet in the
    // buffer.
    char* p = out->Extend(fixedLength + dataLength);
    if (!p) return false;
    memcpy(p, fixed, size_t(fixedLength));
    if (dataLength > 0) memcpy(p + fixedLength, data, size_t(dataLength));
    Obfuscator* obfuscator = Obfuscator::GetInstance();
    // Only the variable part is transformed; the header and fixed fields stay readable. The key
    // starts at position 0 for each packet, so the receiver can recover a packet on its own.
    if (dataLength > 0 && (!obfuscator || !obfuscator->Process(p + fixedLength, dataLength))) {
        // The peer still gets the packet, unobfuscated.
        TUNNEL_LOG(kLogInfo, "%s", failureText);
    }
    return true;
}

bool AssembleURLAckPacket(Buffer* out, const char* data, int32_t dataLength, int32_t uncompressedLength,
                          bool compressed) {
    if (!out || (!data && dataLength > 0) || dataLength < 0 || uncompressedLength < 0) return false;
    // 65532 data bytes plus the 4 fixed ones would make 65536, which a 16-bit length field stores
    // as 0.
    if (uncompressedLength > kTunnelMaxPayload || dataLength > URLAckPacket::kMaxData) {
        // A length that wrapped its 16-bit field would desynchronise the tunnel.
        TUNNEL_LOG(kLogError, "URL ACK payload does not fit one packet: [DataLength=%d] [UncompressedLength=%d]", dataLength,
                   uncompressedLength);
        return false;
    }
    URLAckPacket fixed(uint16_t(dataLength), uint16_t(uncompressedLength), compressed ? 1 : 0);
    return AppendObfuscated(out, fixed.Data(), fixed.FixedSize(), data, dataLength,
                            "Failure to obfuscate URLAckPacket payload");
}

bool AssemblePConfPacket(Buffer* out, const char* text, int32_t textLength, uint16_t briskFlag, uint32_t major,
                         uint16_t minor, uint16_t build) {
    if (!out || (!text && textLength > 0) || textLength < 0) return false;
    // The limit is 65535 - 12 = 65523, since the fixed part shares the length field with the text.
    if (textLength > PConfPacket::kMaxText) {
        TUNNEL_LOG(kLogError, "PConf payload does not fit one packet: [TextLength=%d]", textLength);
        return false;
    }
    PConfPacket fixed(uint16_t(textLength), briskFlag, major, minor, build);
    return AppendObfuscated(out, fixed.Data(), fixed.FixedSize(), text, textLength,
                            "Failure to obfuscate PConfPacket payload");
}

static const char* PolicyName(uint32_t policy) {
    switch (policy) {
    case 0: return "allow";
    case 1: return "disallow";
    case 2: return "prompt";
    default: return "policy_invalid";
    }
}

int32_t MakePConfText(const uint32_t* options, char* out, int32_t capacity) {
    // This is the only bounds check; put() copies blindly. The longest text, with both policies
    // "policy_invalid", takes 68 characters plus the terminator, so recheck the constant when
    // adding a line.
    if (!out || capacity < kPConfTextCapacity) return 0;
    // The default sets one bit in each of the three flag bytes, which turns audio, video and image
    // on; policy 0 reads as "allow".
    uint32_t flags = options ? options[0] : 0x010101u;
    uint32_t script = options ? options[1] : 0;
    uint32_t applet = options ? options[2] : 0;
    char* p = out;
    auto put = [&p](const char* s) {
        size_t n = strlen(s);
        memcpy(p, s, n);
        p += n;
    };
    put("Audio=");
    // Any nonzero value in the byte counts as on.
    put(flags & 0xFF ? "1" : "0");
    put("\nVideo=");
    put(flags & 0xFF00 ? "1" : "0");
    put("\nImage=");
    put(flags & 0xFF0000 ? "1" : "0");
    put("\nScript=");
    put(PolicyName(script));
    put("\nApplet=");
    put(PolicyName(applet));
    put("\n");
    *p = 0;
    return int32_t(p - out);
}

// ---- readers ------------------------------------------------------------------------

bool HelloAckPacket::ConstantMatches() const { return GetU32BE(Payload() + 12) == ACC_TUNNEL_HELLOACK_CONSTANT; }

void HelloAckPacket::GetFirstVersion(uint32_t* major, uint16_t* minor, uint16_t* build) const {
    *major = GetU32BE(Payload() + 4);
    *minor = GetU16BE(Payload() + 8);
    *build = GetU16BE(Payload() + 10);
}

void HelloAckPacket::GetSecondVersion(uint32_t* major, uint16_t* minor, uint16_t* build) const {
    *major = GetU32BE(Payload() + 16);
    *minor = GetU16BE(Payload() + 20);
    *build = GetU16BE(Payload() + 22);
}

bool HelloAckPacket::GetText(int index, const char** text, int32_t* length) const {
    if (index < 0 || index > 3) return false;
    int32_t end = PayloadLength();
    int32_t pos = 28;
    // Texts have no index, so the ones before are skipped by scanning. With "ab", a zero and "cd"
    // after offset 28 the payload ends at 33: text 0 is at 28, text 1 at 31, and text 2 would
    // start at 34, so it fails.
    for (int i = 0; i <= index; ++i) {
        if (pos >= end) return false;
        int32_t n = 0;
        while (pos + n < end && Payload()[pos + n]) ++n;
        // The last text may end with the payload instead of a zero, so callers must use the
        // length. An empty text succeeds with length 0.
        if (i == index) {
            *text = reinterpret_cast<const char*>(Payload() + pos);
            *length = n;
            return true;
        }
        pos += n + 1;
    }
    return false;
}

uint32_t RedirectAddress(const char* packet) {
    uint32_t a;
    // memcpy works at any alignment and keeps the byte order, unlike GetU32BE.
    memcpy(&a, packet + kTunnelHeaderLength, 4);
    return a;
}
