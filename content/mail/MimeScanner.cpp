/*
 * Walks a MIME message piece by piece without storing it, keeping a state, the last result and
 * stacks of open types, multipart boundaries and default part types. Scan runs one Step on the
 * data, then records the bytes of an item or content piece as consumed and enters the next state.
 * Header blocks, boundary lines and the last piece of a body come out as items, earlier body
 * pieces as content. The caller advances by the item length and offers the rest again at the
 * front, because a step may stop right before a boundary line that the next step must see.
 */
#include "content/mail/MimeScanner.h"

#include <cstring>

#include "common/core/StringFunctions.h"
#include "common/core/TransientMemory.h"

namespace {

const char kTextPlain[] = "text/plain";
// The body of such a part is a message with headers of its own, so Step parses headers again
// instead of scanning a leaf.
const char kMessageRfc822[] = "message/rfc822";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsPrintable(char c) { return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool EqualNoCase(const char* a, const char* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool StartsWithNoCase(const char* s, const char* prefix) {
    // Top() of an empty stack is null; answering false here ends the loops that pop types.
    if (!s) return false;
    for (; *prefix; ++s, ++prefix)
        if (!*s || Lower(*s) != Lower(*prefix)) return false;
    return true;
}

// The media type names exactly this one (parameters may follow).
bool IsType(const char* type, const char* name) {
    if (!StartsWithNoCase(type, name)) return false;
    // The prefix alone is not enough: "message/rfc822-headers" must not count as "message/rfc822".
    char after = type[std::strlen(name)];
    return after == '\0' || after == ';' || after == ' ';
}

// Offset of the first needle in d[from, n), -1 when none.
int32_t Find(const char* d, int32_t n, const char* needle, int32_t m, int32_t from) {
    if (m < 1) return -1;
    while (from <= n - m) {
        // Searches just the starting points that leave room for all m bytes, so the memcmp stays
        // inside d.
        const void* hit = std::memchr(d + from, needle[0], size_t(n - m - from + 1));
        if (!hit) return -1;
        int32_t i = int32_t(static_cast<const char*>(hit) - d);
        if (std::memcmp(d + i, needle, size_t(m)) == 0) return i;
        from = i + 1;
    }
    return -1;
}

// Offset just past the last CR LF in d[0, n), 0 when none.
int32_t PastLastCRLF(const char* d, int32_t n) {
    for (int32_t i = n - 1; i >= 1; --i)
        if (d[i] == '\n' && d[i - 1] == '\r') return i + 1;
    return 0;
}

// The Content-Type value from p on, unfolded, blank runs outside quotes made one
// blank, a blank after every unquoted ';', up to the line's end or the first byte
// that is neither printable nor blank; trailing blanks cut. Writes to out when it
// is not null, at most room bytes; returns the length.
int32_t NormaliseType(const char* p, const char* end, char* out, int32_t room) {
    // For example, multipart/mixed;boundary="a  b" becomes multipart/mixed; boundary="a  b": a
    // blank is added after the ';' and the quoted blanks stay. The length is counted even where
    // nothing is written, so ParseHeaders calls once with a null out to measure and once more to
    // fill.
    int32_t len = 0;
    int32_t keep = 0;
    bool quoted = false;
    bool blank = false;         // a blank run waits to be written
    bool afterSemicolon = false;  // the blank after ';' was written already
    auto emit = [&](char c) {
        if (out && len < room) out[len] = c;
        ++len;
    };
    while (p < end) {
        char c = *p;
        if (c == '\r') {
            if (end - p >= 3 && p[1] == '\n' && IsBlank(p[2])) {  // folded: the value goes on
                // Skips only the CR LF; the blank after it is handled by the next round like
                // another blank of the value.
                p += 2;
                continue;
            }
            break;
        }
        if (IsBlank(c)) {
            if (quoted)
                emit(c);
            else
                blank = true;
            ++p;
            continue;
        }
        if (!IsPrintable(c)) break;
        if (blank && keep > 0 && !afterSemicolon) emit(' ');
        blank = false;
        afterSemicolon = false;
        emit(c);
        keep = len;
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            emit(' ');
            afterSemicolon = true;
        }
        ++p;
    }
    // keep is the length through the last character that is not a blank. For "a/b;" the added
    // blank makes len 5, but keep is 4.
    return keep;
}

// s[0, len) is the start of "--" b CR LF or of "--" b "--" CR LF.
bool MayBecomeBoundaryLine(const char* s, int32_t len, const char* b, int32_t bl) {
    if (len < 1) return false;
    if (std::memcmp(s, "--", size_t(len < 2 ? len : 2)) != 0) return false;
    if (len <= 2) return true;
    if (std::memcmp(s + 2, b, size_t(len - 2 < bl ? len - 2 : bl)) != 0) return false;
    // With b = "XY", "--X", "--XY\r" and "--XY-" may still become boundary lines, while "--XYZ"
    // may not. rest counts the bytes after b, which must begin one of the two endings.
    const int32_t rest = len - 2 - bl;
    if (rest <= 0) return true;
    const char* tail = s + 2 + bl;
    return (rest <= 2 && std::memcmp(tail, "\r\n", size_t(rest)) == 0) ||
           (rest <= 4 && std::memcmp(tail, "--\r\n", size_t(rest)) == 0);
}

bool IsBoundaryChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the terminating zero, so '\0' is ruled out first. That is what stops
    // ParseHeaders' boundary loop at the end of the type string.
    return c != '\0' && std::strchr(" #'()+_,-./:=?", c) != nullptr;
}

}  // namespace

// ---------------------------------------------------------------- TransientStringStack

TransientStringStack::Entry::~Entry() { TransientString::Free(text); }

TransientStringStack::~TransientStringStack() { Clear(); }

bool TransientStringStack::Push(char* s) {
    // Push owns s from the call on, even when it fails: it is freed here directly, or by the
    // entry's destructor if the append fails. Callers must not free it afterwards.
    Entry* e = new (std::nothrow) Entry(s);
    if (!e) {
        TransientString::Free(s);
        return false;
    }
    if (!m_list.Append(e)) {
        delete e;
        return false;
    }
    return true;
}

const char* TransientStringStack::Top() const {
    Entry* e = m_list.Back();
    return e ? e->text : nullptr;
}

void TransientStringStack::Pop() {
    Entry* e = m_list.Back();
    if (!e) return;
    m_list.Remove(e);
    delete e;
}

void TransientStringStack::Clear() { m_list.Clear(); }

// ---------------------------------------------------------------- MimeScanner

bool MimeScanner::IsBinaryType(const char* type) {
    if (!type) return false;
    // Whatever is not text/ or application/x-javascript counts as binary, including multipart
    // types and message/rfc822. A caller that wants binary data must also check that it is in a
    // leaf body.
    return !StartsWithNoCase(type, "text/") && !StartsWithNoCase(type, "application/x-javascript");
}

int32_t MimeScanner::Scan(const char* data, int32_t length, bool final) {
    m_itemLength = -1;
    if (length < 0 || (length > 0 && !data)) return kMalformed;
    if (length == 0 && !final) return kNeedMore;
    int32_t next = m_state;
    // next takes effect only with kItem or kContent, so Step may set it before it knows whether
    // the piece is there.
    int32_t r = Step(data, length, final, &next);
    switch (r) {
    case kItem:
        Consumed(data, m_itemLength);
        Enter(next);
        // The state becomes kEnd only through an item of length 0, so kComplete means that no
        // bytes are left.
        if (m_state == kEnd && final) r = kComplete;
        break;
    case kContent:
        Consumed(data, m_itemLength);
        Enter(next);
        // At the message's end, content that reaches the last byte is its body's closing piece and
        // so an item. Bytes still held back have nothing left to wait for.
        if (final) r = m_itemLength == length ? kItem : kMalformed;
        break;
    case kNeedMore:
        if (final) r = kMalformed;
        break;
    default:
        break;
    }
    // Step reads m_lastResult to tell a body that goes on from one that has ended. kNeedMore
    // consumed nothing, so it must not overwrite that answer.
    if (r != kNeedMore) m_lastResult = r;
    return r;
}

void MimeScanner::Enter(int32_t state) {
    // The stacks are popped in the next Step, so they still describe the multipart while the
    // caller handles its closing line.
    if (state == kClosingPassed) m_closingPending = true;
    m_state = state;
}

int32_t MimeScanner::Step(const char* d, int32_t n, bool final, int32_t* next) {
    switch (m_state) {
    case kMessageHeaders:
        if (n == 0 && final) {  // an empty message
            *next = kEnd;
            return Item(0, kItem);
        }
        *next = kHeadersParsed;
        return ParseHeaders(d, n, kTextPlain);

    case kHeadersParsed:
    case kPartHeadersParsed: {
        const char* type = m_types.Top();
        if (IsType(type, kMessageRfc822)) {
            *next = kHeadersParsed;
            return ParseHeaders(d, n, kTextPlain);
        }
        if (StartsWithNoCase(type, "multipart/")) {
            // kMalformed only means here that the opening line does not come at once; the preamble
            // is scanned instead.
            if (BoundaryLine(d, n, false) == kItem) {
                *next = kPartHeaders;
                return kItem;
            }
            *next = kPreamble;
            return FindOpeningLine(d, n);
        }
        *next = m_state == kHeadersParsed ? kLeafBody : kLeafPart;
        return ScanBody(d, n);
    }

    case kLeafBody:
        // The body goes on until ScanBody has reported an item; the step after that deals with
        // what follows the body.
        if (m_lastResult != kItem) {
            *next = kLeafBody;
            return ScanBody(d, n);
        }
        // With multipart/mixed, message/rfc822 and text/plain on the stack, this pops text/plain
        // and the next pop the message/rfc822 that carried it. The loop removes further
        // message/rfc822 levels, leaving multipart/mixed on top for the boundary line.
        m_types.Pop();
        if (!m_boundaries.IsEmpty()) {
            // The embedded message is over, and with it the part that carried it.
            m_types.Pop();
            while (IsType(m_types.Top(), kMessageRfc822)) m_types.Pop();
            return OpeningOrClosing(d, n, next);
        }
        m_types.Clear();
        *next = kEnd;
        return CheckEnd(n);

    case kPreamble:
        // FindOpeningLine stopped right before the opening line, so that line must now be at the
        // front of the data.
        if (m_lastResult == kItem) {
            *next = kPartHeaders;
            return BoundaryLine(d, n, false);
        }
        *next = kPreamble;
        return FindOpeningLine(d, n);

    case kPartHeaders:
        *next = kPartHeadersParsed;
        return PartHeaders(d, n);

    case kLeafPart:
        if (m_lastResult != kItem) {
            *next = kLeafPart;
            return ScanBody(d, n);
        }
        m_types.Pop();
        return OpeningOrClosing(d, n, next);

    case kClosingPassed:
        // Pops one entry from each stack for the multipart just closed. The flag makes this happen
        // once, even when the step is repeated after kNeedMore; a second closing line sets it
        // again through Enter.
        if (m_closingPending) {
            m_closingPending = false;
            m_defaultTypes.Pop();
            m_boundaries.Pop();
            m_types.Pop();
            // If that multipart was the body of an embedded message, the message ends with it.
            if (IsType(m_types.Top(), kMessageRfc822)) m_types.Pop();
        }
        if (!m_boundaries.IsEmpty()) {
            // An outer multipart may continue at once with another part or with its own closing
            // line; otherwise text after the closing line is scanned up to the next boundary.
            if (BoundaryLine(d, n, false) == kItem) {
                *next = kPartHeaders;
                return kItem;
            }
            if (BoundaryLine(d, n, true) == kItem) {
                *next = kClosingPassed;
                return kItem;
            }
        } else if (n == 0) {
            *next = kEnd;
            return CheckEnd(n);
        }
        *next = kAfterClosing;
        return ScanBody(d, n);

    case kAfterClosing:
        if (m_lastResult != kItem) {
            *next = kAfterClosing;
            return ScanBody(d, n);
        }
        if (!m_boundaries.IsEmpty()) return OpeningOrClosing(d, n, next);
        *next = kEnd;
        return CheckEnd(n);

    case kEnd:
        // Only the message's end may follow its end.
        if (n == 0 && final) return Item(0, kItem);
        return kMalformed;

    default:
        return kMalformed;
    }
}

// For use right after ScanBody ended a piece at a boundary of the innermost multipart: the line
// there either opens the next part or closes the multipart.
int32_t MimeScanner::OpeningOrClosing(const char* d, int32_t n, int32_t* next) {
    if (BoundaryLine(d, n, false) == kItem) {
        *next = kPartHeaders;
        return kItem;
    }
    *next = kClosingPassed;
    return BoundaryLine(d, n, true);
}

int32_t MimeScanner::Item(int32_t length, int32_t result) {
    m_itemLength = length;
    return result;
}

bool MimeScanner::PushCopy(TransientStringStack* stack, const char* s, int32_t n) {
    char* copy = TransientString::Duplicate(s, n);
    return copy && stack->Push(copy);
}

int32_t MimeScanner::ParseHeaders(const char* d, int32_t n, const char* defaultType) {
    // The block ends at its first blank line, which may be its first line.
    int32_t end;
    if (n >= 2 && d[0] == '\r' && d[1] == '\n') {
        end = 2;
    } else {
        int32_t i = Find(d, n, "\r\n\r\n", 4, 0);
        if (i < 0) return kNeedMore;
        end = i + 4;
    }

    // The last Content-Type line counts.
    int32_t value = -1;
    // Goes from line to line. For "A: b\r\n\r\n" end is 8: p goes from 0 to 6 and the loop stops
    // before the blank line. Find cannot fail, since a CR LF still lies ahead of p.
    for (int32_t p = 0; p < end - 2;) {
        if (end - p >= 13 && EqualNoCase(d + p, "content-type:", 13)) value = p + 13;
        p = Find(d, end, "\r\n", 2, p) + 2;
    }

    char* type;
    int32_t typeLength;
    if (value >= 0) {
        typeLength = NormaliseType(d + value, d + end, nullptr, 0);
        // A Content-Type line without a value is refused rather than given the default type.
        if (typeLength < 1) return kMalformed;
        type = TransientString::AllocateTerminated(typeLength);
        if (!type) return kOutOfMemory;
        NormaliseType(d + value, d + end, type, typeLength);
        type[typeLength] = '\0';
    } else {
        typeLength = int32_t(std::strlen(defaultType));
        type = TransientString::Duplicate(defaultType, typeLength);
        if (!type) return kOutOfMemory;
    }

    if (StartsWithNoCase(type, "multipart/")) {
        // The leading blank keeps the match to the start of a parameter, and NormaliseType has put
        // one after each unquoted ';'. The searched text is 10 characters long, hence at + 10.
        int32_t at = FindSubstringNoCase(type, typeLength, " boundary=");
        if (at < 0) {
            TransientString::Free(type);
            return kMalformed;
        }
        const char* b = type + at + 10;
        // For boundary="a b " the opening quote is skipped, the loop stops at the closing quote,
        // which is no boundary character, and the trailing blank is cut: "a b" remains.
        if (*b == '"') ++b;
        int32_t bl = 0;
        while (IsBoundaryChar(b[bl])) ++bl;
        while (bl > 0 && b[bl - 1] == ' ') --bl;
        if (bl < 1) {
            TransientString::Free(type);
            return kMalformed;
        }
        const char* partDefault = IsType(type, "multipart/digest") ? kMessageRfc822 : kTextPlain;
        // The three stacks grow together, and kClosingPassed pops one entry from each. b points
        // into type, which stays valid because the type stack now owns it.
        if (!m_types.Push(type)) return kOutOfMemory;
        if (!PushCopy(&m_boundaries, b, bl)) return kOutOfMemory;
        if (!PushCopy(&m_defaultTypes, partDefault, int32_t(std::strlen(partDefault)))) return kOutOfMemory;
        return Item(end, kItem);
    }
    if (!m_types.Push(type)) return kOutOfMemory;
    return Item(end, kItem);
}

int32_t MimeScanner::PartHeaders(const char* d, int32_t n) {
    if (n < 2) return kNeedMore;
    const char* defaultType = m_defaultTypes.Top() ? m_defaultTypes.Top() : kTextPlain;
    // In a digest the default is message/rfc822, so after this blank line the embedded message's
    // own headers come next.
    if (d[0] == '\r' && d[1] == '\n') {
        // No headers: the part has the multipart's default type.
        if (!PushCopy(&m_types, defaultType, int32_t(std::strlen(defaultType)))) return kOutOfMemory;
        return Item(2, kItem);
    }
    return ParseHeaders(d, n, defaultType);
}

int32_t MimeScanner::NextLineStart(const char* d, int32_t n, int32_t from) {
    int32_t i = Find(d, n, "\r\n", 2, from);
    return i < 0 ? -1 : i + 2;
}

int32_t MimeScanner::ScanBody(const char* d, int32_t n) {
    if (n < 1) return Item(0, kContent);  // the message ends here: a body may end with it
    const char* b = m_boundaries.Top();
    if (!b) {
        if (n == 1 && d[0] == '\r') return kNeedMore;
        // Without a multipart around it the body has no end but the message's, so everything is
        // content. A last CR waits, to keep a CR LF in one piece.
        return Item(d[n - 1] == '\r' ? n - 1 : n, kContent);
    }

    // A boundary is "--" b at a line start followed at once by CR LF or "--" CR LF;
    // the CR LF before it belongs to the item.
    const int32_t bl = int32_t(std::strlen(b));
    // With b = "XY", "abc\r\n--XY\r\n" has n = 11: p is 5, the 6 bytes of the line just fit, and
    // the item is the 5 bytes before it. A boundary line at the very front gives an item of length
    // 0, which still ends the body.
    for (int32_t p = m_atLineStart ? 0 : NextLineStart(d, n, 0); p >= 0 && p + bl + 4 <= n;
         p = NextLineStart(d, n, p)) {
        if (d[p] != '-' || d[p + 1] != '-' || std::memcmp(d + p + 2, b, size_t(bl)) != 0) continue;
        const char* after = d + p + 2 + bl;
        const int32_t room = n - p - 2 - bl;
        if ((after[0] == '\r' && after[1] == '\n') || (room >= 4 && std::memcmp(after, "--\r\n", 4) == 0))
            return Item(p, kItem);
    }

    // Everything else is content, but for a last line that may still grow into a
    // boundary line, and a CR at the very end.
    int32_t keep = n;
    // For "abc\r\n--X" and b = "XY" the last line starts at 5 and may still become a boundary, so
    // 5 bytes are released and "--X" waits.
    const int32_t lineStart = PastLastCRLF(d, n);
    if ((lineStart > 0 || m_atLineStart) && MayBecomeBoundaryLine(d + lineStart, n - lineStart, b, bl))
        keep = lineStart;
    else if (d[n - 1] == '\r')
        keep = n - 1;
    if (keep < 1) return kNeedMore;
    return Item(keep, kContent);
}

int32_t MimeScanner::FindOpeningLine(const char* d, int32_t n) {
    const char* b = m_boundaries.Top();
    if (!b) return kMalformed;
    const int32_t bl = int32_t(std::strlen(b));
    // Unlike ScanBody, this accepts only an opening line; a closing line before the first part is
    // preamble text.
    for (int32_t p = m_atLineStart ? 0 : NextLineStart(d, n, 0); p >= 0 && p + bl + 4 <= n;
         p = NextLineStart(d, n, p)) {
        if (d[p] == '-' && d[p + 1] == '-' && std::memcmp(d + p + 2, b, size_t(bl)) == 0 && d[p + 2 + bl] == '\r' &&
            d[p + 3 + bl] == '\n')
            return Item(p, kItem);
    }
    // Preamble is released in whole lines, so an unfinished last line waits and an opening line
    // cannot be cut in two.
    const int32_t through = PastLastCRLF(d, n);
    if (through < 1) return kNeedMore;
    return Item(through, kContent);
}

int32_t MimeScanner::BoundaryLine(const char* d, int32_t n, bool closing) {
    const char* b = m_boundaries.Top();
    if (!b) return kMalformed;
    const int32_t bl = int32_t(std::strlen(b));
    const int32_t lineLength = bl + (closing ? 6 : 4);
    // An incomplete line is refused as well. Callers either try something else then or know from
    // the piece before that the whole line is present.
    if (n < lineLength || d[0] != '-' || d[1] != '-' || std::memcmp(d + 2, b, size_t(bl)) != 0) return kMalformed;
    if (std::memcmp(d + 2 + bl, closing ? "--\r\n" : "\r\n", size_t(lineLength - 2 - bl)) != 0) return kMalformed;
    return Item(lineLength, kItem);
}

// Gives the empty item that Scan turns into kComplete; bytes after the end of the structure make
// the message malformed.
int32_t MimeScanner::CheckEnd(int32_t n) { return n == 0 ? Item(0, kItem) : kMalformed; }

// Keeps the line position between calls, so that ScanBody knows whether offset 0 can start a
// boundary line. An empty item leaves it as it was, and a single '\n' ends a line only if the byte
// consumed before it was a CR.
void MimeScanner::Consumed(const char* d, int32_t n) {
    if (n < 1) return;
    if (n >= 2)
        m_atLineStart = d[n - 2] == '\r' && d[n - 1] == '\n';
    else
        m_atLineStart = m_lastConsumedCR && d[0] == '\n';
    m_lastConsumedCR = d[n - 1] == '\r';
}
