/*
 * Paints the toolbar's status area, a text over a picture with several states, on a dialog control
 * that Attach subclasses. Events enter through OnEvent and go to the state machine under a lock;
 * the resulting look arrives in ShowLook, which stores text, picture state and font and
 * invalidates the window, and OnPaint later draws what is stored. The tip and the click depend on
 * the text currently shown. Attach must come before anything can be seen, while the picture is
 * loaded only at the first paint.
 */
#include "ui/AccelStatus.h"

#include <commctrl.h>

#include "resources/appres_ids.h"
#include "ui/MessageDialogs.h"
#include "ui/UiServices.h"

namespace Ui {

namespace {

// The sum of 32, 4 and 256. DT_VCENTER works only together with DT_SINGLELINE, so the two belong
// together.
constexpr UINT kBaseFormat = DT_SINGLELINE | DT_VCENTER | DT_NOCLIP;  // 292
const char kFace[] = "Arial";
constexpr int kDefaultPointSize = 14;
constexpr int kBold = FW_BOLD;
// With the closing zero this fills the 32 characters of LOGFONTA's lfFaceName.
constexpr size_t kMaxFace = 31;

// The texts with a figure or a switch state in them offer a tip and take clicks.
bool WantsTip(const std::string& text) {
    // The search is case-sensitive and finds the letters anywhere: "80%" and "ON" match, "On" does
    // not.
    return text.find('%') != std::string::npos || text.find("ON") != std::string::npos;
}

// The position ties each id to its text in m_texts, so a new entry also needs a larger array and
// new bounds in the loops that count to 7.
const unsigned kTextIds[7] = {IDS_STATUS_ACCELERATED, IDS_STATUS_DISABLED, IDS_STATUS_TIP, IDS_STATUS_UNAVAILABLE,
                              IDS_STATUS_PREFETCH,    IDS_STATUS_CONNECTED, IDS_STATUS_CONNECTING};

}  // namespace

CAccelStatus::CAccelStatus(std::unique_ptr<NStateGraphic> graphic)
    : m_graphic(std::move(graphic)), m_format(kBaseFormat), m_machine(*this) {
    for (int i = 0; i < 7; ++i) m_texts[i] = LoadResString(kTextIds[i]);
}

CAccelStatus::~CAccelStatus() {
    if (m_tooltip) DestroyWindow(m_tooltip);
}

const std::string& CAccelStatus::TextOf(unsigned id) const {
    // The method returns a reference, so an unknown id needs an empty string that outlives the
    // call.
    static const std::string none;
    for (int i = 0; i < 7; ++i)
        if (kTextIds[i] == id) return m_texts[i];
    return none;
}

bool CAccelStatus::Attach(AccUIDlgInterface* ui, HWND parent, int id, int x, int y, int width, int height) {
    // Fails without changing anything else when the dialog has no such control.
    if (!SubclassWindow(GetDlgItem(parent, id))) return false;
    m_ui = ui;
    m_id = id;
    m_textRect = ClientRect();
    UINT flags = SWP_NOREDRAW | SWP_NOACTIVATE;
    // Only when both are 0 does the control keep its size from the dialog; a single 0 is taken
    // literally.
    if (width == 0 && height == 0) flags |= SWP_NOSIZE;
    SetWindowPos(m_hWnd, HWND_TOP, x, y, width, height, flags);
    SetFont(kFace, kDefaultPointSize, kBold, m_textColor);

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    m_tooltip = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr, nullptr, nullptr);
    // Without a tooltip the control still works, and OnMouseMove checks for the missing handle.
    if (m_tooltip) {
        SendMessageA(m_tooltip, TTM_ACTIVATE, TRUE, 0);
        TOOLINFOA tool{};
        tool.cbSize = sizeof tool;
        // The flag makes uId a window handle. As TTF_SUBCLASS is not set, the tooltip sees no
        // mouse messages by itself; OnMouseMove has to relay them.
        tool.uFlags = TTF_IDISHWND;
        tool.hwnd = m_hWnd;
        tool.uId = reinterpret_cast<UINT_PTR>(m_hWnd);
        tool.lpszText = LPSTR_TEXTCALLBACKA;
        SendMessageA(m_tooltip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
    }
    return true;
}

void CAccelStatus::OnEvent(StatusEvent event) {
    // Keeps an event and a Redraw from running in the machine at the same time.
    Win32MutexLock hold(m_lock);
    m_machine.OnEvent(event);
}

void CAccelStatus::Redraw() {
    Win32MutexLock hold(m_lock);
    m_machine.Redraw();
}

void CAccelStatus::ShowLook(const StatusLook& look) {
    // A look may arrive before Attach; it is then stored with an empty rectangle and nothing is
    // invalidated.
    RECT client = m_hWnd ? ClientRect() : RECT{};
    SetDisplay(TextOf(look.textId), look.image, client, kBaseFormat | DT_CENTER);
    SetFont(kFace, look.pointSize, kBold, look.color);
}

void CAccelStatus::SetDisplay(const std::string& text, unsigned imageState, const RECT& textRect, UINT format) {
    m_text = text;
    m_imageState = imageState;
    m_textRect = textRect;
    m_format = format;
    m_tipMark = WantsTip(text);
    if (m_hWnd) InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CAccelStatus::SetFont(const char* face, int pointSize, int weight, COLORREF color) {
    m_font.Reset();
    LOGFONTA font{};
    {
        WindowDC screen(m_hWnd);
        // A negative height asks for the character height without internal leading. 14 points at
        // 96 dots per inch give 14 * 96 / 72 = 18.67, rounded to -19.
        font.lfHeight = -MulDiv(pointSize, GetDeviceCaps(screen, LOGPIXELSY), 72);
    }
    font.lfWeight = weight;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfOutPrecision = OUT_TT_ONLY_PRECIS;
    font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    font.lfQuality = PROOF_QUALITY;
    font.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    // The count passed to lstrcpynA includes the closing zero, hence the + 1.
    lstrcpynA(font.lfFaceName, face, kMaxFace + 1);
    m_font.Reset(CreateFontIndirectA(&font));
    m_textColor = color;
    if (m_hWnd) InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CAccelStatus::OnPaint() {
    // Created before the early returns, because a paint message whose region is not validated
    // would come again and again.
    PaintDC dc(m_hWnd);
    if (!m_graphic) return;
    if (!m_graphic->IsLoaded()) {
        // A failed load draws nothing and is tried again at the next paint.
        if (!m_graphic->Load(dc)) return;
        SetWindowPos(m_hWnd, HWND_TOP, 0, 0, m_graphic->FrameWidth(), m_graphic->FrameHeight(),
                     SWP_NOMOVE | SWP_NOREDRAW | SWP_NOACTIVATE);
        // The window has just taken the picture's frame size, so the stored text rectangle is out
        // of date.
        m_textRect = ClientRect();
    }
    // A state beyond the picture's last one leaves the previous selection in place: with 4 states,
    // 0 to 3 are accepted.
    if (int(m_imageState) < m_graphic->States()) m_graphic->SelectState(int(m_imageState));
    RECT client = ClientRect();
    m_graphic->Draw(dc, client);
    SelectIn font(dc, m_font.Get());
    SetTextColor(dc, m_textColor);
    SetBkMode(dc, TRANSPARENT);
    RECT textRect = m_textRect;
    DrawTextA(dc, m_text.c_str(), -1, &textRect, m_format);
}

void CAccelStatus::OnMouseMove(UINT message, WPARAM wParam, LPARAM lParam) {
    m_tipMark = WantsTip(m_text);
    if (!m_tipMark || !m_tooltip || (m_ui && m_ui->IsBrandMatch())) return;
    TTHITTESTINFOA hit{};
    hit.hwnd = m_hWnd;
    hit.pt = PointFromLParam(lParam);
    hit.ti.cbSize = sizeof hit.ti;
    // Goes on only when the pointer is over the registered tool; the call also fills in hit.ti.
    if (!SendMessageA(m_tooltip, TTM_HITTESTA, 0, reinterpret_cast<LPARAM>(&hit))) return;
    const std::string& tip = TextOf(IDS_STATUS_TIP);
    if (tip.empty()) return;
    hit.ti.hwnd = m_hWnd;
    hit.ti.uId = reinterpret_cast<UINT_PTR>(m_hWnd);
    hit.ti.lpszText = const_cast<char*>(tip.c_str());
    // Replaces the callback text set in Attach before the mouse message is relayed, so the tip has
    // its words when it appears.
    SendMessageA(m_tooltip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&hit.ti));
    MSG relay{m_hWnd, message, wParam, lParam, DWORD(GetMessageTime()), {}};
    SendMessageA(m_tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&relay));
}

void CAccelStatus::OnClick() {
    // The unavailable state goes first, so its help appears whatever the text says. Other clicks
    // count only while the text qualifies for a tip.
    if (m_machine.State() == StatusState::Unavailable)
        ShowUserMessage(IDS_STATUS_UNAVAILABLE_HELP, IDS_MESSAGE_TITLE, m_hWnd);
    else if (m_tipMark && m_ui)
        m_ui->Handle({Command::StatusClick});
    RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

bool CAccelStatus::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
    case WM_PAINT:
        OnPaint();
        result = 1;
        return true;
    case WM_ERASEBKGND:
        // Claims the background as erased, which avoids flicker because OnPaint draws the picture
        // itself.
        result = 1;
        return true;
    case WM_MOUSEMOVE:
        OnMouseMove(message, wParam, lParam);
        result = 0;
        return true;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
        OnClick();
        result = 0;
        return true;
    default:
        return false;
    }
}

}  // namespace Ui
