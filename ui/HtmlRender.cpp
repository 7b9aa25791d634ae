/*
 * Draws a small subset of HTML onto a canvas and returns the clickable areas of its links. Render
 * first turns entities into two-byte codes, then walks the text: ParseTag changes the current
 * style or position flags, and the text between tags goes to DrawRun. DrawRun selects the style,
 * has DrawWrappedText break the run into lines, and then records links and draws pending rules.
 * The pen position is carried from run to run in m_x, relative to the client's left edge, and m_y,
 * which is absolute.
 */
#include "ui/HtmlRender.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace Ui {

namespace {

struct Entity {
    const char* name;
    char character;
};

// Position + 2 is the entity's code; the characters are Windows-1252.
const Entity kEntities[] = {
    {"&amp;", '\x26'},  {"&bull;", '\x95'},  {"&copy;", '\xA9'}, {"&euro;", '\x80'}, {"&gt;", '\x3E'},
    {"&iquest;", '\xBF'}, {"&lt;", '\x3C'},  {"&nbsp;", '\x20'}, {"&para;", '\xB6'}, {"&pound;", '\xA3'},
    {"&quot;", '\x22'}, {"&reg;", '\xAE'},   {"&trade;", '\x99'},
};
// Starts a two-byte pair: this mark, then the entity's code. The codes run from 2 to 14 and so
// include the values of '\n' (10, for &para;) and '\r' (13, for &reg;). Readers must therefore
// test for the mark before they look for line ends.
constexpr unsigned char kEntityMark = 0x01;
constexpr unsigned char kFirstEntityCode = 2;
constexpr size_t kEntityCount = sizeof kEntities / sizeof kEntities[0];
// Line height is measured on this fixed text, so it depends on the selected style and not on the
// letters of the run.
const char kLineSample[] = "abcdefgABCDEFG";
const char kCodeFace[] = "Courier New";
constexpr size_t kMaxFaceLength = 31;

// The prefix must be in upper case, since only the text is converted. The position must not lie
// past the end of the text, or the unsigned subtraction wraps.
bool StartsWithNoCase(const std::string& text, size_t pos, const char* prefix) {
    size_t n = strlen(prefix);
    if (text.size() - pos < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (toupper(static_cast<unsigned char>(text[pos + i])) != prefix[i]) return false;
    return true;
}

// A tag name that stands alone: "<HR" but not "<HREF".
bool StartsTagNoCase(const std::string& text, size_t pos, const char* prefix) {
    if (!StartsWithNoCase(text, pos, prefix)) return false;
    size_t after = pos + strlen(prefix);
    return after >= text.size() || text[after] == '>' || text[after] == ' ' || text[after] == '\t';
}

std::string ResolveEntities(const std::string& run) {
    std::string out;
    for (size_t i = 0; i < run.size(); ++i) {
        if (static_cast<unsigned char>(run[i]) == kEntityMark && i + 1 < run.size()) {
            out += HtmlEntityChar(static_cast<unsigned char>(run[++i]));
        } else if (run[i] != '\r' && run[i] != '\n') {
            out += run[i];
        }
    }
    return out;
}

std::string TrimRight(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// A closing tag without its opening one leaves the counter at 0. A negative count would swallow
// the next opening tag.
void CountDown(int& counter) {
    if (counter > 0) --counter;
}

}  // namespace

// Names match in exact case and with their semicolon; anything else stays as text. Because "&lt;"
// becomes a code and not a "<", Render does not take it for the start of a tag.
std::string ReplaceHtmlEntities(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (size_t e = 0; e < kEntityCount; ++e) {
                size_t n = strlen(kEntities[e].name);
                if (text.compare(i, n, kEntities[e].name) == 0) {
                    out += char(kEntityMark);
                    out += char(kFirstEntityCode + e);
                    i += n;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

char HtmlEntityChar(unsigned char code) {
    if (code < kFirstEntityCode || code >= kFirstEntityCode + kEntityCount) return ' ';
    return kEntities[code - kFirstEntityCode].character;
}

// The form with a leading quote is needed because ParseTag stores the HREF value with its quotes.
bool IsAppCommandTarget(const std::string& target) {
    return StartsWithNoCase(target, 0, "APP:") || StartsWithNoCase(target, 0, "\"APP:");
}

HtmlRenderer::HtmlRenderer(HtmlCanvas& canvas, const HtmlStyle& base, const HtmlRect& client)
    : m_canvas(canvas), m_base(base), m_client(client), m_style(base) {}

// Resets the whole drawing state first, so the same object can render again without styles or
// links left from the last call.
std::vector<HtmlLink> HtmlRenderer::Render(const std::string& markup) {
    m_style = m_base;
    m_underline = m_bold = m_italic = m_strike = m_subscript = m_superscript = 0;
    m_pendingRules = 0;
    m_ruleThickness = 2;
    m_inLink = false;
    m_target.clear();
    m_lineBreak = false;
    m_sizeUsed = false;
    m_lastDescent = 0;
    m_x = 0;
    m_y = m_client.top;
    m_bottom = m_client.top;
    m_links.clear();

    const std::string text = ReplaceHtmlEntities(markup);
    size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == '<') {
            size_t next = ParseTag(text, pos);
            if (next == pos) {  // no tag of ours: the "<" is text
                DrawRun("<");
                ++pos;
            } else {
                pos = next;
                // A break has no text of its own. The "\n" run ends the current line, moves m_y
                // down by one line height, and lets DrawRun draw the rules that wait.
                if (m_lineBreak || m_pendingRules > 0) DrawRun("\n");
            }
            continue;
        }
        size_t end = text.find('<', pos);
        if (end == std::string::npos) end = text.size();
        DrawRun(text.substr(pos, end - pos));
        pos = end;
    }
    return m_links;
}

// Returns the position after the tag, or pos itself when the tag is not known, which makes Render
// draw the "<" as text. Styles such as bold are counted, so nested tags stay in force until the
// outermost one closes.
size_t HtmlRenderer::ParseTag(const std::string& text, size_t pos) {
    struct Counted {
        const char* open;
        const char* close;
        int HtmlRenderer::*counter;
    };
    static const Counted kCounted[] = {
        {"<B>", "</B>", &HtmlRenderer::m_bold},
        {"<I>", "</I>", &HtmlRenderer::m_italic},
        {"<U>", "</U>", &HtmlRenderer::m_underline},
        {"<STRIKE>", "</STRIKE>", &HtmlRenderer::m_strike},
        {"<SUB>", "</SUB>", &HtmlRenderer::m_subscript},
        {"<SUP>", "</SUP>", &HtmlRenderer::m_superscript},
    };
    size_t gt = text.find('>', pos);
    const size_t end = gt == std::string::npos ? text.size() : gt + 1;

    for (const Counted& c : kCounted) {
        if (StartsWithNoCase(text, pos, c.open)) {
            ++(this->*c.counter);
            return pos + strlen(c.open);
        }
        if (StartsWithNoCase(text, pos, c.close)) {
            CountDown(this->*c.counter);
            return pos + strlen(c.close);
        }
    }
    if (StartsWithNoCase(text, pos, "<BIG>") || StartsWithNoCase(text, pos, "</SMALL>")) {
        // The height may be negative, as in Windows fonts, so the step goes away from zero: -12
        // becomes -13, and 12 becomes 13. The opposite tags below turn -12 into -11.
        m_style.height += m_style.height > 0 ? 1 : -1;
        return end;
    }
    if (StartsWithNoCase(text, pos, "</BIG>") || StartsWithNoCase(text, pos, "<SMALL>")) {
        m_style.height += m_style.height < 1 ? 1 : -1;
        return end;
    }
    if (StartsTagNoCase(text, pos, "<FONT")) return ParseFontTag(text, pos + 5);
    if (StartsWithNoCase(text, pos, "</FONT>")) {
        // Returns to the base style, not to that of an enclosing FONT tag, and so also undoes BIG,
        // SMALL and CODE.
        m_style.text = m_base.text;
        m_style.back = m_base.back;
        m_style.face = m_base.face;
        m_style.height = m_base.height;
        if (m_sizeUsed) m_y += m_lastDescent;
        m_sizeUsed = false;
        return end;
    }
    if (StartsWithNoCase(text, pos, "<CODE>")) {
        m_style.face = kCodeFace;
        return end;
    }
    if (StartsWithNoCase(text, pos, "</CODE>")) {
        m_style.face = m_base.face;
        m_style.height = m_base.height;
        return end;
    }
    if (StartsWithNoCase(text, pos, "<A HREF=")) {
        size_t from = pos + 8;
        m_target = text.substr(from, (gt == std::string::npos ? text.size() : gt) - from);
        m_inLink = true;
        return end;
    }
    if (StartsWithNoCase(text, pos, "</A>")) {
        m_inLink = false;
        return end;
    }
    if (StartsTagNoCase(text, pos, "<HR")) {
        // SIZE="4" gives a thickness of 4, with or without the quotes. The value stays for later
        // rules that have no SIZE, until the next Render.
        std::string attributes = text.substr(pos + 3, end - pos - 3);
        for (char& ch : attributes) ch = char(toupper(static_cast<unsigned char>(ch)));
        size_t size = attributes.find("SIZE");
        if (size != std::string::npos) {
            size_t eq = attributes.find_first_not_of(' ', size + 4);
            if (eq != std::string::npos && attributes[eq] == '=') {
                size_t digits = attributes.find_first_not_of(" \"", eq + 1);
                if (digits != std::string::npos && isdigit(static_cast<unsigned char>(attributes[digits])))
                    m_ruleThickness = atoi(attributes.c_str() + digits);
            }
        }
        ++m_pendingRules;
        m_lineBreak = true;
        return end;
    }
    if (StartsWithNoCase(text, pos, "<BR>")) {
        m_lineBreak = true;
        return end;
    }
    return pos;
}

// Takes the position just after "<FONT" and returns the one after the tag. Attributes apply as
// they are read, so those before a malformed one keep their effect.
size_t HtmlRenderer::ParseFontTag(const std::string& text, size_t pos) {
    auto endOfTag = [&](size_t from) {
        size_t gt = text.find('>', from);
        return gt == std::string::npos ? text.size() : gt + 1;
    };
    while (pos < text.size()) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        if (pos >= text.size()) return pos;
        if (text[pos] == '>') return pos + 1;

        const char* names[] = {"COLOR=", "BGCOLOR=", "FACE=", "SIZE="};
        int which = -1;
        for (int i = 0; i < 4; ++i)
            if (StartsWithNoCase(text, pos, names[i])) which = i;
        if (which < 0) {  // an attribute of no meaning here: skipped up to the next blank
            while (pos < text.size() && text[pos] != ' ' && text[pos] != '>') ++pos;
            continue;
        }
        size_t open = pos + strlen(names[which]);
        size_t close = open < text.size() && text[open] == '"' ? text.find('"', open + 1) : std::string::npos;
        if (close == std::string::npos) return endOfTag(pos);  // value without its quotes ends the tag
        std::string value = text.substr(open + 1, close - open - 1);
        switch (which) {
        case 0: m_style.text = CXNamedColors(value.c_str()).GetRGB(); break;
        case 1: m_style.back = CXNamedColors(value.c_str()).GetRGB(); break;
        case 2: m_style.face = value.substr(0, kMaxFaceLength); break;
        case 3:
            // The size is subtracted from the current height: -12 with SIZE="3" becomes -15, a
            // larger font for a negative height.
            m_style.height -= atoi(value.c_str());
            m_sizeUsed = true;
            break;
        }
        pos = close + 1;
    }
    return pos;
}

void HtmlRenderer::DrawRun(const std::string& run) {
    HtmlStyle style = m_style;
    style.bold = m_bold > 0;
    style.italic = m_italic > 0;
    style.underline = m_underline > 0;
    style.strike = m_strike > 0;
    // The style must be selected before anything is measured, since the ascent, text widths and
    // line height below depend on it.
    m_canvas.SelectStyle(style);

    int shift = 0;
    if (m_subscript > 0) shift += m_canvas.Ascent() / 2;
    if (m_superscript > 0) shift -= m_canvas.Ascent() / 2;
    int y = m_y + shift;
    int right = DrawWrappedText(run, m_x, y);
    // The wrapping may have moved y down by whole lines. Taking the shift off again keeps that
    // advance but returns to the normal line for the next run.
    m_y = y - shift;
    m_lastDescent = m_canvas.Descent();

    // Each run inside a link adds its own area, so a link with a bold word in the middle yields
    // several entries with one target. The area is measured back from where the run ended.
    if (m_inLink) {
        std::string shown = ResolveEntities(run);
        HtmlLink link;
        link.area.left = m_client.left + right - m_canvas.TextWidth(shown);
        link.area.right = m_client.left + right;
        link.area.top = y;
        link.area.bottom = y + m_canvas.TextHeight(shown);
        link.target = m_target;
        m_links.push_back(link);
    }
    m_x = right;
    if (m_lineBreak) m_x = 0;
    m_lineBreak = false;

    for (; m_pendingRules > 0; --m_pendingRules) {
        m_canvas.DrawRule(m_client.left, m_client.right, m_y, m_ruleThickness, m_style.text);
        m_y += m_ruleThickness;
        m_bottom = std::max(m_bottom, m_y);
        m_x = 0;
    }
}

// A word keeps the blank that ends it: "ab cd" gives "ab " and then "cd". An &nbsp; adds a blank
// without ending the word, so no line is broken there. A line feed ends the word and sets
// lineFeed.
HtmlRenderer::Word HtmlRenderer::GetNextWord(const std::string& run, size_t& pos) {
    Word word;
    while (pos < run.size()) {
        char c = run[pos];
        if (static_cast<unsigned char>(c) == kEntityMark && pos + 1 < run.size()) {
            word.text += HtmlEntityChar(static_cast<unsigned char>(run[pos + 1]));
            pos += 2;
            continue;
        }
        ++pos;
        if (c == '\r') continue;
        if (c == '\n') {
            word.text += ' ';
            word.lineFeed = true;
            break;
        }
        word.text += c;
        if (c == ' ') break;
    }
    return word;
}

// Takes x relative to the client's left edge and returns where the text ended. On return y is the
// top of the line still open, so the next run can go on beside it.
int HtmlRenderer::DrawWrappedText(const std::string& run, int x, int& y) {
    const int lineHeight = m_canvas.TextHeight(kLineSample);
    if (y >= m_client.bottom - 1) return x;
    const int width = m_client.right - m_client.left;

    size_t pos = 0;
    if (x == 0)
        while (pos < run.size() && run[pos] == ' ') ++pos;

    std::string line;
    auto finishLine = [&]() {
        // A line that would cross the bottom edge is not drawn, yet y still advances, so m_bottom
        // can pass the client's bottom.
        if (!TrimRight(line).empty() && y + lineHeight <= m_client.bottom)
            m_canvas.DrawText(m_client.left + x, y, line);
        line.clear();
        y += lineHeight;
        m_bottom = std::max(m_bottom, y);
        x = 0;
    };
    while (pos < run.size()) {
        Word word = GetNextWord(run, pos);
        std::string candidate = line + word.text;
        // Trailing blanks are left out of the measure, so a blank alone does not force a wrap.
        // With a width of 100 and x at 30 the limit is 68: text 67 wide stays, and 68 moves to the
        // next line.
        if (m_canvas.TextWidth(TrimRight(candidate)) < width - x - 2) {
            line = candidate;
        } else if (line.empty() && x == 0) {
            line = word.text;  // wider than an empty line: drawn anyway, cut by the edge
        } else {
            // finishLine sets x to 0, so the words that follow are tested against the full width.
            finishLine();
            line = word.text;
        }
        if (word.lineFeed) finishLine();
    }
    // The last line is drawn without moving y, because its run did not end in a line feed and more
    // text may follow on it.
    if (!line.empty()) {
        if (y + lineHeight <= m_client.bottom) m_canvas.DrawText(m_client.left + x, y, line);
        x += m_canvas.TextWidth(line);
        m_bottom = std::max(m_bottom, y + lineHeight);
    }
    return x;
}

}  // namespace Ui
