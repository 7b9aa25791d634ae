/*
 * Checks the tag reader, attribute lookup, CDATA search, escaping and XOR checksums against fixed
 * texts and expected results. A reader is first given a text with its length, then a tag name or
 * the any-element mode, and each successful read fills an element whose name, value and attributes
 * are taken as pointer and length. The small helpers turn those pairs into strings the tests can
 * compare. Most tests run a table of cases, and the last two compare the checksum of bytes in
 * memory with that of files on disk.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Shared/Xml/XmlEscape.h"
#include "Shared/Xml/XmlTagReader.h"
#include "Shared/Xml/XorChecksum.h"

namespace {

// A missing value becomes "<null>", so the tests can tell it from an empty one: "<a></a>" has no
// value, while "<a>\r\n</a>" has one of length 0.
std::string Value(const XmlElement& e) {
    return e.GetValue() ? std::string(e.GetValue(), e.GetValueLength()) : std::string("<null>");
}
std::string Attributes(const XmlElement& e) {
    return e.GetAttributes() ? std::string(e.GetAttributes(), e.GetAttributesLength()) : std::string("<null>");
}
std::string Name(const XmlElement& e) { return std::string(e.GetTagName(), e.GetTagNameLength()); }

// Every value the reader gives for `tag`, in order, from a fresh reader over `text`.
std::vector<std::string> Values(const std::string& text, const char* tag) {
    XmlTagReader reader;
    XmlElement e;
    std::vector<std::string> out;
    // A refused text or tag gives the same empty list as a text without a match, so a test that
    // expects an empty list cannot tell which happened.
    if (!reader.SetBuffer(text.c_str(), uint32_t(text.size())) || !reader.SetTag(tag)) return out;
    while (reader.GetNext(e)) out.push_back(Value(e));
    return out;
}

}  // namespace

TEST(XmlTagReader, NextWalksElementsAndFindAlwaysGivesTheFirst) {
    std::string text = "<r><a>1</a><a>2</a></r>";
    EXPECT_EQ(Values(text, "a"), (std::vector<std::string>{"1", "2"}));
    XmlTagReader reader;
    XmlElement e;
    ASSERT_TRUE(reader.SetBuffer(text.c_str(), uint32_t(text.size())));
    ASSERT_TRUE(reader.Find(e, "a"));
    EXPECT_EQ(Value(e), "1");
    EXPECT_TRUE(reader.GetNext(e));
    // Without a tag name, Find uses the last one given, and it starts from the top although
    // GetNext has moved on.
    EXPECT_TRUE(reader.Find(e));
    EXPECT_EQ(Value(e), "1");
    // The index counts from zero: 1 is the second element, 2 is already past the end, and a
    // negative index is refused.
    EXPECT_TRUE(reader.GetElement(e, 1));
    EXPECT_EQ(Value(e), "2");
    EXPECT_FALSE(reader.GetElement(e, 2));
    EXPECT_FALSE(reader.GetElement(e, -1));
}

TEST(XmlTagReader, ElementShapes) {
    struct Case {
        const char* text;
        const char* value;       // "<null>" for none
        const char* attributes;  // "<null>" for none
        uint32_t kind;
    };
    // In these cases kind 2 goes with a value alone, 3 with value and attributes, and 5 with
    // attributes alone. At most two line breaks are dropped at the start of a value, so three
    // leave one behind, whether they are "\r\n" or "\n". A value of nothing but a line break ends
    // up empty, not null.
    const Case cases[] = {
        {"<a></a>", "<null>", "<null>", XmlTagReader::kEmpty},
        {"<a/>", "<null>", "<null>", XmlTagReader::kEmpty},
        {"<a x=\"1\"/>", "<null>", "x=\"1\"", 5},
        {"<a x=\"1\"></a>", "<null>", "x=\"1\"", 5},
        {"<a x=\"1\">v</a>", "v", "x=\"1\"", 3},
        // A '/' or '>' inside a quoted attribute value neither ends nor empties the tag.
        {"<a href=\"x/y\">content</a>", "content", "href=\"x/y\"", 3},
        {"<a m='p>q' n=\"/\">c</a>", "c", "m='p>q' n=\"/\"", 3},
        {"<a>x<b>y</b></a>", "x<b>y</b>", "<null>", 2},
        // The first closing tag of the name ends the element.
        {"<a>1<a>2</a>3</a>", "1<a>2", "<null>", 2},
        // Inner tags inside CDATA are text.
        {"<a><![CDATA[<a>in</a>]]></a>", "<![CDATA[<a>in</a>]]>", "<null>", 2},
        {"<a>\r\n\r\nx\r\n\r\n</a>", "x", "<null>", 2},
        {"<a>\r\n\r\n\r\nx</a>", "\r\nx", "<null>", 2},
        {"<a>\r\n</a>", "", "<null>", 2},
        {"<a>\n\n\nx\n</a>", "\nx", "<null>", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        XmlTagReader reader;
        XmlElement e;
        ASSERT_TRUE(reader.SetBuffer(c.text, uint32_t(strlen(c.text))));
        ASSERT_TRUE(reader.Find(e, "a"));
        EXPECT_EQ(Name(e), "a");
        EXPECT_EQ(Value(e), c.value);
        EXPECT_EQ(Attributes(e), c.attributes);
        EXPECT_EQ(reader.GetMatchKind(), c.kind);
        // A null value must come with length 0, so that code passing the pair on never pairs a
        // null pointer with a length.
        if (!e.GetValue()) {
            EXPECT_EQ(e.GetValueLength(), 0u);
        }
    }
}

TEST(XmlTagReader, NamesMatchExactly) {
    // Three near misses for "a": a longer name that starts with it, the other letter case, and the
    // name followed by a tab instead of a blank.
    EXPECT_TRUE(Values("<ab>1</ab><A>2</A><a\tx=\"1\">3</a>", "a").empty());
    EXPECT_EQ(Values("<ab>1</ab><a>2</a>", "a"), (std::vector<std::string>{"2"}));
    // An element opened inside a CDATA section is no element.
    EXPECT_EQ(Values("<![CDATA[<a>1</a>]]><a>2</a>", "a"), (std::vector<std::string>{"2"}));
}

TEST(XmlTagReader, BrokenTextsGiveNoElement) {
    // In the third text the quoted '>' does not end the tag but the last one does, so what is
    // lacking is the closing tag. In the fourth the closing tag stands inside a CDATA section that
    // never ends, so it counts as text. The empty text has length 0, which SetBuffer refuses.
    const char* broken[] = {"<a>1", "<a x=\"1\"", "<a x=\">\">", "<a><![CDATA[</a>", "</a>", "<a", ""};
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(Values(std::string(text), "a").empty());
    }
    XmlTagReader reader;
    XmlElement e;
    EXPECT_FALSE(reader.GetNext(e));   // no text
    EXPECT_FALSE(reader.Rewind());
    EXPECT_FALSE(reader.SetBuffer(nullptr, 4));
    EXPECT_FALSE(reader.SetBuffer("<a/>", 0));
    EXPECT_FALSE(reader.SetTag(nullptr));
    ASSERT_TRUE(reader.SetBuffer("<a/>", 4));
    EXPECT_FALSE(reader.GetNext(e));   // mode 0 without a tag name
    // A tag name may have at most 255 characters; one more is refused.
    EXPECT_FALSE(reader.SetTag(std::string(256, 'n').c_str()));
    EXPECT_TRUE(reader.SetTag(std::string(255, 'n').c_str()));
}

TEST(XmlTagReader, SearchesStayInsideTheGivenLength) {
    // Not zero-terminated: the element runs past the covered length.
    std::vector<char> bytes;
    std::string text = "<a>1</a><a>2</a>";
    // The vector adds no zero after the text, so only the length passed to SetBuffer can stop the
    // search: 14 is the 8 characters of the first element plus "<a>2</".
    bytes.assign(text.begin(), text.end());
    XmlTagReader reader;
    XmlElement e;
    ASSERT_TRUE(reader.SetBuffer(bytes.data(), 14));   // the second ends with "</"
    ASSERT_TRUE(reader.SetTag("a"));
    EXPECT_TRUE(reader.GetNext(e));
    EXPECT_FALSE(reader.GetNext(e));
    // A zero byte ends the text too.
    std::string zero("<a>1</a>\0<a>2</a>", 17);
    // The count 17 is 8 + 1 + 8; without it the string would end at the inner zero and the second
    // element would never reach the reader.
    EXPECT_EQ(Values(zero, "a"), (std::vector<std::string>{"1"}));
}

TEST(XmlTagReader, AnyElementModeEnumeratesOneLevel) {
    std::string text = "<?xml version=\"1.0\"?><p>1</p><q x=\"2\"><c>3</c></q><s/>";
    XmlTagReader reader;
    XmlElement e;
    ASSERT_TRUE(reader.SetBuffer(text.c_str(), uint32_t(text.size())));
    reader.SetMode(XmlTagReader::kAnyElement, true);
    std::vector<std::string> names;
    while (reader.GetNext(e)) names.push_back(Name(e) + "=" + Value(e));
    // The XML declaration is passed over, and the inner "c" shows up only as part of the value of
    // "q", not as an element of its own.
    EXPECT_EQ(names, (std::vector<std::string>{"p=1", "q=<c>3</c>", "s=<null>"}));

    // Into an element's children, stopping at the end of its content.
    std::string props = "<props><a>1</a><b><![CDATA[x&y]]></b></props><z>9</z>";
    ASSERT_TRUE(reader.SetBuffer(props.c_str(), uint32_t(props.size())));
    ASSERT_TRUE(reader.Find(e, "props"));
    ASSERT_TRUE(reader.SetBufferToElement(e));
    reader.SetMode(XmlTagReader::kAnyElement, true);
    names.clear();
    while (reader.GetNext(e)) names.push_back(Name(e) + "=" + XmlUnescapeValue(e.GetValue(), e.GetValueLength()));
    EXPECT_EQ(names, (std::vector<std::string>{"a=1", "b=x&y"}));
}

TEST(XmlElement, GetAttribute) {
    // The value of "x" is the word "code" and stands before the real "code" attribute, so a plain
    // text search for the name would hit the wrong place.
    std::string text = "<data x=\"code\" code=\"101\" msg=\"a b/c\" e=\"\" s='q'/>";
    XmlTagReader reader;
    XmlElement e;
    ASSERT_TRUE(reader.SetBuffer(text.c_str(), uint32_t(text.size())));
    ASSERT_TRUE(reader.Find(e, "data"));
    char buffer[32];
    // The name is matched where a name stands, never inside an earlier value.
    EXPECT_TRUE(e.GetAttribute("code", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "101");
    EXPECT_TRUE(e.GetAttribute("x", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "code");
    EXPECT_TRUE(e.GetAttribute("msg", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "a b/c");
    EXPECT_TRUE(e.GetAttribute("e", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "");
    EXPECT_TRUE(e.GetAttribute("s", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "q");
    // A buffer of 4 holds three characters and the closing zero, so "a b/c" is cut to "a b". The
    // call still returns true, so the result does not reveal the cut.
    EXPECT_TRUE(e.GetAttribute("msg", buffer, 4));
    EXPECT_STREQ(buffer, "a b");
    EXPECT_FALSE(e.GetAttribute("Code", buffer, sizeof buffer));
    EXPECT_FALSE(e.GetAttribute("cod", buffer, sizeof buffer));
    EXPECT_FALSE(e.GetAttribute(nullptr, buffer, sizeof buffer));
    EXPECT_FALSE(e.GetAttribute("code", nullptr, sizeof buffer));
    EXPECT_FALSE(e.GetAttribute("code", buffer, 0));

    std::string plain = "<data>1</data>";
    ASSERT_TRUE(reader.SetBuffer(plain.c_str(), uint32_t(plain.size())));
    ASSERT_TRUE(reader.Find(e, "data"));
    // The old content shows that a failed lookup empties the buffer instead of leaving a stale
    // value in it.
    strcpy(buffer, "old");
    EXPECT_FALSE(e.GetAttribute("code", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "");
}

TEST(XmlFindCData, FirstCompleteSection) {
    struct Case {
        const char* text;
        const char* found;   // null for none
    };
    // A "]]>" before any section is ignored, and of two openings before one end the later counts,
    // giving "b". Only the first section is returned: a text split by the escaper yields "a]]"
    // without the ">" from the second section.
    const Case cases[] = {
        {"<a><![CDATA[x<y]]></a>", "x<y"},
        {"<![CDATA[]]>", ""},
        {"]]><![CDATA[a]]>", "a"},
        {"<![CDATA[a<![CDATA[b]]>", "b"},
        {"<![CDATA[a]]]]><![CDATA[>]]>", "a]]"},
        {"<![CDATA[open", nullptr},
        {"plain", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The odd start value shows that the length is really written, which matters for the empty
        // section, where it must become 0.
        uint32_t length = 99;
        const char* at = XmlFindCData(c.text, uint32_t(strlen(c.text)), &length);
        if (!c.found) {
            EXPECT_EQ(at, nullptr);
        } else {
            // This has to stop the test on failure, since the next line builds a string from the
            // pointer.
            ASSERT_NE(at, nullptr);
            EXPECT_EQ(std::string(at, length), c.found);
        }
    }
    uint32_t length;
    EXPECT_EQ(XmlFindCData(nullptr, 4, &length), nullptr);
    EXPECT_EQ(XmlFindCData("<![CDATA[x]]>", 0, &length), nullptr);
    // The text is 13 characters long, 9 for the opening, 1 for the content and 3 for the end, so
    // the length of 12 below cuts off the final '>'.
    EXPECT_EQ(XmlFindCData("<![CDATA[x]]>", 13, nullptr), nullptr);
    // The section must end inside the given length.
    EXPECT_EQ(XmlFindCData("<![CDATA[x]]>", 12, &length), nullptr);
}

TEST(XmlEscapeValue, Forms) {
    struct Case {
        const char* text;
        const char* escaped;
    };
    // Only text with a markup character or quote is wrapped; a lone "]]" stays as it is. For
    // "x]]>y" the first section holds "x]]" and the second ">y", so neither contains the full end
    // mark.
    const Case cases[] = {
        {nullptr, "No Data"},
        {"", ""},
        {"plain text", "plain text"},
        {"a&b", "<![CDATA[a&b]]>"},
        {"<tag>", "<![CDATA[<tag>]]>"},
        {"it's", "<![CDATA[it's]]>"},
        {"\"q\"", "<![CDATA[\"q\"]]>"},
        // A "]]>" inside cannot end the section: it is split across two.
        {"x]]>y", "<![CDATA[x]]]]><![CDATA[>y]]>"},
        {"]]>]]>", "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>"},
        {"]]", "]]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "null");
        char* out = nullptr;
        uint32_t n = XmlEscapeValue(c.text, &out);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out), c.escaped);
        EXPECT_EQ(n, strlen(c.escaped));
        // Null is left out of the round trip because it turns into the text "No Data", which does
        // not lead back to null.
        if (c.text) {
            EXPECT_EQ(XmlUnescapeValue(out, n), c.text);
        }
        // The caller owns the escaped text and releases it with free, not delete.
        free(out);
    }
    EXPECT_EQ(XmlEscapeValue("x", nullptr), 0u);
}

TEST(XmlUnescapeValue, EntitiesAndSections) {
    struct Case {
        const char* raw;
        const char* text;
    };
    // Character references become UTF-8, so "&#xe9;" gives the two bytes C3 A9. Unknown or
    // malformed references and "&#0;" stay as written. Inside a CDATA section "&amp;" is not
    // decoded, and a section without an end runs to the end of the text.
    const Case cases[] = {
        {"a &amp; b &lt;c&gt; &apos;&quot;", "a & b <c> '\""},
        {"&#65;&#x42;&#xe9;", "AB\xC3\xA9"},
        {"&unknown; & &#; &#xZZ; &#0;", "&unknown; & &#; &#xZZ; &#0;"},
        {"x<![CDATA[&amp;]]>y", "x&amp;y"},
        {"<![CDATA[open", "open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(XmlUnescapeValue(c.raw, uint32_t(strlen(c.raw))), c.text);
    }
    EXPECT_EQ(XmlUnescapeValue(nullptr, 3), "");
}

TEST(XorChecksum, Words) {
    EXPECT_EQ(XorChecksum(nullptr, 4), 0u);
    EXPECT_EQ(XorChecksum("abcd", 0), 0u);
    EXPECT_EQ(XorChecksum("abc", 3), 0x00636261u);
    // Bytes form 4-byte words, lowest byte first, and the last word is filled up with zeros:
    // 0x64636261 xor 0x00000065 gives 0x64636204.
    EXPECT_EQ(XorChecksum("abcde", 5), 0x64636204u);
    EXPECT_EQ(XorChecksum("abcdabcd", 8), 0u);
    // Bytes from 0x80 up must be taken as unsigned; with sign extension 0xFF would fill the whole
    // word with ones.
    const unsigned char high[] = {0xFF, 0x00, 0x00, 0x80};
    EXPECT_EQ(XorChecksum(high, 4), 0x800000FFu);
}

TEST(FileXorChecksum, WholeFiles) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("xorsum_" + std::to_string(std::random_device()()));
    fs::create_directories(dir);
    auto write = [&](const char* name, const std::string& bytes) {
        // The temporary stream is closed at the end of this statement, so the bytes are on file
        // before the path is handed back.
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    };
    // The 7 is a marker: an empty file, a missing file and a folder must all fail and leave it
    // untouched.
    uint32_t sum = 7;
    EXPECT_FALSE(FileXorChecksum(write("empty", "").c_str(), &sum));
    EXPECT_FALSE(FileXorChecksum((dir / "missing").string().c_str(), &sum));
    EXPECT_FALSE(FileXorChecksum(dir.string().c_str(), &sum));   // a folder
    EXPECT_EQ(sum, 7u);
    EXPECT_TRUE(FileXorChecksum(write("five", "abcde").c_str(), &sum));
    EXPECT_EQ(sum, 0x64636204u);
    // Longer than one read block and not a multiple of 4.
    std::string big(200003, '\0');
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(5);
    for (char& c : big) c = char(random());
    EXPECT_TRUE(FileXorChecksum(write("big", big).c_str(), &sum));
    // Summing block by block must match one pass over the memory, so a word's byte positions may
    // not shift where one block ends and the next begins. The 3 bytes left over from 200003 also
    // test the zero fill.
    EXPECT_EQ(sum, XorChecksum(big.data(), uint32_t(big.size())));
    EXPECT_FALSE(FileXorChecksum(nullptr, &sum));
    EXPECT_FALSE(FileXorChecksum(write("one", "x").c_str(), nullptr));
    fs::remove_all(dir);
}
