/*
 * Turns a URL into one canonical text per resource, and that text into the short path under which
 * an object is filed. CanonicalizeURL cuts the query, checks scheme and host, then builds its
 * result left to right in one fixed block through Out, decoding path segments straight into it.
 * MakeStoreKey calls it first and walks the canonical text token by token, keeping the host and
 * the extension readable and hashing the rest into a KeyPathBuffer. Both report bad input or lack
 * of memory as null, with their working blocks freed.
 */
#include "common/url/UrlKeys.h"

#include <cstdio>
#include <cstring>

#include "common/core/StringFunctions.h"
#include "common/core/TransientMemory.h"

namespace {

// Stands in for a missing page name; its "g" extension is turned into "html" by the last step of
// CanonicalizeURL, like a ".g" that came with the URL.
const char kDefaultPage[] = "rq_default_page.g";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends into a fixed block; refuses rather than overrunning it.
struct Out {
    char* p;
    int cap;
    int len;
    // A refused Put leaves len and the bytes already written as they were, so the caller can stop
    // and free the block.
    bool Put(const char* s, int n) {
        if (n < 0 || len + n > cap) return false;
        memcpy(p + len, s, size_t(n));
        len += n;
        return true;
    }
    bool Put(char c) { return Put(&c, 1); }
};

int FindText(const char* s, int n, const char* needle) {
    int k = int(strlen(needle));
    for (int i = 0; i + k <= n; ++i)
        if (memcmp(s + i, needle, size_t(k)) == 0) return i;
    return -1;
}

}  // namespace

void LowerCaseRange(char* bytes, int length) {
    for (int i = 0; i < length; ++i)
        if (bytes[i] >= 'A' && bytes[i] <= 'Z') bytes[i] = char(bytes[i] - 'A' + 'a');
}

// The suffix is written without a NUL; the longest is "_1525", so out needs 5 bytes. The match is
// exact and case-sensitive, which is why the caller passes the scheme already lower-cased.
int DefaultPortSuffix(char* out, const char* scheme, int schemeLength) {
    static const struct { const char* scheme; const char* suffix; } kPorts[] = {
        {"http", "_80"},    {"https", "_443"}, {"ftp", "_21"},   {"gopher", "_70"},
        {"telnet", "_23"},  {"nntp", "_119"},  {"wais", "_210"}, {"prospero", "_1525"},
    };
    for (const auto& row : kPorts) {
        if (int(strlen(row.scheme)) == schemeLength && memcmp(row.scheme, scheme, size_t(schemeLength)) == 0) {
            int n = int(strlen(row.suffix));
            memcpy(out, row.suffix, size_t(n));
            return n;
        }
    }
    return 0;
}

// Three escapes are understood: "%%" gives '%', "%u0041" and "%41" both give 'A'. Decoding is done
// once, so "%%41" becomes the text "%41" and not 'A'. The output is never longer than the input,
// because the three bytes of "%2F" or "%00" replace an escape of at least three.
void PercentDecodeSegment(const char* s, int length, char* out, int* outLength) {
    int o = 0;
    for (int i = 0; i < length;) {
        int byte = -1, used = 1;
        if (s[i] == '%') {
            if (i + 1 < length && s[i + 1] == '%') {
                byte = '%', used = 2;
            } else if (i + 5 < length && s[i + 1] == 'u' && s[i + 2] == '0' && s[i + 3] == '0' &&
                       HexValue(s[i + 4]) >= 0 && HexValue(s[i + 5]) >= 0) {
                byte = HexValue(s[i + 4]) * 16 + HexValue(s[i + 5]), used = 6;
            } else if (i + 2 < length && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
                byte = HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]), used = 3;
            }
        }
        // No escape matched, so the byte is copied as it is; a '%' without two hex digits after it
        // stays a plain '%'.
        if (byte < 0) {
            out[o++] = s[i];
        } else if (byte == '/') {
            memcpy(out + o, "%2F", 3), o += 3;
        } else if (byte == 0) {
            memcpy(out + o, "%00", 3), o += 3;
        } else {
            out[o++] = char(byte);
        }
        i += used;
    }
    *outLength = o;
}

char* CanonicalizeURL(const char* url, int length) {
    if (!url || length <= 0) return nullptr;
    int L = length;
    for (int i = 0; i < length; ++i)
        if (url[i] == '?' || url[i] == ';' || url[i] == '#') { L = i; break; }

    // A raw NUL would end the key early; only an escaped one ("%00") is kept.
    if (memchr(url, 0, size_t(L))) return nullptr;
    // The search stops at L, so a "://" inside a query is not taken for the scheme's. Zero means
    // an empty scheme and -1 that there is none; both are refused.
    int schemeLength = FindText(url, L, "://");
    if (schemeLength <= 0) return nullptr;
    // Only a real scheme: a '/' in it would shift every token of the key.
    for (int i = 0; i < schemeLength; ++i) {
        const char c = url[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.'))
            return nullptr;
    }

    // The authority runs to the first '/'; user information ends at its last '@'.
    int authStart = schemeLength + 3;
    int authEnd = authStart;
    while (authEnd < L && url[authEnd] != '/') ++authEnd;
    int hostStart = authStart;
    for (int i = authStart; i < authEnd; ++i)
        if (url[i] == '@') hostStart = i + 1;
    int hostEnd = hostStart;
    if (hostEnd < authEnd && url[hostEnd] == '[') {  // an address literal keeps its colons
        while (hostEnd < authEnd && url[hostEnd] != ']') ++hostEnd;
        if (hostEnd < authEnd) ++hostEnd;
    }
    while (hostEnd < authEnd && url[hostEnd] != ':') ++hostEnd;
    if (hostEnd == hostStart) return nullptr;

    TransientHeap* heap = TransientHeap::GetInstance();
    // The 30 spare bytes cover the most that can be added: "_1525" (5), a '/' (1), the default
    // page (17), "html" for "g" (3) and the NUL. "__/" takes the place of "://", and decoding
    // never lengthens a segment.
    const int capacity = L + 30;
    char* result = heap ? static_cast<char*>(heap->Allocate(uint32_t(capacity))) : nullptr;
    if (!result) return nullptr;
    Out out{result, capacity - 1, 0};  // one byte kept for the NUL

    bool ok = out.Put(url, schemeLength);
    LowerCaseRange(result, schemeLength);
    ok = ok && out.Put("__/", 3);
    int hostAt = out.len;
    ok = ok && out.Put(url + hostStart, hostEnd - hostStart);
    if (ok) LowerCaseRange(result + hostAt, hostEnd - hostStart);
    // Here hostEnd stands on the ':' before an explicit port, so "h:80" becomes "h_80", the same
    // text that plain "h" gets from the http default.
    if (ok && hostEnd < authEnd) {
        ok = out.Put('_') && out.Put(url + hostEnd + 1, authEnd - hostEnd - 1);
    } else if (ok) {
        char suffix[8];
        ok = out.Put(suffix, DefaultPortSuffix(suffix, result, schemeLength));
    }
    const int authorityEnd = out.len;

    if (ok && authEnd >= L) {
        ok = out.Put('/');
    } else {
        // Segments between '/'; the path starts with the '/' that ended the authority.
        int pos = authEnd + 1;
        while (ok) {
            int end = pos;
            while (end < L && url[end] != '/') ++end;
            const bool last = end >= L;
            const int n = end - pos;
            if (n == 0) {
                // An empty segment adds nothing unless it ends the path, so "a//b" and "a/b" give
                // the same text.
                if (last) ok = out.Put('/');
            } else {
                // Decode after a provisional '/', then judge the decoded text.
                int slashAt = out.len;
                // PercentDecodeSegment writes into the block directly, past the check in Put, so
                // room for all n bytes has to be proved first.
                ok = out.Put('/') && out.len + n <= out.cap;
                if (!ok) break;
                int decoded = 0;
                PercentDecodeSegment(url + pos, n, result + out.len, &decoded);
                const char* seg = result + out.len;
                bool dot = decoded == 1 && seg[0] == '.';
                bool dotdot = decoded == 2 && seg[0] == '.' && seg[1] == '.';
                // Judging after decoding makes "%2e%2e" count as "..". For "/a/.." the provisional
                // '/' is dropped, then "a" and its '/', which leaves the bare authority;
                // authorityEnd stops further ".." from eating into the host.
                if (dot || dotdot) {
                    out.len = slashAt;
                    if (dotdot) {
                        while (out.len > authorityEnd && result[out.len - 1] != '/') --out.len;
                        if (out.len > authorityEnd) --out.len;
                    }
                    if (last) ok = out.Put('/');
                } else {
                    out.len += decoded;
                }
            }
            if (last) break;
            pos = end + 1;
        }
    }

    if (ok) {
        if (result[out.len - 1] == '/') {
            ok = out.Put(kDefaultPage, int(sizeof kDefaultPage) - 1);
        } else {
            int seg = out.len;
            while (result[seg - 1] != '/') --seg;
            const char* dotAt = static_cast<const char*>(memchr(result + seg, '.', size_t(out.len - seg)));
            // A last segment without an extension, or ending in '.', gets ".g", so the finished
            // text has a dot in its last segment and MakeStoreKey finds the extension there.
            if (!dotAt || result[out.len - 1] == '.') ok = out.Put(".g", 2);
        }
    }
    if (ok) {
        int ext = out.len;
        while (ext > 0 && result[ext - 1] != '.') --ext;
        int extLength = out.len - ext;
        if ((extLength == 1 && result[ext] == 'g') || (extLength == 3 && memcmp(result + ext, "htm", 3) == 0)) {
            out.len = ext;
            ok = out.Put("html", 4);
        }
    }
    if (!ok) {
        heap->Free(result);
        return nullptr;
    }
    result[out.len] = 0;
    return result;
}

KeyPathBuffer::KeyPathBuffer(uint32_t capacity) {
    TransientHeap* heap = TransientHeap::GetInstance();
    m_data = heap ? static_cast<char*>(heap->Allocate(capacity)) : nullptr;
    if (m_data) m_capacity = capacity;
}

KeyPathBuffer::~KeyPathBuffer() {
    if (m_data) TransientHeap::GetInstance()->Free(m_data);
}

bool KeyPathBuffer::Append(const char* bytes, uint32_t n) {
    if (!m_data) return false;
    uint64_t need = uint64_t(m_length) + n;
    // The limit keeps need * 2 within 32 bits and the length within the int32_t that ToString
    // passes on.
    if (need > 0x3FFFFFFF) return false;
    if (need > m_capacity) {
        uint32_t grown = uint32_t(need * 2);
        char* p = static_cast<char*>(TransientHeap::GetInstance()->Reallocate(m_data, m_length, grown));
        // m_data still points at the old block here, and the destructor frees it.
        if (!p) return false;
        m_data = p;
        m_capacity = grown;
    }
    memcpy(m_data + m_length, bytes, n);
    m_length = uint32_t(need);
    return true;
}

char* KeyPathBuffer::ToString() const {
    return m_data ? TransientString::Duplicate(m_data, int32_t(m_length)) : nullptr;
}

char* MakeStoreKey(const char* url, int length) {
    char* c = CanonicalizeURL(url, length);
    if (!c) return nullptr;
    const char* lastDot = strrchr(c, '.');
    const char* ext = lastDot ? lastDot + 1 : c + strlen(c);

    KeyPathBuffer key(uint32_t(length) * 2);
    bool ok = key.IsValid();
    int token = 0;
    char* p = c;
    while (ok && *p) {
        while (*p == '/') ++p;
        if (!*p) break;
        char* end = p;
        while (*end && *end != '/') ++end;
        char saved = *end;
        *end = 0;
        // Token 0 is the scheme and is left out of the key; token 1 is the host with its port. For
        // "http__/host_80/b c.html" the key begins "host_80/html" and one hash follows.
        if (token == 1) {
            ok = key.Append(p, uint32_t(end - p)) && key.Append("/", 1) && key.Append(ext, uint32_t(strlen(ext)));
        } else if (token > 1) {
            char number[16];
            // HashString gets no length, so the token is cut off with a temporary NUL, put back
            // below. '/' and ten digits fit in the 16 bytes.
            int n = snprintf(number, sizeof number, "/%u", uint32_t(HashString(p)));
            ok = key.Append(number, uint32_t(n));
        }
        *end = saved;
        ++token;
        p = end;
    }
    char* result = ok && token >= 2 ? key.ToString() : nullptr;
    TransientHeap::GetInstance()->Free(c);
    return result;
}
