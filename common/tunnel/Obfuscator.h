// Control payloads (URL, URL acknowledgement, PConf, PConf acknowledgement) pass
// through a repeating-key XOR keyed by the user's password; the same operation
// hides and recovers a payload. This is weak by design and reveals the password
// to anyone who knows a plaintext, but the server requires it.
#pragma once

#include <cstdint>

#include "common/core/Object.h"

#include "common/core/Containers.h"

class Obfuscator {
public:
    // The process-wide instance, made on first use; null when it cannot be allocated.
    static Obfuscator* GetInstance();

    virtual ~Obfuscator();
    // Replaces the key. An empty or null key clears it and returns false (logged).
    virtual bool Initialize(const char* key);
    // Transforms the bytes in place, starting at key position 0. False for null
    // bytes or when no key is set; true without change for a length below 1.
    virtual bool Process(char* bytes, int32_t length);

    uint32_t KeyLength() const { return m_keyLength; }

private:
    friend struct ObfuscatorCleanup;
    Obfuscator() = default;
    void ClearKey();

    char* m_key = nullptr;
    uint32_t m_keyLength = 0;
};

// One name/value pair of a control payload; owns both strings (either may be null).
class NVPair : public Object {
public:
    NVPair(char* name, char* value) : m_name(name), m_value(value) {}
    ~NVPair() override;
    NVPair(const NVPair&) = delete;
    NVPair& operator=(const NVPair&) = delete;

    const char* Name() const { return m_name; }
    const char* Value() const { return m_value; }

private:
    char* m_name;
    char* m_value;
};

// Splits text into pairs appended to `out`: a name ends at nameSeparator, its
// value at lineSeparator. True when the text ended between pairs; pairs
// completed before a failure stay in the list. False for null or empty text.
bool ParseNameValueLines(const char* text, int32_t length, char nameSeparator, char lineSeparator,
                         LinkedList<NVPair>* out);
