// The request header lines that tell the accelerator server what the client
// already holds and what it wants: the "X-RQ-1.0" query, the image optimizer
// value per quality setting, and the checks on store names and tagged records
// that decide between the two queries.
#pragma once

#include <cstdint>

class WriteStream;
enum WriteStatus : int32_t;

// "X-RQ-1.0: Query New" CR LF. direct: DirectWrite, else BatchWrite (not final).
WriteStatus WriteQueryNewHeader(WriteStream* stream, bool direct);
// "X-RQ-1.0: Query Update" TAB key TAB number CR LF; the number is printed from
// its low 32 bits as a signed decimal.
WriteStatus WriteQueryUpdateHeader(WriteStream* stream, const char* key, int32_t keyLength, int64_t number,
                                   bool direct);

// The "X-ImageOptimizer" value of an image-quality setting, or null when that
// setting sends none.
const char* ImageOptimizerValue(uint32_t quality);

// A store name may go into a header line only when it holds no control byte
// (below 0x20, or 0x7F): the names come from percent-decoded URLs.
bool IsHeaderSafeName(const char* name, int32_t length);

// Records of images copied into the WinInet cache begin with this tag; the
// encoded length follows it as a little-endian u32.
constexpr char kWinInetRecordTag[17] = ":ws-fRRe45-d3tB:";
constexpr int32_t kWinInetRecordTagLength = 16;
constexpr int32_t kWinInetRecordMinLength = kWinInetRecordTagLength + 4;

bool IsWinInetRecord(const char* data, int32_t length);
// The u32 after the tag; false when the record is too short to hold it.
bool ReadWinInetRecordLength(const char* data, int32_t length, uint32_t* value);
