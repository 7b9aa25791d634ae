// The ASTT transaction's request: one line of XML with the client's usage
// counters and status codes. Portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "client/accelerator/ClientCounters.h"

enum AsttRequestType : int32_t {
    kAsttUpdate = 0,     // "u": sent at once
    kAsttError = 1,      // "e"
    kAsttPersisted = 2,  // "p": kept in astt.dat first
};

enum AsttRequestStatus : int32_t {
    kAsttRequestPending = 1,
    kAsttRequestReady = 2,
    kAsttRequestTooLong = 3,
    kAsttRequestNoBuffer = 14,
};

// The request buffer's size, its terminating zero included.
const size_t kAsttRequestBufferSize = 4096;
// The exclusion list is cut to this many characters before it is escaped.
const size_t kAsttMaxExclusionList = 511;

// The request's values in the order it carries them. A null text prints "No Data"
// (globalid, qzip, qzadr, k4aver, k4atype) or empty (uexclulst, defbrowser).
struct AsttValues {
    int32_t type = kAsttUpdate;
    int64_t usrnum = 0;
    const char* globalid = nullptr;
    ClientStatistics64 bytes;
    uint64_t sesndur = 0;
    int32_t uexclulsta = 0;
    const char* uexclulst = nullptr;
    int32_t imgqlty = 0;
    int32_t status = 0;
    const char* qzip = nullptr;
    const char* qzadr = nullptr;
    int64_t mchid = 0;
    const char* k4aver = nullptr;
    const char* k4atype = nullptr;
    int32_t tbarste = 0;
    ClientTimes64 times;
    int64_t sesnido = 0;
    int32_t chhits = 0;
    int32_t chmiss = 0;
    int32_t chmxsize = 0;
    int32_t chcursize = 0;
    uint64_t dnldbytes = 0;
    uint64_t dnldtime = 0;
    float cnctspd = 0;
    int32_t bhoDisabled = 0;
    int32_t adblksts = 0;
    int32_t lspRegistered = 0;
    int32_t userPopSmtpEnabled = 0;
    int32_t brisksts = 0;
    int32_t dodstatus = 0;
    int32_t clockdialsession = 0;
    int32_t clockdialenabled = 0;
    int32_t solvaneenabled = 0;
    const char* defbrowser = nullptr;
    int32_t ffextdis = 0;  // any non-zero value prints 1
};

// "u", "e", "p", or "No Data" for any other type.
const char* AsttTypeText(int32_t type);

// Formats the request into a zero-filled buffer of `size` bytes. Every text value
// is escaped for XML, so a value never changes the request's structure. A text
// that does not fit whole leaves the buffer zeroed.
AsttRequestStatus FormatAsttRequest(const AsttValues& values, char* buffer, size_t size);
