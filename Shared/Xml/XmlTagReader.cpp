/*
 * Scans a text in place: each search moves m_cursor forward and fills an XmlElement with pointers
 * into that same text. SetBuffer has to come first, then SetTag or SetMode chooses what GetNext
 * looks for. With a set name GetNext goes straight to FindOpeningTag; in kAnyElement mode
 * FindAnyElement first takes the name of the next tag into m_tag and then uses the same function.
 * A found element leaves the cursor behind its closing tag, so repeated GetNext calls give
 * siblings, and a nested level is read by passing the element to SetBufferToElement.
 */
#include "Shared/Xml/XmlTagReader.h"

#include <cstring>

namespace {

const char kCDataOpen[] = "<![CDATA[";
const uint32_t kCDataOpenLength = sizeof kCDataOpen - 1;
const char kCDataClose[] = "]]>";
const uint32_t kCDataCloseLength = sizeof kCDataClose - 1;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// True when [at, end) begins with the pattern.
bool StartsWith(const char* at, const char* end, const char* pattern, size_t patternLength) {
    // The length test comes first, so memcmp stays inside the text. It needs at <= end: a negative
    // distance would turn into a huge size_t.
    return size_t(end - at) >= patternLength && memcmp(at, pattern, patternLength) == 0;
}

}  // namespace

bool XmlElement::GetAttribute(const char* name, char* buffer, uint32_t size) const {
    if (!name || !buffer || size == 0) return false;
    // Emptied before the search, so a false result from here on leaves an empty string in the
    // buffer.
    buffer[0] = 0;
    if (!m_attributes || m_attributesLength == 0) return false;
    const size_t nameLength = strlen(name);
    const char* p = m_attributes;
    const char* end = m_attributes + m_attributesLength;
    // name = "value" pairs; names are only taken where a name stands, never inside a value.
    for (;;) {
        while (p < end && IsBlank(*p)) ++p;
        if (p >= end) return false;
        const char* nameStart = p;
        while (p < end && *p != '=' && !IsBlank(*p)) ++p;
        const char* nameEnd = p;
        while (p < end && IsBlank(*p)) ++p;
        // Text that breaks the name = "value" form ends the search: in a b="1" the name a is
        // followed by b instead of '=', so b is not reached.
        if (p >= end || *p != '=') return false;
        ++p;
        while (p < end && IsBlank(*p)) ++p;
        if (p >= end || (*p != '"' && *p != '\'')) return false;
        // Only the quote that opened the value closes it, so the other kind may stand inside:
        // t="it's" gives it's.
        const char quote = *p++;
        const char* valueStart = p;
        while (p < end && *p != quote) ++p;
        if (p >= end) return false;
        const char* valueEnd = p++;
        // Length and bytes must both agree, so code does not match codes. When a name occurs
        // twice, the first one wins.
        if (size_t(nameEnd - nameStart) == nameLength && memcmp(nameStart, name, nameLength) == 0) {
            size_t n = size_t(valueEnd - valueStart);
            // One byte is kept for the terminator: with size 4 the value 12345 becomes 123, and
            // the result is still true.
            if (n > size - 1) n = size - 1;
            memcpy(buffer, valueStart, n);
            buffer[n] = 0;
            return true;
        }
    }
}

XmlTagReader::XmlTagReader()
    : m_state(0), m_start(nullptr), m_cursor(nullptr), m_length(0), m_tagLength(0), m_matchKind(0), m_mode(kByName) {
    m_tag[0] = 0;
}

bool XmlTagReader::SetBuffer(const char* text, uint32_t length) {
    if (!text || length == 0) return false;
    // The text ends at its first zero byte; nothing past `length` is ever read.
    const void* zero = memchr(text, 0, length);
    // Tag name and mode are left alone, so a name set earlier also applies to the new text. A text
    // that begins with a zero byte is accepted with length 0, and searches in it fail at once.
    m_start = m_cursor = text;
    m_length = zero ? uint32_t(static_cast<const char*>(zero) - text) : length;
    m_state = 1;
    return true;
}

bool XmlTagReader::SetBufferToElement(const XmlElement& element) {
    // An element without content has a null value; the call then returns false and the reader
    // stays on its previous text.
    return SetBuffer(element.GetValue(), element.GetValueLength());
}

bool XmlTagReader::SetTag(const char* name) {
    if (!name) return false;
    size_t n = strlen(name);
    if (n > kMaxTagName) return false;
    // n + 1 takes the terminator along; a name of 255 characters fills the 256 bytes of m_tag
    // exactly.
    memcpy(m_tag, name, n + 1);
    m_tagLength = uint32_t(n);
    // The result is ignored on purpose of order: a name may be set before there is a text.
    Rewind();
    m_mode = kByName;
    return true;
}

void XmlTagReader::SetMode(uint32_t mode, bool rewind) {
    // With the name cleared, kByName searches return false until SetTag is called; kAnyElement
    // fills the name in itself.
    m_mode = mode;
    m_tag[0] = 0;
    m_tagLength = 0;
    if (rewind) Rewind();
}

bool XmlTagReader::Rewind() {
    if (m_state == 0) return false;
    m_cursor = m_start;
    return true;
}

bool XmlTagReader::GetElement(XmlElement& element, int index, const char* tag) {
    if (m_state == 0 || index < 0) return false;
    // A given tag also switches the reader to kByName, and that lasts for later GetNext calls.
    // With a null tag the current mode and name are used.
    if (tag && !SetTag(tag)) return false;
    Rewind();
    // A miss need not stop the loop: the cursor then stands at the end or before a tag that stops
    // the search again, so the last GetNext returns false too.
    for (int i = 0; i < index; ++i) GetNext(element);
    return GetNext(element);
}

bool XmlTagReader::GetNext(XmlElement& element) {
    if (m_state == 0) return false;
    if (m_mode == kAnyElement) return FindAnyElement(element);
    if (m_tagLength == 0) return false;
    return FindOpeningTag(element);
}

bool XmlTagReader::AtEnd() const {
    return m_state == 0 || m_cursor < m_start || m_cursor >= m_start + m_length;
}

bool XmlTagReader::Matches(const char* at, const char* pattern, uint32_t patternLength) const {
    return StartsWith(at, m_start + m_length, pattern, patternLength);
}

const char* XmlTagReader::FindClosingTag(const char* from) const {
    const char* end = m_start + m_length;
    // For the name data this is 7, with the '>' expected at p[6], directly behind the name.
    const uint32_t closeLength = m_tagLength + 3;   // "</" name ">"
    bool inCData = false;
    for (const char* p = from; p < end; ++p) {
        if (!inCData && *p == '<' && StartsWith(p, end, "</", 2) && StartsWith(p + 2, end, m_tag, m_tagLength) &&
            size_t(end - p) >= closeLength && p[closeLength - 1] == '>')
            return p;
        // Tested after the tag check and at every position, so a closing tag quoted inside a CDATA
        // section is passed over. The flag starts as false, hence `from` must lie outside a
        // section.
        if (Matches(p, kCDataOpen, kCDataOpenLength)) inCData = true;
        else if (Matches(p, kCDataClose, kCDataCloseLength)) inCData = false;
    }
    return nullptr;
}

bool XmlTagReader::FindOpeningTag(XmlElement& element) {
    if (AtEnd()) return false;
    // Cleared before the scan, so a miss leaves no pointers from the previous element.
    element.Clear();
    m_matchKind = 0;
    const char* end = m_start + m_length;
    const uint32_t n = m_tagLength;

    // "<name>" (2), "<name " (1) or "<name/>" (4), outside CDATA sections.
    const char* at = nullptr;
    bool inCData = false;
    const char* p = m_cursor;
    for (; p < end; ++p) {
        if (!inCData && *p == '<' && StartsWith(p + 1, end, m_tag, n) && p + 1 + n < end) {
            // The character behind the name decides: for data, the tag <database> has a b here and
            // is passed over. The bound p + 1 + n < end in the condition above makes this read
            // possible.
            const char after = p[1 + n];
            if (after == '>') m_matchKind = kHasContent;
            else if (after == ' ') m_matchKind = kHasAttributes;
            else if (after == '/' && p + 2 + n < end && p[2 + n] == '>') m_matchKind = kEmpty;
            if (m_matchKind) {
                at = p;
                break;
            }
        }
        if (Matches(p, kCDataOpen, kCDataOpenLength)) inCData = true;
        else if (Matches(p, kCDataClose, kCDataCloseLength)) inCData = false;
    }
    if (!at) {
        // Parking the cursor at the end makes the following GetNext calls fail at once, until
        // Rewind or a new text.
        m_cursor = end;
        return false;
    }

    element.m_tagName = at + 1;
    element.m_tagNameLength = n;
    const uint32_t closeLength = n + 3;
    auto closingTagAt = [&](const char* q) {
        return StartsWith(q, end, "</", 2) && StartsWith(q + 2, end, m_tag, n) && size_t(end - q) >= closeLength &&
               q[closeLength - 1] == '>';
    };

    if (m_matchKind == kHasContent) {
        const char* valueStart = at + n + 2;
        // An element closed at once counts as kEmpty with a null value, just like <a/>. In <a></a>
        // the value would start at offset 3, closeLength is 4, and the cursor moves to 7.
        if (closingTagAt(valueStart)) {
            m_matchKind = kEmpty;
            m_cursor = valueStart + closeLength;
        } else {
            element.m_value = valueStart;
            m_cursor = valueStart;
        }
    } else if (m_matchKind == kEmpty) {
        m_cursor = at + n + 3;
    } else {
        // The opening tag ends at the first '>' outside a quoted attribute value; it is an
        // empty-element tag when a '/' stands right before that '>'.
        const char* attributes = at + n + 2;
        const char* gt = nullptr;
        char quote = 0;
        // Quotes are tracked so that the '>' in title="a>b" does not end the tag.
        for (const char* q = attributes; q < end; ++q) {
            if (quote) {
                if (*q == quote) quote = 0;
            } else if (*q == '"' || *q == '\'') {
                quote = *q;
            } else if (*q == '>') {
                gt = q;
                break;
            }
        }
        if (!gt) {
            element.Clear();
            m_matchKind = 0;
            m_cursor = end;
            return false;
        }
        element.m_attributes = attributes;
        // The '/' is kept out of the attribute text: in <a x="1"/> the attributes start at 3 and
        // '>' is at 9, which gives length 5, exactly x="1".
        if (gt > attributes && gt[-1] == '/') {
            m_matchKind = kHasAttributes | kEmpty;
            element.m_attributesLength = uint32_t(gt - 1 - attributes);
            m_cursor = gt + 1;
        } else {
            element.m_attributesLength = uint32_t(gt - attributes);
            if (closingTagAt(gt + 1)) {
                m_matchKind = kHasAttributes | kEmpty;
                m_cursor = gt + 1 + closeLength;
            } else {
                m_matchKind = kHasAttributes | kHasContent;
                element.m_value = gt + 1;
                m_cursor = gt + 1;
            }
        }
        // A tag such as <a > has a blank but no attributes; GetAttributes promises null for it.
        if (element.m_attributesLength == 0) element.m_attributes = nullptr;
    }

    if (m_matchKind & kHasContent) {
        // The cursor stands on the first character of the value here, in both branches that set
        // kHasContent.
        const char* close = FindClosingTag(m_cursor);
        if (!close) {
            element.Clear();
            m_cursor = end;
            return false;
        }
        element.m_valueLength = uint32_t(close - element.m_value);
        // The cursor is placed from the untrimmed closing tag; TrimValue changes the element
        // alone, so it cannot disturb the next search.
        m_cursor = close + closeLength;
        TrimValue(element);
    }
    return true;
}

void XmlTagReader::TrimValue(XmlElement& element) {
    // Up to two line breaks on each side, CR and LF each tested by itself.
    for (int i = 0; i < 2; ++i) {
        // The length is tested before each read, so a value of nothing but line breaks shrinks to
        // length 0 with a non-null pointer. Three leading LFs lose two and keep one.
        if (element.m_valueLength && element.m_value[0] == '\r') ++element.m_value, --element.m_valueLength;
        if (element.m_valueLength && element.m_value[0] == '\n') ++element.m_value, --element.m_valueLength;
    }
    for (int i = 0; i < 2; ++i) {
        if (element.m_valueLength && element.m_value[element.m_valueLength - 1] == '\n') --element.m_valueLength;
        if (element.m_valueLength && element.m_value[element.m_valueLength - 1] == '\r') --element.m_valueLength;
    }
}

bool XmlTagReader::FindAnyElement(XmlElement& element) {
    if (AtEnd()) return false;
    const char* end = m_start + m_length;
    // The next '<' that does not open a processing instruction (the XML declaration).
    const char* lt = m_cursor;
    for (;;) {
        // After <? the search goes on two characters later, so the rest of the declaration is
        // skipped up to the next '<'. The checks keep lt below end whenever memchr is called.
        lt = static_cast<const char*>(memchr(lt, '<', size_t(end - lt)));
        if (!lt) return false;
        if (lt + 1 < end && lt[1] == '?') {
            lt += 2;
            if (lt >= end) return false;
            continue;
        }
        break;
    }
    const char* nameEnd = lt + 1;
    while (nameEnd < end && *nameEnd != '>' && *nameEnd != ' ' && *nameEnd != '/') ++nameEnd;
    // With no '>' left the tag is incomplete; the cursor stays where it was.
    if (!memchr(lt, '>', size_t(end - lt))) return false;
    const size_t nameLength = size_t(nameEnd - (lt + 1));
    // A closing tag (empty name) ends the enumeration of this level.
    if (nameLength == 0 || nameLength > kMaxTagName) return false;
    // Written directly, because SetTag would rewind the cursor and leave kAnyElement mode. GetTag
    // then returns the name just found.
    memcpy(m_tag, lt + 1, nameLength);
    m_tag[nameLength] = 0;
    m_tagLength = uint32_t(nameLength);
    // Set on the '<' itself, so that FindOpeningTag meets this very tag first.
    m_cursor = lt;
    return FindOpeningTag(element);
}

const char* XmlFindCData(const char* text, uint32_t length, uint32_t* textLength) {
    if (!text || length == 0 || !textLength) return nullptr;
    const char* end = text + length;
    const char* open = nullptr;
    // A "]]>" before any opening mark is ignored. In <![CDATA[ab]]> the text starts at offset 9
    // and the closing mark is at 11, so the length is 2; *textLength is written only on success.
    for (const char* p = text; p < end; ++p) {
        if (StartsWith(p, end, kCDataOpen, kCDataOpenLength)) {
            open = p + kCDataOpenLength;
        } else if (open && StartsWith(p, end, kCDataClose, kCDataCloseLength)) {
            *textLength = uint32_t(p - open);
            return open;
        }
    }
    return nullptr;
}
