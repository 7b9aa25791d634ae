// The tray's and the toolbar's logic without windows: the needle, keeping the
// toolbar on the work area, the menu per display state and its commands, and
// the mailbox that tells the process's own tray messages from foreign ones.
#include <gtest/gtest.h>

#include <string>
#include <strings.h>
#include <utility>
#include <vector>

#include "tests/ui/RecordingUi.h"
#include "ui/AppMenuPlan.h"
#include "ui/ErrorText.h"
#include "ui/NeedleAnimation.h"
#include "ui/PageExclusion.h"
#include "ui/RecentSites.h"
#include "ui/TrayMail.h"
#include "ui/WorkArea.h"

using namespace Ui;

namespace {

// Ticks the needle n times, pulsing before each tick when asked; the frames shown.
std::vector<unsigned> TickNeedle(NeedleAnimation& needle, int ticks, bool pulse) {
    // The result holds one entry for each tick on which Tick returned true, so a needle that stays
    // still gives an empty vector. Repeats are kept: a needle resting on frame 0 can add further
    // zeros.
    std::vector<unsigned> shown;
    for (int i = 0; i < ticks; ++i) {
        if (pulse) needle.Pulse();
        // 99 lies outside the frame sets used here, so a Tick that returned true without writing a
        // frame would show up in the comparison.
        unsigned frame = 99;
        if (needle.Tick(&frame)) {
            // The test plays the part of the caller that has put the frame on display and reports
            // it back before the next tick.
            needle.SetCurrent(frame);
            shown.push_back(frame);
        }
    }
    return shown;
}

}  // namespace

// ---------------------------------------------------------------- needle

TEST(Needle, ClimbsWithPulsesThenSwingsNearTheTopAndFallsBackWithout) {
    // Eleven frames are numbered 0 to 10. With a pulse before each tick the needle gains one frame
    // per tick and reaches 10 on the tenth; the last four ticks give 9, 8, 9, 10 instead of
    // standing at the top.
    NeedleAnimation needle(11);
    needle.Start(0);
    EXPECT_EQ(TickNeedle(needle, 14, true), (std::vector<unsigned>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 9, 8, 9, 10}));
    // This run goes on from frame 10, where the line above left the needle, so the two calls can't
    // change places. Ten ticks bring it down to 0, and the two after that still return true with
    // frame 0.
    EXPECT_EQ(TickNeedle(needle, 12, false), (std::vector<unsigned>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0}));
}

// Every row starts at frame 3. In the two waking modes a single pulse lifts the needle to 4 on the
// first tick, and the second tick, having no pulse, lets it fall back to 3. The other two modes
// give no frame at all.
TEST(Needle, StillModesIgnorePulsesButThePrefetchAndConnectingLooksWake) {
    struct Case {
        NeedleMode mode;
        std::vector<unsigned> shown;
    } cases[] = {
        {NeedleMode::Frozen, {}},
        {NeedleMode::FrozenSpecial, {}},
        {NeedleMode::FrozenPrefetch, {4, 3}},
        {NeedleMode::FrozenConnecting, {4, 3}},
    };
    for (const Case& c : cases) {
        NeedleAnimation needle(11);
        needle.Start(3);
        needle.SetMode(c.mode);
        // Ticking before the pulse shows that the waking modes, too, stand still until something
        // arrives. Without this check a needle that moved on its own would go unnoticed.
        EXPECT_TRUE(TickNeedle(needle, 2, false).empty()) << static_cast<int>(c.mode);
        needle.Pulse();
        EXPECT_EQ(TickNeedle(needle, 2, false), c.shown) << static_cast<int>(c.mode);
    }
}

TEST(Needle, StaysInsideTheFramesThatLoaded) {
    NeedleAnimation needle(3);
    needle.Start(0);
    // Eight pulsed ticks are more than three frames have room for, so a climb bounded by a fixed
    // top rather than by the frame count would go past frame 2.
    for (unsigned frame : TickNeedle(needle, 8, true)) EXPECT_LT(frame, 3u);
    // With no frames there is no valid index to show, so Tick must answer false even after a
    // pulse.
    NeedleAnimation none(0);
    none.Pulse();
    unsigned frame = 0;
    EXPECT_FALSE(none.Tick(&frame));
}

// ---------------------------------------------------------------- work area

TEST(WorkArea, ClampMovesTheToolbarOntoTheNearestEdgeOfItsMonitor) {
    // Boxes are left, top, right, bottom in screen coordinates. The second monitor's area starts
    // at x 1024, where the primary's ends, so a box there has to be judged against its own
    // monitor's area.
    const Box primary{0, 0, 1024, 738};
    const Box second{1024, 0, 2304, 994};
    struct Case {
        const char* what;
        Box box, work, expected;
        bool moved;
    } cases[] = {
        {"inside", {100, 100, 315, 129}, primary, {100, 100, 315, 129}, false},
        {"no stored position", {-1, -1, 214, 28}, primary, {0, 0, 215, 29}, true},
        {"off left and top", {-500, -90, -285, -61}, primary, {0, 0, 215, 29}, true},
        {"off right and bottom", {5000, 4000, 5215, 4029}, primary, {809, 709, 1024, 738}, true},
        {"across the bottom edge", {10, 720, 225, 749}, primary, {10, 709, 225, 738}, true},
        {"on the second monitor", {2000, 900, 2215, 929}, second, {2000, 900, 2215, 929}, false},
        {"past the second's right", {2200, 10, 2415, 39}, second, {2089, 10, 2304, 39}, true},
    };
    for (const Case& c : cases) {
        // ClampToWorkArea changes the box in place, so each row works on a copy and keeps its
        // input intact.
        Box box = c.box;
        // A move keeps the size, 215 by 29 in every row. For the box at 5000, 4000 the right edge
        // goes to 1024 and the bottom to 738, which puts the left at 1024 - 215 = 809 and the top
        // at 738 - 29 = 709. The return value tells whether anything moved.
        EXPECT_EQ(ClampToWorkArea(&box, c.work), c.moved) << c.what;
        EXPECT_EQ(box.left, c.expected.left) << c.what;
        EXPECT_EQ(box.top, c.expected.top) << c.what;
        EXPECT_EQ(box.right, c.expected.right) << c.what;
        EXPECT_EQ(box.bottom, c.expected.bottom) << c.what;
        // Whatever the clamp leaves behind must satisfy the other function. The reverse does not
        // hold: a box at -1, -1 passes IsOnWorkArea thanks to its slack, yet the clamp still moves
        // it to 0, 0.
        EXPECT_TRUE(IsOnWorkArea(box, c.work)) << c.what;
    }
}

// The slack is on the left and top only: -1 passes there and -2 fails. On the right and bottom the
// limit is exact, so 801 against 800 and 601 against 600 fail, while a box that fills the whole
// area passes.
TEST(WorkArea, OnTheWorkAreaAllowsOnePixelOfSlack) {
    const Box work{0, 0, 800, 600};
    EXPECT_TRUE(IsOnWorkArea({0, 0, 800, 600}, work));
    EXPECT_TRUE(IsOnWorkArea({-1, -1, 799, 599}, work));
    EXPECT_FALSE(IsOnWorkArea({-2, 0, 98, 30}, work));
    EXPECT_FALSE(IsOnWorkArea({0, -2, 100, 28}, work));
    EXPECT_FALSE(IsOnWorkArea({700, 0, 801, 30}, work));
    EXPECT_FALSE(IsOnWorkArea({0, 580, 100, 601}, work));
}

// ---------------------------------------------------------------- menus

TEST(AppMenu, ItemsPerDisplayStateFromTheBottomUp) {
    using E = MenuEdit;
    // Plans are compared whole, so the order of the edits counts. Each insertion lands above the
    // earlier ones, so the last edit ends up first in the popup: for Authenticated the plan runs
    // show toolbar, disable, enabled, and the menu reads enabled, disable, show toolbar.
    const E showToolbar{E::InsertAboveSeparator, IDC_MENU_SHOW_TOOLBAR, IDS_MENU_SHOW_TOOLBAR};
    // A removal inserts no text, so its string id is 0.
    const E noStatus{E::Remove, IDC_MENU_STATUS, 0};
    struct Case {
        DisplayState state;
        bool extended, toolbarShown, saa;
        std::vector<MenuEdit> plan;
    } cases[] = {
        {DisplayState::Authenticated, true, false, false,
         {showToolbar, noStatus, {E::InsertAboveSeparator, IDC_MENU_DISABLE, IDS_MENU_DISABLE},
          {E::InsertDefault, kMenuNoCommand, IDS_TRAY_ENABLED}}},
        {DisplayState::Connected, false, true, true,
         {noStatus, {E::InsertAboveSeparator, IDC_MENU_DISABLE, IDS_MENU_DISABLE}, {E::Remove, IDC_MENU_SPEED, 0}}},
        {DisplayState::ServiceDisabled, true, true, false,
         {noStatus, {E::InsertAboveSeparator, IDC_MENU_ENABLE, IDS_MENU_ENABLE},
          {E::InsertDefault, kMenuNoCommand, IDS_TRAY_DISABLED}}},
        {DisplayState::PrefetchNotice, true, true, false,
         {noStatus, {E::InsertDefault, kMenuNoCommand, IDS_TRAY_DISABLED},
          {E::InsertDefault, IDC_MENU_LAST_ERROR, IDS_TRAY_UNAVAILABLE}}},
        {DisplayState::Connecting, true, false, false,
         {noStatus, {E::InsertDefault, IDC_MENU_LAST_ERROR, IDS_TRAY_UNAVAILABLE}}},
        {DisplayState::Starting, true, false, false, {{E::InsertDefault, IDC_MENU_LAST_ERROR, IDS_TRAY_UNAVAILABLE}}},
        {DisplayState::Unavailable, false, false, false, {showToolbar, noStatus}},
    };
    // The toolbar and SAA flags reach the plan through the ui object, while the state and the
    // extended flag are arguments. A hidden toolbar does not add its item in every state:
    // Connecting and Starting leave it out. SAA mode removes the speed item in the Connected row.
    for (const Case& c : cases) {
        UiTest::RecordingUi ui;
        ui.toolbarShown = c.toolbarShown;
        ui.saaMode = c.saa;
        EXPECT_EQ(PlanMenu(c.state, c.extended, &ui), c.plan) << static_cast<int>(c.state);
    }
    // Without a ui the plan neither offers the toolbar nor removes the speed item, and with
    // extended off the default line is absent as well. Only the edits that follow from the state
    // remain.
    EXPECT_EQ(PlanMenu(DisplayState::Authenticated, false, nullptr),
              (std::vector<MenuEdit>{noStatus, {E::InsertAboveSeparator, IDC_MENU_DISABLE, IDS_MENU_DISABLE}}));
}

// Unavailable gets no menu here even though PlanMenu still returns edits for it, so the choice of
// menu decides whether a popup appears, not an empty plan.
TEST(AppMenu, WhichMenuEachStateTracks) {
    EXPECT_EQ(MenuFor(DisplayState::Unavailable), MenuResource::None);
    EXPECT_EQ(MenuFor(DisplayState::Starting), MenuResource::Startup);
    EXPECT_EQ(MenuFor(DisplayState::Connecting), MenuResource::Main);
}

// The commands are written as numbers rather than by their IDC names, so renumbering a resource id
// without its menu fails here. The two e-mail commands share one call and differ in its argument:
// 40044 passes 2 and 40046 passes 0.
TEST(AppMenu, EachCommandMakesItsCall) {
    struct Case {
        unsigned command;
        const char* call;
    } cases[] = {
        {1155, "Enable"}, {1156, "Disable"}, {1157, "ReShowLastError"}, {1158, "ShowToolbar"},
        {40022, "ShowAbout"}, {40023, "ShowPage(Help)"}, {40024, "ShowPage(LocalHelp)"}, {40026, "ShowSettings(0)"},
        {40030, "ShowPage(Referral)"}, {40032, "ShowPage(Speed)"}, {40033, "FeatureItem"},
        {40034, "ShowNotice"}, {40040, "StatusClick"}, {40041, "InactiveItem"},
        {40042, "ShowPage(Pat)"}, {40044, "SetEmailAcceleration(2)"}, {40046, "SetEmailAcceleration(0)"},
    };
    for (const Case& c : cases) {
        // A fresh recorder for each row means the comparison also proves that a command makes
        // exactly one call.
        UiTest::RecordingUi ui;
        EXPECT_TRUE(RunMenuCommand(c.command, &ui));
        EXPECT_EQ(ui.calls, std::vector<std::string>{c.call}) << c.command;
    }
    UiTest::RecordingUi ui;
    // 0 is what a popup returns when it is closed without a choice, so it must do nothing. 40045
    // lies between two valid commands, which shows that the ids are matched one by one and not as
    // a range.
    for (unsigned none : {0u, 1u, 40025u, 40045u}) EXPECT_FALSE(RunMenuCommand(none, &ui)) << none;
    EXPECT_TRUE(ui.calls.empty());
    // A valid command with no ui to call is reported as not handled.
    EXPECT_FALSE(RunMenuCommand(IDC_MENU_ABOUT, nullptr));
}

// ---------------------------------------------------------------- tray mail

TEST(TrayMail, OnlyLettersLeftInThisProcessAreCollectedEachOnce) {
    TrayMailbox box;
    // The mailbox is given only the addresses of these variables, as two distinct window
    // identities; no real window is needed.
    int window = 0, other = 0;
    TrayLetter bytes{&window, kTrayActivityBytes, 0, 1, ""};
    box.Deposit(&bytes);
    TrayLetter got;
    // Window, message and both parameters must all match. A failed attempt leaves the letter in
    // place, which is why the third one still finds it; that success takes it out, so the fourth
    // fails.
    EXPECT_FALSE(box.Collect(&window, kTrayActivityBytes, 0, 0, &got));  // different value: not ours
    EXPECT_FALSE(box.Collect(&other, kTrayActivityBytes, 0, 1, &got));   // another window
    EXPECT_TRUE(box.Collect(&window, kTrayActivityBytes, 0, 1, &got));
    EXPECT_EQ(got.lParam, 1);
    EXPECT_FALSE(box.Collect(&window, kTrayActivityBytes, 0, 1, &got));  // a copy of it
}

TEST(TrayMail, TextsTravelInTheLetterUnderItsOwnNumber) {
    TrayMailbox box;
    int window = 0;
    TrayLetter first{&window, kTrayPageUrl, 0, 0, "http://a.example/"};
    TrayLetter second{&window, kTrayPageUrl, 0, 0, "http://b.example/"};
    box.Deposit(&first);
    box.Deposit(&second);
    // Both letters were created with wParam 0. Deposit writes a number of its own into each text
    // letter, so two messages of the same kind to the same window can be told apart.
    EXPECT_NE(first.wParam, second.wParam);
    TrayLetter got;
    // The second letter is collected while the first still waits, so the order of deposit does not
    // bind the order of collection. The test stops here on failure because the text is read next.
    ASSERT_TRUE(box.Collect(&window, kTrayPageUrl, second.wParam, 0, &got));
    EXPECT_EQ(got.text, "http://b.example/");
    // The first letter has not been collected yet, so the failure below is the work of Forget and
    // not of an earlier Collect.
    box.Forget(&window);
    EXPECT_FALSE(box.Collect(&window, kTrayPageUrl, first.wParam, 0, &got));
}


// For 3024 a wParam of 1 arrives as 1 but 2 arrives as 0, so the argument is not simply any
// nonzero value. For 3031 only the text reaches the listener; the wParam, which is the letter's
// number, is not passed on.
TEST(TrayMail, EachLetterMakesItsCall) {
    struct Case {
        unsigned message;
        uintptr_t w;
        intptr_t l;
        const char* text;
        const char* listenerCall;
    } cases[] = {
        {3024, 1, 0, "", "OnPopupBlocked(1)"},
        {3024, 2, 0, "", "OnPopupBlocked(0)"},
        {3025, 0, 0, "", "OnFeatureNotice"},
        {3026, 0, 0, "", "OnBrandNotice"},
        {3027, 0, 0, "", "OnPeriodEnd"},
        {3028, 5, 0, "", "OnActivityBegin(5)"},
        {3029, 6, 7000, "", "OnActivityBytes(6,7000)"},
        {3030, 8, 9, "", "OnActivityEnd(8,9)"},
        {3031, 1, 0, "12 pages", "OnPageReport(12 pages)"},
    };
    for (const Case& c : cases) {
        UiTest::RecordingListener listener;
        DeliverTrayLetter({nullptr, c.message, c.w, c.l, c.text}, &listener);
        EXPECT_EQ(listener.calls, std::vector<std::string>{c.listenerCall}) << c.message;
        EXPECT_TRUE(IsGuardedTrayMessage(c.message));
        DeliverTrayLetter({nullptr, c.message, c.w, c.l, c.text}, nullptr);  // not set: no call
    }
    // The Shell sends the icon's callback from its own process and can leave no letter here. If
    // this message were guarded, clicks on the icon would be dropped.
    EXPECT_FALSE(IsGuardedTrayMessage(kTrayIconCallback));
    EXPECT_FALSE(IsGuardedTrayMessage(3033));
    // The component's requests to the accelerator thread (2259 to 2262) go to its
    // accelerator window, not to the tray window.
    for (unsigned message = 2259; message <= 2262; ++message) EXPECT_FALSE(IsGuardedTrayMessage(message)) << message;
}

// ---------------------------------------------------------------- page URL test

namespace {
// The client's domain rule as its users know it: the host is the site or lies under it.
bool InDomain(const char* domain, const char* host) {
    const std::string d(domain), h(host);
    if (strcasecmp(d.c_str(), h.c_str()) == 0) return true;
    return h.size() > d.size() && h[h.size() - d.size() - 1] == '.' &&
           strcasecmp(h.c_str() + h.size() - d.size(), d.c_str()) == 0;
}
}  // namespace

// The result is the index of the first matching site, or -1. A lone star leaves an empty
// substring, which every host contains. For mail.example.com the entry "ample.co" fails as a
// domain, and the starred one after it matches at index 1.
TEST(PageExclusion, FirstMatchingSiteByDomainOrStarredSubstring) {
    struct Case {
        const char* host;
        std::vector<std::string> sites;
        int match;
    } cases[] = {
        {"www.example.com", {}, -1},
        {"www.example.com", {"*"}, 0},
        {"www.example.com", {"other.org", "example.com"}, 1},
        {"example.com", {"example.com"}, 0},
        {"badexample.com", {"example.com"}, -1},           // same ending, not a subdomain
        {"badexample.com", {"*example.com"}, 0},           // a star makes it a substring test
        {"mail.example.com", {"ample.co", "*ample.co"}, 1},
        {"www.example.com", {"WWW.EXAMPLE.COM"}, 0},       // the domain rule ignores case
        {"www.example.com", {"*EXAMPLE"}, -1},             // the substring test does not
    };
    for (const Case& c : cases) EXPECT_EQ(FindExcludedSite(c.host, c.sites, &InDomain), c.match) << c.host;
}

// The argument is inserted as plain text, so the %s inside "a%sb" is not expanded again. Of the
// remaining message only %% is reduced to one sign; a second %s, %d, %n and a lone % at the end
// stay as written.
TEST(ErrorText, TheArgumentTakesThePlaceOfTheFirstStringConversionOnly) {
    struct Case {
        const char* message;
        const char* argument;
        const char* expected;
    } cases[] = {
        {"Could not create %s.", "C:\\db\\dwl.db", "Could not create C:\\db\\dwl.db."},
        {"No place for it.", "x", "No place for it."},
        {"%s and %s, 100%% %d %n", "a%sb", "a%sb and %s, 100% %d %n"},
        {"ends in %", "x", "ends in %"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatErrorText(c.message, c.argument), c.expected) << c.message;
    // The full text would be 3002 characters. The limit counts the opening bracket, so
    // kErrorTextMax - 1 letters fit after it and the closing bracket is cut off.
    const std::string cut = FormatErrorText("[%s]", std::string(3000, 'a'));
    EXPECT_EQ(cut.size(), kErrorTextMax);
    EXPECT_EQ(cut, "[" + std::string(kErrorTextMax - 1, 'a'));
}

namespace {
// The host of an http URL without "www."; none for anything else.
std::string HostOf(const std::string& url) {
    if (url.compare(0, 7, "http://") != 0) return std::string();
    std::string host = url.substr(7, url.find('/', 7) - 7);
    return host.compare(0, 4, "www.") == 0 ? host.substr(4) : host;
}
}  // namespace

// The second argument of Add is the visit time, and the list is ordered by it, not by the order of
// the calls. In the second row a.com moves from 10 to 30 and so passes b.org at 20. When two sites
// share a time, only the one added first is listed.
TEST(RecentSites, EachSiteOnceAtItsLatestVisitNewestFirst) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, uint64_t>> history;
        std::string listed;
    } cases[] = {
        {"empty history", {}, ""},
        {"a site seen again later moves up",
         {{"http://a.com/1", 10}, {"http://b.org/", 20}, {"http://www.a.com/2", 30}}, "a.com;b.org;"},
        {"an older visit of a known site changes nothing",
         {{"http://a.com/", 30}, {"http://b.org/", 20}, {"http://a.com/old", 5}}, "a.com;b.org;"},
        {"entries without a site are skipped", {{"ftp://x.net/", 50}, {"", 60}, {"http://c.net/", 1}}, "c.net;"},
        {"two sites at one time: the first recorded stands", {{"http://a.com/", 7}, {"http://b.org/", 7}}, "a.com;"},
    };
    for (const Case& c : cases) {
        Ui::RecentSites sites(&HostOf);
        for (const auto& entry : c.history) sites.Add(entry.first, entry.second);
        EXPECT_EQ(sites.List(), c.listed) << c.what;
    }
}

TEST(RecentSites, AtMostTenListedAndTheHistoryIsReadOnlyUntilEnoughAreRecorded) {
    Ui::RecentSites sites(&HostOf);
    size_t accepted = 0;
    // Add answers false from the 201st entry on, so 200 calls count as accepted. That entry is
    // still recorded, while the 99 newer ones after it are not; otherwise the list would begin
    // with s300.
    for (uint64_t i = 1; i <= 300; ++i) accepted += sites.Add("http://s" + std::to_string(i) + ".com/", i) ? 1 : 0;
    EXPECT_EQ(accepted, Ui::RecentSites::kMaxRecorded - 1);  // the 201st entry says stop
    std::string expected;
    // Ten names, from s201 down to s192, each followed by a semicolon.
    for (int i = 201; i > 191; --i) expected += "s" + std::to_string(i) + ".com;";
    EXPECT_EQ(sites.List(), expected);
}
