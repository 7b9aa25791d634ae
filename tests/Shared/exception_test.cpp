/*
 * Checks the texts, clones, cause chains, traces and logging of the exception classes. An
 * exception is thrown, gains a location at each EX_PASS_ON it crosses, and is read by the catcher
 * or written through the current logger, which the tests replace for their own scope. Expected
 * texts come partly from the system, the errno table and __LINE__, so some tests depend on how
 * their lines are laid out.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

#include "Shared/Ex/Exception.h"
#include "Shared/Ex/Logger.h"
#include "support/CapturingLogger.h"
#include "support/SysCallSeam.h"

namespace {

// What FormatMessageA says for the code, without its line break; the reference the
// exception texts are checked against (Wine words its texts differently from Windows).
std::string SystemText(DWORD code) {
    char* buffer = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to its own block in the variable passed,
    // hence the cast and the LocalFree. IGNORE_INSERTS leaves placeholders in the text alone, as
    // no arguments are given. An unknown code returns length 0 and so gives an empty string.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0x0400, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = n ? std::string(buffer, n) : std::string();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// One row of the table: make builds the exception behind a base pointer, so one loop can check
// classes with different constructors.
struct TextCase {
    const char* label;
    std::function<std::shared_ptr<Ex::Exception>()> make;
    std::string name;
    std::string message;
};

}  // namespace

TEST(Exception, NamesAndMessagesOfEveryClass) {
    const std::string notFound = SystemText(ERROR_FILE_NOT_FOUND);
    const std::string refused = SystemText(WSAECONNREFUSED);
    // With an empty system text the row for this code would no longer show that the text is part
    // of the message.
    ASSERT_FALSE(notFound.empty());
    // The rows at the edges: 0x2000ABCD is 536914893 in decimal and has no system text, so its
    // message ends right after the bracket and a space. For errno, -1 and _sys_nerr lie just
    // outside the table on either side; the message then stops at the number, without quotes, and
    // the table must not be read.
    const TextCase cases[] = {
        {"named", [] { return std::make_shared<Ex::NamedException>(nullptr); }, "NamedException", ""},
        {"programmer", [] { return std::make_shared<Ex::ProgrammerException>(nullptr); }, "ProgrammerException", ""},
        {"assert", [] { return std::make_shared<Ex::Assert>("a == b", "x.cpp", "Ns::F", 12, nullptr); }, "Assert",
         "Assert( \"a == b\" ) failed at Ns::F (x.cpp:12)"},
        {"precondition",
         [] { return std::make_shared<Ex::Precondition>("size != 0", "Buf.cpp", "Mem::B::B", 7, nullptr); },
         "Precondition", "Precondition( \"size != 0\" ) failed at Mem::B::B (Buf.cpp:7)"},
        {"stl", [] { return std::make_shared<Ex::StlException>("bad things", nullptr); }, "StlException",
         "STL Exception \"bad things\""},
        {"log file append",
         [] { return std::make_shared<Ex::CantOpenLogFileException>("C:\\x\\Main.log", 10, nullptr); },
         "CantOpenLogFileException", "Log file path: \"C:\\x\\Main.log\", open mode: 10"},
        {"log file reopen", [] { return std::make_shared<Ex::CantOpenLogFileException>("a.log", 18, nullptr); },
         "CantOpenLogFileException", "Log file path: \"a.log\", open mode: 18"},
        {"win32", [] { return std::make_shared<Win32::Win32Exception>("CreateFile()", ERROR_FILE_NOT_FOUND, nullptr); },
         "Win32Exception", "Call to CreateFile() failed with (2) " + notFound},
        {"win32 without text", [] { return std::make_shared<Win32::Win32Exception>("GetFileSize", 0x2000ABCD, nullptr); },
         "Win32Exception", "Call to GetFileSize failed with (536914893) "},
        {"wsa", [] { return std::make_shared<Wsa::WsaException>("connect", WSAECONNREFUSED, nullptr); }, "WsaException",
         "Call to connect failed with (10061) " + refused},
        {"errno", [] { return std::make_shared<Crt::ErrnoException>("fopen", ENOENT, nullptr); }, "ErrnoException",
         std::string("Call to fopen failed with errno (2) \"") + strerror(ENOENT) + "\""},
        {"errno -1", [] { return std::make_shared<Crt::ErrnoException>("fopen", -1, nullptr); }, "ErrnoException",
         "Call to fopen failed with errno (-1)"},
        {"errno past the table", [] { return std::make_shared<Crt::ErrnoException>("fopen", _sys_nerr, nullptr); },
         "ErrnoException", "Call to fopen failed with errno (" + std::to_string(_sys_nerr) + ")"},
        {"memory", [] { return std::make_shared<Mem::CantAllocateMemoryException>(16, nullptr); },
         "CantAllocateMemoryException", "Can't allocate 16 bytes."},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::shared_ptr<Ex::Exception> e = c.make();
        EXPECT_EQ(e->GetName(), c.name);
        EXPECT_EQ(e->Message(), c.message);
        // No trace and no cause: name, " : ", message and nothing after it.
        EXPECT_EQ(e->ToString(), c.name + " : " + c.message);
        // A clone is the same class with the same text.
        std::shared_ptr<Ex::Exception> copy = e->Clone();
        // typeid of the dereferenced pointers compares the real classes. A derived class that
        // inherited its parent's Clone would be caught here.
        EXPECT_EQ(typeid(*copy), typeid(*e));
        EXPECT_EQ(copy->ToString(), e->ToString());
    }
}

TEST(Exception, SystemTextLosesItsLineBreakAndUnknownCodesGiveNothing) {
    std::string text = Win32::GetErrorText(ERROR_ACCESS_DENIED);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
    EXPECT_EQ(text, SystemText(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Win32::GetErrorText(0x2000ABCD), "");
}

TEST(Exception, CodesSurviveCloning) {
    Win32::Win32Exception win("ReadFile()", 38, nullptr);
    // Clone returns a base pointer; the cast gives null if the copy has lost its class, and the
    // assertion then stops the test before the pointer is used.
    auto clone = std::dynamic_pointer_cast<Win32::Win32Exception>(win.Clone());
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->GetErrorCode(), 38u);

    Wsa::WsaException wsa("connect", WSAETIMEDOUT, nullptr);
    auto wsaClone = std::dynamic_pointer_cast<Wsa::WsaException>(wsa.Clone());
    ASSERT_TRUE(wsaClone);
    EXPECT_EQ(wsaClone->GetWsaError(), uint32_t(WSAETIMEDOUT));
    // A socket exception gives the same code through both getters, so a handler that knows only
    // Win32 errors still sees it.
    EXPECT_EQ(wsaClone->GetErrorCode(), uint32_t(WSAETIMEDOUT));

    // The original is a temporary that is gone after this statement, so the clone must hold its
    // own data.
    auto errnoClone = std::dynamic_pointer_cast<Crt::ErrnoException>(Crt::ErrnoException("open", 13, nullptr).Clone());
    ASSERT_TRUE(errnoClone);
    EXPECT_EQ(errnoClone->GetErrno(), 13);
}

TEST(Exception, CauseChainPrintsToItsEndDeepestLast) {
    // The chain is built from the inside out, since each constructor takes the address of an
    // existing cause. Printing goes the other way: the outer text first, then one "Caused by" part
    // per cause.
    Crt::ErrnoException deepest("Crt::Malloc", -1, nullptr);
    Mem::CantAllocateMemoryException middle(32, &deepest);
    Ex::StlException outer("wrapped", &middle);
    EXPECT_EQ(outer.ToString(),
              "StlException : STL Exception \"wrapped\""
              "\nCaused by: CantAllocateMemoryException : Can't allocate 32 bytes."
              "\nCaused by: ErrnoException : Call to Crt::Malloc failed with errno (-1)");
}

TEST(Exception, CauseIsClonedSoTheOriginalMayDie) {
    // Held by a pointer so that it can be destroyed while outer is still alive.
    auto cause = std::make_unique<Win32::Win32Exception>("CloseHandle", ERROR_INVALID_HANDLE, nullptr);
    // The location is added before outer is built, so the trace must be carried into the cloned
    // cause.
    cause->AddLocation("File.cpp", "FileSys::File::Close", 40);
    Ex::StlException outer("outer", cause.get());
    std::string before = outer.ToString();
    cause.reset();
    // Printing reaches the cause again, so an outer that merely kept the address passed in would
    // now read freed memory.
    EXPECT_EQ(outer.ToString(), before);
    EXPECT_NE(before.find("\nCaused by: Win32Exception : Call to CloseHandle failed with (6) "), std::string::npos);
    EXPECT_NE(before.find("\n    at FileSys::File::Close (File.cpp:40)"), std::string::npos);
}

TEST(Exception, CopiesShareOneCause) {
    Ex::StlException inner("inner", nullptr);
    Ex::StlException outer("outer", &inner);
    Ex::StlException copy(outer);
    ASSERT_TRUE(outer.Cause());
    // Compares pointers and not texts, as two separate clones of the cause would print alike.
    EXPECT_EQ(copy.Cause().get(), outer.Cause().get());
    // A clone of a chain keeps the chain: it copies the cause pointer, not a flattened text.
    auto clone = outer.Clone();
    EXPECT_EQ(clone->Cause().get(), outer.Cause().get());
}

namespace {

// The line on which EX_PASS_ON stands in Inner, five below this one. The trace test compares with
// it, so adding or removing a line in between, even a comment, means changing the 5. The macro
// stands in place of a catch and supplies the handler that adds the location and throws on.
const int kInnerPassLine = __LINE__ + 5;
void Inner() {
    try {
        throw Ex::StlException("deep", nullptr);
    }
    EX_PASS_ON("Test::Inner")
}

// The same distance holds for Outer, and its lines are bound by the same rule.
const int kOuterPassLine = __LINE__ + 5;
void Outer() {
    try {
        Inner();
    }
    EX_PASS_ON("Test::Outer")
}

}  // namespace

TEST(Exception, TraceListsTheOutermostPasserFirst) {
    try {
        Outer();
        FAIL() << "nothing thrown";
    } catch (Ex::Exception& e) {
        std::string inner = "\n    at Test::Inner (exception_test.cpp:" + std::to_string(kInnerPassLine) + ")";
        std::string outer = "\n    at Test::Outer (exception_test.cpp:" + std::to_string(kOuterPassLine) + ")";
        // Inner adds its location first and Outer second, yet Outer is printed first: a later
        // location goes in front. The file appears without its folder.
        EXPECT_EQ(e.Trace(), outer + inner);
        EXPECT_EQ(e.ToString(), "StlException : STL Exception \"deep\"" + outer + inner);
    }
}

TEST(Exception, PreconditionMacroNamesTheCheckAndItsPlace) {
    // Declared outside the try block because the handler needs it for the expected text.
    int line = 0;
    try {
        int size = 0;
        // Holds the number of the line right below, where the macro must stay. The macro quotes
        // its condition as written, so the text shows "size != 0" and not the value.
        line = __LINE__ + 1;
        EX_PRECONDITION(size != 0, "Test::Check");
        FAIL() << "nothing thrown";
    } catch (Ex::Precondition& e) {
        EXPECT_EQ(e.Message(),
                  "Precondition( \"size != 0\" ) failed at Test::Check (exception_test.cpp:" + std::to_string(line) + ")");
    }
}

TEST(Exception, LogHandsContextAndTextToTheCurrentLogger) {
    // A fixed time makes the whole log entry predictable. The stamp puts the day before the month
    // and pads nothing: 5 March 2012, 07:08:09 prints as "5/3/2012 7:8:9".
    TestSupport::FixedClock clock(2012, 3, 5, 7, 8, 9);
    TestSupport::CapturingLogger logger;
    Win32::Win32Exception e("CloseHandle", ERROR_INVALID_HANDLE, nullptr);
    e.Log("Main::Run");
    ASSERT_EQ(logger.Lines().size(), 1u);
    EXPECT_EQ(logger.Lines()[0], "5/3/2012 7:8:9 gmt - Main::Run\n" + e.ToString());

    // A standard exception has no name or message of this library, so it is logged as an
    // StlException that carries its what() text.
    Ex::LogNoThrow(std::runtime_error("disk on fire"), "Worker::Run");
    ASSERT_EQ(logger.Lines().size(), 2u);
    EXPECT_EQ(logger.Lines()[1], "5/3/2012 7:8:9 gmt - Worker::Run\nStlException : STL Exception \"disk on fire\"");
}

namespace {

// Fails on every write, to show which logging calls let a logger's own failure out.
class ThrowingLogger : public Ex::Logger {
public:
    void Write(const std::string&) override { throw Ex::StlException("logger broke", nullptr); }
};

}  // namespace

TEST(Exception, LogPassesTheLoggersFailureAndLogNoThrowDropsIt) {
    ThrowingLogger logger;
    // Declared after the logger it points to, so it is destroyed first and the current logger does
    // not outlive its object.
    Ex::ScopedLogger scoped(&logger);
    Ex::StlException e("x", nullptr);
    // Log lets the failure through. Both forms of LogNoThrow swallow it, which makes them fit for
    // places where a second exception must not escape.
    EXPECT_THROW(e.Log("Ctx"), Ex::StlException);
    EXPECT_NO_THROW(e.LogNoThrow("Ctx"));
    EXPECT_NO_THROW(Ex::LogNoThrow(std::runtime_error("y"), "Ctx"));
}

TEST(Exception, DestructorHelperLogsAndDrops) {
    TestSupport::CapturingLogger logger;
    // A lambda stands in for the destructor: an exception leaving a real one would end the
    // process, while here it merely fails the check. The macro takes the place of the catch, logs
    // the exception under the given name and drops it.
    auto destructorBody = [] {
        try {
            throw std::logic_error("bad state");
        }
        EX_END_JOURNEY_NOTHROW("Thing::~Thing")
    };
    EXPECT_NO_THROW(destructorBody());
    ASSERT_EQ(logger.Lines().size(), 1u);
    // No fixed clock is set here, so the comparison starts after the time stamp.
    EXPECT_NE(logger.Lines()[0].find(" gmt - Thing::~Thing\nStlException : STL Exception \"bad state\""),
              std::string::npos);
}
