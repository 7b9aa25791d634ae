/*
 * Renders markup over a subclassed static control and opens its links. OnPaint lays the text out
 * through a GdiCanvas and keeps the link areas it gets back in m_links; hovering, clicks and keys
 * all look links up there, so none is found before the first paint. A click reaches the parent as
 * WM_COMMAND and comes back through ReflectCommandToStatic as OCM_COMMAND. LaidOutHeight runs the
 * layout on a canvas that only measures, and leaves m_links alone.
 */
#include "ui/HtmlStatic.h"

#include <climits>

#include "ui/NamedColors.h"
#include "ui/UiServices.h"
#include "ui/win/Handles.h"

namespace Accel {

namespace {

constexpr LONG kNotifyStyle = 0x100;  // SS_NOTIFY: clicks reach the parent as WM_COMMAND
constexpr int kHandCursorId = 106;
// ShownText cuts the control's own text to this length; its buffer adds one for the terminator.
constexpr size_t kMaxWindowText = 255;
constexpr int kFocusMargin = 2;

// The hand cursor of the system's help program, copied so it outlives the module. Systems
// without that program (or its cursor) get the system's own hand, so links still show one.
HCURSOR LoadHandCursor() {
    HCURSOR cursor = nullptr;
    char folder[MAX_PATH] = {};
    UINT n = GetWindowsDirectoryA(folder, sizeof folder);
    // The call answers 0 on failure and the needed size when the buffer is too small, so both are
    // ruled out before the folder is used.
    if (n > 0 && n < sizeof folder) {
        std::string path = std::string(folder) + "\\winhlp32.exe";
        // Mapped as data only: the cursor resource can be read and none of the program's code
        // runs.
        if (HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
            // The loaded cursor belongs to the module, so the copy has to be made before
            // FreeLibrary.
            if (HCURSOR shared = LoadCursorA(module, MAKEINTRESOURCEA(kHandCursorId)))
                cursor = static_cast<HCURSOR>(CopyImage(shared, IMAGE_CURSOR, 0, 0, 0));
            FreeLibrary(module);
        }
    }
    // Copied here as well, so the destructor can destroy whichever cursor it holds; a shared
    // system cursor must not be destroyed.
    if (!cursor)
        if (HCURSOR hand = LoadCursorA(nullptr, IDC_HAND))
            cursor = static_cast<HCURSOR>(CopyImage(hand, IMAGE_CURSOR, 0, 0, 0));
    return cursor;
}

// The markup canvas over a device context; fonts are made per style and kept until the next.
// One that does not draw only measures.
class GdiCanvas : public Ui::HtmlCanvas {
public:
    explicit GdiCanvas(HDC dc, bool draws = true) : m_dc(dc), m_draws(draws) {}
    ~GdiCanvas() override {
        // Puts the context's own font back before m_font is destroyed, since a font must not be
        // deleted while it is selected.
        if (m_old) SelectObject(m_dc, m_old);
    }

    void SelectStyle(const Ui::HtmlStyle& style) override {
        LOGFONTA font{};
        font.lfHeight = style.height;
        font.lfWeight = style.bold ? FW_BOLD : FW_NORMAL;
        font.lfItalic = style.italic;
        font.lfUnderline = style.underline;
        font.lfStrikeOut = style.strike;
        font.lfCharSet = DEFAULT_CHARSET;
        // Cuts a long face name to 31 characters plus the terminator.
        lstrcpynA(font.lfFaceName, style.face.c_str(), LF_FACESIZE);
        Ui::ScopedFont made(CreateFontIndirectA(&font));
        // The new font is selected before m_font lets go of the last one, so the context never
        // holds a deleted font. When creation fails, the stock font stands in.
        HGDIOBJ previous = SelectObject(m_dc, made ? made.Get() : GetStockObject(SYSTEM_FONT));
        // Only the first font replaced is the context's own; later ones are fonts made here.
        if (!m_old) m_old = previous;
        m_font.Reset(made.Release());
        ::SetTextColor(m_dc, style.text);
        ::SetBkColor(m_dc, style.back);
        // Opaque, so the style's back colour fills the cells behind the text.
        SetBkMode(m_dc, OPAQUE);
        // Ascent and Descent answer from these metrics, which are zero until a style has been
        // selected.
        GetTextMetricsA(m_dc, &m_metrics);
    }
    int TextWidth(const std::string& text) override { return Extent(text).cx; }
    int TextHeight(const std::string& text) override { return Extent(text).cy; }
    int Ascent() override { return m_metrics.tmAscent; }
    int Descent() override { return m_metrics.tmDescent; }
    void DrawText(int x, int y, const std::string& text) override {
        if (m_draws) TextOutA(m_dc, x, y, text.data(), int(text.size()));
    }
    void DrawRule(int left, int right, int y, int thickness, Ui::ColorRef color) override {
        if (!m_draws) return;
        Ui::ScopedPen pen(CreatePen(PS_SOLID, thickness, color));
        Ui::SelectIn select(m_dc, pen);
        MoveToEx(m_dc, left, y, nullptr);
        LineTo(m_dc, right, y);
    }

private:
    SIZE Extent(const std::string& text) {
        SIZE size{};
        GetTextExtentPoint32A(m_dc, text.data(), int(text.size()), &size);
        return size;
    }
    HDC m_dc;
    bool m_draws;
    HGDIOBJ m_old = nullptr;
    Ui::ScopedFont m_font;
    TEXTMETRICA m_metrics{};
};

}  // namespace

CXHTMLStatic::CXHTMLStatic()
    : m_backColor(GetSysColor(COLOR_WINDOW)), m_textColor(GetSysColor(COLOR_WINDOWTEXT)),
      m_handCursor(LoadHandCursor()) {}

CXHTMLStatic::~CXHTMLStatic() {
    UnsubclassWindow();
    if (m_handCursor) DestroyCursor(m_handCursor);
}

bool CXHTMLStatic::SubclassWindow(HWND control) {
    if (!Window::SubclassWindow(control)) return false;
    SetWindowLongA(control, GWL_STYLE, GetWindowLongA(control, GWL_STYLE) | kNotifyStyle);
    return true;
}

// Call it after SubclassWindow if the window text is to follow: without a window the markup is
// only stored, though painting still uses it.
void CXHTMLStatic::SetWindowText(const char* text) {
    if (!text) return;
    m_text = text;
    ShareText();
}

void CXHTMLStatic::SetTextFromId(UINT id) {
    std::string text = Ui::LoadResString(id);
    if (text.empty()) return;
    m_text = text;
    ShareText();
}

// The control's own text is its markup too, so that what reads windows from outside
// (screen readers, test drivers) reads what it shows. Stored past the static
// control's own handler, which would draw the raw text over the rendered one.
void CXHTMLStatic::ShareText() {
    if (m_hWnd) DefWindowProcA(m_hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(m_text.c_str()));
}

// Takes effect at the next paint; nothing is invalidated here.
COLORREF CXHTMLStatic::SetBkColor(COLORREF color) {
    COLORREF old = m_backColor;
    m_backColor = color;
    return old;
}

COLORREF CXHTMLStatic::SetTextColor(COLORREF color) {
    COLORREF old = m_textColor;
    m_textColor = color;
    return old;
}

COLORREF CXHTMLStatic::SetBkColorText(const char* color) {
    // Goes through the virtual SetBkColor, so an override sees colours given by name too.
    return SetBkColor(Ui::CXNamedColors(color).GetRGB());
}

COLORREF CXHTMLStatic::SetTextColorText(const char* color) {
    return SetTextColor(Ui::CXNamedColors(color).GetRGB());
}

void CXHTMLStatic::FollowLink(const std::string& target) {
    if (target.empty() || Ui::IsAppCommandTarget(target)) return;  // no application commands here
    // Markup writes targets quoted or bare: the launcher takes the bare address.
    std::string address = target;
    // The length test keeps a lone quote from counting as both ends. A quoted abc has 5
    // characters, and substr(1, 3) leaves abc.
    if (address.size() >= 2 && address.front() == '"' && address.back() == '"')
        address = address.substr(1, address.size() - 2);
    // The address is a local copy, so a repaint during the launch, which replaces m_links, cannot
    // take it away. Without a launcher the link does nothing.
    if (Ui::Services().launchUrl) Ui::Services().launchUrl(address);
}

// Reads where the cursor is now, because neither WM_SETCURSOR nor the reflected command carries a
// position.
POINT CXHTMLStatic::CursorInClient() const {
    POINT p{};
    GetCursorPos(&p);
    ScreenToClient(m_hWnd, &p);
    return p;
}

// The pointer goes into m_links and holds only until the next paint replaces the list. Where areas
// overlap, the first one wins.
const Ui::HtmlLink* CXHTMLStatic::LinkAt(POINT point) const {
    for (const Ui::HtmlLink& link : m_links)
        if (link.area.Contains(point.x, point.y)) return &link;
    return nullptr;
}

// Takes only face and height from the control's font; its weight and slant are dropped, so bold
// and italic start off. A null font handle means the system font.
Ui::HtmlStyle CXHTMLStatic::BaseStyle() const {
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(m_hWnd, WM_GETFONT, 0, 0));
    LOGFONTA base{};
    GetObjectA(font ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT), sizeof base, &base);
    Ui::HtmlStyle style;
    style.face = base.lfFaceName;
    style.height = base.lfHeight;
    style.text = m_textColor;
    style.back = m_backColor;
    return style;
}

std::string CXHTMLStatic::ShownText() const {
    if (!m_text.empty()) return m_text;
    char own[kMaxWindowText + 1] = {};
    GetWindowTextA(m_hWnd, own, sizeof own);
    return own;
}

// Lays out from (0, 0) in the current client width, so the control must have its final width
// first. Half of INT_MAX as the bottom leaves headroom for adding to coordinates.
int CXHTMLStatic::LaidOutHeight() const {
    if (!m_hWnd) return 0;
    RECT client = ClientRect();
    Ui::WindowDC dc(m_hWnd);
    GdiCanvas canvas(dc, false);
    // As tall as it takes: every line is laid out.
    Ui::HtmlRenderer renderer(canvas, BaseStyle(), {0, 0, client.right - client.left, INT_MAX / 2});
    renderer.Render(ShownText());
    return renderer.Bottom();
}

void CXHTMLStatic::OnPaint() {
    Ui::PaintDC dc(m_hWnd);
    RECT client = ClientRect();

    Ui::ScopedBrush background(CreateSolidBrush(m_backColor));
    // WM_ERASEBKGND erases nothing, so the whole client area is filled here before the text is
    // drawn.
    FillRect(dc, &client, background);

    GdiCanvas canvas(dc);
    Ui::HtmlRenderer renderer(canvas, BaseStyle(), {client.left, client.top, client.right, client.bottom});
    m_links = renderer.Render(ShownText());

    // The frame goes round the first link because that is the one Space and Enter open.
    if (!m_links.empty() && GetFocus() == m_hWnd && (GetWindowLongA(m_hWnd, GWL_STYLE) & WS_TABSTOP)) {
        const Ui::HtmlRect& a = m_links.front().area;
        // An area from 10 to 60 gets a frame from 8 to 62, then cut to the client area so it does
        // not spill outside.
        RECT focus{a.left - kFocusMargin, a.top, a.right + kFocusMargin, a.bottom};
        IntersectRect(&focus, &focus, &client);
        DrawFocusRect(dc, &focus);
    }
}

void CXHTMLStatic::OnMouseMove(POINT point) {
    if (LinkAt(point) && m_handCursor) {
        HCURSOR replaced = SetCursor(m_handCursor);
        // Saved only on the move that enters a link: on later moves SetCursor gives back the hand
        // itself, and saving that would lose the real cursor.
        if (!m_hovering) m_previousCursor = replaced;
        m_hovering = true;
        return;
    }
    m_hovering = false;
    // True once after leaving a link. Clearing the saved cursor keeps further moves over plain
    // text from repainting the control each time.
    if (m_previousCursor) {
        SetCursor(m_previousCursor);
        m_previousCursor = nullptr;
        RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    }
}

bool CXHTMLStatic::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
    case WM_PAINT:
        OnPaint();
        result = 0;
        return true;
    case WM_ERASEBKGND:
        // Claims the background as erased, so it is not wiped separately before the paint, which
        // would flicker.
        result = 1;
        return true;
    case WM_MOUSEMOVE:
        OnMouseMove(Ui::PointFromLParam(lParam));
        result = 0;
        return true;
    case WM_SETCURSOR:
        // Handled over links and plain text alike, so default handling does not replace the hand
        // set by OnMouseMove with the class cursor.
        result = LinkAt(CursorInClient()) ? FALSE : TRUE;
        return true;
    case Ui::OCM_COMMAND:
        if (const Ui::HtmlLink* link = LinkAt(CursorInClient())) FollowLink(link->target);
        result = 0;
        return true;
    case WM_KEYUP:
        if (wParam == VK_SPACE || wParam == VK_RETURN) {
            // The keyboard reaches the first link only. With no links the key is still consumed.
            if (!m_links.empty()) FollowLink(m_links.front().target);
            result = 0;
            return true;
        }
        return false;
    case WM_GETDLGCODE:
        // With the focus it presents itself to the dialog manager as a default push button,
        // otherwise as plain static text.
        result = GetFocus() == m_hWnd ? DLGC_DEFPUSHBUTTON : DLGC_STATIC;
        return true;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // The focus frame is drawn only in OnPaint, so a change of focus needs a repaint to show
        // or remove it.
        InvalidateRect(m_hWnd, nullptr, FALSE);
        result = 0;
        return true;
    default:
        return false;
    }
}

bool ReflectCommandToStatic(CXHTMLStatic* statics, size_t count, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    HWND sender = reinterpret_cast<HWND>(lParam);
    // Menu and accelerator commands carry no window. The null test keeps them from matching an
    // entry that has no window attached.
    for (size_t i = 0; sender && i < count; ++i) {
        if (statics[i].GetHwnd() != sender) continue;
        result = SendMessageA(sender, Ui::OCM_COMMAND, wParam, lParam);
        return true;
    }
    return false;
}

}  // namespace Accel
