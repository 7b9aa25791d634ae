/*
 * Applies a repeating-key XOR to payload bytes and splits name/value text into owned pairs. One
 * lazily created instance holds the key, and Initialize must have set it before Process will touch
 * any bytes. The parser is independent of the key and expects readable text.
 */
#include "common/tunnel/Obfuscator.h"

#include <cstring>
#include <new>

#include "common/tunnel/TunnelLog.h"

static Obfuscator* g_obfuscator = nullptr;

// Clears the key and destroys the instance at program exit.
struct ObfuscatorCleanup {
    ~ObfuscatorCleanup() {
        if (g_obfuscator) {
            g_obfuscator->ClearKey();
            delete g_obfuscator;
            g_obfuscator = nullptr;
        }
    }
};
static ObfuscatorCleanup g_obfuscatorCleanup;

Obfuscator* Obfuscator::GetInstance() {
    // A failed allocation leaves the pointer null, so the next call tries again.
    if (!g_obfuscator) g_obfuscator = new (std::nothrow) Obfuscator();
    return g_obfuscator;
}

Obfuscator::~Obfuscator() { ClearKey(); }

void Obfuscator::ClearKey() {
    if (m_key) {
        // Writing through volatile keeps the compiler from dropping the zeroing of memory that is
        // about to be freed.
        volatile char* v = m_key;
        for (uint32_t i = 0; i < m_keyLength; ++i) v[i] = 0;
        delete[] m_key;
    }
    m_key = nullptr;
    m_keyLength = 0;
}

bool Obfuscator::Initialize(const char* key) {
    // The old key goes first, so after a false return no key is set and Process refuses.
    ClearKey();
    size_t n = key ? strlen(key) : 0;
    if (n == 0) {
        TUNNEL_LOG_TAG(kLogInfo, "PayloadUtils", "Obfuscator class initialized with zero-length string as Key");
        return false;
    }
    m_key = new (std::nothrow) char[n + 1];
    if (!m_key) return false;
    memcpy(m_key, key, n + 1);
    m_keyLength = uint32_t(n);
    return true;
}

bool Obfuscator::Process(char* bytes, int32_t length) {
    if (!bytes || m_keyLength == 0) return false;
    // With a 2-byte key, bytes 0, 1, 2, 3 use key bytes 0, 1, 0, 1. Since k restarts on every
    // call, a payload has to be processed whole.
    uint32_t k = 0;
    for (int32_t i = 0; i < length; ++i) {
        bytes[i] = char(bytes[i] ^ m_key[k]);
        if (++k == m_keyLength) k = 0;
    }
    return true;
}

NVPair::~NVPair() {
    delete[] m_name;
    delete[] m_value;
}

static char* CopyPiece(const char* p, int32_t n) {
    char* s = new (std::nothrow) char[size_t(n) + 1];
    if (!s) return nullptr;
    memcpy(s, p, size_t(n));
    s[n] = 0;
    return s;
}

bool ParseNameValueLines(const char* text, int32_t length, char nameSeparator, char lineSeparator,
                         LinkedList<NVPair>* out) {
    if (!text || length < 1 || !out) return false;
    bool expectingName = true;
    char* pendingName = nullptr;
    int32_t start = 0;
    for (int32_t i = 0; i < length; ++i) {
        // Only the separator of the current state counts: with '=' and newline, "a=b=c" plus a
        // newline gives name "a" and value "b=c".
        if (text[i] != (expectingName ? nameSeparator : lineSeparator)) continue;
        char* piece = CopyPiece(text + start, i - start);
        if (expectingName) {
            pendingName = piece;
        } else {
            NVPair* pair = new (std::nothrow) NVPair(pendingName, piece);
            if (!pair) {
                delete[] pendingName;
                delete[] piece;
                return false;
            }
            // The pair owns the name now; keeping the pointer would free it twice.
            pendingName = nullptr;
            if (!out->Append(pair)) {
                delete pair;
                return false;
            }
        }
        expectingName = !expectingName;
        start = i + 1;
    }
    delete[] pendingName;
    return expectingName;
}
