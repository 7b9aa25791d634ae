/*
 * Shows a small window that slides in at the task bar with a header and up to three clickable
 * rows. SetData stores the summary, and Show builds the texts from it, creates the window on first
 * use, measures and places it. m_slide decides the movement: Show, Hide and each timer tick get a
 * SlideStep from it, and Apply carries that step out on timers and window. Measuring also fixes
 * which part of a row reacts to the mouse and which texts are too long and need a tooltip.
 */
#include "ui/TaskBarNotifier.h"

#include <commctrl.h>

#include <memory>
#include <utility>

#include "resources/appres_ids.h"
#include "ui/UiServices.h"

namespace Ui {

namespace {

constexpr UINT kRowTipId = 10;
constexpr UINT kHeaderTipId = 11;
constexpr int kHeaderPoints = 8;
constexpr int kLinkPoints = 9;
constexpr int kTipWrapMargin = 10;
constexpr int kTipRightMargin = 80;
constexpr COLORREF kHeaderColor = 0x000000;
constexpr COLORREF kLinkColor = 0x8B2E00;  // dark blue
const char kDefaultScheme[] = "http://";

constexpr RECT kCloseButton = {194, 7, 233, 25};
constexpr RECT kHeader = {13, 64, 230, 111};
constexpr RECT kRowPicture[3] = {{17, 112, 35, 128}, {17, 135, 35, 151}, {17, 158, 35, 174}};
constexpr RECT kRowText[3] = {{38, 108, 185, 128}, {38, 131, 188, 151}, {38, 154, 185, 174}};
constexpr RECT kRowButton[3] = {{190, 112, 223, 128}, {190, 135, 223, 151}, {190, 158, 223, 174}};

std::unique_ptr<NStateGraphic> ButtonGraphic(int bitmapId, int states) {
    return std::make_unique<NStateGraphic>(std::make_unique<ResBmpGraphic>(Services().resources, bitmapId), true,
                                           states);
}

Box ToBox(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// The right and bottom edges lie outside, as usual for a RECT.
bool Contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// A tooltip control finds a tool by its window and id, so adding, updating and activating must all
// use the same pair. The flags make the tips appear only when activated by code, at the screen
// position given.
TOOLINFOA ToolOf(HWND owner, UINT id) {
    TOOLINFOA tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_TRACK | TTF_ABSOLUTE;
    tool.hwnd = owner;
    tool.uId = id;
    return tool;
}

}  // namespace

CTaskBarNotifier::CTaskBarNotifier(AccUIDlgInterface* ui, unsigned staySeconds)
    : Dialog(IDD_NOTIFIER),
      m_buttons{C3StateButton(ButtonGraphic(IDB_NOTIFIER_CLOSE, 3)), C3StateButton(ButtonGraphic(IDB_NOTIFIER_GO, 1)),
                C3StateButton(ButtonGraphic(IDB_NOTIFIER_GO, 1)), C3StateButton(ButtonGraphic(IDB_NOTIFIER_GO, 1))},
      m_background(Services().resources, IDB_NOTIFIER_BACKGROUND),
      m_rowBitmap(Services().resources, IDB_NOTIFIER_ROW),
      m_slide(0, staySeconds),
      m_hand(LoadCursorA(Services().resources, MAKEINTRESOURCEA(IDCUR_HAND))),
      m_ui(ui) {
    // Full-size hit areas until MeasureTexts narrows them to the texts.
    for (int i = 0; i < 3; ++i) m_rowText[i] = kRowText[i];
}

CTaskBarNotifier::~CTaskBarNotifier() {
    // WM_DESTROY clears both handles, so this destroys only tooltips whose owner window has not
    // already taken them down.
    if (m_rowTip) DestroyWindow(m_rowTip);
    if (m_headerTip) DestroyWindow(m_headerTip);
}

// Does not touch the texts on display; they are rebuilt at the next Show that m_slide accepts.
void CTaskBarNotifier::SetData(PrefetchSummary summary) {
    m_summary = NotifierSummary(std::move(summary));
}

void CTaskBarNotifier::Show() {
    SlideStep step;
    if (!m_slide.Show(&step)) return;
    m_texts = BuildNotifierTexts(m_summary, LoadResString(IDS_NOTIFIER_HEADER), LoadResString(IDS_NOTIFIER_NEW_MAIL),
                                 LoadResString(IDS_NOTIFIER_START_PAGE));
    // Create runs OnInitDialog, which sets the width and height that Place needs. Without a window
    // the timers and drawing have no target, so a failure ends here.
    if (!IsWindow() && !Create(Services().resources, nullptr)) return;
    MeasureTexts();
    // A step that is not fresh keeps the placement worked out earlier.
    if (step.fresh) Place();
    Apply(step);
}

void CTaskBarNotifier::Hide() {
    // Sent even when the notifier has no window.
    if (m_ui) m_ui->Handle({Command::HideToolbarIfOffline});
    if (IsWindow()) Apply(m_slide.Hide());
}

// The screen is read at every placement: the task bar may have moved since the last one.
void CTaskBarNotifier::Place() {
    NotifierScreen screen;
    RECT work{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    screen.workArea = ToBox(work);
    screen.screenWidth = GetSystemMetrics(SM_CXSCREEN);
    screen.screenHeight = GetSystemMetrics(SM_CYSCREEN);
    if (HWND tray = FindWindowA("Shell_TrayWnd", nullptr)) {
        RECT r{};
        // If the rectangle cannot be read, the task bar counts as not found.
        screen.hasTrayWindow = GetWindowRect(tray, &r) != FALSE;
        screen.trayWindow = ToBox(r);
    }
    if (m_ui) screen.hasToolbar = m_ui->GetToolbarRect(&screen.toolbar);
    m_placement = PlaceNotifier(screen, m_width, m_height);
}

void CTaskBarNotifier::Apply(const SlideStep& step) {
    // Old timers are stopped before the new one starts, so a timer named in both places is
    // restarted rather than lost. A zero entry stands for no timer.
    for (unsigned timer : step.stop)
        if (timer) KillTimer(m_hWnd, timer);
    // With no callback the timer arrives as WM_TIMER, and OnTimer asks m_slide for the next step.
    if (step.start) SetTimer(m_hWnd, step.start, step.startPeriodMs, nullptr);
    if (step.place) PlaceAtHeight();
    if (step.slidOut) ShowWindow(m_hWnd, SW_HIDE);
    // Hide fetches another step from m_slide and calls Apply again, so it comes last, when this
    // step is fully carried out.
    if (step.hide) Hide();
}

void CTaskBarNotifier::PlaceAtHeight() {
    int height = m_slide.VisibleHeight();
    // At a top task bar the upper edge stays put and the window grows downwards. Otherwise the
    // lower edge is fixed: with bottom 1040 and height 30 the window starts at 1010.
    int top = m_placement.edge == TaskbarEdge::Top ? m_placement.top : m_placement.bottom - height;
    SetWindowPos(m_hWnd, HWND_TOPMOST, m_placement.left, top, m_width, height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    InvalidateRect(m_hWnd, nullptr, FALSE);
    // Paints at once instead of waiting for the message queue, so every slide step becomes
    // visible.
    UpdateWindow(m_hWnd);
}

void CTaskBarNotifier::OnTimer(unsigned timer) {
    Apply(m_slide.Tick(timer));
}

HFONT CTaskBarNotifier::MakeFont(HDC dc, int points, bool bold, bool underline) const {
    // A negative height asks for character height without internal leading: 9 points at 96 dpi
    // give -12. The caller owns the returned font.
    return CreateFontA(-MulDiv(points, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE,
                       underline, FALSE, DEFAULT_CHARSET, OUT_TT_ONLY_PRECIS, CLIP_DEFAULT_PRECIS, PROOF_QUALITY,
                       VARIABLE_PITCH | FF_SWISS, "Arial");
}

HWND CTaskBarNotifier::MakeTooltip(UINT toolId) {
    // TTS_ALWAYSTIP lets the tip show while its owner is inactive, which is normal here as the
    // notifier is shown without activation. TTS_NOPREFIX keeps an '&' in the text.
    HWND tooltip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr,
                                   nullptr, nullptr);
    if (!tooltip) return nullptr;
    TOOLINFOA tool = ToolOf(m_hWnd, toolId);
    // Only registers the tool; ShowTooltip supplies the real text later.
    tool.lpszText = const_cast<char*>("");
    SendMessageA(tooltip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
    return tooltip;
}

void CTaskBarNotifier::OnInitDialog() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    m_rowTip = MakeTooltip(kRowTipId);
    m_headerTip = MakeTooltip(kHeaderTipId);
    {
        WindowDC dc(m_hWnd);
        // The bitmap must be loaded before its size is read below, since that size becomes the
        // window's.
        m_background.Load(dc);
    }
    m_width = m_background.Width();
    m_height = m_background.Height();
    m_slide.SetWindowHeight(m_height);
    ResizeWindow(m_hWnd, m_width, m_height);
    m_buttons[0].Attach(m_hWnd, IDC_NOTIFIER_CLOSE, kCloseButton.left, kCloseButton.top);
    // Counts on the three row ids being consecutive, as does the WM_COMMAND handler that turns an
    // id back into a row.
    for (int i = 0; i < 3; ++i) m_buttons[i + 1].Attach(m_hWnd, IDC_NOTIFIER_ROW1 + i, kRowButton[i].left, kRowButton[i].top);
}

void CTaskBarNotifier::MeasureTexts() {
    WindowDC dc(m_hWnd);
    // Same size and style as the row texts in OnPaint, so the measured widths match what is drawn.
    ScopedFont link(MakeFont(dc, kLinkPoints, true, true));
    {
        SelectIn select(dc, link);
        for (int i = 0; i < 3; ++i) {
            m_rowText[i] = kRowText[i];
            const std::string& text = m_texts.rows[i].text;
            SIZE extent{};
            GetTextExtentPoint32A(dc, text.c_str(), int(text.size()), &extent);
            m_rowFits[i] = extent.cx <= kRowText[i].right - kRowText[i].left;
            // Narrows the clickable area to the text. Row 0 is 147 wide: a text of 120 fits and
            // its area ends at 38 + 120 = 158, while one of 200 keeps the full width and is marked
            // for a tooltip.
            if (m_rowFits[i]) m_rowText[i].right = kRowText[i].left + extent.cx;
        }
    }
    ScopedFont header(MakeFont(dc, kHeaderPoints, true, true));
    SelectIn select(dc, header);
    RECT measured = kHeader;
    DrawTextA(dc, m_texts.header.c_str(), -1, &measured, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    // DT_CALCRECT with word breaking normally grows the height; the width grows only when a single
    // word is wider than the area, so both are compared.
    m_headerFits = measured.bottom - measured.top <= kHeader.bottom - kHeader.top &&
                   measured.right - measured.left <= kHeader.right - kHeader.left;
}

void CTaskBarNotifier::OnPaint() {
    PaintDC dc(m_hWnd);
    // Visibility is settled before the loop below, which leaves out only the visible children.
    ShowWindow(GetItem(IDC_NOTIFIER_ROW1), m_texts.rows[0].exists ? SW_SHOWNA : SW_HIDE);
    ShowWindow(GetItem(IDC_NOTIFIER_ROW3), m_texts.rows[2].exists ? SW_SHOWNA : SW_HIDE);
    for (HWND child = GetWindow(m_hWnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child)) continue;
        RECT r = RectInParent(child);
        // Takes the buttons out of the paint area so that the final copy does not draw over them.
        ExcludeClipRect(dc, r.left, r.top, r.right, r.bottom);
    }
    MemoryDC memory(dc);
    // Made from the window's context because a new memory context holds a monochrome bitmap, and a
    // bitmap compatible with that would have no colours. Everything is drawn here first and copied
    // in one go, which avoids flicker while sliding.
    ScopedBitmap canvas(CreateCompatibleBitmap(dc, m_width, m_height));
    SelectIn selectCanvas(memory, canvas);
    m_background.Draw(memory, 0, 0, m_width, m_height, 0, 0);
    m_rowBitmap.Load(memory);
    for (int i = 0; i < 3; ++i) {
        if (!m_texts.rows[i].exists) continue;
        const RECT& p = kRowPicture[i];
        m_rowBitmap.Draw(memory, p.left, p.top, p.right - p.left, p.bottom - p.top, 0, 0);
    }
    SetBkMode(memory, TRANSPARENT);
    {
        ScopedFont font(MakeFont(dc, kHeaderPoints, false, false));
        SelectIn select(memory, font);
        SetTextColor(memory, kHeaderColor);
        RECT header = kHeader;
        DrawTextA(memory, m_texts.header.c_str(), -1, &header, DT_WORDBREAK | DT_WORD_ELLIPSIS | DT_NOPREFIX);
    }
    ScopedFont font(MakeFont(dc, kLinkPoints, true, true));
    SelectIn select(memory, font);
    SetTextColor(memory, kLinkColor);
    for (int i = 0; i < 3; ++i) {
        if (!m_texts.rows[i].exists) continue;
        // Draws in the full row rectangle, where a long text gets an ellipsis; the narrowed
        // m_rowText serves the mouse only.
        RECT r = kRowText[i];
        DrawTextA(memory, m_texts.rows[i].text.c_str(), -1, &r,
                  DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    }
    BitBlt(dc, 0, 0, m_width, m_height, memory, 0, 0, SRCCOPY);
}

int CTaskBarNotifier::RowAt(POINT point) const {
    for (int i = 0; i < 3; ++i)
        if (m_texts.rows[i].exists && Contains(m_rowText[i], point)) return i;
    return -1;
}

void CTaskBarNotifier::OpenRow(int row) {
    // Accepts the -1 that RowAt returns for no row, so a click beside the rows does nothing.
    if (row < 0 || row > 2 || !m_texts.rows[row].exists) return;
    // Dialling is requested before the link is launched.
    if (m_ui) m_ui->Handle({Command::EnableDialOnDemand});
    std::string link = m_texts.rows[row].link;
    // The home page is kept without its "http://"; the launcher opens only full addresses.
    if (!link.empty() && link.find("://") == std::string::npos) link = kDefaultScheme + link;
    if (Services().launchUrl) Services().launchUrl(link);
}

bool CTaskBarNotifier::OnSetCursor() {
    POINT cursor{};
    // WM_SETCURSOR carries no position, so the pointer is looked up and converted to client
    // coordinates for RowAt.
    GetCursorPos(&cursor);
    ScreenToClient(m_hWnd, &cursor);
    if (RowAt(cursor) < 0 || !m_hand) return false;
    SetCursor(m_hand);
    return true;
}

void CTaskBarNotifier::ShowTooltip(HWND tooltip, UINT toolId, const std::string& text, POINT at, HFONT font) {
    if (!tooltip) return;
    // Font, text and position are set before the tip is activated, so it does not appear with old
    // contents.
    SendMessageA(tooltip, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    TOOLINFOA tool = ToolOf(m_hWnd, toolId);
    tool.lpszText = const_cast<char*>(text.c_str());
    SendMessageA(tooltip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&tool));
    SendMessageA(tooltip, TTM_TRACKPOSITION, 0, MAKELPARAM(at.x, at.y));
    SendMessageA(tooltip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
}

void CTaskBarNotifier::OnMouseMove(POINT point) {
    // Both tips are taken down on every mouse move and one is put up again below if still due;
    // this is how a tip vanishes when the pointer leaves its text.
    for (auto [tip, id] : {std::pair<HWND, UINT>{m_rowTip, kRowTipId}, {m_headerTip, kHeaderTipId}}) {
        if (!tip) continue;
        TOOLINFOA tool = ToolOf(m_hWnd, id);
        SendMessageA(tip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
    }
    SlideState state = m_slide.State();
    // No tip while the window moves, as it would stay behind at its fixed screen position.
    if (state == SlideState::SlidingIn || state == SlideState::SlidingOut) return;

    WindowDC dc(m_hWnd);
    int row = RowAt(point);
    if (row == 0 || row == 1) {
        if (m_rowFits[row]) return;
        // Kept in a member because the tooltip uses the font by handle and does not copy it; a
        // local font would be gone while the tip still shows.
        m_tipFont.Reset(MakeFont(dc, kHeaderPoints, true, true));
        const std::string& text = m_texts.rows[row].text;
        POINT at{m_rowText[row].left, m_rowText[row].top};
        ClientToScreen(m_hWnd, &at);
        if (m_placement.edge == TaskbarEdge::Bottom || m_placement.edge == TaskbarEdge::Right) {
            SelectIn select(dc, m_tipFont);
            SIZE extent{};
            GetTextExtentPoint32A(dc, text.c_str(), int(text.size()), &extent);
            RECT work{};
            SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
            // Shifts the tip left so that a long text ends short of the right side: a work area
            // 1920 wide and a text of 300 give 1920 - 300 - 80 = 1540.
            at.x = (work.right - work.left) - extent.cx - kTipRightMargin;
        }
        ShowTooltip(m_rowTip, kRowTipId, text, at, m_tipFont);
        return;
    }
    if (Contains(kHeader, point) && !m_headerFits) {
        m_tipFont.Reset(MakeFont(dc, kHeaderPoints, true, false));
        // Setting a maximum width makes the tip break the header into several lines, a little
        // narrower than the notifier.
        SendMessageA(m_headerTip, TTM_SETMAXTIPWIDTH, 0, m_width - kTipWrapMargin);
        POINT at{kHeader.left, kHeader.top};
        ClientToScreen(m_hWnd, &at);
        ShowTooltip(m_headerTip, kHeaderTipId, m_texts.header, at, m_tipFont);
    }
}

bool CTaskBarNotifier::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
    case WM_INITDIALOG:
        OnInitDialog();
        result = FALSE;  // no focus: the notifier never takes it
        return true;
    case WM_PAINT:
        OnPaint();
        return true;
    case WM_ERASEBKGND:
        // Reports the background as erased, because OnPaint covers the whole window and an erase
        // beforehand would flicker.
        result = 1;
        return true;
    case WM_DESTROY:  // the tooltips go with the window they belong to
        m_rowTip = m_headerTip = nullptr;
        m_slide.Reset();
        return false;
    case WM_TIMER:
        OnTimer(unsigned(wParam));
        return true;
    case WM_SETCURSOR:
        if (!OnSetCursor()) return false;
        result = TRUE;
        return true;
    case WM_LBUTTONDOWN:
        OpenRow(RowAt(PointFromLParam(lParam)));
        return true;
    case WM_MOUSEMOVE:
        OnMouseMove(PointFromLParam(lParam));
        return true;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_NOTIFIER_CLOSE:
            Hide();
            return true;
        case IDC_NOTIFIER_ROW1:
        case IDC_NOTIFIER_ROW2:
        case IDC_NOTIFIER_ROW3:
            OpenRow(LOWORD(wParam) - IDC_NOTIFIER_ROW1);
            return true;
        default:
            return false;
        }
    default:
        return false;
    }
}

}  // namespace Ui
