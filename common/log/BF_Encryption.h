// The record cipher of the engine log: Blowfish in CBC mode over a 16-byte stamp
// prefix, the text and a zero fill to a multiple of 8, every record from the same
// IV; and the Base64 step that turns a record into one text line.
#pragma once

#include <cstdint>

#include <openssl/blowfish.h>

#include "common/core/Object.h"

class BF_Encryption : public Object {
public:
    enum Error : uint32_t {
        kOk = 0,
        kNoKey = 1,
        kInvalidArgument = 2,  // missing input or output, a bad length
        kBufferTooSmall = 3,   // the needed length was stored through the length argument
        kBase64Failed = 4,
    };

    BF_Encryption();
    ~BF_Encryption() override;

    // At most 72 key bytes are used.
    uint32_t Init(const uint8_t* key, int keyLength, const uint8_t iv[8]);
    // One record of GetEncryptedLength(n) bytes.
    uint32_t Encrypt(const uint8_t* in, int n, uint8_t* out, int* outLength);
    // Deciphers a whole record (at least 16 bytes, a multiple of 8) and writes all but its
    // 16-byte prefix to out; *outLength must be at least n - 16 and is left unchanged.
    uint32_t Decrypt(const uint8_t* in, int n, uint8_t* out, int* outLength);

    static int GetEncryptedLength(int n);  // 16 + n rounded up to a multiple of 8
    static int GetBase64Length(int n, bool addNul);
    uint32_t Base64Encode(const uint8_t* in, int n, char* out, int* outLength, bool addNul);
    // Characters outside the Base64 alphabet are skipped.
    uint32_t Base64Decode(const char* in, int n, uint8_t* out, int* outLength, bool inputCountsNul);

    uint32_t GetLastError() const { return m_lastError; }
    bool IsKeyed() const { return m_keyed != 0; }

    // The four stamp words of a record's prefix; tests replace it to get fixed records.
    using StampFunction = uint32_t (*)();
    static StampFunction SetStampFunction(StampFunction f);  // returns the previous
    static uint32_t DefaultStamp();

private:
    uint32_t Fail(uint32_t error) { return m_lastError = error; }

    BF_KEY m_schedule;
    uint32_t m_lastError = 0;
    uint32_t m_keyed = 0;
    uint8_t m_iv[8] = {};
};

// The log key for a user name: MD5 of the upper-cased user name followed by the key
// material, and the log IV, both unwrapped from the build settings. False when the
// settings cannot be unwrapped.
bool DeriveLogFileKeyMaterial(const char* userName, uint8_t key[16], uint8_t iv[8]);
