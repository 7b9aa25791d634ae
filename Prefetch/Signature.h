// MD5 (RFC 1321) of a text written as 32 upper-case hexadecimal digits: the names
// of the client cache's files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/core/Object.h"

class Signature : public Object {
public:
    static constexpr int kHexLength = 32;

    explicit Signature(const char* text);
    Signature(const char* text, size_t length);
    ~Signature() override;
    Signature(const Signature&) = delete;
    Signature& operator=(const Signature&) = delete;

    // False for a null pointer or a length of 0.
    bool Update(const void* data, size_t length);
    void Finalize();

    const char* ToHex() const { return m_hex; }
    const uint8_t* Digest() const { return m_digest; }

private:
    void Begin();

    void* m_context = nullptr;  // the MD5 context
    uint8_t m_digest[16] = {};
    char m_hex[kHexLength + 1] = {};
};

// The signature of an empty body.
extern const char kEmptyBodySignature[Signature::kHexLength + 1];

// True when text is exactly 32 hexadecimal digits (a key of the cache).
bool IsCacheKey(const char* text);
