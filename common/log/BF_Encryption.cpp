/*
 * Enciphers log records with Blowfish, turns them into Base64 text and back, and derives the log
 * key and IV from a user name. Init must succeed before Encrypt or Decrypt will run; the Base64
 * methods need no key. These methods all report through Fail, which stores kOk too, so
 * GetLastError speaks of the latest call alone. Key derivation uses the class in reverse: it
 * decodes and deciphers two build settings, then hashes one with the user name.
 */
#include "common/log/BF_Encryption.h"

#include <openssl/evp.h>

#include <BuildSettings.h>

#include <cstring>
#include <string>

#include "common/core/ByteOrder.h"
#include "common/core/Platform.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The reverse of kAlphabet. The '=' padding gives -1 like any foreign character, which is why the
// decoder passes over it.
int Sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

BF_Encryption::StampFunction g_stamp = BF_Encryption::DefaultStamp;

constexpr int kPrefixSize = 16;
constexpr int kLargestRecordInput = 0x7FFFFFFF - 32;

}  // namespace

BF_Encryption::BF_Encryption() { std::memset(&m_schedule, 0, sizeof m_schedule); }

BF_Encryption::~BF_Encryption() { OPENSSL_cleanse(&m_schedule, sizeof m_schedule); }

// Arguments are checked before anything is touched, so a refused call leaves an earlier key in
// force.
uint32_t BF_Encryption::Init(const uint8_t* key, int keyLength, const uint8_t iv[8]) {
    if (!key || keyLength < 1 || !iv) return Fail(kInvalidArgument);
    std::memset(&m_schedule, 0, sizeof m_schedule);
    BF_set_key(&m_schedule, keyLength > 72 ? 72 : keyLength, key);
    std::memcpy(m_iv, iv, sizeof m_iv);
    m_keyed = 1;
    return Fail(kOk);
}

// The mask rounds up to whole 8-byte blocks: n = 6 and n = 8 both give 24, n = 9 gives 32.
int BF_Encryption::GetEncryptedLength(int n) { return kPrefixSize + ((n + 7) & ~7); }

// The capacity comes in through *outLength and the record size goes out. A capacity of 0 is an
// invalid argument; from 1 upwards a short buffer gets the needed length back.
uint32_t BF_Encryption::Encrypt(const uint8_t* in, int n, uint8_t* out, int* outLength) {
    if (!m_keyed) return Fail(kNoKey);
    if (!in || !out || !outLength || n < 1 || n > kLargestRecordInput || *outLength < 1) return Fail(kInvalidArgument);
    int needed = GetEncryptedLength(n);
    if (*outLength < needed) {
        *outLength = needed;
        return Fail(kBufferTooSmall);
    }
    // The stamp fills the first two blocks and CBC carries it into all later ones, so equal texts
    // under the same IV differ when their stamps do.
    for (int i = 0; i < kPrefixSize; i += 4) PutU32LE(out + i, g_stamp());
    std::memmove(out + kPrefixSize, in, size_t(n));
    // The fill is 0 to 7 bytes and its size is recorded nowhere, so a reader must find the end of
    // the text another way, such as by an enciphered NUL.
    std::memset(out + kPrefixSize + n, 0, size_t(needed - kPrefixSize - n));
    // BF_cbc_encrypt advances the IV it is given, so it works on a copy and m_iv stays as Init set
    // it.
    uint8_t iv[8];
    std::memcpy(iv, m_iv, sizeof iv);  // records do not chain
    BF_cbc_encrypt(out, out, needed, &m_schedule, iv, BF_ENCRYPT);
    *outLength = needed;
    return Fail(kOk);
}

uint32_t BF_Encryption::Decrypt(const uint8_t* in, int n, uint8_t* out, int* outLength) {
    if (!m_keyed) return Fail(kNoKey);
    // A record holds at least its prefix and whole cipher blocks.
    if (!in || !out || !outLength || n < kPrefixSize || n % 8 != 0 || *outLength < 0) return Fail(kInvalidArgument);
    if (n - kPrefixSize > *outLength) {
        *outLength = n - kPrefixSize;
        return Fail(kBufferTooSmall);
    }
    uint8_t iv[8];
    std::memcpy(iv, m_iv, sizeof iv);
    uint8_t prefix[kPrefixSize];
    BF_cbc_encrypt(in, prefix, kPrefixSize, &m_schedule, iv, BF_DECRYPT);  // leaves iv at the prefix's last block
    if (n > kPrefixSize) BF_cbc_encrypt(in + kPrefixSize, out, n - kPrefixSize, &m_schedule, iv, BF_DECRYPT);
    OPENSSL_cleanse(prefix, sizeof prefix);
    return Fail(kOk);
}

int BF_Encryption::GetBase64Length(int n, bool addNul) { return (n + 2) / 3 * 4 + (addNul ? 1 : 0); }

uint32_t BF_Encryption::Base64Encode(const uint8_t* in, int n, char* out, int* outLength, bool addNul) {
    if (!in || !out || !outLength || n < 1 || n > 0x5FFFFFF0) return Fail(kInvalidArgument);
    int needed = GetBase64Length(n, addNul);
    if (*outLength < needed) {
        *outLength = needed;
        return Fail(kBufferTooSmall);
    }
    char* o = out;
    int i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    // One byte left over gives two characters and two pads: 0x4D becomes "TQ==".
    if (n - i == 1) {
        uint32_t v = uint32_t(in[i]) << 16;
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = '=';
        *o++ = '=';
    } else if (n - i == 2) {
        uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8;
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = '=';
    }
    if (addNul) *o++ = '\0';
    *outLength = int(o - out);
    return Fail(kOk);
}

// Goes over the text twice: the first pass counts sextets so that a short buffer is refused before
// a byte is written, the second decodes.
uint32_t BF_Encryption::Base64Decode(const char* in, int n, uint8_t* out, int* outLength, bool inputCountsNul) {
    int length = inputCountsNul ? n - 1 : n;
    if (!in || !out || !outLength || length < 1) return Fail(kInvalidArgument);
    int sextets = 0;
    for (int i = 0; i < length; ++i)
        if (Sextet(static_cast<unsigned char>(in[i])) >= 0) ++sextets;
    if (sextets % 4 == 1) return Fail(kBase64Failed);  // a lone sextet carries no whole byte
    // Two leftover sextets hold one byte and three hold two: 22 sextets give 15 + 1 = 16 bytes.
    int needed = sextets / 4 * 3 + (sextets % 4 == 0 ? 0 : sextets % 4 - 1);
    if (*outLength < needed) {
        *outLength = needed;
        return Fail(kBufferTooSmall);
    }
    uint32_t acc = 0;
    int bits = 0, written = 0;
    for (int i = 0; i < length; ++i) {
        int s = Sextet(static_cast<unsigned char>(in[i]));
        if (s < 0) continue;
        acc = (acc << 6) | uint32_t(s);
        bits += 6;
        // Over four sextets bits reaches 6, 12, 10 and 8, so the last three each complete a byte.
        // acc keeps just the bits not yet written; those left at the end are dropped.
        if (bits >= 8) {
            bits -= 8;
            out[written++] = uint8_t(acc >> bits);
            acc &= (1u << bits) - 1;
        }
    }
    *outLength = written;
    return Fail(kOk);
}

BF_Encryption::StampFunction BF_Encryption::SetStampFunction(StampFunction f) {
    StampFunction previous = g_stamp;
    g_stamp = f ? f : DefaultStamp;
    return previous;
}

// Packs 16 bits of time in 8 ms steps above the low bytes of the process and thread ids: 1000 ms,
// process 0x1234 and thread 0x56 give 0x007D3456. The time part wraps after about 524 seconds.
uint32_t BF_Encryption::DefaultStamp() {
    uint32_t ms = static_cast<uint32_t>(Platform::MillisecondsSinceStart());
    return ((ms >> 3) << 16) | ((Platform::ProcessId() & 255) << 8) | (Platform::ThreadId() & 255);
}

// ---------------------------------------------------------------- key derivation

namespace {

// Deciphers one Base64 record of the build settings into out (at most outSize bytes after its prefix).
bool UnwrapSetting(BF_Encryption& cipher, const char* text, uint8_t* out, int outSize) {
    uint8_t record[64];
    int recordLength = sizeof record;
    if (cipher.Base64Decode(text, int(std::strlen(text)), record, &recordLength, false) != 0) return false;
    if (recordLength - kPrefixSize > outSize) return false;
    int length = outSize;
    bool ok = cipher.Decrypt(record, recordLength, out, &length) == 0;
    OPENSSL_cleanse(record, sizeof record);
    return ok;
}

}  // namespace

bool DeriveLogFileKeyMaterial(const char* userName, uint8_t key[16], uint8_t iv[8]) {
    // The unwrap key and IV are assembled from six pieces at run time.
    const uint32_t pieces[6] = {ACC_LOG_UNWRAP_PIECE1, ACC_LOG_UNWRAP_PIECE2, ACC_LOG_UNWRAP_PIECE3,
                                ACC_LOG_UNWRAP_PIECE4, ACC_LOG_UNWRAP_PIECE5, ACC_LOG_UNWRAP_PIECE6};
    uint8_t unwrap[24];
    for (int i = 0; i < 6; ++i) PutU32LE(unwrap + 4 * i, pieces[i]);
    BF_Encryption cipher;
    cipher.Init(unwrap, 16, unwrap + 16);
    OPENSSL_cleanse(unwrap, sizeof unwrap);

    // One byte longer than the 32 that can be unwrapped, and zeroed, so the text always ends in a
    // NUL.
    uint8_t material[33] = {};
    uint8_t logIv[8] = {};
    bool ok = UnwrapSetting(cipher, ACC_LOG_KEY_MATERIAL, material, 32) && UnwrapSetting(cipher, ACC_LOG_KEY_TEXT, logIv, 8);
    ok = ok && std::memchr(material, 0, 32) != nullptr;  // a text of at most 31 characters
    if (ok) {
        std::string s = userName ? userName : "";
        s += reinterpret_cast<const char*>(material);
        // The material is upper-cased along with the name, and only a to z change; "Bob" and "BOB"
        // give the same key.
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        unsigned int digestLength = 0;
        ok = EVP_Digest(s.data(), s.size(), key, &digestLength, EVP_md5(), nullptr) == 1 && digestLength == 16;
        OPENSSL_cleanse(&s[0], s.size());
        std::memcpy(iv, logIv, 8);
    }
    OPENSSL_cleanse(material, sizeof material);
    OPENSSL_cleanse(logIv, sizeof logIv);
    return ok;
}
