/*
 * Converts an IPC record between its plain form and its mapping form, the receiving side checking
 * a private copy before its output is touched, and splits the dialer's credential text.
 */
#include "framework/IpcWire.h"

#include <cstring>

#include "Shared/Xml/XorChecksum.h"

void IpcComplementBytes(uint8_t* bytes, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) bytes[i] = uint8_t(~bytes[i]);
}

void PackIpcWire(const IpcWireRecord& plain, IpcWireRecord* out) {
    // The clamp keeps checksum and complement inside the data field; the copied dataLength stays
    // as given.
    uint32_t length = plain.dataLength > kIpcMaxData ? kIpcMaxData : plain.dataLength;
    memcpy(out, &plain, sizeof plain);
    out->checksum = XorChecksum(plain.data, length);
    IpcComplementBytes(out->data, length);
}

bool UnpackIpcWire(const void* bytes, size_t size, IpcWireRecord* out) {
    if (!bytes || size < sizeof(IpcWireRecord)) return false;
    IpcWireRecord copy;
    memcpy(&copy, bytes, sizeof copy);
    if (!(copy.flags & kIpcFlagHasData) || copy.dataLength > kIpcMaxData) return false;
    IpcComplementBytes(copy.data, copy.dataLength);
    if (copy.checksum != XorChecksum(copy.data, copy.dataLength)) return false;
    copy.header.senderChannel[sizeof copy.header.senderChannel - 1] = '\0';
    *out = copy;
    return true;
}

bool SplitDialerCredentials(const std::string& text, std::string* user, std::string* password) {
    // Splits at the first ";": "a;b;c" gives user "a" and password "b;c".
    size_t split = text.find(';');
    if (split == std::string::npos) return false;
    if (user) *user = text.substr(0, split);
    if (password) *password = text.substr(split + 1);
    return true;
}
