// Our window layer and the custom controls on real windows (under Wine).
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>

#include <memory>
#include <string>

#include "resources/appres_ids.h"
#include "support/DialogDriver.h"
#include "tests/ui/UiTestServices.h"
#include "ui/Buttons.h"
#include "ui/Graphics.h"
#include "ui/LeftGraphicDlg.h"
#include "ui/win/Window.h"

using namespace Ui;
using UiTest::HostWindow;

namespace {

// The WM_COMMAND waiting in the queue for the window; false when none.
bool TakeCommand(HWND window, MSG* message) {
    // Only a posted WM_COMMAND waits in the queue; one that was sent would go straight to the
    // window procedure and not be found here. PM_REMOVE takes it out, so the next case does not
    // see this case's command again.
    return PeekMessageA(message, window, WM_COMMAND, WM_COMMAND, PM_REMOVE) != FALSE;
}

// Cuts the same bitmap into as many frames as the caller asks: 3 for the state buttons, 6 for the
// text buttons. The caller owns the graphic and hands it on to the button.
std::unique_ptr<NStateGraphic> ButtonGraphic(int states) {
    return std::make_unique<NStateGraphic>(
        std::make_unique<ResBmpGraphic>(Services().resources, IDB_TEXT_BUTTON), true, states);
}

// Notes each message before it decides about it, so a test can see that a message passed through
// even when the window's own procedure gave the answer. Returning false passes the message on;
// returning true ends it here with 42. A test may set handledMessage to choose which message is
// answered.
class RecordingWindow : public Window {
public:
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
        last = message;
        if (message == handledMessage) {
            result = 42;
            return true;
        }
        return false;
    }
    void OnFinalMessage() override { finalSeen = true; }
    UINT last = 0;
    UINT handledMessage = WM_APP + 1;
    bool finalSeen = false;
};

class ControlsTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs without the
    // resource library. Each test gets a new fixture and with it a host window of its own.
    void SetUp() override { ASSERT_NE(UiTest::UseTestServices(), nullptr); }
    HostWindow host;
};

}  // namespace

TEST_F(ControlsTest, SubclassedWindowAnswersItsMapAndLeavesTheRestToItsOwnProcedure) {
    HWND edit = host.AddChild("EDIT", 7, 0, "text");
    // Read before the subclassing, because afterwards the window reports the layer's procedure. It
    // is compared again once the window is released.
    WNDPROC own = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(edit, GWLP_WNDPROC));
    RecordingWindow w;
    ASSERT_TRUE(w.SubclassWindow(edit));
    EXPECT_EQ(Window::FromHandle(edit), &w);
    RecordingWindow other;
    EXPECT_FALSE(other.SubclassWindow(edit));  // one owner per window

    // The recorder handles WM_APP + 1 itself, so 42 can only come from OnMessage and not from the
    // edit control.
    EXPECT_EQ(SendMessageA(edit, WM_APP + 1, 0, 0), 42);
    char text[16] = {};
    SendMessageA(edit, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));  // the edit's own answer
    EXPECT_STREQ(text, "text");
    EXPECT_EQ(w.last, UINT(WM_GETTEXT));

    // Releasing must put the former procedure back and also drop the entry from handle to object.
    // The same object may then take the window again, as the next step does.
    EXPECT_EQ(w.UnsubclassWindow(), edit);
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrA(edit, GWLP_WNDPROC)), own);
    EXPECT_EQ(Window::FromHandle(edit), nullptr);

    ASSERT_TRUE(w.SubclassWindow(edit));
    // Destroyed while still subclassed: the object must hear of the end and forget its handle,
    // which no longer names a window.
    DestroyWindow(edit);
    EXPECT_TRUE(w.finalSeen);
    EXPECT_EQ(w.GetHwnd(), nullptr);
}

TEST_F(ControlsTest, ButtonClickPostsCommandToTheParent) {
    // The id 0x12345 needs more than 16 bits, so it tells the two kinds of button apart: the state
    // button posts 0x2345, the text button 0x12345. With a small id such as 1001 both forms would
    // look the same. When posts is false the wParam column is not checked.
    struct Case {
        const char* kind;
        UINT_PTR id;
        UINT down, up;
        bool posts;
        WPARAM wParam;
    } cases[] = {
        {"3-state", 0x12345, WM_LBUTTONDOWN, WM_LBUTTONUP, true, 0x2345},  // the id's low 16 bits
        {"3-state", 1001, WM_LBUTTONDBLCLK, WM_LBUTTONUP, true, 1001},
        {"3-state", 1001, WM_RBUTTONDOWN, WM_RBUTTONUP, false, 0},
        {"3-state ex", 1002, WM_RBUTTONDOWN, WM_RBUTTONUP, true, 1002},
        {"3-state ex", 1002, WM_LBUTTONDOWN, WM_LBUTTONUP, true, 1002},
        {"text", 0x12345, WM_LBUTTONDOWN, WM_LBUTTONUP, true, 0x12345},  // the whole id
        {"text", 1003, 0, WM_LBUTTONUP, false, 0},                       // a release alone is no click
    };
    for (const Case& c : cases) {
        HWND control = host.AddChild("BUTTON", c.id, BS_OWNERDRAW);
        std::unique_ptr<C3StateButton> button;
        std::string kind = c.kind;
        if (kind == "text") {
            auto text = std::make_unique<CTextButton>(ButtonGraphic(6));
            // Called while the pointer still has the type CTextButton, since this Attach also
            // takes the font and colour. Only then does the button move into the base class
            // pointer that the common checks use.
            ASSERT_TRUE(text->Attach(host.Get(), int(c.id), 5, 6, 0, 0, "Arial", 12, 0xFFFFFF));
            button = std::move(text);
        } else {
            button = kind == "3-state" ? std::make_unique<C3StateButton>(ButtonGraphic(3))
                                       : std::make_unique<C3StateButtonEx>(ButtonGraphic(3));
            ASSERT_TRUE(button->Attach(host.Get(), int(c.id), 5, 6));
        }
        // The control was created elsewhere by the host; Attach has to move it to the point (5, 6)
        // it was given.
        RECT r = TestSupport::WindowRectIn(control);
        EXPECT_EQ(r.left, 5);
        EXPECT_EQ(r.top, 6);

        // A zero in the down column means that no press is sent, which leaves the release on its
        // own.
        if (c.down) SendMessageA(control, c.down, 0, MAKELPARAM(3, 3));
        SendMessageA(control, c.up, 0, MAKELPARAM(3, 3));
        MSG m{};
        // SendMessage returns after the button has handled the release, so a command it posts is
        // already in the queue and no waiting is needed.
        EXPECT_EQ(TakeCommand(host.Get(), &m), c.posts) << c.kind << " " << c.id;
        if (c.posts) {
            EXPECT_EQ(m.wParam, c.wParam) << c.kind;
            EXPECT_EQ(m.lParam, reinterpret_cast<LPARAM>(control)) << c.kind;
        }
        // Holds for every row, also for the right button that posts nothing: no press may remain
        // after the release.
        EXPECT_FALSE(button->IsPressed());
        // The button lets go of the control before the control is destroyed, and the next case
        // starts with a new pair.
        button->UnsubclassWindow();
        DestroyWindow(control);
    }
}

TEST_F(ControlsTest, HoverFollowsTheCaptureAndAttachFailsWithoutTheControl) {
    HWND control = host.AddChild("BUTTON", 1010, BS_OWNERDRAW);
    C3StateButton button(ButtonGraphic(3));
    // The host has no child 9999. The failed call must leave the button usable, as the next line
    // attaches the same object.
    EXPECT_FALSE(button.Attach(host.Get(), 9999, 0, 0));
    ASSERT_TRUE(button.Attach(host.Get(), 1010, 0, 0));
    SendMessageA(control, WM_MOUSEMOVE, 0, MAKELPARAM(2, 2));
    EXPECT_TRUE(button.IsHovering());
    EXPECT_EQ(GetCapture(), control);
    // Windows sends WM_CAPTURECHANGED to the window that loses the capture before this call
    // returns, so the hover state can be checked at once.
    ReleaseCapture();
    EXPECT_FALSE(button.IsHovering());
}

TEST_F(ControlsTest, TextButtonKeepsAtMost255CharactersOfItsText) {
    HWND control = host.AddChild("BUTTON", 1020, BS_OWNERDRAW, "OK");
    CTextButton button(ButtonGraphic(6));
    ASSERT_TRUE(button.Attach(host.Get(), 1020, -1, -1, 0, 0, "Arial", 12, 0xFFFFFF));
    EXPECT_EQ(button.Text(), "OK");
    std::string longText(300, 'x');
    // A changing pattern shows which end was cut: the kept part must start with 'a' and end at
    // index 254 with 'u' (254 % 26 = 20). With one repeated letter, text lost at the front would
    // look the same as text lost at the end.
    for (size_t i = 0; i < longText.size(); ++i) longText[i] = char('a' + i % 26);
    SetWindowTextA(control, longText.c_str());
    EXPECT_EQ(button.Text(), longText.substr(0, 255));
}

TEST_F(ControlsTest, ListBoxAddsAndRemovesSelectedItemsAndFitsItsExtent) {
    HWND multi = host.AddChild("LISTBOX", 1064, LBS_EXTENDEDSEL | WS_HSCROLL, "", 60, 120);
    CListBoxEx list;
    ASSERT_TRUE(list.SubclassWindow(multi));
    // An empty string is refused with -1 and adds no row, so the count stays zero.
    EXPECT_EQ(list.AddString(""), -1);
    EXPECT_EQ(SendMessageA(multi, LB_GETCOUNT, 0, 0), 0);
    for (const char* item : {"a.example", "a-much-longer-site.example", "c.example", "d.example"})
        EXPECT_GE(list.AddString(item), 0);
    LRESULT wide = SendMessageA(multi, LB_GETHORIZONTALEXTENT, 0, 0);

    // LB_SETSEL takes the state in wParam and the index in lParam. Items 1 and 3 are chosen with a
    // gap between them: if item 1 is deleted first, item 3 moves to index 2, and the removal must
    // not lose track of it.
    SendMessageA(multi, LB_SETSEL, TRUE, 1);
    SendMessageA(multi, LB_SETSEL, TRUE, 3);
    list.RemoveSelected();
    ASSERT_EQ(SendMessageA(multi, LB_GETCOUNT, 0, 0), 2);
    char text[64] = {};
    SendMessageA(multi, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, "a.example");
    SendMessageA(multi, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, "c.example");
    EXPECT_LT(SendMessageA(multi, LB_GETHORIZONTALEXTENT, 0, 0), wide);  // the widest item is gone
    list.UnsubclassWindow();

    // A single-select list answers the selection count with LB_ERR: nothing is removed, and it ends.
    HWND single = host.AddChild("LISTBOX", 1065, 0);
    CListBoxEx one;
    ASSERT_TRUE(one.SubclassWindow(single));
    one.AddString("x.example");
    // One item really is selected, so the count of 1 at the end is not just the result of an empty
    // selection.
    SendMessageA(single, LB_SETCURSEL, 0, 0);
    one.RemoveSelected();
    EXPECT_EQ(SendMessageA(single, LB_GETCOUNT, 0, 0), 1);
}

namespace {

// A strip whose column c has the colour (c, 100, 200), for checking where columns go.
class ColumnGraphic : public Graphic {
public:
    // The column number goes into the red byte of the colour, so columns stay distinct only up to
    // a width of 256.
    explicit ColumnGraphic(int width, int height) {
        m_width = width;
        m_height = height;
    }
    bool Load(HDC dc) override {
        if (m_bitmap) return true;
        // The bitmap is made for the DC passed in and not for the memory DC, because a new memory
        // DC holds a one-pixel monochrome bitmap and a bitmap made to match it would lose the
        // colours.
        m_bitmap.Reset(CreateCompatibleBitmap(dc, m_width, m_height));
        MemoryDC memory(dc);
        SelectIn select(memory, m_bitmap);
        for (int x = 0; x < m_width; ++x)
            for (int y = 0; y < m_height; ++y) SetPixel(memory, x, y, RGB(x, 100, 200));
        return true;
    }
};

}  // namespace

TEST_F(ControlsTest, StretchGraphicRepeatsTheSplitColumn) {
    WindowDC screen(nullptr);
    // The source has 20 columns, the result 50, with the split at 11. Source columns 0 to 9 keep
    // their places, column 11 fills 10 to 41, and 12 to 19 end up at 42 to 49: 10 + 32 + 8 = 50.
    // Column 10 of the source does not appear.
    StretchGraphic stretched(std::make_unique<ColumnGraphic>(20, 4), 11, 50);
    ASSERT_TRUE(stretched.Load(screen));
    EXPECT_EQ(stretched.Width(), 50);
    EXPECT_EQ(stretched.Height(), 4);
    MemoryDC memory(screen);
    SelectIn select(memory, stretched.Bitmap());
    for (int x = 0; x < 50; ++x) {
        int source = x <= 9 ? x : x <= 41 ? 11 : x - 42 + 12;
        EXPECT_EQ(GetPixel(memory, x, 2), RGB(source, 100, 200)) << "column " << x;
    }
    EXPECT_EQ(stretched.SetWidth(30), 30);
    EXPECT_FALSE(stretched.IsLoaded());  // rebuilt at the next load
}

namespace {

// A picture whose row r has the colour (10, r, 200).
class RowGraphic : public Graphic {
public:
    RowGraphic(int width, int height) {
        m_width = width;
        m_height = height;
    }
    // Makes a new bitmap at each call. The row number goes into the green byte, so rows stay
    // distinct up to a height of 256.
    bool Load(HDC dc) override {
        m_bitmap.Reset(CreateCompatibleBitmap(dc, m_width, m_height));
        MemoryDC memory(dc);
        SelectIn select(memory, m_bitmap);
        for (int x = 0; x < m_width; ++x)
            for (int y = 0; y < m_height; ++y) SetPixel(memory, x, y, RGB(10, y, 200));
        return true;
    }
};

}  // namespace

// A dialog's side picture runs its whole height: below the picture its last row goes on.
TEST_F(ControlsTest, TheSidePictureRunsDownToTheBottom) {
    WindowDC screen(nullptr);
    MemoryDC memory(screen);
    // Two columns wider than the picture, so that columns 6 and 7 can show whether anything is
    // painted past its right edge.
    ScopedBitmap canvas(CreateCompatibleBitmap(screen, 8, 12));
    SelectIn select(memory, canvas);
    const RECT all{0, 0, 8, 12};
    const COLORREF untouched = RGB(255, 255, 255);
    FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));

    RowGraphic picture(6, 5);
    EXPECT_FALSE(DrawDownTo(memory, picture, 12));  // not loaded: nothing drawn
    EXPECT_EQ(GetPixel(memory, 0, 0), untouched);
    ASSERT_TRUE(picture.Load(screen));
    ASSERT_TRUE(DrawDownTo(memory, picture, 12));
    for (int y = 0; y < 12; ++y) {
        // The picture has rows 0 to 4. Row 3 has its own colour (10, 3, 200), while row 9, like
        // each row from 5 on, has that of row 4.
        const COLORREF expected = RGB(10, y < 5 ? y : 4, 200);
        EXPECT_EQ(GetPixel(memory, 0, y), expected) << "row " << y;
        EXPECT_EQ(GetPixel(memory, 5, y), expected) << "row " << y;
        EXPECT_EQ(GetPixel(memory, 6, y), untouched) << "row " << y;  // right of the picture
    }

    // White again, or the rows left from the drawing down to 12 would still be there and the check
    // of row 5 would fail.
    FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    ASSERT_TRUE(DrawDownTo(memory, picture, 3));  // a dialog lower than the picture: only the picture
    EXPECT_EQ(GetPixel(memory, 0, 4), RGB(10, 4, 200));
    EXPECT_EQ(GetPixel(memory, 0, 5), untouched);
}

TEST_F(ControlsTest, ResourceBitmapsLoadAsFramesAndMissingOnesDrawNothing) {
    WindowDC screen(nullptr);
    NStateGraphic strip(std::make_unique<ResBmpGraphic>(Services().resources, IDB_STATUS_STATES), true, 5);
    ASSERT_TRUE(strip.Load(screen));
    int dpiX = GetDeviceCaps(screen, LOGPIXELSX), dpiY = GetDeviceCaps(screen, LOGPIXELSY);
    EXPECT_EQ(strip.FrameWidth(), MulDiv(52, dpiX, 96));  // the picture is 52 x 140: five frames of 52 x 28
    // The height of the whole strip is scaled first and then divided into frames: at 120 DPI, 140
    // becomes 175 and a frame is 35 high.
    EXPECT_EQ(strip.FrameHeight(), MulDiv(140, dpiY, 96) / 5);

    NStateGraphic missing(std::make_unique<ResBmpGraphic>(Services().resources, 9999), true, 5);
    EXPECT_FALSE(missing.Load(screen));
    RECT r{0, 0, 10, 10};
    EXPECT_FALSE(missing.Draw(screen, r));
}

TEST_F(ControlsTest, ColorTabMovesTheFocusAroundItsTabs) {
    // The tab control's class has to be registered before a window of that class can be created.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TAB_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&controls));
    HWND control = host.AddChild(WC_TABCONTROLA, 1137, 0, "", 300, 100);
    CColorTab tab(0xEFEFEF);
    ASSERT_TRUE(tab.Attach(host.Get(), 1137));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tab.InsertItem(i, i == 0 ? "Images" : i == 1 ? "Advanced" : "Third"), i);

    struct Case {
        int selected;
        bool next;
        int focused;
    } cases[] = {{0, true, 1}, {1, true, 2}, {2, true, 0}, {2, false, 1}, {0, false, 2}};
    for (const Case& c : cases) {
        // Sets the starting tab anew for each row, so no row depends on where the one before it
        // ended.
        SendMessageA(control, TCM_SETCURSEL, c.selected, 0);
        c.next ? tab.NextTab() : tab.PrevTab();
        EXPECT_EQ(SendMessageA(control, TCM_GETCURFOCUS, 0, 0), c.focused) << c.selected << (c.next ? " next" : " prev");
    }
    MSG plainTab{control, WM_KEYDOWN, VK_TAB, 0, 0, {}};
    EXPECT_FALSE(tab.PreTranslateMessage(plainTab));  // without Ctrl the dialog keeps its Tab
}

namespace {

class ReflectingDialog : public Dialog {
public:
    ReflectingDialog() : Dialog(IDD_USER_MESSAGE) {}
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
        // Creation is left to the dialog's usual handling; every later message is offered to the
        // reflection.
        if (message == WM_INITDIALOG) return false;
        return ReflectNotification(message, wParam, lParam, result);
    }
};

}  // namespace

TEST_F(ControlsTest, DialogHandsNotificationsBackToTheirControls) {
    ReflectingDialog dialog;
    HWND window = dialog.Create(Services().resources, host.Get());
    ASSERT_NE(window, nullptr);
    HWND text = GetDlgItem(window, IDC_USER_MESSAGE_TEXT);
    RecordingWindow control;
    // The dialog gets WM_COMMAND, but the control named in lParam sees it as OCM_COMMAND, which is
    // 0x2000 + 0x111. The 42 it answers must come back as the result of the message sent to the
    // dialog.
    control.handledMessage = OCM_COMMAND;
    ASSERT_TRUE(control.SubclassWindow(text));

    EXPECT_EQ(SendMessageA(window, WM_COMMAND, MAKEWPARAM(IDC_USER_MESSAGE_TEXT, STN_CLICKED),
                           reinterpret_cast<LPARAM>(text)), 42);  // the control's answer
    EXPECT_EQ(control.last, OCM_COMMAND);
    // a colour request the control leaves alone gets the system's answer
    WindowDC dc(text);
    // The system answers a colour request with a brush handle. Zero would mean that the unhandled
    // request never got its default answer.
    EXPECT_NE(SendMessageA(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(HDC(dc)),
                           reinterpret_cast<LPARAM>(text)), 0);
    EXPECT_EQ(control.last, OCM_CTLCOLORSTATIC);
    DestroyWindow(window);
    EXPECT_EQ(dialog.GetHwnd(), nullptr);
}

namespace {

// A control whose own procedure answers a common-control message (CCM_GETVERSION, 0x2008).
LRESULT CALLBACK AnsweringProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // DefWindowProc would give 0 for this message, so 77 proves that the call reached this
    // procedure.
    if (message == CCM_GETVERSION) return 77;
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

TEST_F(ControlsTest, CommonControlMessagesInTheReflectedRangeStayTheControls) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = AnsweringProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "UiTestAnswering";
    RegisterClassA(&wc);
    HWND control = host.AddChild("UiTestAnswering", 1138, 0);
    RecordingWindow w;
    ASSERT_TRUE(w.SubclassWindow(control));
    // 0x2008 lies in the range from 0x2000 that reflected messages use. The window layer must not
    // take it for one of them and stop it, or the control would never answer.
    EXPECT_EQ(SendMessageA(control, CCM_GETVERSION, 0, 0), 77);
    EXPECT_EQ(w.last, UINT(CCM_GETVERSION));
}
