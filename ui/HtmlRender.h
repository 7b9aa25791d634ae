// The markup of the HTML static control, laid out and drawn through a canvas.
// Portable: the control gives a canvas over its device context, tests a canvas
// with fixed metrics that records what is drawn.
//
// Markup: <B> <I> <U> <STRIKE> <BIG> <SMALL> <SUB> <SUP> (and their closes),
// <FONT COLOR="" BGCOLOR="" FACE="" SIZE="">, </FONT>, <CODE>, </CODE>,
// <A HREF=target>, </A>, <HR SIZE=n>, <BR>; tag names ignore case. Entities
// (&amp; &bull; &copy; &euro; &gt; &iquest; &lt; &nbsp; &para; &pound; &quot;
// &reg; &trade;) are case-sensitive and drawn as one Windows-1252 character.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/NamedColors.h"

namespace Ui {

struct HtmlRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const HtmlRect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};

// What a run is drawn with. height is a LOGFONT height (negative: character height).
struct HtmlStyle {
    std::string face;
    int height = 0;
    bool bold = false, italic = false, underline = false, strike = false;
    ColorRef text = 0, back = 0;
};

class HtmlCanvas {
public:
    virtual ~HtmlCanvas() = default;
    virtual void SelectStyle(const HtmlStyle& style) = 0;
    // Extent of a text in the selected style.
    virtual int TextWidth(const std::string& text) = 0;
    virtual int TextHeight(const std::string& text) = 0;
    virtual int Ascent() = 0;
    virtual int Descent() = 0;
    virtual void DrawText(int x, int y, const std::string& text) = 0;
    // A horizontal line of the thickness from left to right at y.
    virtual void DrawRule(int left, int right, int y, int thickness, ColorRef color) = 0;
};

struct HtmlLink {
    HtmlRect area;
    std::string target;
};

// Replaces each entity by the pair 0x01 and its code (table position + 2).
std::string ReplaceHtmlEntities(const std::string& text);
// The character an entity code draws as; a space for a code not in the table.
char HtmlEntityChar(unsigned char code);

// A target naming an application command ("APP:" or "\"APP:", any case).
bool IsAppCommandTarget(const std::string& target);

// Lays out and draws markup in the client area from plain formatting; answers the link areas.
class HtmlRenderer {
public:
    HtmlRenderer(HtmlCanvas& canvas, const HtmlStyle& base, const HtmlRect& client);
    std::vector<HtmlLink> Render(const std::string& markup);
    // The bottom of what the last Render laid out: its last line's, or its last rule's.
    int Bottom() const { return m_bottom; }

private:
    // Draws one run word-wrapped from (x, y) inside the client area; answers the right
    // end of the last line drawn. y moves down for every finished line.
    int DrawWrappedText(const std::string& run, int x, int& y);

    struct Word {
        std::string text;  // entities resolved
        bool lineFeed = false;
    };
    static Word GetNextWord(const std::string& run, size_t& pos);
    size_t ParseTag(const std::string& text, size_t pos);
    size_t ParseFontTag(const std::string& text, size_t pos);
    void DrawRun(const std::string& run);

    HtmlCanvas& m_canvas;
    HtmlStyle m_base;
    HtmlRect m_client;
    HtmlStyle m_style;
    int m_underline = 0, m_bold = 0, m_italic = 0, m_strike = 0, m_subscript = 0, m_superscript = 0;
    int m_pendingRules = 0;
    int m_ruleThickness = 2;
    bool m_inLink = false;
    std::string m_target;
    bool m_lineBreak = false;
    bool m_sizeUsed = false;
    int m_lastDescent = 0;
    int m_x = 0;
    int m_y = 0;
    int m_bottom = 0;
    std::vector<HtmlLink> m_links;
};

}  // namespace Ui
