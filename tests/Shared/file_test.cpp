/*
 * Exercises FileSys::File, FileSys::Drive and the exceptions they throw, using real files in a
 * temporary folder and the real C: drive. Thrown turns an exception into its text and the text of
 * its cause, which the tests mostly compare by prefix, leaving out the wording of system messages.
 * Failures that are hard to provoke come from ScopedSysCall, which replaces one entry of the table
 * Sys::Calls() until its block ends. Where such a block starts and ends therefore decides which
 * calls see the failure.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "Shared/Ex/Exception.h"
#include "Shared/FileSys/File.h"
#include "support/CapturingLogger.h"
#include "support/SysCallSeam.h"
#include "support/TestSupport.h"

using TestSupport::ScopedSysCall;

namespace {

// Searching backwards from position 0 can match only at position 0, so "abc" starts with "ab" but
// not with "bc".
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The text of the exception that fn throws as E (empty when it throws none).
template <class E, class Fn>
std::string Thrown(Fn fn, std::string* causeText = nullptr) {
    // Catching by reference also takes types derived from E. An exception of another type passes
    // through to the test framework. When nothing is thrown the result is empty and causeText
    // keeps its old value, so a check for a non-empty prefix of the result fails.
    try {
        fn();
    } catch (E& e) {
        // An exception without a cause gives an empty string here, which keeps a null cause from
        // being dereferenced.
        if (causeText) *causeText = e.Cause() ? e.Cause()->ToString() : std::string();
        return e.ToString();
    }
    return std::string();
}

}  // namespace

TEST(File, MissingFileCannotBeOpened) {
    TestSupport::TempDir dir;
    std::string path = dir.File("missing.bin");
    std::string cause;
    // OpenExisting does not create the file, so CreateFile reports error 2, ERROR_FILE_NOT_FOUND.
    // The system error belongs to the cause, while the outer exception names the path.
    std::string text = Thrown<FileSys::CantOpenFileException>(
        [&] { FileSys::File f(path, FileSys::ReadAccess, FileSys::OpenExisting); }, &cause);
    EXPECT_TRUE(StartsWith(text, "CantOpenFileException : Can't Open file '" + path + "'.\n    at FileSys::File::File ("))
        << text;
    EXPECT_TRUE(StartsWith(cause, "Win32Exception : Call to CreateFile() failed with (2) ")) << cause;
}

TEST(File, ReadsAtAPositionIntoAZeroedBuffer) {
    TestSupport::TempDir dir;
    std::string path = dir.File("four.bin");
    ASSERT_TRUE(TestSupport::WriteFileBytes(path, "wxyz"));
    FileSys::File f(path, FileSys::ReadAccess, FileSys::OpenExisting);
    EXPECT_EQ(f.GetSizeInBytes(), 4u);
    Mem::SmartBuffer<char> buffer(10);
    // The filler shows that Read clears what it does not fill: bytes 4 to 9 must come back as
    // zero, not as 'Q'.
    memset(buffer.Get(), 'Q', 10);
    EXPECT_EQ(f.Read(buffer, 10, FileSys::Begin, 0), 4u);
    // Both strings get an explicit length of 10, because building them from a plain char pointer
    // would stop at the first zero byte.
    EXPECT_EQ(std::string(buffer.Get(), 10), std::string("wxyz\0\0\0\0\0\0", 10));
    EXPECT_EQ(f.GetFileAbsolutePosition(), 4u);
    // At the end of the file: nothing read, no failure.
    EXPECT_EQ(f.Read(buffer, 10, FileSys::Current, 0), 0u);
    // Three bytes before the end of a 4-byte file is position 1, so two bytes from there are "xy".
    EXPECT_EQ(f.Read(buffer, 2, FileSys::End, -3), 2u);
    EXPECT_EQ(buffer.AsString(), "xy");
    EXPECT_EQ(f.SetFilePosition(FileSys::Begin, 1), 1u);
    // The offset counts from the current position: 1 + 1 = 2. Three bytes are asked for but only
    // "yz" is left, so the result is 2.
    EXPECT_EQ(f.Read(buffer, 3, FileSys::Current, 1), 2u);
    EXPECT_EQ(buffer.AsString(), "yz");
}

TEST(File, ReadPreconditions) {
    TestSupport::TempDir dir;
    std::string path = dir.File("w.bin");
    Mem::SmartBuffer<char> buffer(4);
    {
        // The inner block closes this handle before the file is opened again below, since File
        // opens without sharing. CreateAlways also leaves the file empty, which the last read of
        // the test relies on.
        FileSys::File w(path, FileSys::WriteAccess, FileSys::CreateAlways);
        std::string text = Thrown<Ex::Precondition>([&] { w.Read(buffer, 4, FileSys::Begin, 0); });
        EXPECT_TRUE(StartsWith(text, "Precondition : Precondition( \"m_fileAccess == ReadAccess || m_fileAccess == "
                                     "ReadWriteAccess\" ) failed at FileSys::File::Read ("))
            << text;
    }
    FileSys::File rw(path, FileSys::ReadWriteAccess, FileSys::OpenExisting);
    // Five elements do not fit the buffer of four. The last read asks for exactly four, the
    // largest count allowed, and gets 0 because the file is empty.
    std::string text = Thrown<Ex::Precondition>([&] { rw.Read(buffer, 5, FileSys::Begin, 0); });
    EXPECT_NE(text.find("Precondition( \"numberOfTsToRead <= ( buffer.GetCount() )\" ) failed at FileSys::File::Read ("),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n    at FileSys::File::Read ("), std::string::npos);
    EXPECT_EQ(rw.Read(buffer, 4, FileSys::Begin, 0), 0u);
}

TEST(File, OpenedWithoutSharing) {
    TestSupport::TempDir dir;
    std::string path = dir.File("locked.bin");
    ASSERT_TRUE(TestSupport::WriteFileBytes(path, "data"));
    FileSys::File first(path, FileSys::ReadAccess, FileSys::OpenExisting);
    std::string cause;
    // Error 32 is ERROR_SHARING_VIOLATION. Two readers already conflict, and first has to stay
    // alive up to this point for that to happen.
    Thrown<FileSys::CantOpenFileException>([&] { FileSys::File second(path, FileSys::ReadAccess, FileSys::OpenExisting); },
                                           &cause);
    EXPECT_TRUE(StartsWith(cause, "Win32Exception : Call to CreateFile() failed with (32) ")) << cause;
}

TEST(File, FailedReadKeepsThePosition) {
    TestSupport::TempDir dir;
    std::string path = dir.File("r.bin");
    ASSERT_TRUE(TestSupport::WriteFileBytes(path, "0123456789"));
    FileSys::File f(path, FileSys::ReadAccess, FileSys::OpenExisting);
    // Position 3 differs both from the start of the file and from the 7 asked for below, so the
    // final check can tell a restored position from a reset or a moved one.
    f.SetFilePosition(FileSys::Begin, 3);
    Mem::SmartBuffer<char> buffer(4);
    std::string cause, text;
    {
        // The unary + turns the lambda into a plain function pointer, which works only as long as
        // it captures nothing. The error code is set before returning FALSE because the cause is
        // built from it: ERROR_LOCK_VIOLATION is 33.
        ScopedSysCall fail(Sys::Calls().ReadFile, +[](HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) -> BOOL {
            SetLastError(ERROR_LOCK_VIOLATION);
            return FALSE;
        });
        text = Thrown<FileSys::CantReadFileException>([&] { f.Read(buffer, 4, FileSys::Begin, 7); }, &cause);
    }
    EXPECT_TRUE(StartsWith(text, "CantReadFileException : Can't read from file '" + path + "'.")) << text;
    EXPECT_TRUE(StartsWith(cause, "Win32Exception : Call to ReadFile() failed with (33) ")) << cause;
    EXPECT_EQ(f.GetFileAbsolutePosition(), 3u);
}

TEST(File, SizeFailuresAndFilesOf4GiB) {
    TestSupport::TempDir dir;
    std::string path = dir.File("s.bin");
    ASSERT_TRUE(TestSupport::WriteFileBytes(path, "abc"));
    FileSys::File f(path, FileSys::ReadAccess, FileSys::OpenExisting);
    std::string cause, text;
    {
        ScopedSysCall fail(Sys::Calls().GetFileSize, +[](HANDLE, LPDWORD) -> DWORD {
            SetLastError(ERROR_INVALID_HANDLE);
            return INVALID_FILE_SIZE;
        });
        text = Thrown<FileSys::CantGetFileSizeException>([&] { f.GetSizeInBytes(); }, &cause);
    }
    EXPECT_TRUE(StartsWith(text, "CantGetFileSizeException : Can't get size of file '" + path + "'.")) << text;
    EXPECT_TRUE(StartsWith(cause, "Win32Exception : Call to GetFileSize failed with (6) ")) << cause;
    {
        // 4 GiB + 3 bytes: not cut to 3.
        ScopedSysCall big(Sys::Calls().GetFileSize, +[](HANDLE, LPDWORD high) -> DWORD {
            // The size is high * 2^32 + low, here 4294967296 + 3 = 4294967299. That does not fit
            // 32 bits, so GetSizeInBytes has to throw with error 223, ERROR_FILE_TOO_LARGE.
            if (high) *high = 1;
            return 3;
        });
        // If nothing were thrown, cause would still hold the text with (6) from the step before,
        // and the check for (223) would fail.
        Thrown<FileSys::CantGetFileSizeException>([&] { f.GetSizeInBytes(); }, &cause);
        EXPECT_TRUE(StartsWith(cause, "Win32Exception : Call to GetFileSize failed with (223) ")) << cause;
    }
    {
        // Exactly 0xFFFFFFFF bytes is a size, not a failure.
        ScopedSysCall edge(Sys::Calls().GetFileSize, +[](HANDLE, LPDWORD high) -> DWORD {
            if (high) *high = 0;
            // INVALID_FILE_SIZE is itself 0xFFFFFFFF, so only the last error separates this size
            // from a failure. Without this call an older error code could make the size look like
            // one.
            SetLastError(NO_ERROR);
            return INVALID_FILE_SIZE;
        });
        EXPECT_EQ(f.GetSizeInBytes(), 0xFFFFFFFFu);
    }
    // The file is still at position 0, so moving back by 10 would end before its start. Windows
    // refuses that with error 131, ERROR_NEGATIVE_SEEK.
    text = Thrown<FileSys::CantMoveFilePointerException>([&] { f.SetFilePosition(FileSys::Current, -10); }, &cause);
    EXPECT_TRUE(StartsWith(text, "CantMoveFilePointerException : Can't move file pointer in file '" + path + "'."))
        << text;
    EXPECT_TRUE(StartsWith(cause, "Win32Exception : Call to SetFilePointer failed with (131) ")) << cause;
}

TEST(File, FailedCloseIsLoggedNotThrown) {
    TestSupport::TempDir dir;
    std::string path = dir.File("c.bin");
    TestSupport::CapturingLogger logger;
    {
        // Declared before f, so f is destroyed first and its destructor still meets this
        // replacement. The replacement really closes the handle and only reports failure.
        // Otherwise the file would stay locked and the open at the end of the test would fail.
        ScopedSysCall fail(Sys::Calls().CloseHandle, +[](HANDLE h) -> BOOL {
            ::CloseHandle(h);
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        });
        FileSys::File f(path, FileSys::WriteAccess, FileSys::CreateAlways);
    }
    // An ASSERT, since the next check reads element 0 and must not run on an empty list.
    ASSERT_EQ(logger.Lines().size(), 1u);
    EXPECT_NE(logger.Lines()[0].find("FileSys::File::~File\nWin32Exception : Call to CloseHandle failed with (6) "),
              std::string::npos)
        << logger.Lines()[0];
    // The handle was given back: the file opens again without sharing.
    FileSys::File again(path, FileSys::ReadAccess, FileSys::OpenExisting);
}

TEST(Drive, DescribesDriveC) {
    // A lower-case letter is accepted and stored in upper case, which the path shows as well.
    FileSys::Drive c('c');
    EXPECT_EQ(c.GetLetter(), 'C');
    EXPECT_EQ(c.GetPath(), "C:\\");
    DWORD serial = 0;
    char fs[MAX_PATH + 1] = {};
    ASSERT_TRUE(GetVolumeInformationA("C:\\", nullptr, 0, &serial, nullptr, nullptr, fs, sizeof fs));
    EXPECT_EQ(c.GetSerialNumber(), serial);
    EXPECT_EQ(c.GetFileSystemName(), fs);
    EXPECT_EQ(c.GetDriveType(), GetDriveTypeA("C:\\"));
    EXPECT_GT(c.GetMaxComponentLength(), 0u);
}

TEST(Drive, Failures) {
    DWORD drives = GetLogicalDrives();
    char missing = 0;
    // Bit 0 of the mask stands for A, so 'D' is bit 3 and 'Z' is bit 25. The search runs down from
    // Z and stops at the first letter not in use. With D to Z all taken, the ASSERT below ends the
    // test.
    for (char l = 'Z'; l >= 'D' && !missing; --l)
        if (!(drives & (1u << (l - 'A')))) missing = l;
    ASSERT_NE(missing, 0);
    // The letter is passed in lower case, for example 'z' for a missing Z, while the message is
    // expected to show it in upper case.
    std::string text = Thrown<FileSys::DriveDoesNotExistException>([&] { FileSys::Drive d(char(missing - 'A' + 'a')); });
    EXPECT_TRUE(StartsWith(text, std::string("DriveDoesNotExistException : Drive '") + missing + ":' does not exist.\n"))
        << text;

    text = Thrown<Ex::Assert>([] { FileSys::Drive d('1'); });
    EXPECT_TRUE(StartsWith(text, "Assert : Assert( \"isalpha( driveName )\" ) failed at FileSys::Drive::Drive (")) << text;

    std::string cause;
    {
        // GetLogicalDrives reports failure by returning 0, which must not be taken for a machine
        // without drives. The cause then carries ERROR_ACCESS_DENIED, 5.
        ScopedSysCall none(Sys::Calls().GetLogicalDrives, +[]() -> DWORD {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        });
        text = Thrown<FileSys::CantGetLogicalDrivesException>([] { FileSys::Drive d('C'); }, &cause);
    }
    EXPECT_TRUE(StartsWith(text, "CantGetLogicalDrivesException : Can't get logical drives.")) << text;
    EXPECT_TRUE(StartsWith(cause, "Win32Exception : Call to GetLogicalDrives() failed with (5) ")) << cause;
    {
        ScopedSysCall fail(Sys::Calls().GetVolumeInformationA,
                           +[](LPCSTR, LPSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPSTR, DWORD) -> BOOL {
                               // ERROR_NOT_READY is 21, the number expected in the cause.
                               SetLastError(ERROR_NOT_READY);
                               return FALSE;
                           });
        text = Thrown<FileSys::CantGetVolumeInformation>([] { FileSys::Drive d('c'); }, &cause);
    }
    EXPECT_TRUE(StartsWith(text, "CantGetVolumeInformation : Can't get drive information for drive 'C:'.")) << text;
    EXPECT_TRUE(StartsWith(cause, "Win32Exception : Call to GetVolumeInformation() failed with (21) ")) << cause;
}

TEST(FileSysExceptions, CloneKeepsTextAndCause) {
    Win32::Win32Exception cause("CreateFile()", 2, nullptr);
    FileSys::CantOpenFileException e("x", &cause);
    // Added before Clone, so the copy has to carry the location too for both texts to be equal.
    e.AddLocation("f.cpp", "Outer", 7);
    std::shared_ptr<Ex::Exception> copy = e.Clone();
    EXPECT_EQ(copy->GetName(), "CantOpenFileException");
    EXPECT_EQ(copy->ToString(), e.ToString());
    EXPECT_EQ(copy->Cause(), e.Cause());
}
