// The AUTH transaction's request: one line of XML that logs the client in with the
// provider's transaction server. Portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/AuthClient.h"

// The values come as AuthRequestValues, in the order the request carries them;
// a null text takes its replacement ("No Data" or empty).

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
