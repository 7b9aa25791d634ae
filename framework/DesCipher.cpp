/*
 * Encrypts and decrypts whole buffers with DES in CBC mode. Both directions check their arguments,
 * let Schedule expand the key, and run Cbc into a malloc block that passes to the caller on
 * success. Keys come as raw bytes, or are made by ParseKey or StringToKey.
 */
#include "framework/DesCipher.h"

#include <openssl/crypto.h>
#include <openssl/des.h>

#include <cstdlib>
#include <cstring>

namespace DesCipher {

namespace {

// The checked set-up returns non-zero for bad parity or a weak key. The local copy of the key is
// wiped on either result.
bool Schedule(const Key key, DES_key_schedule* schedule) {
    DES_cblock block;
    memcpy(block, key, 8);
    int r = DES_set_key_checked(&block, schedule);
    OPENSSL_cleanse(block, sizeof block);
    return r == 0;
}

void Cbc(const unsigned char* in, unsigned char* out, uint32_t length, DES_key_schedule* schedule, int encrypt) {
    // A fresh vector for each call, because DES_ncbc_encrypt writes the last cipher block back
    // into it.
    DES_cblock iv = {0};
    DES_ncbc_encrypt(in, out, long(length), schedule, &iv, encrypt);
}

}  // namespace

bool Encrypt(const Key key, const char* data, uint32_t length, char** out, uint32_t* outLength) {
    if (out) *out = nullptr;
    if (outLength) *outLength = 0;
    if (!data || !length || !out || !outLength || length > 0xFFFFFFF0u) return false;
    DES_key_schedule schedule;
    if (!Schedule(key, &schedule)) return false;
    // Length 13 gives pad 3 and 16 bytes in all. Length 16 gives pad 8 and 24 bytes, so there is
    // at least one pad byte for Decrypt to read.
    uint32_t pad = 8 - length % 8;
    uint32_t padded = length + pad;
    unsigned char* buffer = static_cast<unsigned char*>(malloc(padded));
    bool ok = buffer != nullptr;
    if (ok) {
        memcpy(buffer, data, length);
        memset(buffer + length, int(pad), pad);
        Cbc(buffer, buffer, padded, &schedule, DES_ENCRYPT);
        *out = reinterpret_cast<char*>(buffer);
        *outLength = padded;
    }
    OPENSSL_cleanse(&schedule, sizeof schedule);
    return ok;
}

bool Decrypt(const Key key, const char* data, uint32_t length, char** out, uint32_t* outLength) {
    if (out) *out = nullptr;
    if (outLength) *outLength = 0;
    if (!data || !length || length % 8 || !out || !outLength) return false;
    DES_key_schedule schedule;
    if (!Schedule(key, &schedule)) return false;
    unsigned char* buffer = static_cast<unsigned char*>(malloc(length));
    bool ok = buffer != nullptr;
    if (ok) {
        Cbc(reinterpret_cast<const unsigned char*>(data), buffer, length, &schedule, DES_DECRYPT);
        uint32_t pad = buffer[length - 1];
        // The range check comes first and keeps the loop within the last block. A 16-byte block
        // ending in 3, 3, 3 yields 13 bytes of text.
        ok = pad >= 1 && pad <= 8;
        for (uint32_t i = 0; ok && i < pad; ++i) ok = buffer[length - 1 - i] == pad;
        if (ok) {
            *out = reinterpret_cast<char*>(buffer);
            *outLength = length - pad;
        } else {
            OPENSSL_cleanse(buffer, length);
            free(buffer);
        }
    }
    OPENSSL_cleanse(&schedule, sizeof schedule);
    return ok;
}

void StringToKey(const char* text, Key key) {
    DES_cblock block;
    DES_string_to_key(text ? text : "", &block);
    memcpy(key, block, 8);
    OPENSSL_cleanse(block, sizeof block);
}

// A bad digit stops the parse with the earlier bytes already in key, so use key only when this
// returns true.
bool ParseKey(const char* hex, Key key) {
    if (!hex || strlen(hex) != 16) return false;
    for (int i = 0; i < 8; ++i) {
        unsigned value = 0;
        for (int j = 0; j < 2; ++j) {
            char c = hex[i * 2 + j];
            unsigned digit;
            if (c >= '0' && c <= '9') digit = unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
            else return false;
            // "7f" gives 7, then 7 * 16 + 15 = 127.
            value = value * 16 + digit;
        }
        key[i] = static_cast<unsigned char>(value);
    }
    return true;
}

// OPENSSL_cleanse is used since a compiler may drop a plain memset on memory that is not read
// again.
void Wipe(void* data, uint32_t length) {
    if (data && length) OPENSSL_cleanse(data, length);
}

}  // namespace DesCipher
