/*
 * Cuts one mail message into pieces and passes them to the next stream. Write first looks for the
 * dot line that ends the message and offers the scanner just the bytes before it or, while that
 * line is not there, the bytes that cannot be its beginning. It then loops: the scanner names a
 * piece, a handler sends it down through Pass, and consumed moves on. Bytes not reported in
 * written must come again at the front of the next call's data, since none are buffered here.
 */
#include "content/mail/MailMessageWriteStream.h"

#include <cstring>

#include "common/core/LogRouter.h"
#include "content/mail/MailLog.h"

namespace {

// Offset of the first "\r\n.\r\n", -1 when none.
int32_t FindTerminator(const char* d, int32_t n) {
    // The bounds leave two readable bytes on both sides of the dot. In "Hi\r\n.\r\n" (n = 7) the
    // dot is at 4 and the result is 2, the CR before it; Write then scans 4 bytes and leaves
    // ".\r\n" for WriteEnd.
    for (int32_t from = 2; from <= n - 3;) {
        const void* hit = std::memchr(d + from, '.', size_t(n - 2 - from));
        if (!hit) return -1;
        const int32_t dot = int32_t(static_cast<const char*>(hit) - d);
        if (d[dot - 2] == '\r' && d[dot - 1] == '\n' && d[dot + 1] == '\r' && d[dot + 2] == '\n') return dot - 2;
        from = dot + 1;
    }
    return -1;
}

}  // namespace

MailMessageWriteStream::MailMessageWriteStream(WriteStream* next) : LayeredWriteStream(next) {}

// The scanner has entered its new state before a handler runs, so the last piece of a leaf body
// still counts. The state is needed as well because multipart types set m_binaryPart too.
bool MailMessageWriteStream::InBinaryBody() const {
    const int32_t state = m_scanner.GetState();
    return m_binaryPart && (state == MimeScanner::kLeafBody || state == MimeScanner::kLeafPart);
}

// Returns how many bytes at the end must wait: 1 for "abc\r\n.", 2 for "abc\r\n.\r" and 1 for
// "abc\r". Released early, they would hide a terminator split between two calls.
int32_t MailMessageWriteStream::HeldBack(const char* d, int32_t n) const {
    // A last line that may still become the terminator line waits for its end,
    // and so does a CR at the very end.
    int32_t lineStart = -1;
    for (int32_t i = n - 1; i >= 1; --i) {
        if (d[i] == '\n' && d[i - 1] == '\r') {
            lineStart = i + 1;
            break;
        }
    }
    if (lineStart < 0 && m_atLineStart) lineStart = 0;
    if (lineStart >= 0) {
        const int32_t partial = n - lineStart;
        if (partial >= 1 && partial <= 2 && std::memcmp(d + lineStart, ".\r", size_t(partial)) == 0) return partial;
    }
    return n >= 1 && d[n - 1] == '\r' ? 1 : 0;
}

// Tracks the line position by the bytes taken, not those offered. A single byte needs m_lastTookCR
// to see a CR LF that was split between two calls.
void MailMessageWriteStream::Took(const char* d, int32_t n) {
    if (n < 1) return;
    if (n >= 2)
        m_atLineStart = d[n - 2] == '\r' && d[n - 1] == '\n';
    else
        m_atLineStart = m_lastTookCR && d[0] == '\n';
    m_lastTookCR = d[n - 1] == '\r';
}

WriteStatus MailMessageWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    *written = 0;
    if (!m_next || length < 0 || (length > 0 && !data)) return WS_FATAL;

    int32_t scanLength;
    bool scanFinal = true;
    if (m_atLineStart && length >= 3 && std::memcmp(data, ".\r\n", 3) == 0) {
        scanLength = 0;
    } else {
        int32_t i = FindTerminator(data, length);
        if (i >= 0) {
            scanLength = i + 2;
        } else {
            scanFinal = final;
            scanLength = final ? length : length - HeldBack(data, length);
        }
    }

    int32_t consumed = 0;
    WriteStatus answer;
    for (;;) {
        const int32_t r = m_scanner.Scan(data + consumed, scanLength - consumed, scanFinal);
        const int32_t n = m_scanner.ItemLength();
        if (r == MimeScanner::kComplete) {
            // The scanner completes with nothing left to scan, so after a terminator was found
            // data + consumed is its dot.
            if (WriteEnd(data + consumed) == WS_FATAL) {
                OnFatal();
                answer = WS_FATAL;
                break;
            }
            consumed += 3;
            answer = WS_COMPLETE;
            break;
        }
        if (r == MimeScanner::kItem) {
            const int32_t state = m_scanner.GetState();
            // Set before WriteItem, so the handler sees the new type together with its header
            // block.
            if (state == MimeScanner::kHeadersParsed || state == MimeScanner::kPartHeadersParsed)
                m_binaryPart = MimeScanner::IsBinaryType(m_scanner.CurrentType());
            if (WriteItem(data + consumed, n) == WS_FATAL) {
                OnFatal();
                answer = WS_FATAL;
                break;
            }
            consumed += n;
            continue;
        }
        // What the scanner left after a content piece needs later bytes to be judged, so the call
        // ends here instead of looping.
        if (r == MimeScanner::kContent) {
            if (WriteContent(data + consumed, n) == WS_FATAL) {
                OnFatal();
                answer = WS_FATAL;
                break;
            }
            consumed += n;
            answer = WS_ACCEPTED;
            break;
        }
        if (r == MimeScanner::kNeedMore) {
            if (length - consumed >= kNeedMoreLimit) {
                MAIL_LOG(kLogProtocol, "mail message: %ld bytes without a piece the scanner could take; relaying unchanged",
                         long(length - consumed));
                OnMalformed();
                answer = WS_MALFORMED;
                break;
            }
            OnNeedMore();
            answer = WS_ACCEPTED;
            break;
        }
        if (r == MimeScanner::kMalformed) {
            MAIL_LOG(kLogProtocol, "mail message: cannot follow the message in scanner state %ld; relaying unchanged",
                     long(m_scanner.GetState()));
            OnMalformed();
            answer = WS_MALFORMED;
            break;
        }
        MAIL_LOG(kLogOutOfMemory, "mail message: out of memory in the MIME scanner");
        OnFatal();
        answer = WS_FATAL;
        break;
    }
    Took(data, consumed);
    *written = consumed;
    return answer;
}

WriteStatus MailMessageWriteStream::Pass(const char* data, int32_t length, bool final) {
    int32_t taken = 0;
    WriteStatus s = m_next->Write(data, length, final, &taken);
    if (s == WS_FATAL || s == WS_MALFORMED || taken != length) {
        MAIL_LOG(kLogError, "mail message: the stream below took %ld of %ld bytes (status %d)", long(taken), long(length),
                 int(s));
        return WS_FATAL;
    }
    return s;
}

WriteStatus MailMessageWriteStream::WriteEnd(const char* terminator) { return Pass(terminator, 3, true); }

WriteStatus MailMessageWriteStream::WriteContent(const char* data, int32_t length) {
    return length > 0 ? Pass(data, length, false) : WS_ACCEPTED;
}

// An item closes its piece, hence final for the stream below; WriteContent passes false because
// more of the same body follows.
WriteStatus MailMessageWriteStream::WriteItem(const char* data, int32_t length) {
    return length > 0 ? Pass(data, length, true) : WS_ACCEPTED;
}
