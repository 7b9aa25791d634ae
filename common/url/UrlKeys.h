// Store keys from URLs: one canonical form per resource, and the short key path
// the object store files it under. Results come from the engine's transient
// allocators; the caller frees them.
#pragma once

#include <cstdint>

// Scheme and host lower-cased, port made explicit, path decoded with dot segments
// resolved and a page name ensured; query, parameters and fragment dropped.
// A NUL-terminated string on the transient heap (free it there), or null when the
// URL has no scheme or no host.
char* CanonicalizeURL(const char* url, int length);

// host token "/" extension, then "/" and the unsigned hash of every further path
// component of the canonical form; a TransientString, or null.
char* MakeStoreKey(const char* url, int length);

// Decodes one path segment into out (at least `length` bytes); a decoded '/' or NUL
// is written as "%2F" or "%00" so decoding never adds a boundary or ends the text.
void PercentDecodeSegment(const char* segment, int length, char* out, int* outLength);
void LowerCaseRange(char* bytes, int length);
// "_" and the scheme's default port; bytes written (0 for an unknown scheme).
int DefaultPortSuffix(char* out, const char* scheme, int schemeLength);

// A growable byte buffer on the transient heap in which key paths are built.
class KeyPathBuffer {
public:
    explicit KeyPathBuffer(uint32_t capacity);
    ~KeyPathBuffer();
    KeyPathBuffer(const KeyPathBuffer&) = delete;
    KeyPathBuffer& operator=(const KeyPathBuffer&) = delete;

    bool Append(const char* bytes, uint32_t n);
    char* ToString() const;  // a TransientString copy, or null
    bool IsValid() const { return m_data != nullptr; }

private:
    uint32_t m_length = 0;
    uint32_t m_capacity = 0;
    char* m_data = nullptr;
};
