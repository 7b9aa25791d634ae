/*
 * Splits a mail dialogue at CR LF and offers only whole lines to the stream below; an unfinished
 * line stays with the caller, who sees from written how much went. Each Write finds the line ends
 * and sends them through PassOn, and the status tells the caller when to act or to stop tracking.
 * POP3 takes one line per call, except inside multi-line replies, and matches replies to a queue
 * that ExpectReply fills. SMTP passes all whole lines at once, and its command tracker tells the
 * reply tracker about STARTTLS through StartTLSSent.
 */
#include "content/mail/MailLineWriteStreams.h"

#include <cstring>
#include <new>

#include "content/mail/MailChannels.h"
#include "content/mail/MailLog.h"

namespace {

// Changes ASCII letters only, so the locale has no effect on how commands are recognised.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool StartsNoCase(const char* s, int32_t n, const char* prefix) {
    // A line shorter than the prefix fails at i >= n, before anything past its end is read.
    int32_t i = 0;
    for (; prefix[i]; ++i)
        if (i >= n || Lower(s[i]) != Lower(prefix[i])) return false;
    return true;
}

// Offset of the CR of the first CR LF at or after from, -1 when none.
int32_t FindCRLF(const char* d, int32_t n, int32_t from = 0) {
    // The last byte is not searched, as a CR there has no partner yet and d[i + 1] would lie
    // outside. In "a" CR "b" CR LF the CR at 1 is skipped and 3 is returned.
    while (from < n - 1) {
        const void* hit = std::memchr(d + from, '\r', size_t(n - 1 - from));
        if (!hit) return -1;
        int32_t i = int32_t(static_cast<const char*>(hit) - d);
        if (d[i + 1] == '\n') return i;
        from = i + 1;
    }
    return -1;
}

// Offset of the CR of the last CR LF that ends before `end`, -1 when none.
int32_t FindLastCRLF(const char* d, int32_t end) {
    for (int32_t i = end - 1; i >= 1; --i)
        if (d[i] == '\n' && d[i - 1] == '\r') return i - 1;
    return -1;
}

int32_t FindSequence(const char* d, int32_t n, const char* needle, int32_t m) {
    // If n is below m there is no round at all. The memchr range stops at the last offset where
    // the needle still fits, which keeps memcmp inside the data.
    for (int32_t from = 0; from <= n - m;) {
        const void* hit = std::memchr(d + from, needle[0], size_t(n - m - from + 1));
        if (!hit) return -1;
        int32_t i = int32_t(static_cast<const char*>(hit) - d);
        if (std::memcmp(d + i, needle, size_t(m)) == 0) return i;
        from = i + 1;
    }
    return -1;
}

// A reply line whose code is c and that ends its reply (no '-' after the code).
bool IsFinalReplyLine(const char* line, int32_t n, const char* code) {
    return n >= 3 && std::memcmp(line, code, 3) == 0 && (n == 3 || line[3] != '-');
}

}  // namespace

// ---------------------------------------------------------------- MailLineWriteStream

MailLineWriteStream::MailLineWriteStream(WriteStream* next, uint32_t direction, bool compress)
    : LayeredWriteStream(next), m_direction(direction), m_compress(compress) {}

// An empty write is fine even when final. An unfinished line is malformed if no more can come;
// otherwise 2048 bytes may wait and 2049 are too many.
WriteStatus MailLineWriteStream::NoLine(int32_t length, bool final) {
    if (length == 0) return WS_ACCEPTED;
    if (final) return WS_MALFORMED;
    return length <= kMaxLine ? WS_ACCEPTED : WS_MALFORMED;
}

WriteStatus MailLineWriteStream::PassOn(const char* data, int32_t length, int32_t* taken) {
    *taken = 0;
    WriteStatus s;
    if (m_compress && HookChannelCompressor(this, kMailChannelB)) {
        s = m_next->Write(data, length, true, taken);
        UnhookChannelCompressor(this);
    } else {
        s = m_next->Write(data, length, true, taken);
    }
    if (s == WS_MALFORMED || s == WS_FATAL) return s;
    // A partial take is a failure even if the stream below reported success; taken still tells how
    // much went.
    if (*taken != length) {
        MAIL_LOG(kLogError, "mail lines: the stream below took %ld of %ld bytes", long(*taken), long(length));
        return WS_FATAL;
    }
    // WS_COMPLETE from below is turned into WS_ACCEPTED here, so that the answer is left for the
    // trackers to give.
    return WS_ACCEPTED;
}

// ---------------------------------------------------------------- POP3LineWriteStream

POP3LineWriteStream::POP3LineWriteStream(WriteStream* next, uint32_t direction, bool compress)
    : MailLineWriteStream(next, direction, compress) {}

ResponseType POP3LineWriteStream::Classify(const char* line, int32_t n) {
    if (StartsNoCase(line, n, "RETR") || StartsNoCase(line, n, "TOP")) return RT_Message;
    if (StartsNoCase(line, n, "STLS")) return RT_TLSStart;
    if (StartsNoCase(line, n, "CAPA")) return RT_MultiLine;
    if (StartsNoCase(line, n, "LIST") || StartsNoCase(line, n, "UIDL")) {
        // Starts after the four-letter verb. "LIST" and "LIST" with trailing blanks are
        // multi-line, "LIST 3" is a single line.
        for (int32_t i = 4; i < n; ++i)
            if (line[i] != ' ' && line[i] != '\t') return RT_SingleLine;
        return RT_MultiLine;
    }
    return RT_SingleLine;
}

void POP3LineWriteStream::ExpectReply(ResponseType kind) {
    // A reply that came before its command was reported has already been passed on, so this
    // command must not be queued. With two early replies, the next two calls queue nothing and the
    // third one does.
    if (m_earlyReplies > 0) {
        --m_earlyReplies;
        return;
    }
    // The queue holds heap entries, which Dequeue deletes after taking them out; one that could
    // not be queued is deleted here.
    int32_t* entry = new (std::nothrow) int32_t(kind);
    if (!entry || !m_expected.Append(entry)) {
        delete entry;
        MAIL_LOG(kLogOutOfMemory, "POP3 lines: out of memory queueing a reply kind");
    }
}

void POP3LineWriteStream::Reset() {
    m_expected.Clear();
    m_inMultiLine = false;
    m_earlyReplies = 0;
    // The greeting belongs to the start of the connection. After a reset, a reply that nothing
    // expects counts as early instead.
    m_greetingPending = false;
}

void POP3LineWriteStream::Dequeue() { delete m_expected.PopFront(); }

WriteStatus POP3LineWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    *written = 0;
    if (!m_next || length < 0 || (length > 0 && !data)) return WS_FATAL;
    const int32_t eol = FindCRLF(data, length);
    if (eol < 0) return NoLine(length, final);
    if (m_direction == kCommands) {
        // Kept so the caller can read it after WS_COMPLETE and give it to the reply tracker.
        // Further commands in the buffer wait for the next call, so each gets its own kind.
        m_lastKind = Classify(data, eol);
        WriteStatus s = PassOn(data, eol + 2, written);
        return s == WS_ACCEPTED ? WS_COMPLETE : s;
    }
    return WriteReply(data, length, eol, written);
}

WriteStatus POP3LineWriteStream::WriteReply(const char* data, int32_t length, int32_t eol, int32_t* written) {
    const int32_t* head = m_expected.Front();
    const bool positive = data[0] == '+';
    // A reply with an empty queue is either the server's greeting, accepted once, or an answer
    // that overtook its ExpectReply call.
    if (!head) {
        if (m_greetingPending)
            m_greetingPending = false;
        else
            ++m_earlyReplies;
        return PassOn(data, eol + 2, written);
    }
    switch (*head) {
    case RT_Message: {
        // This frees the entry that head points to, so *head must not be read from here on.
        Dequeue();
        WriteStatus s = PassOn(data, eol + 2, written);
        // A negative reply has no message after it, so only a positive one makes the proxy act.
        return s == WS_ACCEPTED && positive ? WS_COMPLETE : s;
    }
    case RT_TLSStart: {
        Dequeue();
        WriteStatus s = PassOn(data, eol + 2, written);
        if (s != WS_ACCEPTED || !positive) return s;
        m_tlsAccepted = true;
        return WS_MALFORMED;  // what follows is TLS: the proxy stops tracking
    }
    case RT_MultiLine: {
        if (!m_inMultiLine) {
            // A line with neither sign is passed on, but the expected reply stays queued.
            if (!positive && data[0] != '-') return PassOn(data, eol + 2, written);
            if (!positive) {
                // An error answer is a single line even for a multi-line command, so no terminator
                // is awaited.
                Dequeue();
                return PassOn(data, eol + 2, written);
            }
            m_inMultiLine = true;
        }
        const int32_t end = FindSequence(data, length, "\r\n.\r\n", 5);
        if (end >= 0) {
            Dequeue();
            m_inMultiLine = false;
            return PassOn(data, end + 5, written);
        }
        if (length < kMultiLineHold) return WS_ACCEPTED;
        // Keep the last line end back: it may be the start of the terminator.
        const int32_t last = FindLastCRLF(data, length);
        // Cutting at the second last line end keeps a full line back. If the data ends in "b" CR
        // LF ".", cutting after that CR LF would leave only the dot, and the five-byte search
        // could not match once the rest came.
        const int32_t secondLast = last < 0 ? -1 : FindLastCRLF(data, last);
        if (secondLast < 0) return WS_ACCEPTED;
        return PassOn(data, secondLast + 2, written);
    }
    default:
        Dequeue();
        return PassOn(data, eol + 2, written);
    }
}

// ---------------------------------------------------------------- SMTPLineWriteStream

SMTPLineWriteStream::SMTPLineWriteStream(WriteStream* next, uint32_t direction, bool compress)
    : MailLineWriteStream(next, direction, compress) {}

WriteStatus SMTPLineWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    *written = 0;
    if (!m_next || length < 0 || (length > 0 && !data)) return WS_FATAL;
    const int32_t last = FindLastCRLF(data, length);
    if (last < 0) return NoLine(length, final);
    // Everything up to the last line end goes down in one write. For "250 ok" CR LF "250", last is
    // 6 and through is 8, and the final three bytes stay with the caller.
    const int32_t through = last + 2;

    WriteStatus verdict = WS_ACCEPTED;
    if (m_direction == kReplies) {
        // Replies are examined only when the buffer stops at a line end. The verdict is returned
        // after the lines were passed on, and a failure below takes its place.
        if (through == length && length >= 4) verdict = ExamineReplies(data, length);
    } else if (m_replyPeer) {
        for (int32_t p = 0; p < through;) {
            const int32_t e = FindCRLF(data, through, p);
            // The peer is told before the command goes down, so it is already waiting when the
            // server answers.
            if (StartsNoCase(data + p, e - p, "STARTTLS")) m_replyPeer->StartTLSSent();
            p = e + 2;
        }
    }
    WriteStatus s = PassOn(data, through, written);
    return s != WS_ACCEPTED ? s : verdict;
}

WriteStatus SMTPLineWriteStream::ExamineReplies(const char* data, int32_t length) {
    const int32_t firstEnd = FindCRLF(data, length);
    if (IsFinalReplyLine(data, firstEnd, "354")) return WS_COMPLETE;
    if (m_startTLSPending) {
        // Only the answer to STARTTLS starts TLS; a greeting "220" never does.
        for (int32_t p = 0; p < length;) {
            const int32_t e = FindCRLF(data, length, p);
            // Each line is tried, as answers to earlier commands may share the buffer: in "250 ok"
            // CR LF "220 go" CR LF the second one matches. A "220-" line does not end its reply
            // and is passed over.
            if (IsFinalReplyLine(data + p, e - p, "220")) {
                m_startTLSPending = false;
                return WS_MALFORMED;
            }
            p = e + 2;
        }
    }
    if (firstEnd >= 3 && std::memcmp(data, "220", 3) == 0) m_greetingPending = false;
    if (firstEnd + 2 < length) {
        // More than one line is present here, so an earlier line end is found. In "250 a" CR LF
        // "354 go" CR LF, 15 bytes long, the search before offset 13 returns 5 and the last line
        // starts at 7.
        const int32_t lastStart = FindLastCRLF(data, length - 2) + 2;
        if (IsFinalReplyLine(data + lastStart, length - 2 - lastStart, "354")) return WS_COMPLETE;
    }
    return WS_ACCEPTED;
}
