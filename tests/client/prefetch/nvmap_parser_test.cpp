/*
 * Feeds manifest texts to NvmapParser and compares the whole outcome: the return value plus the
 * exact list of handler calls that a ManifestRecorder kept. NvmapEdges does this from a table, so
 * a new edge case is a new row. The redaction test covers the masking seen in error reports and in
 * the log. The last two tests read back what CAuthManifestParser holds after a good and a failed
 * parse.
 */
#include <gtest/gtest.h>

#include "client/ClientLogCapture.h"
#include "client/prefetch/ManifestRecorder.h"
#include "client/prefetch/Nvmap.h"

namespace {

using Calls = std::vector<ManifestRecorder::Call>;

// Closes the missing-field messages expected below. Whole strings are compared, so a change to the
// parser's wording has to be made here as well.
const std::string kTail = ". The prefetch manifest could not be parsed. The prefetch sessions fails.";

struct Case {
    const char* what;
    std::string text;
    bool ok;
    // One inner list per handler call: its name, then its arguments as text, with booleans as 1
    // and 0.
    Calls calls;
};

class NvmapEdges : public ::testing::TestWithParam<Case> {};

// When the parse fails, c.calls also lists the good records before the bad one: they have been
// delivered by then and are not taken back.
TEST_P(NvmapEdges, DeliversTheRecords) {
    const Case& c = GetParam();
    ManifestRecorder recorder;
    EXPECT_EQ(NvmapParser().Parse(recorder, c.text), c.ok);
    EXPECT_EQ(recorder.calls, c.calls);
}

// kTail must stay defined above this table, since rows join it while both are initialised in order
// of definition. Two rows worth tracing: in url^url the first pair names the type, and the lookup
// of the url field finds that same pair, hence the address url; in type^url the type is url too,
// but no key is called url, so the record fails.
const Case kCases[] = {
    {"no letter at all", "12 ;^;| 3^4 |", true, {}},
    {"only bars and blanks", " | \t|\r\n||", true, {}},
    {"leading digits and punctuation skipped", "0042!>t^header;name^X;value^Y|", true, {{"header", "X", "Y"}}},
    {"url without its url field", "type^url", false,
     {{"error", "type^***", "Could not find required field [url] for record type : url" + kTail}}},
    {"type pair keyed url gives the field its type", "url^url", true, {{"url", "url", "text/html", "0", "0"}}},
    {"empty required value takes the default", "t^url;url^a;required^ ", true, {{"url", "a", "text/html", "0", "0"}}},
    {"blanks around a value are trimmed", "t^url;url^a;required^\t true \r", true, {{"url", "a", "text/html", "1", "0"}}},
    {"token without caret ignored", "t^url;url^a;junk;content-type^image/gif", true,
     {{"url", "a", "image/gif", "0", "0"}}},
    {"later carets belong to the value", "t^header;name^X;value^a^b", true, {{"header", "X", "a^b"}}},
    {"first of two equal keys counts", "t^header;name^X;name^Z;value^1;value^2", true, {{"header", "X", "1"}}},
    {"domains trimmed, empty parts dropped, order kept",
     "t^cookie;name^n;value^v;domains^ b.org , ,  a.com ,", true, {{"cookie", "n", "v", "b.org,a.com", "1", "", ""}}},
    {"prefetch_only in capitals is not prefetch-only",
     "t^cookie;name^n;value^v;domains^a.com;prefetch_only^TRUE;path^/p;expires^x", true,
     {{"cookie", "n", "v", "a.com", "0", "/p", "x"}}},
    {"url_type in capitals is not root", "t^url;url^a;url_type^ROOT", true, {{"url", "a", "text/html", "0", "0"}}},
    {"url_type root", "t^url;url^a;url_type^root;required^true", true, {{"url", "a", "text/html", "1", "1"}}},
    {"count from leading digits", "t^mailbox_status;new_messages^12abc", true, {{"mailbox_status", "12"}}},
    {"count of letters is 0", "t^mailbox_status;new_messages^abc", true, {{"mailbox_status", "0"}}},
    {"negative count", "t^mailbox_status;new_messages^-3", true, {{"mailbox_status", "-3"}}},
    {"count saturates", "t^mailbox_status;new_messages^99999999999", true, {{"mailbox_status", "2147483647"}}},
    {"notification url defaults empty", "t^notification;type^email", true, {{"notification", "email", ""}}},
    {"record without pairs", "hello world", false, {{"error", "***", NvmapParser::kNotNvmap}}},
    {"unknown type", "t^Url;url^a", false, {{"error", "t^Url;url^***", NvmapParser::kUnexpectedType}}},
    {"a misspelt type is reported without its values", "t^cokie;name^sid;value^s3cret;domains^a.example", false,
     {{"error", "t^cokie;name^***;value^***;domains^***", NvmapParser::kUnexpectedType}}},
    {"a misspelt key is reported without its value", "t^cookie;name^sid;valeu^s3cret;domains^a.example", false,
     {{"error", "t^cookie;name^***;valeu^***;domains^***",
       "Could not find required field [value] for record type : cookie" + kTail}}},
    {"bad third record after two good ones",
     "t^header;name^A;value^1|t^url;url^u|t^header;name^B|t^header;name^C;value^3", false,
     {{"header", "A", "1"},
      {"url", "u", "text/html", "0", "0"},
      {"error", "t^header;name^***", "Could not find required field [value] for record type : header" + kTail}}},
    {"a failing cookie record is reported without its value",
     "t^cookie;name^sid; value ^s3cret;path^/", false,
     {{"error", "t^cookie;name^***; value ^***;path^***", "Could not find required field [domains] for record type : cookie" + kTail}}},
    {"a good credential header reaches the handler unmasked",
     "t^header;name^Authorization;value^Basic abc;x", true, {{"header", "Authorization", "Basic abc"}}},
};

// A failing row shows up as Table/NvmapEdges.DeliversTheRecords/N, where N is its index in kCases
// counted from 0.
INSTANTIATE_TEST_SUITE_P(Table, NvmapEdges, ::testing::ValuesIn(kCases));

// The first pair keeps its value when its trimmed key is t; other values become ***. In
// value^pw;t^cookie both are masked, as t does not lead there. A token without a caret could
// itself be a secret and is masked whole.
TEST(NvmapRedaction, MasksEveryValueButTheRecordType) {
    const struct {
        const char* record;
        const char* logged;
    } kCases[] = {
        {"t^header;name^cookie;value^a=b", "t^header;name^***;value^***"},
        {"t^header;name^X-Mode;value^fast", "t^header;name^***;value^***"},
        {"t^cookie;value^v;value^w", "t^cookie;value^***;value^***"},
        {"t^cokie;name^n;value^pw", "t^cokie;name^***;value^***"},          // a misspelt type
        {"t^url;url^http://h/p?sid=1", "t^url;url^***"},
        {"value^pw;t^cookie", "value^***;t^***"},                          // the type only where it leads
        {" t ^header; ;secret", " t ^header; ;***"},                       // blank tokens stay, others go
        {"no pairs", "***"},
        {"", ""},
    };
    for (const auto& c : kCases) EXPECT_EQ(NvmapParser::RedactRecord(c.record), c.logged) << c.record;
}

// The second home_page record replaces h1 by h2. The type other and the url record do not make the
// parse fail.
TEST(AuthManifestParser, KeepsTheLastUrlOfEachNotificationType) {
    CAuthManifestParser parser;
    EXPECT_TRUE(parser.Parse("t^notification;type^home_page;url^h1|t^notification;type^start_page;url^s|"
                             "t^notification;type^other;url^o|t^url;url^x|t^notification;type^home_page;url^h2"));
    EXPECT_EQ(parser.GetValue(CAuthManifestParser::kStartPage), "s");
    EXPECT_EQ(parser.GetValue(CAuthManifestParser::kHomePage), "h2");
    EXPECT_EQ(parser.GetValue(CAuthManifestParser::kEmail), "");
    EXPECT_EQ(parser.GetValue(7), "");
}

// The capture has to exist before Parse runs, as the line is logged during the call. The email url
// read before the bad cookie record stays available although Parse returns false.
TEST(AuthManifestParser, LogsTheFailedRecordMasked) {
    ClientTest::LogCapture log;
    CAuthManifestParser parser;
    EXPECT_FALSE(parser.Parse("t^notification;type^email;url^e|t^cookie;name^n;value^pw"));
    EXPECT_EQ(parser.GetValue(CAuthManifestParser::kEmail), "e");
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0], "Failed to parse t^cookie;name^***;value^***, error = Could not find required field [domains] "
                            "for record type : cookie" + kTail);
}

}  // namespace
