// The executive's cipher services over DesCipher, with the machine, service and
// cookie keys. Keys and deciphered texts never reach a log.
#include <BuildSettings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Shared/DataFolder.h"

#include "Shared/SimpleFile.h"
#include "Shared/Sys/SystemCalls.h"
#include "framework/DesCipher.h"
#include "framework/Executive.h"

namespace {

// DES string-to-key of the signed decimal volume serial number of the folder's drive.
bool MakeMachineKey(const std::string& folder, unsigned char key[8]) {
    // A path with mounted volumes can lie on another volume than its drive letter suggests, so the
    // volume root is asked for first. An empty folder gives no key.
    char root[MAX_PATH] = {};
    if (folder.empty() || !GetVolumePathNameA(folder.c_str(), root, sizeof root)) return false;
    DWORD serial = 0;
    if (!Win32::GetVolumeInformationA(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return false;
    char text[16];
    // The text form is part of the key: serial 0xFFFFFFFF becomes "-1", not "4294967295". Another
    // format would make another key, and files enciphered earlier could no longer be read. The
    // longest value, "-2147483648", takes 11 characters and fits.
    snprintf(text, sizeof text, "%d", int(serial));
    DesCipher::StringToKey(text, key);
    return true;
}

// Empty when the system call fails; MakeMachineKey then returns false and the fallback that uses
// this folder is skipped.
std::string CurrentFolder() {
    char folder[MAX_PATH] = {};
    return GetCurrentDirectoryA(sizeof folder, folder) ? std::string(folder) : std::string();
}

}  // namespace

bool CExecutive::SelectKey(const char* keyName, bool buffer, unsigned char key[8]) {
    // The machine key belongs to the data folder's volume, wherever the program runs from.
    if (!keyName) return MakeMachineKey(m_keyFolder, key);
    // Only callers with buffer set reach the cookie key. EncryptToFile and DecryptFileToBuffer
    // both pass false, so "cookie" means the service key on both sides of a file.
    if (buffer && strcmp(keyName, "cookie") == 0) return DesCipher::ParseKey(ACC_FRAMEWORK_COOKIE_KEY, key);
    return DesCipher::ParseKey(ACC_FRAMEWORK_SERVICE_KEY, key);
}

bool CExecutive::ReadWholeFile(const char* path, std::string* bytes) {
    SimpleFile file;
    if (!path || !file.Open(path, GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL)) return false;
    uint32_t size = file.GetSize();
    if (size == SimpleFile::kInvalid) return false;
    return file.ReadBytes(bytes, size);
}

bool CExecutive::WriteWholeFile(const char* path, const char* data, uint32_t length) {
    // A new file moved over the old one once complete: a failed write keeps the old file.
    // Its bytes reach the disk before the move, so a power cut cannot leave the name on an empty file.
    if (!path) return false;
    // The temporary file stands beside its target, "a.enc.new" for "a.enc", because a move without
    // MOVEFILE_COPY_ALLOWED cannot cross volumes.
    std::string temporary = std::string(path) + ".new";
    SimpleFile file;
    if (!file.Open(temporary.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL)) return false;
    // A short write counts as a failure, and then the flush is skipped.
    bool ok = file.Write(data, length) == length && file.Flush();
    // Close comes first in the condition so that it runs even after a failed write. An open handle
    // would hinder both the move and the deletion below.
    ok = file.Close() && ok &&
         Win32::MoveFileExA(temporary.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    // Reached after a failed write, flush, close or move; in each case only the temporary file
    // goes.
    if (!ok) DeleteFileA(temporary.c_str());
    return ok;
}

bool CExecutive::DecryptWithMachineKey(const char* data, uint32_t length, char** out, uint32_t* outLength) {
    unsigned char key[8];
    bool ok = MakeMachineKey(m_keyFolder, key) && DesCipher::Decrypt(key, data, length, out, outLength);
    // Files written before the key followed the data folder used the current folder's drive.
    std::string current = CurrentFolder();
    // From here key holds the current folder's key. This branch also runs when no key could be
    // made for the data folder.
    if (!ok && MakeMachineKey(current, key)) {
        unsigned char dataKey[8];
        // With both folders on one volume the keys are equal, and a second attempt would only
        // repeat the failure, so it is skipped.
        if (!MakeMachineKey(m_keyFolder, dataKey) || memcmp(dataKey, key, sizeof key) != 0)
            ok = DesCipher::Decrypt(key, data, length, out, outLength);
        DesCipher::Wipe(dataKey, sizeof dataKey);
    }
    DesCipher::Wipe(key, sizeof key);
    return ok;
}

bool CExecutive::Encrypt(ComponentEntry*, const char* keyName, const char* data, uint32_t length, char** out,
                         uint32_t* outLength) {
    unsigned char key[8];
    // A null name gives the data folder's key here. The current folder's key serves only for
    // reading, so newly enciphered data does not depend on where the program was started.
    bool ok = SelectKey(keyName, true, key) && DesCipher::Encrypt(key, data, length, out, outLength);
    DesCipher::Wipe(key, sizeof key);
    return ok;
}

bool CExecutive::Decrypt(ComponentEntry*, const char* keyName, const char* data, uint32_t length, char** out,
                         uint32_t* outLength) {
    // The null name is taken out before SelectKey, which knows only the data folder's key and
    // would miss the second attempt.
    if (!keyName) return DecryptWithMachineKey(data, length, out, outLength);
    unsigned char key[8];
    bool ok = SelectKey(keyName, true, key) && DesCipher::Decrypt(key, data, length, out, outLength);
    DesCipher::Wipe(key, sizeof key);
    return ok;
}

bool CExecutive::EncryptToFile(ComponentEntry*, const char* keyName, const char* data, uint32_t length,
                               const char* path) {
    unsigned char key[8];
    char* cipher = nullptr;
    uint32_t cipherLength = 0;
    // The steps stop at the first failure, so the target file is not touched unless the whole text
    // was enciphered. When no key can be made, cipher is still null, which free accepts.
    bool ok = SelectKey(keyName, false, key) && DesCipher::Encrypt(key, data, length, &cipher, &cipherLength) &&
              WriteWholeFile(path, cipher, cipherLength);
    DesCipher::Wipe(key, sizeof key);
    free(cipher);
    return ok;
}

bool CExecutive::EncryptFile(ComponentEntry* caller, const char* keyName, const char* inputPath,
                             const char* outputPath) {
    std::string plain;
    bool ok = ReadWholeFile(inputPath, &plain) &&
              EncryptToFile(caller, keyName, plain.data(), uint32_t(plain.size()), outputPath);
    // The plain text is cleared before the string gives its memory back. For an empty string
    // &plain[0] is the terminator and the length is 0.
    DesCipher::Wipe(&plain[0], uint32_t(plain.size()));
    return ok;
}

bool CExecutive::DecryptFileToBuffer(ComponentEntry*, const char* keyName, const char* path, char** out,
                                     uint32_t* outLength) {
    // Cleared before the first possible failure, so a caller sees null and 0 when the file cannot
    // be read.
    if (out) *out = nullptr;
    if (outLength) *outLength = 0;
    std::string cipher;
    if (!ReadWholeFile(path, &cipher)) return false;
    if (!keyName) return DecryptWithMachineKey(cipher.data(), uint32_t(cipher.size()), out, outLength);
    unsigned char key[8];
    bool ok = SelectKey(keyName, false, key) &&
              DesCipher::Decrypt(key, cipher.data(), uint32_t(cipher.size()), out, outLength);
    DesCipher::Wipe(key, sizeof key);
    return ok;
}

bool CExecutive::DecryptFile(ComponentEntry* caller, const char* keyName, const char* inputPath,
                             const char* outputPath) {
    char* plain = nullptr;
    uint32_t length = 0;
    if (!DecryptFileToBuffer(caller, keyName, inputPath, &plain, &length)) return false;
    bool ok = WriteWholeFile(outputPath, plain, length);
    // Done whether or not the write succeeded, and before free, after which the block may be
    // handed out again.
    DesCipher::Wipe(plain, length);
    free(plain);
    return ok;
}
