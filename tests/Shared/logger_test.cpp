/*
 * Tests the log format, the choice of the current logger, and how FileLogger writes, rotates and
 * recovers. FixedClock holds the time still, so EntryBytes can give the exact bytes of an entry
 * and whole files can be compared. Replacements for MoveFileExA make the step from log to backup
 * fail in chosen ways. Loggers are made current through SetLogger, a ScopedLogger or a
 * CapturingLogger, which affects exceptions logged with their own Log method, while a direct call
 * to Log on a logger needs none of this.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Shared/Ex/Exception.h"
#include "Shared/Ex/Logger.h"
#include "support/CapturingLogger.h"
#include "support/MessageBoxWatcher.h"
#include "support/SysCallSeam.h"
#include "support/TestSupport.h"

using TestSupport::FixedClock;
using TestSupport::ReadFileBytes;

namespace {

// Matches FixedClock(2012, 3, 5, 7, 8, 9), with the day before the month. It is 21 characters
// long, and sizeof gives 22 because of the closing zero.
const char kStamp[] = "5/3/2012 7:8:9 gmt - ";

// The bytes one entry leaves in the file: CR LF line breaks and one empty line after it.
std::string EntryBytes(const std::string& message) {
    std::string text = kStamp + message;
    std::string out;
    for (char c : text) {
        // Only line breaks inside the message are widened here. "a\nb" becomes the stamp, "a\r\nb"
        // and "\r\n\r\n", which makes 21 + 4 + 4 = 29 bytes.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out + "\r\n\r\n";
}

}  // namespace

TEST(Logger, StampIsUniversalTimeWithoutLeadingZeros) {
    struct Case {
        int y, mo, d, h, mi, s;
        const char* stamp;
    } cases[] = {
        {2012, 3, 5, 7, 8, 9, "5/3/2012 7:8:9 gmt - "},
        {2000, 1, 1, 0, 0, 0, "1/1/2000 0:0:0 gmt - "},
        {1999, 12, 31, 23, 59, 59, "31/12/1999 23:59:59 gmt - "},
    };
    for (const Case& c : cases) {
        // The clock takes year, month, day, while the stamp prints day, month, year. The case of 5
        // March would show the two swapped.
        FixedClock clock(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(Ex::Logger::FormatLine("M"), std::string(c.stamp) + "M");
    }
    FixedClock clock(2012, 3, 5, 7, 8, 9);
    // Only the first line of a message carries the stamp.
    EXPECT_EQ(Ex::Logger::FormatLine("Ctx\nName : text"), std::string(kStamp) + "Ctx\nName : text");
}

TEST(Logger, EmptyMessageThrowsAndWritesNothing) {
    TestSupport::CapturingLogger logger;
    try {
        // The exception comes from the check on the message size, before anything reaches the
        // capturing logger.
        logger.Log("");
        FAIL() << "nothing thrown";
    } catch (Ex::Precondition& e) {
        EXPECT_NE(e.Message().find("Precondition( \"message.size() > 0\" ) failed at Ex::Logger::Log ("),
                  std::string::npos);
    }
    EXPECT_TRUE(logger.Lines().empty());
}

TEST(Logger, DefaultIsAMessageBoxWithEmptyTitleAndServesAgainAfterAFileLogger) {
    TestSupport::TempDir dir;
    FixedClock clock(2012, 3, 5, 7, 8, 9);
    TestSupport::MessageBoxWatcher watcher;

    // With none installed, SetLogger hands back the default logger, never null.
    Ex::Logger* previous = Ex::Logger::SetLogger(nullptr);
    ASSERT_NE(previous, nullptr);
    EXPECT_NE(dynamic_cast<Ex::MessageBoxLogger*>(previous), nullptr);
    EXPECT_EQ(Ex::Logger::GetLogger(), previous);

    Ex::StlException("shown", nullptr).Log("Test::Box");
    // An ASSERT, because Seen()[0] is read next and needs at least one box.
    ASSERT_TRUE(watcher.WaitForBoxes(1, 10000));
    EXPECT_EQ(watcher.Seen()[0].caption, "");
    EXPECT_EQ(watcher.Seen()[0].text, std::string(kStamp) + "Test::Box\nStlException : STL Exception \"shown\"");

    {
        auto file = std::make_unique<Ex::FileLogger>(dir.File("x.log"), 1000000);
        // The logger is installed by raw pointer, without a ScopedLogger to take it out again. Its
        // own destruction has to end its time as the current logger, or the next Log would use a
        // dead object.
        Ex::Logger::SetLogger(file.get());
        Ex::StlException("filed", nullptr).Log("Test::File");
        // Destroyed while current: the default logger serves again.
    }
    EXPECT_NE(dynamic_cast<Ex::MessageBoxLogger*>(Ex::Logger::GetLogger()), nullptr);
    Ex::StlException("shown again", nullptr).Log("Test::Box");
    ASSERT_TRUE(watcher.WaitForBoxes(2, 10000));
    EXPECT_EQ(watcher.Seen()[1].text, std::string(kStamp) + "Test::Box\nStlException : STL Exception \"shown again\"");
    EXPECT_EQ(watcher.Seen().size(), 2u);
    EXPECT_EQ(ReadFileBytes(dir.File("x.log")), EntryBytes("Test::File\nStlException : STL Exception \"filed\""));
}

TEST(Logger, ScopedLoggerPutsThePreviousOneBack) {
    TestSupport::CapturingLogger outer;
    {
        TestSupport::CapturingLogger inner;   // installs itself like a scoped logger
        Ex::Logger::GetLogger()->Log("to inner");
        EXPECT_EQ(inner.Lines().size(), 1u);
    }
    {
        TestSupport::TempDir dir;
        // Constructing a FileLogger does not make it current. That takes the ScopedLogger below,
        // and when it ends, outer is current again, not the default logger.
        Ex::FileLogger file(dir.File("s.log"), 1000);
        {
            Ex::ScopedLogger scoped(&file);
            EXPECT_EQ(Ex::Logger::GetLogger(), &file);
        }
        EXPECT_EQ(Ex::Logger::GetLogger(), &outer);
    }
    EXPECT_EQ(outer.Lines().size(), 0u);
}

TEST(FileLogger, WritesCrLfEntriesEachFollowedByOneEmptyLineAndAppends) {
    TestSupport::TempDir dir;
    FixedClock clock(2012, 3, 5, 7, 8, 9);
    std::string path = dir.File("MainExceptions.log");
    // The earlier content must still stand before the new entries, which shows that the file is
    // opened for appending.
    ASSERT_TRUE(TestSupport::WriteFileBytes(path, "earlier\r\n"));
    {
        Ex::FileLogger logger(path, 1000000);
        Ex::ScopedLogger scoped(&logger);
        logger.Log("first");
        Win32::Win32Exception("CloseHandle", ERROR_INVALID_HANDLE, nullptr).Log("Main::Run");
    }
    // The second entry has two lines: the context given to Log, then the exception's name and
    // text. Only the first carries the stamp, and the break between them is written as CR LF.
    std::string expected = "earlier\r\n" + EntryBytes("first") +
                           EntryBytes("Main::Run\nWin32Exception : Call to CloseHandle failed with (6) " +
                                      Win32::GetErrorText(ERROR_INVALID_HANDLE));
    EXPECT_EQ(ReadFileBytes(path), expected);
}

TEST(FileLogger, RotatesAfterTheEntryThatReachedTheLimit) {
    TestSupport::TempDir dir;
    FixedClock clock(2012, 3, 5, 7, 8, 9);
    std::string path = dir.File("e.log");
    // An older backup already exists, so the rotation has to replace it and not fail on it or add
    // to it.
    ASSERT_TRUE(TestSupport::WriteFileBytes(path + ".bak", "an old generation"));
    Ex::FileLogger logger(path, 100);

    // The stamp takes 21 bytes and the closing line breaks 4, so 150 - 22 + 1 - 4 = 125 characters
    // fill the entry up to 150 bytes, over the limit of 100.
    std::string big(150 - sizeof kStamp + 1 - 4, 'x');   // 150 bytes with its line breaks
    ASSERT_EQ(EntryBytes(big).size(), 150u);
    logger.Log(big);
    // Written whole, then the log became the one backup and starts empty.
    EXPECT_EQ(ReadFileBytes(path + ".bak"), EntryBytes(big));
    EXPECT_TRUE(TestSupport::FileExists(path));
    EXPECT_EQ(ReadFileBytes(path), "");
    EXPECT_FALSE(TestSupport::FileExists(path + ".tmp"));

    // This entry has 21 + 5 + 4 = 30 bytes and stays in the log. The next one has 21 + 80 + 4 =
    // 105, which brings the file to 135 and causes the rotation.
    logger.Log("small");
    EXPECT_EQ(ReadFileBytes(path), EntryBytes("small"));
    logger.Log(std::string(80, 'y'));   // reaches 100 with the earlier entry
    EXPECT_EQ(ReadFileBytes(path + ".bak"), EntryBytes("small") + EntryBytes(std::string(80, 'y')));
    EXPECT_EQ(ReadFileBytes(path), "");
}

namespace {

BOOL WINAPI RefuseMove(LPCSTR, LPCSTR, DWORD) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
}

// Kept at file level because MoveThenBlock is called through a function pointer and cannot be
// given the path. The test sets it before installing the function.
std::string s_blockedPath;
BOOL WINAPI MoveThenBlock(LPCSTR from, LPCSTR to, DWORD flags) {
    // The backup itself succeeds. Only afterwards does a folder take the log's name, so the
    // failure hits the reopening of the log and not the move.
    BOOL moved = Sys::RealCalls().MoveFileExA(from, to, flags);
    CreateDirectoryA(s_blockedPath.c_str(), nullptr);   // the log's name is now a folder
    return moved;
}

}  // namespace

TEST(FileLogger, FailedBackupKeepsTheLogAndTriesAgainNextEntry) {
    TestSupport::TempDir dir;
    FixedClock clock(2012, 3, 5, 7, 8, 9);
    std::string path = dir.File("e.log");
    ASSERT_TRUE(TestSupport::WriteFileBytes(path + ".bak", "old"));
    Ex::FileLogger logger(path, 100);
    std::string big(120, 'a');
    {
        TestSupport::ScopedSysCall refuse(Sys::Calls().MoveFileExA, &RefuseMove);
        // The entry has 21 + 120 + 4 = 145 bytes and passes the limit, but the refused move leaves
        // it in the log. The second entry is added after it and its move is refused as well.
        // Neither call throws.
        logger.Log(big);
        logger.Log("second");
    }
    // Nothing lost: both entries are still in the log, the backup is untouched.
    EXPECT_EQ(ReadFileBytes(path), EntryBytes(big) + EntryBytes("second"));
    EXPECT_EQ(ReadFileBytes(path + ".bak"), "old");

    // Being over the limit already, the log is moved right after this entry, so all three entries
    // arrive in the backup together.
    logger.Log("third");   // the move works again
    EXPECT_EQ(ReadFileBytes(path + ".bak"), EntryBytes(big) + EntryBytes("second") + EntryBytes("third"));
    EXPECT_EQ(ReadFileBytes(path), "");
}

TEST(FileLogger, FailedReopenThrowsMode18AndTheLoggerRecovers) {
    TestSupport::TempDir dir;
    FixedClock clock(2012, 3, 5, 7, 8, 9);
    std::string path = dir.File("e.log");
    s_blockedPath = path;
    Ex::FileLogger logger(path, 100);
    {
        TestSupport::ScopedSysCall block(Sys::Calls().MoveFileExA, &MoveThenBlock);
        try {
            // The entry is written and moved to the backup before the reopening fails. The
            // exception therefore does not mean that the entry was lost, as the check of the
            // backup shows.
            logger.Log(std::string(120, 'a'));
            FAIL() << "nothing thrown";
        } catch (Ex::CantOpenLogFileException& e) {
            EXPECT_EQ(e.Message(), "Log file path: \"" + path + "\", open mode: 18");
            ASSERT_TRUE(e.Cause());
            EXPECT_EQ(e.Cause()->GetName(), "ErrnoException");
            EXPECT_EQ(e.Cause()->Message().rfind("Call to fopen failed with errno (", 0), 0u);
            EXPECT_NE(e.Trace().find("at Ex::FileLogger::Write ("), std::string::npos);
        }
    }
    EXPECT_EQ(ReadFileBytes(path + ".bak"), EntryBytes(std::string(120, 'a')));
    // With the folder gone the name is free for a file again. Without this step the logger could
    // not reopen its log.
    ASSERT_TRUE(RemoveDirectoryA(path.c_str()));
    // This call only brings the stream back and its own text is not written, so the file below
    // holds just the entry after it.
    logger.Log("lost while closed");   // finds the stream closed, reopens it
    logger.Log("back");
    EXPECT_EQ(ReadFileBytes(path), EntryBytes("back"));
}

TEST(FileLogger, UnopenableFileThrowsMode10WithTheErrnoCause) {
    TestSupport::TempDir dir;
    // The parent folder does not exist, so fopen fails with ENOENT, which is 2. This failure comes
    // from the constructor and shows mode 10, unlike the reopening after a rotation.
    std::string path = dir.File("missing\\folder\\e.log");
    try {
        Ex::FileLogger logger(path, 100);
        FAIL() << "nothing thrown";
    } catch (Ex::CantOpenLogFileException& e) {
        EXPECT_EQ(e.Message(), "Log file path: \"" + path + "\", open mode: 10");
        ASSERT_TRUE(e.Cause());
        EXPECT_EQ(e.Cause()->Message(),
                  std::string("Call to fopen failed with errno (2) \"") + strerror(ENOENT) + "\"");
        EXPECT_NE(e.Trace().find("at Ex::FileLogger::FileLogger ("), std::string::npos);
    }
}

TEST(FileLogger, EntriesOfManyThreadsNeverInterleave) {
    TestSupport::TempDir dir;
    FixedClock clock(2012, 3, 5, 7, 8, 9);
    std::string path = dir.File("t.log");
    const int kThreads = 4, kEntries = 50;
    {
        // The 200 entries take roughly 50 KB, far below this limit, so no rotation moves entries
        // out of the file that is read later.
        Ex::FileLogger logger(path, 100000000);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The thread number is captured by value, because the loop changes t while the threads
            // are running. The logger is shared by reference and outlives them, since they are
            // joined inside its block.
            threads.emplace_back([&logger, t] {
                for (int i = 0; i < kEntries; ++i) {
                    std::string tag = std::to_string(t) + "." + std::to_string(i);
                    logger.Log("begin " + tag + "\n" + std::string(200, char('a' + t)) + "\nend " + tag);
                }
            });
        }
        for (auto& th : threads) th.join();
    }
    std::string bytes = ReadFileBytes(path);
    size_t total = 0;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEntries; ++i) {
            std::string tag = std::to_string(t) + "." + std::to_string(i);
            // An entry broken up by another thread would not be found as one piece. The line break
            // after the tag keeps "1.1" from matching the start of "1.10".
            std::string entry = EntryBytes("begin " + tag + "\n" + std::string(200, char('a' + t)) + "\nend " + tag);
            EXPECT_NE(bytes.find(entry), std::string::npos) << tag;
            total += entry.size();
        }
    }
    // Equal sizes rule out anything beyond the expected entries, such as doubled entries or stray
    // bytes, which the searches above would miss.
    EXPECT_EQ(bytes.size(), total);
}
