// The property file's text: what is written reads back as the same properties,
// and only those.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "framework/PropertyText.h"

namespace {

// Writes properties with PropertyLine and reads them back through ForEachPropertyLine and
// ForEachPropertyElement, comparing the pairs in order. The values hold markup, line breaks and
// CDATA endings that could break out of their element.
typedef std::vector<std::pair<std::string, std::string>> Pairs;

Pairs ReadBack(const std::string& text) {
    Pairs pairs;
    ForEachPropertyLine(text.data(), text.size(), [&](const char* line, uint32_t length) {
        ForEachPropertyElement(line, length, [&](const std::string& name, const std::string& value) {
            pairs.emplace_back(name, value);
        });
    });
    return pairs;
}

TEST(PropertyText, EveryValueReadsBackAsItselfAndAddsNothing) {
    const char* const kValues[] = {
        "plain",
        "a<b>&\"'c",
        "]]>",
        "x]]>y]]",
        "line one\nline two",
        "\r\n<usrpwd>evil</usrpwd>\r\n",
        "x\n<usrpwd>evil</usrpwd>]]>",
        "&#10;&amp;",
        "\t tabs and blanks \t",
        "#not a comment",
    };
    for (const char* value : kValues) {
        // The second property shows that the first value neither swallowed what follows nor left
        // extra elements behind.
        std::string text = PropertyLine("qzips", value) + PropertyLine("usrpwd", "pw");
        EXPECT_EQ(ReadBack(text), (Pairs{{"qzips", value}, {"usrpwd", "pw"}})) << text;
    }
}

TEST(PropertyText, LinesStopAtTheWritersFillAndSkipComments) {
    // The length 10 keeps the leading zero byte, where reading must stop, so "e" is not found. "d"
    // has no value and gives no pair.
    std::string text = std::string("<a>1</a>\r\n\n# <b>2</b>\r<c v=\"3\"/>\n<d/>\n") + std::string("\0<e>5</e>\n", 10);
    EXPECT_EQ(ReadBack(text), (Pairs{{"a", "1"}, {"c", "3"}}));
}

}  // namespace
