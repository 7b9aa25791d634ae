/*
 * Keeps one shared enciphering object and writes log lines through it. DeriveLogFileKey installs a
 * key in that instance; until a key has been accepted, WriteLine returns 1 and writes nothing. The
 * named mutex covers creation of the instance, and m_lock covers each later use of its cipher.
 */
#include "common/log/LogFileEncryptor.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/core/NamedMutex.h"

namespace {
NamedMutex* g_creationMutex = nullptr;
LogFileEncryptor* g_instance = nullptr;
}  // namespace

// Makes the "_LOGFILE_" mutex at program start and deletes it and the instance at exit.
struct LogFileEncryptorCleanup {
    LogFileEncryptorCleanup() {
        if (!g_creationMutex) g_creationMutex = new (std::nothrow) NamedMutex("_LOGFILE_");
    }
    ~LogFileEncryptorCleanup() {
        delete g_instance;
        g_instance = nullptr;
        delete g_creationMutex;
        g_creationMutex = nullptr;
    }
};
static LogFileEncryptorCleanup g_cleanup;

LogFileEncryptor* LogFileEncryptor::GetInstance() {
    // Static initialisation in another file may come here before g_cleanup is built; whichever
    // runs first makes the mutex, and the other finds it.
    if (!g_creationMutex) g_creationMutex = new (std::nothrow) NamedMutex("_LOGFILE_");
    NamedMutexLock lock(g_creationMutex);
    if (!g_instance) g_instance = new (std::nothrow) LogFileEncryptor();
    return g_instance;
}

uint32_t LogFileEncryptor::SetKey(const uint8_t* key, int keyLength, const uint8_t iv[8]) {
    std::lock_guard<std::mutex> guard(m_lock);
    uint32_t error = m_cipher.Init(key, keyLength, iv);
    // A refused key does not clear m_state, so an earlier key goes on being used.
    if (error == 0) m_state = 1;
    return error;
}

bool LogFileEncryptor::HasKey() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_state == 1;
}

uint32_t LogFileEncryptor::WriteLine(FILE* file, const char* line, int capacity) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_state != 1) return 1;
    if (!file || !line || capacity <= 0) return 2;
    // strnlen stops at capacity, so the line need not hold a NUL within it.
    size_t length = strnlen(line, size_t(capacity));
    int n = int(length) + 1;  // the NUL is enciphered too
    // For "hello", n is 6, the record 24 bytes and the text 33 with its NUL, which fputs needs and
    // leaves out of the file.
    int recordLength = BF_Encryption::GetEncryptedLength(n);
    int textLength = BF_Encryption::GetBase64Length(recordLength, true);
    auto* plain = static_cast<uint8_t*>(std::malloc(size_t(n)));
    auto* record = static_cast<uint8_t*>(std::malloc(size_t(recordLength)));
    auto* text = static_cast<char*>(std::malloc(size_t(textLength)));
    // A failed allocation is reported as 2, like a bad argument.
    uint32_t error = 2;
    if (plain && record && text) {
        std::memcpy(plain, line, length);
        plain[length] = 0;
        error = m_cipher.Encrypt(plain, n, record, &recordLength);
        if (error == 0) error = m_cipher.Base64Encode(record, recordLength, text, &textLength, true);
        if (error == 0) {
            std::fputs(text, file);
            std::fputc('\n', file);
        }
    }
    std::free(plain);
    std::free(record);
    std::free(text);
    return error;
}

bool DeriveLogFileKey(const char* userName) {
    uint8_t key[16], iv[8];
    bool ok = DeriveLogFileKeyMaterial(userName, key, iv);
    LogFileEncryptor* encryptor = LogFileEncryptor::GetInstance();
    if (ok && encryptor) ok = encryptor->SetKey(key, sizeof key, iv) == 0;
    std::memset(key, 0, sizeof key);
    std::memset(iv, 0, sizeof iv);
    return ok && encryptor;
}
