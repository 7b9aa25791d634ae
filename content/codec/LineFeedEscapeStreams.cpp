/*
 * Rewrites a byte stream so that one chosen byte value does not occur in it, and restores the
 * original on the other side. The escaping stream maps each input byte by itself to one or two
 * bytes for the next stream and keeps nothing between writes. The unescaping stream decodes into a
 * buffer and sends that down, carrying a half-read escape pair and any bytes the next stream did
 * not take over to the following write, so its input must arrive in order. Both report the whole
 * input as written unless that buffer cannot grow.
 */
#include "content/codec/LineFeedEscapeStreams.h"

// ---------------------------------------------------------------- escaping

LFEscapeWriteStream::LFEscapeWriteStream(WriteStream* next, const LFEscapeParams& params)
    : LayeredWriteStream(next), m_removed(params.removed), m_substitute(params.substitute), m_escape(params.escape) {}

WriteStatus LFEscapeWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    // BatchWrite sends one or two tiny writes per input byte, so the batch around it lets the next
    // stream treat them as one.
    m_next->StartBatchWrites();
    WriteStatus r = BatchWrite(data, length, final, written);
    m_next->CommitBatchWrites();
    return r;
}

WriteStatus LFEscapeWriteStream::BatchWrite(const char* data, int32_t length, bool final, int32_t* written) {
    int32_t w;
    if (length < 1) {
        *written = length;
        // The end of the part still goes down when no byte is left to carry it.
        if (final) m_next->BatchWrite("", 0, true, &w);
        return WS_ACCEPTED;
    }
    for (int32_t i = 0; i < length; ++i) {
        const uint8_t b = uint8_t(data[i]);
        // The end flag travels with the last output byte only; for an escaped pair that is the
        // second byte, so the end never falls inside a pair. With the mail values, 41 0A 4B goes
        // down as 41, 4B, 59, 4B.
        const bool last = final && i == length - 1;
        if (b == m_removed) {
            char s = char(m_substitute);
            m_next->BatchWrite(&s, 1, last, &w);
        } else if (b == m_substitute || b == m_escape) {
            char e = char(m_escape), c = char(b);
            m_next->BatchWrite(&e, 1, false, &w);
            m_next->BatchWrite(&c, 1, last, &w);
        } else {
            char c = char(b);
            m_next->BatchWrite(&c, 1, last, &w);
        }
    }
    *written = length;
    return WS_ACCEPTED;
}

// ---------------------------------------------------------------- unescaping

LFUnescapeWriteStream::LFUnescapeWriteStream(WriteStream* next, const LFEscapeParams& params)
    : LayeredWriteStream(next), m_removed(params.removed), m_substitute(params.substitute), m_escape(params.escape) {}

WriteStatus LFUnescapeWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    return Unescape(data, length, final, written, false);
}

WriteStatus LFUnescapeWriteStream::BatchWrite(const char* data, int32_t length, bool final, int32_t* written) {
    return Unescape(data, length, final, written, true);
}

WriteStatus LFUnescapeWriteStream::Unescape(const char* data, int32_t length, bool final, int32_t* written,
                                            bool batch) {
    if (length > 0) {
        // Each input byte yields at most one output byte, so length is always room enough. The
        // unused tail is given back after the loop: 59 4B 4B decodes to 4B 0A, and one byte is
        // cut.
        char* out = m_pending.Extend(length);
        if (!out) {
            *written = 0;
            return WS_FATAL;
        }
        int32_t n = 0;
        for (int32_t i = 0; i < length; ++i) {
            const uint8_t b = uint8_t(data[i]);
            // Tested first, because the byte after an escape is literal even when it equals the
            // substitute or the escape.
            if (m_escapePending) {
                m_escapePending = false;
                out[n++] = char(b);
            } else if (b == m_substitute) {
                out[n++] = char(m_removed);
            } else if (b == m_escape) {
                m_escapePending = true;  // stays pending across writes
            } else {
                out[n++] = char(b);
            }
        }
        m_pending.Truncate(length - n);
    }
    *written = length > 0 ? length : 0;
    const char* p;
    int32_t n;
    m_pending.Peek(&p, &n);
    if (n > 0 || final) {
        int32_t taken = 0;
        WriteStatus r = batch ? m_next->BatchWrite(p ? p : "", n, final, &taken) : m_next->Write(p ? p : "", n, final, &taken);
        // Bytes not taken stay in front of the next write's output. The caller was told that all
        // its input was taken, so this buffer holds their only copy.
        if (taken > 0) m_pending.Consume(taken);
        // The stream below failed: the part cannot arrive whole.
        if (r == WS_FATAL) return WS_FATAL;
    }
    return WS_ACCEPTED;
}
