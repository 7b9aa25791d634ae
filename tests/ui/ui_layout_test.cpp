// The user interface's logic without pixels: DPI scaling, colour texts, the
// pieces of the graphics, the markup layout, the status states and how a
// message dialog fits its text.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <strings.h>
#include <string>
#include <vector>

#include "ui/AccelStatusMachine.h"
#include "ui/DpiScaling.h"
#include "ui/GraphicLayout.h"
#include "ui/HtmlRender.h"
#include "ui/MessageFit.h"
#include "ui/NamedColors.h"

using namespace Ui;

namespace {

// These two values are the fake screen that the DPI tests share. They live for the whole process,
// so a test sets them again through UseScreen instead of relying on what an earlier test left.
int g_dpiX = 96, g_dpiY = 96;
bool ReadFakeScreen(int* x, int* y) {
    *x = g_dpiX;
    *y = g_dpiY;
    return true;
}
// The reader that fails: it returns false and leaves both outputs unwritten, so scaling has to
// fall back to the plain argument.
bool NoScreen(int*, int*) { return false; }
bool g_switch = true;
// Registered as a function and not as a value, which lets a test flip g_switch after the
// registration and see the effect at the next call.
bool Switch() { return g_switch; }

// Sets the sizes before registering the reader, so that whenever the reader is called it finds
// them. Registering anew for each case also has to drop a factor left by SetDpiFactor: the
// speedometer test expects 29 to become 36 again at 120 dpi after a case that had set 1.5, which
// would give 44.
void UseScreen(int dpiX, int dpiY) {
    g_dpiX = dpiX;
    g_dpiY = dpiY;
    g_switch = true;
    SetScreenDpiReader(&ReadFakeScreen, &Switch);
}

}  // namespace

// ---------------------------------------------------------------- DPI scaling

TEST(DpiScaling, ScalesHorizontalAndVerticalSizesPerScreen) {
    // Sizes scale by dpi / 96 and round to the nearest pixel, halves upwards: 29 at 144 dpi is
    // 43.5 and becomes 44, 2 at 120 dpi is 2.5 and becomes 3, while 1 at 120 dpi is 1.25 and stays
    // 1.
    struct Case {
        int dpi, v, byDpi, byFactor;
    } cases[] = {
        {96, 12, 12, 12},   {96, 29, 29, 29},   {96, 0, 0, 0},
        {120, 12, 15, 15},  {120, 29, 36, 36},  {120, 1, 1, 1},  {120, 2, 3, 3},
        {144, 12, 18, 18},  {144, 29, 44, 44},  {144, 7, 11, 11},
    };
    for (const Case& c : cases) {
        UseScreen(c.dpi, c.dpi);
        EXPECT_EQ(ScaleByDpi(c.v), c.byDpi) << c.dpi << " dpi, " << c.v;
        EXPECT_EQ(ScaleByFactor(c.v), c.byFactor) << c.dpi << " dpi, " << c.v;
    }
}

TEST(DpiScaling, NinetySixBothWaysSwitchesScalingOffButOneAxisDoesNot) {
    UseScreen(96, 96);
    EXPECT_FALSE(IsScaling());
    // With unequal axes the two functions part: ScaleByDpi follows the horizontal 96 and leaves 12
    // alone, ScaleByFactor follows the vertical 120 and gives 12 * 120 / 96 = 15.
    UseScreen(96, 120);
    EXPECT_EQ(ScaleByDpi(12), 12);
    EXPECT_EQ(ScaleByFactor(12), 15);
    EXPECT_TRUE(IsScaling());
}

TEST(DpiScaling, SwitchedOffOrWithoutScreenAnswersTheArgument) {
    UseScreen(144, 144);
    EXPECT_EQ(ScaleByDpi(100), 150);
    g_switch = false;  // the switch counts at every call, also after the screen was read
    EXPECT_EQ(ScaleByDpi(100), 100);
    EXPECT_EQ(ScaleByFactor(100), 100);
    SetScreenDpiReader(&NoScreen, &Switch);
    // Switched on again so that the failing reader is the only reason left for an unscaled answer;
    // with the switch still off the next two checks would prove nothing about it.
    g_switch = true;
    EXPECT_EQ(ScaleByDpi(100), 100);
    EXPECT_EQ(ScaleByFactor(100), 100);
}

// A strip of frames has to scale to a multiple of its frame count, or the frames would not start
// on whole pixels. At 120 dpi 390 rows would become 487.5, which 13 does not divide; rounding the
// single frame first, 30 * 1.25 = 37.5 to 38, gives 38 * 13 = 494.
TEST(DpiScaling, SpeedometerFactorGivesEveryFrameWholePixels) {
    struct Case {
        int dpi, height, frames, scaledHeight;
    } cases[] = {
        {120, 390, 13, 494},  // 37.5 pixels a frame become 38
        {144, 390, 13, 585},  // 45 already whole
        {120, 260, 13, 325},
    };
    for (const Case& c : cases) {
        UseScreen(c.dpi, c.dpi);
        EXPECT_EQ(ScaleByFactor(29), c.dpi == 120 ? 36 : 44);  // before the adjustment
        // Replaces the screen's own factor, so it has to come after UseScreen and after the check
        // of the unadjusted value above.
        SetDpiFactor(SpeedometerDpiFactor(c.height, c.frames));
        EXPECT_EQ(ScaleByFactor(c.height), c.scaledHeight) << c.dpi << " " << c.height;
        EXPECT_EQ(ScaleByFactor(c.height) % c.frames, 0);
    }
}

// ---------------------------------------------------------------- colour texts

TEST(NamedColors, ParsesTriplesHexAndNames) {
    // Hex text counts only as '#' in front of exactly six hex digits; otherwise the answer is 0,
    // as for an unknown name, so a caller can't tell a bad text from black. Triples are lenient: a
    // missing part is 0 and each number keeps its low byte, so 300 becomes 44, 256 becomes 0 and
    // -1 becomes 255. Some names have values of this table's own, not those of CSS: gray is 7F7F7F
    // here and 808080 there.
    struct Case {
        const char* text;
        ColorRef expected;
    } cases[] = {
        {"255,128,0", Rgb(255, 128, 0)},
        {"#FF8000", Rgb(255, 128, 0)},
        {"#ff8000", Rgb(255, 128, 0)},
        {"orange", Rgb(255, 165, 0)},
        {"ORANGE", Rgb(255, 165, 0)},
        {"OrAnGe", Rgb(255, 165, 0)},
        {"#F80", 0},
        {"#FF80001", 0},
        {"x#FF800", 0},
        {"#GG8000", 0},
        {"10,20", Rgb(10, 20, 0)},
        {"300,256,-1", Rgb(300 & 0xFF, 0, 0xFF)},
        {"nosuchcolour", 0},
        {"", 0},
        {"BlanchedAlmond", Rgb(0xFF, 0xFF, 0xCD)},
        {"gray", Rgb(0x7F, 0x7F, 0x7F)},
        {"YellowGreen", Rgb(0x8B, 0xCD, 0x32)},
        {"krvablue", Rgb(0x34, 0x64, 0xAB)},
        {"AliceBlue", Rgb(0xF0, 0xF8, 0xFF)},
    };
    for (const Case& c : cases) EXPECT_EQ(CXNamedColors(c.text).GetRGB(), c.expected) << c.text;
}

TEST(NamedColors, TableHoldsTheHundredFortyOneNamesInOrder) {
    size_t count = 0;
    const CXNamedColors::Entry* table = CXNamedColors::Table(&count);
    // Stops the test on a wrong count, since the next line reads the entry at index 140.
    ASSERT_EQ(count, 141u);
    EXPECT_STREQ(table[140].name, "KRVABlue");
    // The bound leaves out the last entry, KRVABlue, which stands behind the alphabetical part: i
    // ends at 139. The comparison ignores case and demands strictly less, so it also rules out
    // duplicate names among the first 140.
    for (size_t i = 1; i + 1 < count; ++i)
        EXPECT_LT(strcasecmp(table[i - 1].name, table[i].name), 0) << table[i].name;
}

// ---------------------------------------------------------------- graphics

TEST(GraphicLayout, StretchRepeatsTheSplitColumnAcrossTheExtraWidth) {
    // Each span reads {dstX, width, srcX, srcWidth}. For an inner width of 20, split 11 and target
    // 50, the left span copies columns 0 to 9, the right one the 8 columns from 12 on, and column
    // 11 fills the remaining 50 - 10 - 8 = 32 pixels. At an unchanged width of 75 the middle is
    // still 2 wide, because 75 - 10 - 63 = 2.
    struct Case {
        int inner, split, target;
        StretchPlan expected;
    } cases[] = {
        {20, 11, 50, {{0, 10, 0, 10}, {10, 32, 11, 1}, {42, 8, 12, 8}}},
        {20, -1, 50, {{0, 10, 0, 10}, {10, 32, 11, 1}, {42, 8, 12, 8}}},  // -1: inner / 2 + 1
        {75, 11, 75, {{0, 10, 0, 10}, {10, 2, 11, 1}, {12, 63, 12, 63}}},
        {75, 11, 200, {{0, 10, 0, 10}, {10, 127, 11, 1}, {137, 63, 12, 63}}},
    };
    for (const Case& c : cases) {
        StretchPlan p = PlanStretch(c.inner, c.split, c.target);
        const ColumnSpan got[3] = {p.left, p.middle, p.right};
        const ColumnSpan want[3] = {c.expected.left, c.expected.middle, c.expected.right};
        int total = 0;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(got[i].dstX, want[i].dstX) << c.target << " span " << i;
            EXPECT_EQ(got[i].width, want[i].width) << c.target << " span " << i;
            EXPECT_EQ(got[i].srcX, want[i].srcX) << c.target << " span " << i;
            EXPECT_EQ(got[i].srcWidth, want[i].srcWidth) << c.target << " span " << i;
            total += got[i].width;
        }
        // The widths must add up to the target; together with the dstX checks this shows that the
        // spans neither overlap nor leave a gap.
        EXPECT_EQ(total, c.target);
    }
}

// Frame numbers count from 0 and the strip is divided along its direction only: 200 / 5 = 40 rows,
// so frame 3 starts at y 120, and 90 / 3 = 30 columns, so frame 2 starts at x 60.
TEST(GraphicLayout, FramesOfVerticalAndHorizontalStrips) {
    FrameSize v = FrameOf(110, 200, 5, true);
    EXPECT_EQ(v.width, 110);
    EXPECT_EQ(v.height, 40);
    int x, y;
    FrameOrigin(v, 3, true, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 120);
    FrameSize h = FrameOf(90, 30, 3, false);
    EXPECT_EQ(h.width, 30);
    EXPECT_EQ(h.height, 30);
    FrameOrigin(h, 2, false, &x, &y);
    EXPECT_EQ(x, 60);
    EXPECT_EQ(y, 0);
}

// ---------------------------------------------------------------- markup

namespace {

// Fixed metrics: a character is 6 pixels wide (7 in bold), every text 10 high.
class RecordingCanvas : public HtmlCanvas {
public:
    // The style selected last governs both measuring and drawing, so the renderer has to select a
    // run's style before it asks for the width; a bold run measured as plain would put the next
    // run too far left.
    void SelectStyle(const HtmlStyle& style) override { m_style = style; }
    int TextWidth(const std::string& text) override { return int(text.size()) * (m_style.bold ? 7 : 6); }
    // The height ignores the font size, which keeps line positions at multiples of 10 even where
    // markup changes the size.
    int TextHeight(const std::string& text) override { return 10; }
    int Ascent() override { return 8; }
    int Descent() override { return 2; }
    // Writes position and text, then only what differs from BaseStyle, in a fixed order that the
    // expected strings have to follow. The face and height compared here must stay equal to those
    // of BaseStyle, or every plain run would gain a suffix.
    void DrawText(int x, int y, const std::string& text) override {
        std::ostringstream out;
        out << x << "," << y << "," << text;
        if (m_style.bold) out << ",b";
        if (m_style.italic) out << ",i";
        if (m_style.underline) out << ",u";
        if (m_style.strike) out << ",s";
        // The stream goes back to decimal because the height may follow in the same stream; in hex
        // a negative height would be unreadable.
        if (m_style.text != kText) out << ",c" << std::hex << m_style.text << std::dec;
        if (m_style.face != "Tahoma") out << ",f=" << m_style.face;
        if (m_style.height != -11) out << ",h" << m_style.height;
        m_drawn.push_back(out.str());
    }
    // The rule's colour is not written down, so no test here checks it.
    void DrawRule(int left, int right, int y, int thickness, ColorRef color) override {
        std::ostringstream out;
        out << "rule " << left << "-" << right << "," << y << "," << thickness;
        m_drawn.push_back(out.str());
    }
    std::string Drawn() const {
        std::string all;
        for (const std::string& d : m_drawn) all += (all.empty() ? "" : " | ") + d;
        return all;
    }
    static constexpr ColorRef kText = 0x000000;

private:
    HtmlStyle m_style;
    // Grows over all renders on the same canvas; the test of repeated rendering depends on finding
    // both results in it.
    std::vector<std::string> m_drawn;
};

HtmlStyle BaseStyle() {
    HtmlStyle s;
    s.face = "Tahoma";
    s.height = -11;
    s.text = RecordingCanvas::kText;
    s.back = 0xEFEFEF;
    return s;
}

}  // namespace

TEST(HtmlRender, DrawsRunsAndLinesOfTheMarkup) {
    // Tags nest by count: in the second case y stays bold until the outer tag closes. An unknown
    // tag is drawn as text, its '<' as a run of its own. A font colour needs quotes to take
    // effect, and red comes out as ff because red is the low byte of a colour. Entity names are
    // case-sensitive while tag names are not. Blanks are dropped at the start of a line but kept
    // after other text, even across a tag.
    struct Case {
        const char* markup;
        // The size decides wrapping and clipping. In 80 pixels "xxxxxx aaaa " takes 12 * 6 = 72
        // and bbbb would reach 96, so it moves down; joined by &nbsp; the 54 pixels of both words
        // move together. A line is drawn only when it fits whole: with a height of 25 the line
        // from 20 to 30 is left out, and with a height of 1 nothing is drawn.
        int width, height;
        const char* drawn;
    } cases[] = {
        {"<b>bold</b> plain", 200, 60, "0,0,bold,b | 28,0, plain"},
        {"<B><B>x</B>y</B>z", 200, 60, "0,0,x,b | 7,0,y,b | 14,0,z"},
        {"<i>a</I><u>b</u><strike>c</STRIKE>", 200, 60, "0,0,a,i | 6,0,b,u | 12,0,c,s"},
        {"&AMP;&amp;", 200, 60, "0,0,&AMP;&"},
        {"&copy;&trade;&euro;&bull;", 200, 60, "0,0,\xA9\x99\x80\x95"},
        {"a<X>y", 200, 60, "0,0,a | 6,0,< | 12,0,X>y"},
        {"<FONT COLOR=red>x</FONT>y", 200, 60, "0,0,x | 6,0,y"},
        {"<FONT COLOR=\"red\">x</FONT>y", 200, 60, "0,0,x,cff | 6,0,y"},
        {"<font face=\"Arial\" size=\"2\">x</font>y", 200, 60, "0,0,x,f=Arial,h-13 | 6,2,y"},
        {"<font junk=1 color=\"0,0,255\">x", 200, 60, "0,0,x,cff0000"},
        {"<CODE>x</CODE>", 200, 60, "0,0,x,f=Courier New"},
        {"<BIG>x</BIG><SMALL>y</SMALL>", 200, 60, "0,0,x,h-12 | 6,0,y,h-10"},
        {"ab<BR>cd", 200, 60, "0,0,ab | 0,10,cd"},
        {"a<HR SIZE=3>b", 200, 60, "0,0,a | rule 0-200,10,3 | 0,13,b"},
        {"a<HR>b", 200, 60, "0,0,a | rule 0-200,10,2 | 0,12,b"},
        {"a<SUB>b</SUB><SUP>c</SUP>", 200, 60, "0,0,a | 6,4,b | 12,-4,c"},
        // "aaaa bbbb" joined by &nbsp; wraps as one word; with a plain blank it splits
        {"xxxxxx aaaa&nbsp;bbbb", 80, 60, "0,0,xxxxxx  | 0,10,aaaa bbbb"},
        {"xxxxxx aaaa bbbb", 80, 60, "0,0,xxxxxx aaaa  | 0,10,bbbb"},
        // a word wider than the control keeps its own line
        {"supercalifragilistic", 60, 60, "0,0,supercalifragilistic"},
        {"ab supercalifragilistic cd", 60, 60, "0,0,ab  | 0,10,supercalifragilistic  | 0,20,cd"},
        // the third line would end below the bottom
        {"a<BR>b<BR>c", 100, 25, "0,0,a | 0,10,b"},
        {"   lead", 100, 60, "0,0,lead"},
        {"x<b>   y</b>", 100, 60, "0,0,x | 6,0,   y,b"},
        {"line\r\nnext", 100, 60, "0,0,line  | 0,10,next"},
        {"", 100, 60, ""},
        {"x", 100, 1, ""},
    };
    for (const Case& c : cases) {
        // A fresh canvas for each case, as its record is never cleared.
        RecordingCanvas canvas;
        HtmlRenderer renderer(canvas, BaseStyle(), {0, 0, c.width, c.height});
        renderer.Render(c.markup);
        EXPECT_EQ(canvas.Drawn(), c.drawn) << c.markup;
    }
}

// How tall the markup is as laid out: what a message dialog grows to.
TEST(HtmlRender, TheBottomIsThatOfWhatWasLaidOutLast) {
    // A break at the very end adds no line, so "ab<BR>" stays at 10, but an empty line between two
    // breaks counts its full 10. A rule adds its thickness: 10 + 3 + 10 = 23 with text after it,
    // 10 + 2 = 12 at the end with the default size.
    struct Case {
        const char* markup;
        int width, height;
        int bottom;
    } cases[] = {
        {"", 200, 60, 0},
        {"ab", 200, 60, 10},
        {"ab<BR>cd", 200, 60, 20},
        {"ab<BR>", 200, 60, 10},
        {"a<BR><BR>b", 200, 60, 30},
        {"xxxxxx aaaa bbbb", 80, 60, 20},
        {"a<HR SIZE=3>b", 200, 60, 23},
        {"a<HR>", 200, 60, 12},
        {"a<BR>b<BR>c", 100, 25, 30},  // laid out, though below the bottom and not drawn
    };
    for (const Case& c : cases) {
        RecordingCanvas canvas;
        HtmlRenderer renderer(canvas, BaseStyle(), {0, 0, c.width, c.height});
        renderer.Render(c.markup);
        EXPECT_EQ(renderer.Bottom(), c.bottom) << c.markup;
    }
}

TEST(HtmlRender, LinkAreasFollowTheDrawnRuns) {
    RecordingCanvas canvas;
    HtmlRenderer renderer(canvas, BaseStyle(), {0, 0, 200, 60});
    // Plain characters are 6 wide, so "see " puts the first link at 24 and its four letters end at
    // 48; " or " moves the second to 72 and five letters end it at 102. A quoted target keeps its
    // quotes, which whoever uses it has to expect.
    auto links = renderer.Render("see <a href=\"http://a.example/\">here</a> or <A HREF=b>there</A>.");
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].target, "\"http://a.example/\"");
    EXPECT_EQ(links[0].area, (HtmlRect{24, 0, 48, 10}));
    EXPECT_EQ(links[1].target, "b");
    EXPECT_EQ(links[1].area, (HtmlRect{72, 0, 102, 10}));
}

// A word is measured with its trailing blank: "one two three " needs 84 of the 80 pixels and
// wraps, though the text without the blank would take 78. The area is laid back from the end of
// the last line by the width of all 18 characters, 60 - 108 = -48, so its left edge can be
// negative.
TEST(HtmlRender, WrappedLinkGetsOneAreaAsWideAsItsTextEndingWithItsLastLine) {
    RecordingCanvas canvas;
    HtmlRenderer renderer(canvas, BaseStyle(), {0, 0, 80, 60});
    auto links = renderer.Render("<a href=x>one two three four</a>");
    EXPECT_EQ(canvas.Drawn(), "0,0,one two  | 0,10,three four");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].area, (HtmlRect{60 - 18 * 6, 10, 60, 20}));
}

TEST(HtmlRender, EachRenderStartsFromPlainFormatting) {
    RecordingCanvas canvas;
    HtmlRenderer renderer(canvas, BaseStyle(), {0, 0, 200, 60});
    // Bold, link and font are all left open. The link is reported even so, and neither the
    // formatting, the link nor the drawing position may carry over into the next call.
    auto first = renderer.Render("<b><a href=x>x<font color=\"red\">");
    EXPECT_EQ(first.size(), 1u);
    auto second = renderer.Render("y");
    EXPECT_TRUE(second.empty());
    EXPECT_EQ(canvas.Drawn(), "0,0,x,b | 0,0,y");
}

// A known entity becomes two bytes, the marker 1 and its code, so a replaced &lt; holds no '<'
// that could be read as the start of a tag. Codes are turned into characters by HtmlEntityChar,
// where 0 and anything from 15 on give a blank.
TEST(HtmlRender, EntitiesAreCaseSensitiveAndCodesOutsideTheTableDrawBlanks) {
    EXPECT_EQ(ReplaceHtmlEntities("&lt;&LT;"), std::string("\x01\x08&LT;"));
    EXPECT_EQ(HtmlEntityChar(2), '&');
    EXPECT_EQ(HtmlEntityChar(14), '\x99');
    EXPECT_EQ(HtmlEntityChar(15), ' ');
    EXPECT_EQ(HtmlEntityChar(0), ' ');
}

TEST(HtmlRender, ApplicationCommandTargets) {
    // The prefix is compared without case and may follow one opening quote, which fits the quoted
    // targets that links carry. A leading blank is not skipped.
    struct Case {
        const char* target;
        bool app;
    } cases[] = {
        {"APP:settings", true}, {"app:x", true}, {"\"App:x\"", true},
        {"http://x/", false},   {"\"http://x/\"", false}, {" APP:x", false}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsAppCommandTarget(c.target), c.app) << c.target;
}

// ---------------------------------------------------------------- status states

namespace {

// Keeps the looks in the order they were shown, so a test can count draws as well as check the
// last one.
class LookRecorder : public StatusLookSink {
public:
    void ShowLook(const StatusLook& look) override { looks.push_back(look); }
    std::vector<StatusLook> looks;
};

// Events that bring a new control from its initial state into each state.
std::vector<StatusEvent> PathTo(int state) {
    using E = StatusEvent;
    // All paths begin in state 4, where a new machine starts. State 2 goes 4, 7, 8, 2; Connecting
    // can't be left out, since Connected is ignored in state 4.
    switch (state) {
    case 2: return {E::Connecting, E::Connected, E::PageReport};
    case 3: return {E::ServiceDisabled};
    case 4: return {};
    case 5: return {E::Authenticated};
    case 6: return {E::PrefetchNotice};
    case 7: return {E::Connecting};
    case 8: return {E::Connecting, E::Connected};
    }
    return {};
}

}  // namespace

TEST(AccelStatusMachine, EveryStateAndEventGivesTheStateImageAndText) {
    // The column order of the table below; both must change together. Events 4, 13 and 14 move no
    // state, while 12 leads to state 4 and 17 to state 6 from everywhere.
    const int events[] = {0, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15, 16, 17};
    // Next state for each event above (0: stays, and the entry draws the state's own look).
    const int next[7][13] = {
        /* 2 */ {2, 2, 2, 2, 5, 3, 2, 4, 2, 2, 2, 2, 6},
        /* 3 */ {3, 3, 3, 3, 3, 3, 5, 4, 3, 3, 3, 3, 6},
        /* 4 */ {4, 4, 4, 4, 4, 3, 5, 4, 4, 4, 7, 4, 6},
        /* 5 */ {5, 5, 5, 5, 5, 3, 5, 4, 5, 5, 5, 5, 6},
        /* 6 */ {6, 6, 6, 6, 6, 6, 5, 4, 6, 6, 7, 8, 6},
        /* 7 */ {7, 7, 7, 7, 7, 7, 7, 4, 7, 7, 7, 8, 6},
        /* 8 */ {8, 8, 2, 2, 5, 3, 8, 4, 8, 8, 8, 8, 6},
    };
    // image and text of each state's look
    struct Look {
        unsigned image, text;
        int points;
        ColorRef color;
    };
    // Indexed by the state number itself, hence the two empty entries in front. States 2 and 5
    // share one look.
    const Look looks[9] = {{}, {}, {3, 3612, 11, 0xFFFFFF}, {4, 3584, 11, 0x7A7A7A}, {4, 2007, 13, 0x7A7A7A},
                           {3, 3612, 11, 0xFFFFFF}, {4, 2043, 9, 0x7A7A7A}, {3, 2045, 9, 0xFFFFFF},
                           {3, 2044, 9, 0xFFFFFF}};
    for (int s = 2; s <= 8; ++s) {
        for (int e = 0; e < 13; ++e) {
            // Every pair gets its own machine, so no mark or state from an earlier event can
            // influence the result.
            LookRecorder recorder;
            AccelStatusMachine machine(recorder);
            for (StatusEvent step : PathTo(s)) machine.OnEvent(step);
            ASSERT_EQ(int(machine.State()), s);
            // Drops the looks drawn on the way here; only those of the event under test may count.
            recorder.looks.clear();

            machine.OnEvent(StatusEvent(events[e]));
            // Rows start at state 2: state 8 with event 5 reads next[6][2], which is 2.
            int expected = next[s - 2][e];
            EXPECT_EQ(int(machine.State()), expected) << "state " << s << " event " << events[e];
            // Entering another state draws once and staying draws nothing, with event 0 as the
            // exception that draws without a change.
            bool draws = expected != s || events[e] == 0;
            ASSERT_EQ(recorder.looks.size(), draws ? 1u : 0u) << "state " << s << " event " << events[e];
            if (draws) {
                EXPECT_EQ(recorder.looks[0].image, looks[expected].image) << s << "/" << events[e];
                EXPECT_EQ(recorder.looks[0].textId, looks[expected].text) << s << "/" << events[e];
                EXPECT_EQ(recorder.looks[0].pointSize, looks[expected].points) << s << "/" << events[e];
                EXPECT_EQ(recorder.looks[0].color, looks[expected].color) << s << "/" << events[e];
            }
        }
    }
}

TEST(AccelStatusMachine, NotExcludedReportKeepsTheOldLookOnceOnTheNextConnect) {
    LookRecorder recorder;
    AccelStatusMachine machine(recorder);
    for (StatusEvent e : {StatusEvent::Connecting, StatusEvent::Connected, StatusEvent::PageExcluded})
        machine.OnEvent(e);
    EXPECT_EQ(machine.State(), StatusState::PageReported);
    EXPECT_EQ(recorder.looks.back().textId, 3612u);

    machine.OnEvent(StatusEvent::PageNotExcluded);
    EXPECT_EQ(machine.State(), StatusState::Authenticated);
    EXPECT_FALSE(machine.ShowOnEntry());
    // Counted after the event, so that whatever it drew itself is left out of the comparisons
    // below.
    size_t drawn = recorder.looks.size();

    machine.OnEvent(StatusEvent::Unavailable);  // 4 always draws and keeps the mark clear
    EXPECT_EQ(recorder.looks.size(), drawn + 1);
    machine.OnEvent(StatusEvent::Connecting);  // first entry into 7 draws nothing and sets the mark
    EXPECT_EQ(machine.State(), StatusState::Connecting);
    EXPECT_EQ(recorder.looks.size(), drawn + 1);
    EXPECT_TRUE(machine.ShowOnEntry());
    // With the mark set again, entering state 8 draws as usual.
    machine.OnEvent(StatusEvent::Connected);
    EXPECT_EQ(recorder.looks.size(), drawn + 2);
    EXPECT_EQ(recorder.looks.back().textId, 2044u);
}

// Redraw is silent in the initial state, and so is Unavailable, because the machine is already
// there. Once a page is reported, Redraw shows that look again without a change of state.
TEST(AccelStatusMachine, NewControlIgnoresUnavailableAndRedrawsOnlyThePageReport) {
    LookRecorder recorder;
    AccelStatusMachine machine(recorder);
    machine.OnEvent(StatusEvent::Unavailable);
    machine.Redraw();
    EXPECT_TRUE(recorder.looks.empty());
    EXPECT_EQ(machine.State(), StatusState::Unavailable);

    for (StatusEvent e : {StatusEvent::Connecting, StatusEvent::Connected, StatusEvent::PageReport})
        machine.OnEvent(e);
    size_t drawn = recorder.looks.size();
    machine.Redraw();
    ASSERT_EQ(recorder.looks.size(), drawn + 1);
    EXPECT_EQ(recorder.looks.back().textId, 3612u);
    EXPECT_EQ(recorder.looks.back().pointSize, 11);
}

// ---------------------------------------------------------------- message fit

TEST(MessageFit, GrowsByExactlyTheExtraHeight) {
    // The control is 30 high, so a measured height of 50 adds 20: its bottom goes from 40 to 60,
    // the button moves from 60 to 80 without changing size and the dialog grows from 120 to 140.
    // With the last argument true the control also starts 2 further left and the dialog is 9
    // wider.
    MessageLayout layout;
    layout.control = {10, 10, 200, 40};
    layout.okButton = {100, 60, 150, 80};
    layout.dialogWidth = 300;
    layout.dialogHeight = 120;

    MessageLayout grown = FitMessage(layout, 50, true);
    EXPECT_EQ(grown.control, (HtmlRect{8, 10, 200, 60}));
    EXPECT_EQ(grown.okButton, (HtmlRect{100, 80, 150, 100}));
    EXPECT_EQ(grown.dialogWidth, 309);
    EXPECT_EQ(grown.dialogHeight, 140);

    MessageLayout plain = FitMessage(layout, 50, false);
    EXPECT_EQ(plain.control, (HtmlRect{10, 10, 200, 60}));
    EXPECT_EQ(plain.dialogWidth, 300);
    EXPECT_EQ(plain.dialogHeight, 140);

    // Text that fits changes nothing, not even the 2 and 9 pixels sideways, although the flag is
    // true; 30 is the border case, exactly the control's height.
    for (int measured : {0, 12, 30}) {
        MessageLayout same = FitMessage(layout, measured, true);
        EXPECT_EQ(same.control, layout.control);
        EXPECT_EQ(same.okButton, layout.okButton);
        EXPECT_EQ(same.dialogWidth, 300);
        EXPECT_EQ(same.dialogHeight, 120);
    }
}
