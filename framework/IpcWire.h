// The dialer IPC record as it travels in its file mapping: 2308 bytes, little-endian,
// the data complemented and guarded by its XOR checksum. Portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

const size_t kIpcMaxChannel = 260;   // characters of a channel name
const uint32_t kIpcMaxData = 2024;   // bytes of a record's data

// Bits of the record's flags word.
enum IpcRecordFlags : uint32_t {
    kIpcFlagControl = 1,
    kIpcFlagBroadcast = 2,
    kIpcFlagHasData = 4,
};

#pragma pack(push, 1)
// The first 268 bytes of a record: who sent it.
struct IpcHeader {
    char senderChannel[264];
    uint32_t senderWindow;   // the window handle in 4 bytes, as the wire has it
};

// The record as it travels in the mapping (little-endian, data complemented).
struct IpcWireRecord {
    IpcHeader header;
    uint16_t command;
    uint16_t zero;
    uint8_t data[kIpcMaxData];
    uint32_t dataLength;
    uint32_t checksum;   // XorChecksum of the plain data
    uint32_t flags;
};
#pragma pack(pop)
static_assert(sizeof(IpcHeader) == 268, "IPC header layout");
static_assert(sizeof(IpcWireRecord) == 2308, "IPC record layout");

// Each data byte replaced by its bitwise complement, in place.
void IpcComplementBytes(uint8_t* bytes, uint32_t length);
// The record as the mapping carries it: checksum of the plain data, data complemented.
void PackIpcWire(const IpcWireRecord& plain, IpcWireRecord* out);
// The record from the mapping's bytes: it must carry data of at most kIpcMaxData
// bytes whose checksum holds; the data is complemented back and the sender's
// channel ends within its field. False (out unchanged) for anything else.
bool UnpackIpcWire(const void* bytes, size_t size, IpcWireRecord* out);

// The text of the dialer's user-name-and-password command: "user;password". False
// without the ";".
bool SplitDialerCredentials(const std::string& text, std::string* user, std::string* password);
