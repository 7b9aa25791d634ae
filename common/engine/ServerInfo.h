// What the engine knows of the accelerator server: the feature flags that its
// protocol version implies, and the server information record with the
// message box the server may send in its HelloAck. The record the client gets
// with a message is a copy it owns (DWLCore_ReleaseServerInfo frees it), never
// the record the HTTP thread keeps changing.
#pragma once

#include <cstdint>

// Capability bits of the shared channel codecs: per channel a deflate bit and an
// own-engine bit (deflate wins when both are set); 64 and 128 are carried along.
namespace ServerFeatureFlags {

constexpr uint32_t kChannelANative = 0x01;
constexpr uint32_t kChannelAGzip = 0x02;
constexpr uint32_t kChannelBNative = 0x04;
constexpr uint32_t kChannelBGzip = 0x08;
constexpr uint32_t kChannelCNative = 0x10;
constexpr uint32_t kChannelCGzip = 0x20;

// The flags of a server version: below 3 21, 3.0 and 3.1 149, later 3.x 191, above 3 255.
uint32_t ForVersion(uint32_t major, uint32_t minor);
void SetFromServerVersion(uint32_t major, uint32_t minor);
void Set(uint32_t flags);
uint32_t Get();

}  // namespace ServerFeatureFlags

enum MessageBoxButtons : uint32_t {
    MBB_None = 0, MBB_OK = 1, MBB_OKCancel = 2, MBB_RetryCancel = 3, MBB_YesNo = 4, MBB_YesNoCancel = 5,
};
enum MessageBoxIcon : uint32_t {
    MBI_None = 0, MBI_Exclamation = 1, MBI_Information = 2, MBI_Question = 3, MBI_Stop = 4,
};
enum MessageBoxAction : uint32_t { MBA_None = 0, MBA_OpenUrl = 1 };

// Orders the server's addresses at random, every order equally likely (j taken from
// 0 to i inclusive), with `random` (a callable returning int: rand, or a test's
// own), and blanks the entries equal to the preferred address, which is tried
// first anyway. Returns how many entries were the preferred address.
template <class Random>
uint32_t ShuffleServerAddresses(uint32_t* addresses, uint32_t count, uint32_t preferred, Random&& random) {
    uint32_t preferredEntries = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (preferred && addresses[i] == preferred) ++preferredEntries;
    for (uint32_t i = count; i-- > 1;) {
        uint32_t j = uint32_t(random()) % (i + 1);
        uint32_t t = addresses[i];
        addresses[i] = addresses[j];
        addresses[j] = t;
    }
    for (uint32_t i = 0; i < count; ++i)
        if (preferred && addresses[i] == preferred) addresses[i] = 0;
    return preferredEntries;
}

// An IPv4 address as it lies in memory (network order) in dotted form.
struct DottedAddress {
    explicit DottedAddress(uint32_t address);
    char text[16];
};

// True for an http:// or https:// URL (case-insensitive scheme) with something after
// the scheme and no control character: the only URLs a server may have opened.
bool IsWebUrl(const char* url);

class ServerMessageBox {
public:
    static constexpr int kMaxButtons = 3;

    ServerMessageBox() = default;
    ~ServerMessageBox();
    ServerMessageBox(const ServerMessageBox&) = delete;
    ServerMessageBox& operator=(const ServerMessageBox&) = delete;

    // A deep copy the caller owns; null when it cannot be made.
    ServerMessageBox* Clone() const;
    // Every field back to zero or null, strings freed.
    void Clear();
    // The message box part only (buttons, icon, text, actions, URLs, trailing text).
    void ClearMessageBox();

    // Reads the message box from the server's text: button set, icon, text, one
    // field per button ("NONE", or "URL" and the URL), then the trailing text, one
    // field per line. Any other word or a text that ends early clears the message
    // box and returns false. A button URL that is not http or https is dropped and
    // its action is none.
    bool Parse(const char* text, int32_t length);

    // Replaces one of the three texts with a copy (null clears it); false when the copy fails.
    bool SetServerText1(const char* text, int32_t length);
    bool SetServerText2(const char* text, int32_t length);
    bool SetUpdateUrl(const char* text, int32_t length);

    uint32_t serverAddress = 0;  // IPv4, network order
    uint32_t serverMajor = 0;
    uint16_t serverMinor = 0;
    uint16_t serverBuild = 0;
    char* serverText1 = nullptr;
    char* serverText2 = nullptr;
    char* updateUrl = nullptr;
    uint32_t buttons = MBB_None;
    uint32_t icon = MBI_None;
    char* text = nullptr;
    uint32_t buttonActions[kMaxButtons] = {MBA_None, MBA_None, MBA_None};
    char* buttonUrls[kMaxButtons] = {nullptr, nullptr, nullptr};
    char* trailingText = nullptr;
};
