// A dialer IPC record as it arrives in its mapping: a record taken as whole packs
// back to the same bytes, and the user it names (the user-name-and-password
// command's data) makes property names the store takes when they fit the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/IpcWire.h"
#include "Shared/Xml/XmlTagReader.h"
#include "framework/PropertyNames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IpcWireRecord received;
    memset(&received, 0, sizeof received);
    if (!UnpackIpcWire(data, size, &received)) return 0;
    if (received.dataLength > kIpcMaxData || !memchr(received.header.senderChannel, '\0', 264)) std::abort();
    IpcWireRecord packed, again;
    PackIpcWire(received, &packed);
    if (!UnpackIpcWire(&packed, sizeof packed, &again) || memcmp(&again, &received, sizeof again) != 0) std::abort();

    std::string text(reinterpret_cast<const char*>(received.data), received.dataLength);
    std::string user, password;
    if (SplitDialerCredentials(text, &user, &password)) {
        if (user.size() + 1 + password.size() != text.size()) std::abort();
        // The store takes it unless it is longer than the file can carry.
        const std::string name = PerUserPropertyName("authtoken", user);
        if (name.size() <= XmlTagReader::kMaxTagName && !IsPropertyName(name.c_str())) std::abort();
    }
    return 0;
}
