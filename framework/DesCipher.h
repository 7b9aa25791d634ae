// The framework's file and buffer cipher: DES in CBC mode with an all-zero
// vector, the text padded with p bytes of value p (1 to 8). Keys go through the
// checked key set-up: a key without odd parity, or a weak key, is refused.
// Portable: no <windows.h>. Output blocks come from malloc; callers free them.
#pragma once

#include <cstdint>

namespace DesCipher {

typedef unsigned char Key[8];

// False for null data, length 0, a refused key or no memory; *out then null.
bool Encrypt(const Key key, const char* data, uint32_t length, char** out, uint32_t* outLength);
// Also false for a length that is not a multiple of 8 or pad bytes that are not
// p bytes of value p (1 to 8); no output block is left then.
bool Decrypt(const Key key, const char* data, uint32_t length, char** out, uint32_t* outLength);
// DES string-to-key of the text.
void StringToKey(const char* text, Key key);
// 16 hexadecimal digits; false for anything else.
bool ParseKey(const char* hex, Key key);
// Wipes key material.
void Wipe(void* data, uint32_t length);

}  // namespace DesCipher
