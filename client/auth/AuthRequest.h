// The AUTH transaction's request: one line of XML that logs the client in with the
// provider's transaction server. Portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The values in the order the request carries them; a null text takes its
// replacement ("No Data" or empty).
struct AuthRequestValues {
    int32_t k4authcntr = 1;
    const char* password = nullptr;   // required
    int64_t usrnum = 0;
    const char* globalid = nullptr;
    const char* genmchid = nullptr;   // "yes" or "no"
    int64_t mchid = 0;
    const char* k4aver = nullptr;
    const char* k4atype = nullptr;
    const char* rblookup = nullptr;
    const char* exclulst = nullptr;
    const char* appVer = nullptr;
    const char* qzbldnum = nullptr;
    const char* qzips = nullptr;
    int32_t pbusts = 1;
    const char* mdmname = nullptr;
    const char* conmode = nullptr;    // "DIAL" or "LAN"
    const char* sessiontype = nullptr;
    const char* user_homepage_url = nullptr;
    const char* user_computer_time = nullptr;
    const char* osversion = nullptr;
    const char* ieversion = nullptr;
    const char* ffversion = nullptr;
    const char* defbrowser = nullptr;
};

enum AuthRequestStatus : int32_t {
    kAuthRequestTooLong = 1,     // the text did not fit the buffer: nothing to send
    kAuthRequestReady = 2,
    kAuthRequestNoPassword = 14, // no password (or no buffer): no request
};

// The request buffer's size, its terminating zero included.
const size_t kAuthRequestBufferSize = 4096;

// Formats the request into a zero-filled buffer of kAuthRequestBufferSize bytes.
// Every text value is escaped for XML (the modem name stays in its CDATA section
// with any "]]>" split), so a value never changes the request's structure.
AuthRequestStatus FormatAuthRequest(const AuthRequestValues& values, char* buffer, size_t size);
// The same into a string; empty unless the status is kAuthRequestReady.
std::string BuildAuthRequest(const AuthRequestValues& values, AuthRequestStatus* status);

// The installed Firefox extension's version, sent as "ffextversion" (empty until set).
std::string GetFirefoxExtensionVersion();
void SetFirefoxExtensionVersion(const char* version);
