// The message dialogs, the HTML static in a dialog, the about dialog and the
// status control, run on real windows (under Wine) with the resource library.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "resources/appres_ids.h"
#include "support/DialogDriver.h"
#include "tests/ui/RecordingUi.h"
#include "tests/ui/UiTestServices.h"
#include "ui/AboutDlg.h"
#include "ui/AccelStatus.h"
#include "ui/HtmlStatic.h"
#include "ui/MessageDialogs.h"

using namespace Ui;
using TestSupport::DialogDriver;
using TestSupport::WaitForDialog;
using TestSupport::WindowRectIn;

namespace {

// In milliseconds. It bounds the wait for a dialog to appear, and also the polling loop of the
// about dialog's test.
constexpr unsigned kWait = 10000;

int Height(const RECT& r) { return r.bottom - r.top; }
int Width(const RECT& r) { return r.right - r.left; }

// The dialog's rectangle is in screen coordinates, so only its size is worth comparing. The flag
// seen tells a dialog that was measured from one that never appeared, whose rectangles are all
// zero.
struct MessageGeometry {
    RECT dialog{}, text{}, ok{};
    bool seen = false;
};

// Runs a message dialog with the text and reads its layout while it is open.
MessageGeometry RunMessage(const std::string& text) {
    MessageGeometry g;
    CUserMsgDlg dialog(text, std::string("Geometry"));
    INT_PTR result = 0;
    {
        // The driver has to exist before DoModal, which does not return until the dialog is
        // closed. It is destroyed at the end of this block, before the result and the geometry are
        // used.
        DialogDriver driver([&] {
            HWND window = WaitForDialog("Geometry", kWait);
            if (!window) return;
            g.seen = true;
            GetWindowRect(window, &g.dialog);
            g.text = WindowRectIn(GetDlgItem(window, IDC_USER_MESSAGE_TEXT));
            g.ok = WindowRectIn(GetDlgItem(window, IDOK));
            // Sent last, after all rectangles are read, since the dialog may close as soon as it
            // handles this. Posting leaves the closing to the dialog's own message loop.
            PostMessageA(window, WM_COMMAND, IDOK, 0);
        });
        result = dialog.DoModal(nullptr);
    }
    // gtest allows ASSERT only in functions that return void, so a wrong result is noted here and
    // the geometry is returned all the same.
    EXPECT_EQ(result, IDOK);
    return g;
}

class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(UiTest::UseTestServices(), nullptr); }
};

}  // namespace

TEST_F(DialogsTest, MessageDialogGrowsByExactlyTheTextsExtraHeight) {
    MessageGeometry shortText = RunMessage("Short.");
    std::string longText;
    for (int i = 0; i < 12; ++i) longText += "This line of the message is long enough to wrap in the dialog. ";
    MessageGeometry longOne = RunMessage(longText);
    // Without this check, two dialogs that never appeared would be compared by their zero
    // rectangles.
    ASSERT_TRUE(shortText.seen && longOne.seen);

    int extra = Height(longOne.text) - Height(shortText.text);
    // Shows that the long text really wrapped onto more lines. With no growth, the equal
    // differences below would say little.
    EXPECT_GT(extra, 20);
    EXPECT_EQ(Height(longOne.dialog) - Height(shortText.dialog), extra);
    // The button moves down by just the height the text gained, so the gap between the two stays
    // as it was.
    EXPECT_EQ(longOne.ok.top - shortText.ok.top, extra);
    // Besides growing in height, the dialog with the long text has its text 2 pixels further left
    // and is 9 pixels wider. These are fixed amounts, expected whatever the extra height comes to.
    EXPECT_EQ(longOne.text.left, shortText.text.left - 2);
    EXPECT_EQ(Width(longOne.dialog), Width(shortText.dialog) + 9);
    EXPECT_EQ(longOne.text.top, shortText.text.top);
}

namespace {

// The markup laid out in a control as it now is, with the control's font (the texts
// below have no markup but line breaks): the words drawn inside it, in order.
class ControlCanvas : public HtmlCanvas {
public:
    explicit ControlCanvas(HWND control) : m_control(control), m_dc(GetDC(control)) {
        // Measuring with another font would wrap the lines at other places than the control does.
        // The font stays the control's own: the destructor only selects the former one back before
        // it releases the DC.
        m_old = SelectObject(m_dc, reinterpret_cast<HGDIOBJ>(SendMessageA(control, WM_GETFONT, 0, 0)));
        GetTextMetricsA(m_dc, &m_metrics);
    }
    ~ControlCanvas() override {
        SelectObject(m_dc, m_old);
        ReleaseDC(m_control, m_dc);
    }
    void SelectStyle(const HtmlStyle&) override {}
    int TextWidth(const std::string& text) override { return Extent(text).cx; }
    int TextHeight(const std::string& text) override { return Extent(text).cy; }
    int Ascent() override { return m_metrics.tmAscent; }
    int Descent() override { return m_metrics.tmDescent; }
    // Drops the position, since only the words and their order count. The added space keeps
    // neighbouring pieces apart, so the result can be split into words again.
    void DrawText(int, int, const std::string& text) override { drawn += text + " "; }
    void DrawRule(int, int, int, int, ColorRef) override {}
    std::string drawn;

private:
    SIZE Extent(const std::string& text) {
        SIZE size{};
        GetTextExtentPoint32A(m_dc, text.data(), int(text.size()), &size);
        return size;
    }
    HWND m_control;
    HDC m_dc;
    HGDIOBJ m_old;
    TEXTMETRICA m_metrics{};
};

std::vector<std::string> WordsOf(std::string text) {
    // Turns "One.<br>Two." into "One. Two.", which gives two words. Without the space they would
    // run together as one. Each round searches from the start and removes one tag, so the loop
    // ends when none is left.
    for (size_t at; (at = text.find("<br>")) != std::string::npos;) text.replace(at, 4, " ");
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

}  // namespace

// The dialog grows to its text as drawn: a line break starts a line, so every word
// of a message of several paragraphs is shown, its last sentence too.
TEST_F(DialogsTest, AMessageDialogShowsEveryWordOfItsText) {
    const std::string cases[] = {
        UiTest::ResString(IDS_STATUS_UNAVAILABLE_HELP),
        "One.<br>Two.<br>Three.<br>Four.<br>Five, and the last words of the message.",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        // The test is about texts of several paragraphs; if the resource string lost its line
        // breaks, it would no longer check that.
        ASSERT_NE(text.find("<br>"), std::string::npos);
        CUserMsgDlg dialog(text, std::string("Words"));
        std::string drawn;
        {
            DialogDriver driver([&] {
                HWND window = WaitForDialog("Words", kWait);
                if (!window) return;
                HWND control = GetDlgItem(window, IDC_USER_MESSAGE_TEXT);
                RECT client{};
                GetClientRect(control, &client);
                ControlCanvas canvas(control);
                // Lays the text out once more in the client area the control has after the dialog
                // has grown. If the control were too low, the last words would be missing from
                // what is drawn and the comparison would fail.
                HtmlRenderer(canvas, HtmlStyle(), {client.left, client.top, client.right, client.bottom}).Render(text);
                drawn = canvas.drawn;
                PostMessageA(window, WM_COMMAND, IDOK, 0);
            });
            EXPECT_EQ(dialog.DoModal(nullptr), IDOK);
        }
        // If the dialog was not found in time, nothing was drawn and this fails as well.
        EXPECT_EQ(WordsOf(drawn), WordsOf(text));
    }
}

TEST_F(DialogsTest, CheckBoxStateSurvivesTheCloseButton) {
    CUserMsgDlgEx dialog(IDS_STATUS_UNAVAILABLE_HELP, IDS_MESSAGE_TITLE);
    dialog.SetCheck(BST_UNCHECKED);
    // -5 is no check state, so a box that was never read cannot pass for BST_UNCHECKED, which is
    // 0. It is atomic because the driver writes it while the dialog runs.
    std::atomic<LRESULT> initial{-5};
    INT_PTR result = 0;
    {
        DialogDriver driver([&] {
            HWND window = WaitForDialog(UiTest::ResString(IDS_MESSAGE_TITLE), kWait);
            if (!window) return;
            HWND box = GetDlgItem(window, IDC_USER_MESSAGE_CHECK_BOX);
            initial = SendMessageA(box, BM_GETCHECK, 0, 0);
            // BM_SETCHECK changes the box without a BN_CLICKED notification, so the dialog cannot
            // learn the new state from a click; it has to read the box.
            SendMessageA(box, BM_SETCHECK, BST_CHECKED, 0);
            PostMessageA(window, WM_CLOSE, 0, 0);  // the window's close button: IDCANCEL
        });
        result = dialog.DoModal(nullptr);
    }
    EXPECT_EQ(initial.load(), BST_UNCHECKED);
    EXPECT_EQ(result, IDCANCEL);
    // The window is gone by now, so the state must have been kept in the dialog object, and that
    // also when the user cancels.
    EXPECT_EQ(dialog.GetCheck(), BST_CHECKED);
}

TEST_F(DialogsTest, DialogThatCannotBeSetUpAnswersMinusOne) {
    HINSTANCE resources = Services().resources;
    Services().resources = GetModuleHandleA(nullptr);  // no dialog templates here
    CUserMsgDlg dialog(std::string("x"), std::string("y"));
    // An EXPECT lets the test go on after a failure. The resource handle below must be put back,
    // or later tests would look for their dialogs in the wrong module.
    EXPECT_EQ(dialog.DoModal(nullptr), -1);
    Services().resources = resources;
}

namespace {

// A dialog of the message template with its text control as HTML static, reflecting like the real ones.
class LinkDialog : public Dialog {
public:
    LinkDialog() : Dialog(IDD_USER_MESSAGE) {}
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
        if (message == WM_INITDIALOG) {
            // In WM_INITDIALOG the controls already exist but nothing has been painted yet, so the
            // HTML static handles its first paint itself.
            html.SubclassWindow(GetItem(IDC_USER_MESSAGE_TEXT));
            SetWindowPos(html.GetHwnd(), nullptr, 0, 0, 300, 60, SWP_NOMOVE | SWP_NOZORDER);
            result = TRUE;
            return true;
        }
        // Hands STN_CLICKED, which the static sends to its parent, back to the HTML static.
        // Without this a click on a link would end in the dialog.
        return ReflectNotification(message, wParam, lParam, result);
    }
    Accel::CXHTMLStatic html;
};

POINT CentreOf(const HtmlRect& a) { return {(a.left + a.right) / 2, (a.top + a.bottom) / 2}; }

}  // namespace

TEST_F(DialogsTest, LinkClickReachesTheLauncherAndOnlyForALink) {
    LinkDialog dialog;
    HWND window = dialog.Create(Services().resources, nullptr);
    ASSERT_NE(window, nullptr);
    HWND control = dialog.html.GetHwnd();
    // A static control without SS_NOTIFY sends no STN_CLICKED to its parent, and the links could
    // not be clicked.
    EXPECT_TRUE(GetWindowLongA(control, GWL_STYLE) & SS_NOTIFY);
    dialog.html.SetWindowText("Open <a href=\"http://www.example.com/help\">the help</a> or "
                              "<a href=APP:settings>settings</a>.");
    ShowWindow(window, SW_SHOW);
    ShowWindow(control, SW_SHOW);
    // RDW_UPDATENOW has the control painted before the call returns, so the link areas read next
    // come from a finished layout.
    RedrawWindow(control, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    const auto& links = dialog.html.Links();
    ASSERT_EQ(links.size(), 2u);

    // STN_CLICKED carries no position, so the real cursor is put on the spot first. SetCursorPos
    // wants screen coordinates, while the link areas are in the control's client coordinates.
    auto clickAt = [&](POINT p) {
        ClientToScreen(control, &p);
        SetCursorPos(p.x, p.y);
        SendMessageA(window, WM_COMMAND, MAKEWPARAM(IDC_USER_MESSAGE_TEXT, STN_CLICKED),
                     reinterpret_cast<LPARAM>(control));
    };
    clickAt(CentreOf(links[0].area));
    ASSERT_EQ(UiTest::Launched().size(), 1u);
    EXPECT_EQ(UiTest::Launched()[0], "http://www.example.com/help");

    clickAt(CentreOf(links[1].area));  // an application command: nothing
    clickAt({links[1].area.right + 40, links[1].area.bottom + 20});  // beside the links
    EXPECT_EQ(UiTest::Launched().size(), 1u);

    // over a link the hand cursor shows; off it the cursor it replaced comes back
    SetCursor(LoadCursor(nullptr, IDC_ARROW));
    HCURSOR arrow = GetCursor();
    POINT over = CentreOf(links[0].area);
    // Unlike the click, a mouse move carries its position in lParam, in client coordinates, so the
    // cursor itself need not be moved.
    SendMessageA(control, WM_MOUSEMOVE, 0, MAKELPARAM(over.x, over.y));
    EXPECT_NE(GetCursor(), arrow);
    EXPECT_NE(GetCursor(), nullptr);
    SendMessageA(control, WM_MOUSEMOVE, 0, MAKELPARAM(links[1].area.right + 40, links[1].area.bottom + 20));
    EXPECT_EQ(GetCursor(), arrow);

    // The last move was beside the links, so Enter opens the first link without the mouse being
    // over it.
    SendMessageA(control, WM_KEYUP, VK_RETURN, 0);  // the first link
    ASSERT_EQ(UiTest::Launched().size(), 2u);
    EXPECT_EQ(UiTest::Launched()[1], "http://www.example.com/help");
    DestroyWindow(window);
}

TEST_F(DialogsTest, AboutDialogWidensForItsPictureAndItsButtonEndsIt) {
    CAccAboutDlg dialog;
    EXPECT_EQ(dialog.VersionText(), "4.2.1.7");
    int templateWidth = 0, clientWidth = 0;
    // -2 is neither the 0 expected from the button nor the -1 of a dialog that could not be set
    // up.
    INT_PTR result = -2;
    {
        DialogDriver driver([&] {
            HWND window = WaitForDialog("About Driftwell Accelerator", kWait);
            if (!window) return;
            RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
            RECT units{0, 0, 200, 154};  // the template's size in dialog units
            // Dialog units depend on the dialog's font: horizontally, pixels are units times the
            // average character width, divided by 4. With a width of 6, 200 units become 300
            // pixels. Mapping them in the live window gives the right width for the font in use.
            MapDialogRect(window, &units);
            templateWidth = units.right;
            // The picture is loaded, and room made for it, by the dialog's own first
            // paint on its thread: wait (bounded) for that before measuring.
            RECT client{};
            ULONGLONG end = GetTickCount64() + kWait;
            // Ends as soon as the client area is wider than the template, or when the time is up.
            // In the second case the last width read is kept, and the comparison at the end fails
            // instead of the loop running on.
            do {
                GetClientRect(window, &client);
                if (client.right > templateWidth) break;
                Sleep(10);
            } while (GetTickCount64() < end);
            clientWidth = client.right;
            HWND ok = GetDlgItem(window, IDOK);
            // A press and a release inside the button make a full click, as the button expects it;
            // the dialog then ends with 0, not with IDOK.
            SendMessageA(ok, WM_LBUTTONDOWN, 0, MAKELPARAM(2, 2));
            SendMessageA(ok, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
        });
        result = dialog.DoModal(nullptr);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(dialog.GraphicWidth(), 110);  // the picture at 96 DPI
    EXPECT_EQ(clientWidth, templateWidth + dialog.GraphicWidth());
}

namespace {

// Counts only the entries of this name, so other calls the status control makes to the UI manager
// do not disturb the tests.
size_t StatusClicks(const UiTest::RecordingUi& ui) { return std::count(ui.calls.begin(), ui.calls.end(), "StatusClick"); }

}  // namespace

TEST_F(DialogsTest, StatusControlShowsEachLookFromTheResourceLibrary) {
    UiTest::HostWindow host;
    host.AddChild("STATIC", 10001, 0, "", 110, 40);
    UiTest::RecordingUi ui;
    CAccelStatus status(std::make_unique<NStateGraphic>(
        std::make_unique<ResBmpGraphic>(Services().resources, IDB_STATUS_STATES), true, 5));
    ASSERT_TRUE(status.Attach(&ui, host.Get(), 10001, 4, 5));

    // The steps run on one control, each starting from the state the last one left. White text
    // goes with image 3, grey text with image 4. Authenticated and PageReported look the same and
    // differ only in the state.
    struct Step {
        StatusEvent event;
        StatusState state;
        unsigned image;
        UINT text;
        COLORREF color;
    } steps[] = {
        {StatusEvent::ServiceDisabled, StatusState::ServiceDisabled, 4, IDS_STATUS_DISABLED, 0x7A7A7A},
        {StatusEvent::Authenticated, StatusState::Authenticated, 3, IDS_STATUS_ACCELERATED, 0xFFFFFF},
        {StatusEvent::PrefetchNotice, StatusState::PrefetchNotice, 4, IDS_STATUS_PREFETCH, 0x7A7A7A},
        {StatusEvent::Connecting, StatusState::Connecting, 3, IDS_STATUS_CONNECTING, 0xFFFFFF},
        {StatusEvent::Connected, StatusState::Connected, 3, IDS_STATUS_CONNECTED, 0xFFFFFF},
        {StatusEvent::PageReport, StatusState::PageReported, 3, IDS_STATUS_ACCELERATED, 0xFFFFFF},
        {StatusEvent::Unavailable, StatusState::Unavailable, 4, IDS_STATUS_UNAVAILABLE, 0x7A7A7A},
    };
    for (const Step& s : steps) {
        status.OnEvent(s.event);
        EXPECT_EQ(status.State(), s.state);
        EXPECT_EQ(status.ImageState(), s.image);
        EXPECT_EQ(status.DisplayedText(), UiTest::ResString(s.text));
        EXPECT_EQ(status.TextColor(), s.color);
        EXPECT_NE(status.Font(), nullptr);
    }
}

TEST_F(DialogsTest, StatusClickShowsTheUnavailableMessageOrAsksTheUiManager) {
    UiTest::HostWindow host;
    HWND control = host.AddChild("STATIC", 10001, 0, "", 110, 40);
    UiTest::RecordingUi ui;
    // Attached without a picture: the tip and the clicks have to work without one.
    CAccelStatus status(nullptr);
    ASSERT_TRUE(status.Attach(&ui, host.Get(), 10001, 0, 0));

    bool shown = false;
    {
        DialogDriver driver([&] {
            HWND window = WaitForDialog(UiTest::ResString(IDS_MESSAGE_TITLE), kWait);
            shown = window != nullptr;
            if (window) PostMessageA(window, WM_COMMAND, IDOK, 0);
        });
        // Returns only after the driver has closed the message, because the control shows it
        // modally while it handles this press. The flag shown is therefore set before it is
        // checked.
        SendMessageA(control, WM_LBUTTONDOWN, 0, 0);  // state 4: the message, modal
    }
    EXPECT_TRUE(shown);
    // The unavailable look answers the click itself, so the UI manager hears nothing of it.
    EXPECT_EQ(StatusClicks(ui), 0u);

    status.OnEvent(StatusEvent::Authenticated);  // "... ON": offers the tip and takes clicks
    EXPECT_TRUE(status.TipMark());
    SendMessageA(control, WM_LBUTTONDOWN, 0, 0);
    EXPECT_EQ(StatusClicks(ui), 1u);
    status.OnEvent(StatusEvent::ServiceDisabled);  // "... OFF": no tip
    EXPECT_FALSE(status.TipMark());
    // In the disabled look a right press is not passed on: the count stays at the 1 from the left
    // press before.
    SendMessageA(control, WM_RBUTTONDOWN, 0, 0);
    EXPECT_EQ(StatusClicks(ui), 1u);
}

namespace {

// The tooltip window that has the control as a tool.
HWND TooltipOf(HWND control) {
    // Carries the control in and the tooltip out through the callback's one LPARAM, as a lambda
    // used as a Windows callback cannot capture anything.
    struct Search {
        HWND tool, found;
    } search{control, nullptr};
    // Tooltips are top-level windows and not children of the control, so they are looked for among
    // all windows of this thread.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            char name[64] = "";
            GetClassNameA(window, name, sizeof name);
            if (lstrcmpiA(name, TOOLTIPS_CLASSA) != 0) return TRUE;
            TOOLINFOA tool{};
            tool.cbSize = sizeof tool;
            // Both hwnd and uId hold the control's handle, and a tool is found only if it was
            // registered with the same pair. If no tooltip knows it, the search goes on and ends
            // with null.
            tool.hwnd = s->tool;
            tool.uId = reinterpret_cast<UINT_PTR>(s->tool);
            if (!SendMessageA(window, TTM_GETTOOLINFOA, 0, reinterpret_cast<LPARAM>(&tool))) return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Lower-case words, one space around each.
std::string Words(const std::string& text) {
    // "Click here" becomes " click here ". With spaces at both ends, a search for " click " finds
    // the whole word also at the start or end of the text, and does not match "clicks".
    std::string words = " ";
    for (char c : text) words += std::isalnum(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : ' ';
    return words + " ";
}

}  // namespace

// The tip over the status says what the status shows; a click there does nothing
// (the UI manager has nothing to show for it), so the tip offers none.
TEST_F(DialogsTest, TheStatusTipExplainsTheStatusAndOffersNoClick) {
    UiTest::HostWindow host;
    HWND control = host.AddChild("STATIC", 10001, 0, "", 110, 40);
    UiTest::RecordingUi ui;
    CAccelStatus status(nullptr);
    ASSERT_TRUE(status.Attach(&ui, host.Get(), 10001, 0, 0));
    HWND tooltip = TooltipOf(control);
    // The tooltip must exist as soon as the control is attached, before any status event.
    ASSERT_NE(tooltip, nullptr);

    status.OnEvent(StatusEvent::Authenticated);
    ASSERT_TRUE(status.TipMark());
    SendMessageA(control, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    char text[512] = "";
    TOOLINFOA tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = control;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    // The tooltip copies its text into this buffer; wParam gives the size, which keeps the copy
    // within its 512 characters.
    tool.lpszText = text;
    SendMessageA(tooltip, TTM_GETTEXTA, sizeof text, reinterpret_cast<LPARAM>(&tool));
    const std::string tip = Words(text);
    EXPECT_EQ(text, UiTest::ResString(IDS_STATUS_TIP));
    // Both sides go through Words, so capitals do not matter and the shown status must appear in
    // the tip as whole words.
    EXPECT_NE(tip.find(Words(status.DisplayedText())), std::string::npos)
        << "the tip names what the status shows (" << status.DisplayedText() << "): " << text;
    EXPECT_EQ(tip.find(" click "), std::string::npos) << text;
}
