// The one cipher state of the engine log: each line becomes one Base64 text line of
// an enciphered record. It has no key until a user name is set; lines before are dropped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "common/core/Object.h"
#include "common/log/BF_Encryption.h"

class LogFileEncryptor : public Object {
public:
    // Created on first use under the named mutex "_LOGFILE_"; null only when it cannot be allocated.
    static LogFileEncryptor* GetInstance();

    uint32_t SetKey(const uint8_t* key, int keyLength, const uint8_t iv[8]);
    bool HasKey();

    // 0 written; 1 no key yet (nothing written); 2 no file, no line or capacity 0; else the
    // cipher's error. Enciphers the text and its NUL (at most capacity bytes are read).
    uint32_t WriteLine(FILE* file, const char* line, int capacity);

private:
    LogFileEncryptor() = default;

    std::mutex m_lock;  // re-keying from the client's thread against lines from the engine's
    BF_Encryption m_cipher;
    uint32_t m_state = 0;
};

// Derives the log key from a user name and installs it; false when that failed.
bool DeriveLogFileKey(const char* userName);
