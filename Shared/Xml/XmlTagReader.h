// A flat scanner for the small XML texts the program exchanges (transaction
// replies, property lines, server commands, error and crash records). It finds
// elements by tag text and hands back pointers into the caller's text; it is
// no general XML parser and copies nothing.
//
//     XmlTagReader reader;
//     XmlElement data;
//     reader.SetBuffer(reply, replyLength);
//     if (reader.Find(data, "data")) data.GetAttribute("code", code, sizeof code);
//
// Portable: no <windows.h>. Never throws; every failure is a false or null result.
// One object is used by one thread at a time.
#pragma once

#include <cstdint>

class XmlTagReader;

// One found element. Its pointers point into the scanned text and are valid only
// while that text lives; nothing is zero-terminated.
class XmlElement {
public:
    XmlElement() { Clear(); }
    void Clear() {
        m_tagName = m_value = m_attributes = nullptr;
        m_tagNameLength = m_valueLength = m_attributesLength = 0;
    }

    const char* GetTagName() const { return m_tagName; }
    // Null when the element has no content.
    const char* GetValue() const { return m_value; }
    // The text after the tag name and its blank up to the end of the opening tag; null when none.
    const char* GetAttributes() const { return m_attributes; }
    uint32_t GetTagNameLength() const { return m_tagNameLength; }
    uint32_t GetValueLength() const { return m_valueLength; }
    uint32_t GetAttributesLength() const { return m_attributesLength; }

    // Copies the value of attribute `name` (quoted with " or ') into buffer, cut to
    // size - 1 characters and zero-terminated. False when the element has no such
    // attribute (with no attribute text at all the buffer becomes empty). The value
    // is the raw text between the quotes: entities are not decoded.
    bool GetAttribute(const char* name, char* buffer, uint32_t size) const;

private:
    friend class XmlTagReader;
    const char* m_tagName;
    const char* m_value;
    const char* m_attributes;
    uint32_t m_tagNameLength;
    uint32_t m_valueLength;
    uint32_t m_attributesLength;
};

class XmlTagReader {
public:
    enum Mode : uint32_t { kByName = 0, kAnyElement = 1 };
    // Bits of the last opening-tag match.
    enum MatchKind : uint32_t { kHasAttributes = 1, kHasContent = 2, kEmpty = 4 };
    static const uint32_t kMaxTagName = 255;

    XmlTagReader();

    // The text to scan; it is not copied. The searches cover `length` characters,
    // or up to the first zero byte when one comes earlier. False for null or 0.
    bool SetBuffer(const char* text, uint32_t length);
    // Scans the element's content (its children) next.
    bool SetBufferToElement(const XmlElement& element);
    // Searches for elements with this name from now on (mode 0), from the start.
    // False for null or a name longer than kMaxTagName.
    bool SetTag(const char* name);
    // Mode 0 finds elements with the tag name, mode 1 the next element of any name
    // (one level: children are skipped with their parent). Clears the tag name.
    void SetMode(uint32_t mode, bool rewind);
    // Back to the start of the text; false when no text is set.
    bool Rewind();

    // The element found by index + 1 searches from the start (index 0: the first).
    bool GetElement(XmlElement& element, int index, const char* tag = nullptr);
    bool Find(XmlElement& element, const char* tag = nullptr) { return GetElement(element, 0, tag); }
    // The next element from the cursor.
    bool GetNext(XmlElement& element);

    uint32_t GetMatchKind() const { return m_matchKind; }
    uint32_t GetMode() const { return m_mode; }
    const char* GetTag() const { return m_tag; }

private:
    bool AtEnd() const;
    bool Matches(const char* at, const char* pattern, uint32_t patternLength) const;
    bool FindOpeningTag(XmlElement& element);
    bool FindAnyElement(XmlElement& element);
    // The first closing tag of the current name from `from`, outside CDATA sections; null when none.
    const char* FindClosingTag(const char* from) const;
    static void TrimValue(XmlElement& element);

    uint32_t m_state;
    const char* m_start;
    const char* m_cursor;
    uint32_t m_length;      // characters the searches cover
    char m_tag[kMaxTagName + 1];
    uint32_t m_tagLength;
    uint32_t m_matchKind;
    uint32_t m_mode;
};

// The text inside the first complete CDATA section of text[0, length) and its
// length in *textLength; null when there is none (or for null/0 arguments).
const char* XmlFindCData(const char* text, uint32_t length, uint32_t* textLength);
