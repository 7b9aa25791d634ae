// The canned error pages of the local proxy.
#include <gtest/gtest.h>

#include <string>

#include "common/core/Buffer.h"
#include "common/http/HTTPErrorPages.h"

namespace {

// Uses EXPECT because gtest's ASSERT macros cannot stand in a function that returns a value.
std::string Page(int32_t kind, const char* reason) {
    LinearBuffer buffer(1016);
    EXPECT_TRUE(WriteCannedErrorPage(&buffer, kind, reason));
    const char* data = nullptr;
    int32_t length = 0;
    buffer.Peek(&data, &length);
    return std::string(data, static_cast<size_t>(length));
}

// 0x1d is 29, the length of the closing tags with their two line ends; the zero chunk ends the
// body. The whole tail is 4 + 29 + 2 + 5 = 40 bytes, the 40 used below.
const char kEnd[] = "1d\r\n</P>\r\n</FONT></BODY></HTML>\r\n\r\n0\r\n\r\n";

}  // namespace

TEST(CannedErrorPage, HeadsByKind) {
    struct Case {
        int32_t kind;
        size_t headLength;
        std::string statusLine;
    };
    const Case cases[] = {
        {2, 286, "HTTP/1.1 400 Bad Request\r\n"},
        {3, 474, "HTTP/1.1 405 Method Not Allowed\r\n"},
        {4, 474, "HTTP/1.1 405 Method Not Allowed\r\n"},
        {5, 423, "HTTP/1.1 502 Bad Gateway\r\n"},
        {0, 0, ""},
    };
    for (const Case& c : cases) {
        const std::string page = Page(c.kind, nullptr);
        EXPECT_EQ(page.size(), c.headLength + 40) << c.kind;
        EXPECT_EQ(page.compare(0, c.statusLine.size(), c.statusLine), 0) << c.kind;
        EXPECT_EQ(page.substr(page.size() - 40), kEnd);
    }
    // An empty reason adds no chunk, just like a null one; a chunk of size zero would end the body
    // early.
    EXPECT_EQ(Page(3, "").size(), 474u + 40u);
}

TEST(CannedErrorPage, TheReasonIsOneEscapedChunk) {
    const std::string page = Page(3, "Unsupported HTTP request method: FOO");
    // The size counts the escaped text: 0x24 is 36 characters here, and the 13 raw ones of the
    // next case grow to 32, or 0x20.
    EXPECT_EQ(page.substr(474), std::string("24\r\nUnsupported HTTP request method: FOO\r\n") + kEnd);
    const std::string hostile = Page(2, "a<script>&\"'b");
    EXPECT_EQ(hostile.substr(286), std::string("20\r\na&lt;script&gt;&amp;&quot;&#39;b\r\n") + kEnd);
}
