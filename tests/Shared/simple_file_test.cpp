/*
 * Exercises SimpleFile on real files in temporary folders and checks return values, the stored
 * error code and the handle's lifetime. Failures a disk will not give on demand come from
 * replacing single entries of the Sys::Calls() table with ScopedSysCall, for the rest of the
 * enclosing block. Most files are opened without sharing, which lets a second open attempt reveal
 * whether SimpleFile still holds its handle.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "Shared/SimpleFile.h"
#include "support/SysCallSeam.h"
#include "support/TestSupport.h"

using TestSupport::ScopedSysCall;

namespace {

// Sits at namespace scope because the replacement lambdas must convert to plain function pointers
// and so cannot capture a local counter.
std::atomic<int> g_systemCalls{0};

// The 0 after the access rights asks for no sharing, which Unheld relies on. The default
// disposition empties an existing file; pass OPEN_EXISTING to keep its content.
bool OpenRw(SimpleFile& f, const std::string& path, DWORD disposition = CREATE_ALWAYS) {
    return f.Open(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, disposition, FILE_ATTRIBUTE_NORMAL);
}

// True when nobody else holds the file open.
bool Unheld(const std::string& path) {
    // Share mode 0 makes this open fail while another handle to the file exists. A missing file
    // also gives false, so call it only for files that were created.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

}  // namespace

TEST(SimpleFile, WriteSeekReadAndSize) {
    TestSupport::TempDir dir;
    std::string path = dir.File("a.bin");
    SimpleFile f;
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.GetLastError(), 0u);
    ASSERT_TRUE(OpenRw(f, path));
    EXPECT_TRUE(f.IsOpen());
    EXPECT_EQ(f.GetName(), path);
    EXPECT_EQ(f.Write("hello world", 11), 11u);
    EXPECT_TRUE(f.Flush());
    // Offset 6 is the 'w' of "hello world", so the later read finds 11 - 6 = 5 bytes even though
    // it asks for 16.
    EXPECT_EQ(f.Seek(6, FILE_BEGIN), 6u);
    EXPECT_EQ(f.GetSize(), 11u);
    uint32_t position = 0;
    EXPECT_TRUE(f.GetPosition(&position));
    EXPECT_EQ(position, 6u);   // GetSize leaves the position alone
    char buffer[16] = {};
    EXPECT_EQ(f.Read(buffer, sizeof buffer), 5u);
    EXPECT_EQ(std::string(buffer, 5), "world");
    EXPECT_EQ(f.Read(buffer, sizeof buffer), 0u);   // end of file: 0, not -1
    EXPECT_TRUE(f.SetLength(5));
    EXPECT_EQ(f.GetSize(), 5u);
    EXPECT_EQ(f.Seek(-1, FILE_BEGIN), SimpleFile::kInvalid);
    EXPECT_EQ(f.GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));
    EXPECT_FALSE(f.SetLength(-1));
    EXPECT_TRUE(f.Close());
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.GetName(), "");
    // Read back only after Close, since the file was opened without sharing. "hello" shows that
    // SetLength(5) cut the file and that the refused SetLength(-1) changed nothing.
    EXPECT_EQ(TestSupport::ReadFileBytes(path), "hello");
}

TEST(SimpleFile, CountZeroCallsNothing) {
    TestSupport::TempDir dir;
    SimpleFile f;
    ASSERT_TRUE(OpenRw(f, dir.File("z.bin")));
    // Both replacements count and fail, so a zero-length request that reached the system would
    // show in the counter.
    ScopedSysCall read(Sys::Calls().ReadFile, +[](HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) -> BOOL {
        ++g_systemCalls;
        return FALSE;
    });
    ScopedSysCall write(Sys::Calls().WriteFile, +[](HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) -> BOOL {
        ++g_systemCalls;
        return FALSE;
    });
    g_systemCalls = 0;
    char c;
    EXPECT_EQ(f.Read(&c, 0), 0u);
    EXPECT_EQ(f.Write(&c, 0), 0u);
    EXPECT_EQ(g_systemCalls.load(), 0);
}

TEST(SimpleFile, FailuresKeepTheSystemError) {
    TestSupport::TempDir dir;
    SimpleFile f;
    EXPECT_FALSE(f.Open(dir.File("missing").c_str(), GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(f.GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(f.Close());   // never opened: false, error unchanged
    EXPECT_FALSE(f.Flush());
    EXPECT_EQ(f.GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

    ASSERT_TRUE(OpenRw(f, dir.File("w.bin")));
    EXPECT_EQ(f.GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));   // a success does not reset it
    {
        // A short write without a system error is a full disk.
        ScopedSysCall shortWrite(Sys::Calls().WriteFile,
                                 +[](HANDLE h, LPCVOID b, DWORD n, LPDWORD written, LPOVERLAPPED o) -> BOOL {
                                     // Asks for one byte less and succeeds: 3 of 4 bytes are
                                     // written and no error is set. SimpleFile has to notice the
                                     // difference from the count alone.
                                     return ::WriteFile(h, b, n - 1, written, o);
                                 });
        EXPECT_EQ(f.Write("abcd", 4), 3u);
        EXPECT_EQ(f.GetLastError(), DWORD(ERROR_HANDLE_DISK_FULL));
    }
    {
        // Here the call itself fails after 2 bytes. The partial count is still returned, and the
        // system's own error is kept instead of the disk-full code.
        ScopedSysCall failWrite(Sys::Calls().WriteFile,
                                +[](HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) -> BOOL {
                                    *written = 2;
                                    SetLastError(ERROR_WRITE_FAULT);
                                    return FALSE;
                                });
        EXPECT_EQ(f.Write("abcd", 4), 2u);
        EXPECT_EQ(f.GetLastError(), DWORD(ERROR_WRITE_FAULT));
    }
    {
        ScopedSysCall failRead(Sys::Calls().ReadFile, +[](HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) -> BOOL {
            SetLastError(ERROR_READ_FAULT);
            return FALSE;
        });
        char buffer[4];
        // A failed read gives kInvalid, which keeps it apart from the 0 of end of file.
        EXPECT_EQ(f.Read(buffer, 4), SimpleFile::kInvalid);
        EXPECT_EQ(f.GetLastError(), DWORD(ERROR_READ_FAULT));
    }
    {
        ScopedSysCall failFlush(Sys::Calls().FlushFileBuffers, +[](HANDLE) -> BOOL {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        });
        EXPECT_FALSE(f.Flush());
        EXPECT_EQ(f.GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    }
}

TEST(SimpleFile, HandlesAreGivenBack) {
    TestSupport::TempDir dir;
    std::string first = dir.File("1.bin"), second = dir.File("2.bin");
    {
        SimpleFile f;
        ASSERT_TRUE(OpenRw(f, first));
        EXPECT_FALSE(Unheld(first));
        // A second Open closes the first file rather than leaking its handle.
        ASSERT_TRUE(OpenRw(f, second));
        EXPECT_TRUE(Unheld(first));
        EXPECT_EQ(f.GetName(), second);
    }
    EXPECT_TRUE(Unheld(second));   // the destructor closed it

    // The first block left this file on disk, so OPEN_EXISTING finds it.
    SimpleFile q;
    ASSERT_TRUE(OpenRw(q, first, OPEN_EXISTING));
    // CloseQuietly gives back the handle and clears the name but not the open flag. A Close after
    // it has nothing left to close and returns false.
    q.CloseQuietly();
    EXPECT_TRUE(q.IsOpen());   // the open flag stays
    EXPECT_EQ(q.GetName(), "");
    EXPECT_TRUE(Unheld(first));
    EXPECT_FALSE(q.Close());
}

TEST(SimpleFile, RenameAndQuerySize) {
    TestSupport::TempDir dir;
    std::string a = dir.File("a.txt"), b = dir.File("b.txt"), c = dir.File("c.txt");
    ASSERT_TRUE(TestSupport::WriteFileBytes(a, "12345"));
    ASSERT_TRUE(TestSupport::WriteFileBytes(c, "x"));
    EXPECT_TRUE(SimpleFile::Rename(a.c_str(), b.c_str()));
    EXPECT_FALSE(TestSupport::FileExists(a));
    EXPECT_FALSE(SimpleFile::Rename(b.c_str(), c.c_str()));   // no replacing
    EXPECT_FALSE(SimpleFile::Rename(a.c_str(), c.c_str()));

    // The 7 is a marker: reading 0 afterwards proves that the high part was written.
    uint32_t low = 0, high = 7;
    EXPECT_TRUE(SimpleFile::QuerySize(b.c_str(), &low, &high));
    EXPECT_EQ(low, 5u);
    EXPECT_EQ(high, 0u);
    EXPECT_TRUE(SimpleFile::QuerySize(b.c_str(), &low, nullptr));
    EXPECT_FALSE(SimpleFile::QuerySize(a.c_str(), &low, &high));

    // 4 GiB + 5 bytes: only with room for the high part.
    ScopedSysCall big(Sys::Calls().GetFileSize, +[](HANDLE, LPDWORD h) -> DWORD {
        // High part 1 and low part 5 mean 1 * 4294967296 + 5 bytes. Without a place for the high
        // part the size would look like 5, so QuerySize must refuse.
        if (h) *h = 1;
        return 5;
    });
    EXPECT_FALSE(SimpleFile::QuerySize(b.c_str(), &low, nullptr));
    EXPECT_TRUE(SimpleFile::QuerySize(b.c_str(), &low, &high));
    EXPECT_EQ(high, 1u);
    // The refused query must have closed its handle as well, or this exclusive open would fail.
    EXPECT_TRUE(Unheld(b));
}
