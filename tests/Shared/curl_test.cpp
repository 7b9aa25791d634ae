#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Shared/CUrl.h"
#include "Shared/Registry.h"
#include "support/SysCallSeam.h"
#include "support/StandInBrowser.h"
#include "support/TestSupport.h"

using TestSupport::ScopedSysCall;

namespace {

// Puts a command straight into the inherited m_browser, so that Open can be tested without what
// the registry holds. A command longer than the array is cut and still terminated.
class TestUrl : public CUrl {
public:
    void Use(const std::string& command) { snprintf(m_browser, sizeof m_browser, "%s", command.c_str()); }
};

std::string MachineDefault(const char* subKey) {
    char data[300] = {};
    // One byte is held back from the zeroed buffer, so the text stays terminated even if the
    // stored value has no terminator of its own. If nothing is read the result is empty.
    DWORD size = sizeof data - 1, type = 0;
    RegistryGetValue(HKEY_LOCAL_MACHINE, subKey, nullptr, data, &size, &type);
    return data;
}

std::string HelpPage() {
    char cwd[MAX_PATH] = {};
    GetCurrentDirectoryA(sizeof cwd, cwd);
    // Starts from the current folder, not the executable's, and keeps the ".." step and the
    // fragment, so the address check has to cope with both.
    return std::string("file:///") + cwd + "\\..\\help\\index.html#FWALL";
}

}  // namespace

TEST(CUrl, AcceptedBrowsers) {
    const char* firefox = "\"C:\\Program Files\\Mozilla Firefox\\FIREFOX.EXE\" -osint -url \"%1\"";
    // The list is split at semicolons and one matching entry is enough. Case does not matter:
    // "firefox" matches a command that spells it FIREFOX.EXE. A null or empty list accepts
    // nothing, and neither does a null or empty command.
    struct Case {
        const char* command;
        const char* list;
        bool accepted;
    } cases[] = {
        {firefox, "firefox", true},
        {firefox, "opera;firefox", true},
        {firefox, "opera;iexplore", false},
        {firefox, nullptr, false},
        {firefox, "", false},
        {firefox, "opera;;", false},   // empty entries accept nothing
        {"", "firefox", false},
        {nullptr, "firefox", false},
    };
    // Null pointers are replaced in the failure text, because streaming a null char pointer is
    // undefined.
    for (const Case& c : cases) {
        EXPECT_EQ(CUrl::IsAcceptedBrowser(c.command, c.list), c.accepted)
            << (c.command ? c.command : "(null)") << " / " << (c.list ? c.list : "(null)");
    }
}

TEST(CUrl, CommandLinesQuoteThePathAndTheAddress) {
    struct Case {
        // An unquoted program path ends at its .exe, in either case, and gets quotes if it
        // contains spaces; "C:\b\b.exe" stays bare. The first %1 is replaced and a second one
        // stays as it is. Without a %1 the address is appended.
        const char* command;
        // A quote or line break in the address is percent-encoded, so it cannot end the argument:
        // a quote becomes %22, CR LF becomes %0D%0A. A final backslash is doubled, because a
        // single one before the closing quote would make that quote part of the argument.
        const char* address;
        // The address stands in exactly one pair of quotes, whether or not the command already had
        // quotes around its %1.
        const char* line;
    } cases[] = {
        {"C:\\Program Files\\Internet Explorer\\iexplore.exe -nohome", "http://a.test/b",
         "\"C:\\Program Files\\Internet Explorer\\iexplore.exe\" -nohome \"http://a.test/b\""},
        {"\"C:\\windows\\system32\\winebrowser.exe\" \"%1\"", "http://a.test/",
         "\"C:\\windows\\system32\\winebrowser.exe\" \"http://a.test/\""},
        {"C:\\b\\b.exe -url %1 -new", "https://a.test/", "C:\\b\\b.exe -url \"https://a.test/\" -new"},
        {"C:\\My Browser\\b.EXE %1", "http://a.test/x y", "\"C:\\My Browser\\b.EXE\" \"http://a.test/x y\""},
        {"b.exe %1 %1", "http://a.test", "b.exe \"http://a.test\" %1"},
        {"b.exe", "http://a.test/?q=\"x\"&r=\r\n", "b.exe \"http://a.test/?q=%22x%22&r=%0D%0A\""},
        {"b.exe", "file:///C:\\help\\", "b.exe \"file:///C:\\help\\\\\""},
        {"\"b.exe\" \"%1\"", "file:///C:\\help\\", "\"b.exe\" \"file:///C:\\help\\\\\""},
    };
    for (const Case& c : cases) EXPECT_EQ(CUrl::BuildCommandLine(c.command, c.address), c.line) << c.command;
}

TEST(CUrl, OpensOnlyWebAddressesAndItsOwnHelpPage) {
    char module[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, module, sizeof module);
    // The help page is accepted relative to the executable's folder too, and with two slashes
    // after "file:" as well as three.
    std::string moduleHelp = std::string("file://") + TestSupport::ExeFolder() + "\\..\\help\\index.html";
    struct Case {
        std::string address;
        bool allowed;
    } cases[] = {
        {"http://www.example.test/", true},
        {"HTTPS://www.example.test/a?b", true},
        {"http://", false},
        {"ftp://files.example.test/", false},
        {"javascript:alert(1)", false},
        {"mailto:a@example.test", false},
        {"", false},
        {HelpPage(), true},
        {moduleHelp, true},
        {"file:///C:\\windows\\system32\\cmd.exe", false},
        {std::string("file:///") + module, false},
        {"file:///C:\\help\\index.html", false},
    };
    for (const Case& c : cases) EXPECT_EQ(CUrl::IsAllowedAddress(c.address), c.allowed) << c.address;
}

TEST(CUrl, FindsTheHandlerItAcceptsElseInternetExplorer) {
    // The expected commands are read from the registry of the running system, so the test does not
    // depend on where the programs are installed.
    std::string explorer = MachineDefault("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE");
    std::string handler = MachineDefault("SOFTWARE\\Classes\\https\\shell\\open\\command");
    ASSERT_FALSE(explorer.empty());
    // The second half needs Wine's own handler to be registered; if it is not, the test stops here
    // and not at a puzzling mismatch later.
    ASSERT_NE(handler.find("winebrowser"), std::string::npos);
    {
        CUrl url;
        // A null list accepts no handler, so the choice falls on Internet Explorer with -nohome
        // added. With a list that names the handler, its command is taken over unchanged.
        EXPECT_TRUE(url.FindBrowser(nullptr));
        EXPECT_EQ(url.GetBrowserCommand(), explorer + " -nohome");
    }
    {
        CUrl url;
        EXPECT_TRUE(url.FindBrowser("opera;winebrowser"));
        EXPECT_EQ(url.GetBrowserCommand(), handler);
    }
}

namespace {

// Hides just the open commands and passes other keys on. It has to go through RealCalls, since
// Calls would lead back to this stub and recurse without end.
LONG WINAPI NoHandlers(HKEY root, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) {
    if (subKey && strstr(subKey, "\\shell\\open\\command")) return ERROR_FILE_NOT_FOUND;
    return Sys::RealCalls().RegOpenKeyExA(root, subKey, options, access, result);
}

int s_shellCalls = 0;
std::string s_shellFile;
// ShellExecute reports success by a value above 32, so 2 is a failure.
HINSTANCE WINAPI ShellFails(HWND, LPCSTR, LPCSTR file, LPCSTR, LPCSTR, INT) {
    ++s_shellCalls;
    s_shellFile = file;
    return reinterpret_cast<HINSTANCE>(INT_PTR(2) /* SE_ERR_FNF */);
}
// 42 is above 32 and so counts as opened.
HINSTANCE WINAPI ShellOpens(HWND, LPCSTR, LPCSTR file, LPCSTR, LPCSTR, INT) {
    ++s_shellCalls;
    s_shellFile = file;
    return reinterpret_cast<HINSTANCE>(INT_PTR(42));
}

}  // namespace

TEST(CUrl, WithoutARegisteredHandlerThereIsNoBrowser) {
    ScopedSysCall refuse(Sys::Calls().RegOpenKeyExA, &NoHandlers);
    // This stub would report success, so a false from Open together with a count of zero shows
    // that the shell was not even asked.
    ScopedSysCall shell(Sys::Calls().ShellExecuteA, &ShellOpens);
    s_shellCalls = 0;
    CUrl url;
    EXPECT_FALSE(url.FindBrowser(nullptr));
    EXPECT_STREQ(url.GetBrowserCommand(), "no browser");
    EXPECT_FALSE(url.Open("http://www.example.test/"));
    EXPECT_EQ(s_shellCalls, 0);
}


TEST(CUrl, StartsTheBrowserWithOneArgumentPerPart) {
    TestSupport::StandInBrowser browser;
    TestUrl url;
    url.Use(browser.Exe() + " -nohome");   // the form of the Internet Explorer command: unquoted
    // The space and the quotes would split a badly quoted command line. The address must arrive as
    // one argument, its space kept and its quotes as %22.
    ASSERT_TRUE(url.Open("http://www.example.test/a b?q=\"x\""));
    std::vector<std::string> args = browser.Arguments();
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0], browser.Exe());
    EXPECT_EQ(args[1], "-nohome");
    EXPECT_EQ(args[2], "http://www.example.test/a b?q=%22x%22");

    TestUrl handler;
    // The form of a registered handler: quoted program, quoted placeholder. The help address with
    // its backslashes must come through unchanged.
    handler.Use("\"" + browser.Exe() + "\" --url \"%1\"");
    ASSERT_TRUE(handler.Open(HelpPage().c_str()));
    args = browser.Arguments();
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[1], "--url");
    EXPECT_EQ(args[2], HelpPage());
}

TEST(CUrl, RefusedAddressesStartNothing) {
    TestSupport::StandInBrowser browser;
    ScopedSysCall shell(Sys::Calls().ShellExecuteA, &ShellOpens);
    s_shellCalls = 0;
    TestUrl url;
    url.Use(browser.Exe());
    EXPECT_FALSE(url.Open("ftp://files.example.test/"));
    EXPECT_FALSE(url.Open("file:///C:\\windows\\system32\\cmd.exe"));
    EXPECT_FALSE(url.Open(nullptr));
    EXPECT_FALSE(TestSupport::FileExists(browser.Record()));
    EXPECT_EQ(s_shellCalls, 0);
}

TEST(CUrl, FallsBackToTheShellAndSaysWhetherAnythingOpened) {
    TestSupport::TempDir dir;
    TestUrl url;
    // The program does not exist, so starting it fails and Open turns to the shell. Its result is
    // then the shell's: false with the first stub, true with the second.
    url.Use(dir.File("no such browser.exe") + " -nohome");
    s_shellCalls = 0;
    {
        ScopedSysCall shell(Sys::Calls().ShellExecuteA, &ShellFails);
        EXPECT_FALSE(url.Open("http://www.example.test/"));
    }
    {
        ScopedSysCall shell(Sys::Calls().ShellExecuteA, &ShellOpens);
        EXPECT_TRUE(url.Open("http://www.example.test/"));
    }
    EXPECT_EQ(s_shellCalls, 2);
    // The shell gets the plain address, not the command line built for the browser.
    EXPECT_EQ(s_shellFile, "http://www.example.test/");
}
