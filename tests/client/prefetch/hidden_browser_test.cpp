// The hidden browser through the stand-in browser object: our control host,
// the event sink's rules, and the two registry values a session holds (also
// when its process is killed). The stand-in loads pages from the scripted
// origin (run_with_origin.py starts it).
#include <gtest/gtest.h>

#include <objbase.h>

#include "client/prefetch/AxHost.h"
#include "client/prefetch/HiddenBrowser.h"
#include "client/prefetch/PrefetchTestSupport.h"
#include "client/prefetch/StandInBrowser.h"
#include "support/TestSupport.h"

using PrefetchTest::OriginUrl;
using PrefetchTest::PumpUntil;
using PrefetchTest::StatusRecorder;

namespace {

const char kMainKey[] = "SOFTWARE\\Microsoft\\Internet Explorer\\Main";
const char kRestrictionsKey[] = "SOFTWARE\\Policies\\Microsoft\\Internet Explorer\\Infodelivery\\Restrictions";

// The seam takes function pointers, so the version a session sees can be chosen per test. The same
// /page completes with version 8 and is reported as a navigation error with version 5.
int Version5() { return 5; }
int Version8() { return 8; }
const BrowserSeam kStandIn8 = {&StandInBrowser::Create, &Version8};
const BrowserSeam kStandIn5 = {&StandInBrowser::Create, &Version5};

// The two registry values as text ("<none>" when absent).
std::string ReadValue(HKEY hive, const char* path, const char* name) {
    // The buffer is zeroed and its last byte is kept out of the size, so the text returned below
    // ends in a zero.
    BYTE data[256] = {};
    DWORD size = sizeof data - 1, type = 0;
    if (RegGetValueA(hive, path, name, RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS) return "<none>";
    // Numbers become decimal text, so a DWORD of 1 compares equal to "1".
    if (type == REG_DWORD) return std::to_string(*reinterpret_cast<DWORD*>(data));
    return reinterpret_cast<char*>(data);
}
std::string Associations() { return ReadValue(HKEY_CURRENT_USER, kMainKey, "Check_Associations"); }
std::string NoSplash() { return ReadValue(HKEY_LOCAL_MACHINE, kRestrictionsKey, "NoSplash"); }

void SetAssociations(const char* text) {
    // The size of a REG_SZ includes the final zero: "yes" is stored as 4 bytes.
    RegSetKeyValueA(HKEY_CURRENT_USER, kMainKey, "Check_Associations", REG_SZ, text, static_cast<DWORD>(strlen(text) + 1));
}
// Writing under HKEY_LOCAL_MACHINE needs administrator rights, so these tests have to run
// elevated.
void SetNoSplash(DWORD value) { RegSetKeyValueA(HKEY_LOCAL_MACHINE, kRestrictionsKey, "NoSplash", REG_DWORD, &value, 4); }
void DropNoSplash() { RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kRestrictionsKey, "NoSplash"); }

class HiddenBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(OriginUrl("/").empty()) << "run through run_with_origin.py";
        // Makes the test's thread a single-threaded apartment, as hosting an OLE control requires.
        CoInitialize(nullptr);
        // Must be read before the next line overwrites it, or the user's own setting could not be
        // put back.
        m_userAssociations = Associations();
        // The start values are the opposite of what a session sets ("no" and 1), so both the
        // change and the restore can be seen.
        SetAssociations("yes");
        SetNoSplash(0);
    }
    void TearDown() override {
        // Comes first: a value still pending from a test is its "yes", and restoring that later
        // would overwrite the user's setting written back below.
        RegistryValueGuard::RestorePending();
        DropNoSplash();
        if (m_userAssociations == "<none>") {
            RegDeleteKeyValueA(HKEY_CURRENT_USER, kMainKey, "Check_Associations");
        } else {
            SetAssociations(m_userAssociations.c_str());
        }
        CoUninitialize();
    }
    std::string m_userAssociations;
};

TEST_F(HiddenBrowser, TheHostActivatesTheControlAndShowsItOnRequest) {
    IEWrapper wrapper(kStandIn8);
    IWebBrowser2* browser = wrapper.Create();
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(StandInBrowser::Last().inPlaceActive);
    EXPECT_TRUE(StandInBrowser::Last().silent);
    HWND host = wrapper.GetHostWindow();
    char className[64] = {};
    GetClassNameA(host, className, sizeof className);
    EXPECT_STREQ(className, CAxHostSite::kWindowClass);
    EXPECT_FALSE(IsWindowVisible(host));

    wrapper.Show(true);
    RECT rect;
    GetWindowRect(host, &rect);
    EXPECT_TRUE(IsWindowVisible(host));
    EXPECT_EQ(rect.right - rect.left, IEWrapper::kShownWidth);
    EXPECT_EQ(rect.bottom - rect.top, IEWrapper::kShownHeight);
    // The tool window style keeps the host off the taskbar and out of Alt+Tab even while it is
    // shown.
    EXPECT_TRUE(GetWindowLongPtrA(host, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_TRUE(StandInBrowser::Last().visible);
    wrapper.Show(false);
    EXPECT_FALSE(IsWindowVisible(host));
    EXPECT_FALSE(StandInBrowser::Last().visible);

    // Create handed out a reference that the test owns. If it were still held during Destroy, the
    // object would stay alive and the last check would fail.
    browser->Release();
    wrapper.Destroy();
    EXPECT_FALSE(IsWindow(host));
    EXPECT_FALSE(StandInBrowser::Last().inPlaceActive);
    EXPECT_FALSE(StandInBrowser::Last().alive);
}

// One row of the table. errorCode and errorText are compared only when completes is false;
// cancelledWindows is checked for every row.
struct PageCase {
    const char* what;
    const char* path;
    const BrowserSeam* seam;
    bool completes;
    uint32_t errorCode;
    const char* errorText;
    int cancelledWindows;
};

class PageLoad : public HiddenBrowser, public ::testing::WithParamInterface<PageCase> {};

TEST_P(PageLoad, ReportsOnceAsTheSinkRulesSay) {
    const PageCase& c = GetParam();
    StatusRecorder recorder;
    {
        // Lives in an inner block so that it is destroyed before the check that the browser is
        // gone. The recorder is declared outside because the session holds a pointer to it.
        IEHostSession session(&recorder, *c.seam);
        // The 9 is an arbitrary id that must come back with the outcome. Zero means the navigation
        // was started, not that the page loaded.
        ASSERT_EQ(session.Navigate(9, OriginUrl(c.path), "X-A: 1\r\n", "Cookie: c=2\r\n"), 0u);
        // The stand-in fires its events from its window's messages.
        ASSERT_TRUE(PumpUntil([&] { return recorder.Outcomes() > 0; })) << c.what;
        // The condition never becomes true, so this pumps for its whole time limit and gives a
        // wrong second report the chance to arrive.
        PumpUntil([] { return false; }, 200);
        EXPECT_EQ(StandInBrowser::Last().headers, std::vector<std::string>{"X-A: 1\r\nCookie: c=2\r\n"});
        EXPECT_EQ(StandInBrowser::Last().newWindowsCancelled, c.cancelledWindows);
        EXPECT_EQ(StandInBrowser::Last().newWindowsAllowed, 0);
    }
    EXPECT_FALSE(StandInBrowser::Last().alive);
    // A failing sub-frame may be followed by completion events; the sink must still report only
    // one outcome for the page.
    ASSERT_EQ(recorder.Outcomes(), 1u) << c.what;
    if (c.completes) {
        EXPECT_EQ(recorder.completed, std::vector<uint32_t>{9});
    } else {
        // Asserted, not just expected, since the lines below index the first error.
        ASSERT_EQ(recorder.errors.size(), 1u);
        EXPECT_EQ(recorder.errors[0].id, 9u);
        EXPECT_EQ(recorder.errors[0].code, c.errorCode);
        EXPECT_NE(recorder.errors[0].text.find(c.errorText), std::string::npos) << recorder.errors[0].text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    StandIn, PageLoad,
    ::testing::Values(
        PageCase{"a plain page", "/page", &kStandIn8, true, 0, "", 0},
        PageCase{"a sub-frame completing first is not the end", "/page-frame-ok", &kStandIn8, true, 0, "", 0},
        PageCase{"a failing sub-frame fails the page", "/page-frame-bad", &kStandIn8, false, 404,
                 "Navigation failure (0x194) in frame (inner) for url (http://127.0.0.1:", 0},
        PageCase{"a missing page", "/missing?q=secret", &kStandIn8, false, 404, "for url (", 0},
        PageCase{"an error page of an old browser", "/page", &kStandIn5, false, CBrowserSink::kNavigationError,
                 "Navigation Error!", 0},
        PageCase{"a new window is cancelled", "/page-popup", &kStandIn8, true, 0, "", 1}));

TEST_F(HiddenBrowser, ANavigationErrorTextHoldsNoQuery) {
    StatusRecorder recorder;
    IEHostSession session(&recorder, kStandIn8);
    ASSERT_EQ(session.Navigate(1, OriginUrl("/missing?q=secret"), "", ""), 0u);
    ASSERT_TRUE(PumpUntil([&] { return recorder.Outcomes() > 0; }));
    ASSERT_EQ(recorder.errors.size(), 1u);
    EXPECT_EQ(recorder.errors[0].text.find("secret"), std::string::npos);
    // The query is replaced by its length: "q=secret" has 8 characters, hence "?(8 bytes)", while
    // the path stays readable.
    EXPECT_NE(recorder.errors[0].text.find("/missing?(8 bytes)"), std::string::npos) << recorder.errors[0].text;
}

HRESULT NoBrowser(IWebBrowser2** browser) {
    *browser = nullptr;
    // The code COM returns when a class is not registered, as on a machine without the browser
    // control.
    return REGDB_E_CLASSNOTREG;
}

TEST_F(HiddenBrowser, NoBrowserIsReportedByItsCode) {
    static const BrowserSeam none = {&NoBrowser, &Version8};
    StatusRecorder recorder;
    IEHostSession session(&recorder, none);
    // The failure comes straight from Navigate as its return value, so there is nothing to pump
    // for.
    EXPECT_EQ(session.Navigate(1, OriginUrl("/page"), "", ""), IEHostSession::kNoBrowser);
}

TEST_F(HiddenBrowser, TheSessionHoldsTheValuesAndGivesThemBack) {
    {
        StatusRecorder recorder;
        // Constructing the session is enough to set the values; no page is loaded here.
        IEHostSession session(&recorder, kStandIn8);
        EXPECT_EQ(Associations(), "no");
        EXPECT_EQ(NoSplash(), "1");
    }
    EXPECT_EQ(Associations(), "yes");
    EXPECT_EQ(NoSplash(), "0");
}

TEST_F(HiddenBrowser, ValuesAlreadySetOrMissingAreLeftAlone) {
    // Already the wanted value, so Apply has nothing to change. NoSplash is removed for the other
    // case: a guard must not create a value that was not there.
    SetAssociations("no");
    DropNoSplash();
    RegistryValueGuard associations("Check_Associations", "no");
    associations.Apply(HKEY_CURRENT_USER, kMainKey);
    RegistryValueGuard splash("NoSplash", 1);
    splash.Apply(HKEY_LOCAL_MACHINE, kRestrictionsKey);
    EXPECT_FALSE(associations.Changed());
    EXPECT_FALSE(splash.Changed());
    EXPECT_EQ(NoSplash(), "<none>");
    RegistryValueGuard missingKey("NoSplash", 1);
    missingKey.Apply(HKEY_LOCAL_MACHINE, "SOFTWARE\\NoSuchKeyForPrefetchTests");
    EXPECT_FALSE(missingKey.Changed());
    // A restore of what was not changed writes nothing.
    SetAssociations("user");
    associations.Restore();
    EXPECT_EQ(Associations(), "user");
}

TEST_F(HiddenBrowser, ValuesAKilledSessionLeftAreRestoredAtTheNextStart) {
    // A fresh name for each run keeps two runs at the same time from signalling each other's
    // event.
    std::string eventName = TestSupport::UniqueName("PrefetchGuardsHeld");
    // Created before the child starts, because the child only opens the event by name. It is
    // manual-reset and starts unsignalled.
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
    {
        TestSupport::ChildProcess child(TestSupport::ExeFolder() + "\\hidden_browser_test.exe",
                                        "--hold-guards " + eventName);
        ASSERT_TRUE(child.Started());
        // The child signals after its session is built, so from here on both registry values have
        // been changed.
        ASSERT_EQ(WaitForSingleObject(held, 20000), WAIT_OBJECT_0);
        EXPECT_EQ(Associations(), "no");
        EXPECT_EQ(NoSplash(), "1");
    }  // killed here
    CloseHandle(held);
    // A killed process runs no destructors, so the value stays at "no" until RestorePending puts
    // it back.
    EXPECT_EQ(Associations(), "no");
    RegistryValueGuard::RestorePending();
    EXPECT_EQ(Associations(), "yes");
    EXPECT_EQ(NoSplash(), "0");
    HKEY pending;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, RegistryValueGuard::kPendingKey, 0, KEY_READ, &pending), ERROR_SUCCESS);
    // Starts at a value other than zero, so a query that failed could not pass for an empty key.
    DWORD values = 99;
    RegQueryInfoKeyA(pending, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(pending);
    EXPECT_EQ(values, 0u);
}

}  // namespace

// "--hold-guards EVENT": a session that holds the values until it is killed.
int main(int argc, char** argv) {
    // Checked before GoogleTest starts, so the child holds the values and runs no tests.
    if (argc == 3 && std::string(argv[1]) == "--hold-guards") {
        CoInitialize(nullptr);
        StatusRecorder recorder;
        // Must come before SetEvent: the parent reads the registry as soon as the event is
        // signalled.
        IEHostSession session(&recorder, kStandIn8);
        HANDLE held = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
        SetEvent(held);
        // Never returns, so the session's destructor does not run and only killing the process
        // ends it.
        Sleep(INFINITE);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
