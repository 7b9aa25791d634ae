// The server's "X-RQ-1.0" answer for one response: which verb picks the
// decoder chain, and the key and numbers some verbs carry (checked for form
// only; no verb uses them further).
#pragma once

#include <cstdint>

#include "common/core/Object.h"

class CacheDirective : public Object {
public:
    enum Verb : int32_t {
        kQueryNew = 0,
        kQueryUpdate = 1,
        kSave = 2,
        kKeep = 3,
        kUseDefault = 4,
        kSaveAndProcess = 5,
        kNoCompress = 6,
        kNone = 7,
    };

    CacheDirective() { Reset(); }

    void Reset();
    // 0 parsed, 1 malformed (the fields are then partly filled and mean nothing).
    int32_t Parse(const char* value, int32_t length);

    int32_t GetVerb() const { return m_verb; }
    int64_t GetNumber() const { return m_number; }
    int32_t GetSecondNumber() const { return m_secondNumber; }
    int32_t GetKeyOffset() const { return m_keyOffset; }
    int32_t GetKeyLength() const { return m_keyLength; }

private:
    int32_t m_secondNumber;
    int64_t m_number;
    int32_t m_keyOffset;
    int32_t m_keyLength;
    int32_t m_verb;
};
