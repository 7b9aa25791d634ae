/*
 * Computes the MD5 of a text through OpenSSL and spells it in hexadecimal. The constructors run
 * Begin, Update and Finalize in one go, so the result can be read at once. Finalize also restarts
 * the context, so a later Update and Finalize sign the new bytes alone.
 */
#include "Prefetch/Signature.h"

#include <openssl/evp.h>

#include <cstring>

const char kEmptyBodySignature[Signature::kHexLength + 1] = "D41D8CD98F00B204E9800998ECF8427E";

Signature::Signature(const char* text) : Signature(text, text ? strlen(text) : 0) {}

Signature::Signature(const char* text, size_t length) {
    m_context = EVP_MD_CTX_new();
    Begin();
    // Null or empty text adds nothing here, and the result equals kEmptyBodySignature.
    Update(text, length);
    Finalize();
}

Signature::~Signature() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_context)); }

void Signature::Begin() {
    if (m_context) EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_context), EVP_md5(), nullptr);
}

bool Signature::Update(const void* data, size_t length) {
    if (!data || length == 0 || !m_context) return false;
    return EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_context), data, length) == 1;
}

void Signature::Finalize() {
    static const char kDigits[] = "0123456789ABCDEF";
    unsigned int n = 0;
    if (m_context) EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_context), m_digest, &n);
    for (int i = 0; i < 16; ++i) {
        // High half first: the byte 0xD4 becomes "D4".
        m_hex[2 * i] = kDigits[m_digest[i] >> 4];
        m_hex[2 * i + 1] = kDigits[m_digest[i] & 15];
    }
    m_hex[kHexLength] = '\0';
    Begin();
}

bool IsCacheKey(const char* text) {
    if (!text) return false;
    for (int i = 0; i < Signature::kHexLength; ++i) {
        const char c = text[i];
        // The terminator is no digit either, so shorter text fails here before anything past its
        // end is read.
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
    }
    return text[Signature::kHexLength] == '\0';
}
