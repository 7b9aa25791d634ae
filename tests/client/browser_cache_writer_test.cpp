/*
 * Exercises the writer that swaps a reduced image in the WinInet cache for the full one while the
 * bytes stream past to the browser. Tests first commit a small entry under the plain address, then
 * open a writer on that address plus the quality marker, feed it chunks and look the entry up
 * again. Two promises are checked throughout: the caller's bytes are all reported as written
 * whatever happens to the cache, and the old entry stays intact unless the new file was completed
 * and committed.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <wininet.h>

#include <memory>
#include <string>
#include <vector>

#include "client/cache/BrowserCacheWriter.h"
#include "support/TestSupport.h"

namespace {

// What WinInet holds for a URL: found, sticky, expiry and the bytes of its file.
struct Entry {
    bool found = false;
    bool sticky = false;
    FILETIME expiry = {};
    std::string file;
    std::string bytes;
};

// Returns an Entry with found false when the address is not cached; a found entry also carries the
// contents of its file.
Entry Lookup(const std::string& url) {
    Entry e;
    DWORD size = 0;
    // The first call passes no buffer and is meant to fail: ERROR_INSUFFICIENT_BUFFER means the
    // entry exists and size now holds the bytes needed. Another error is taken as "not cached".
    GetUrlCacheEntryInfoA(url.c_str(), nullptr, &size);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return e;
    std::vector<char> buffer(size);
    auto* info = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
    if (!GetUrlCacheEntryInfoA(url.c_str(), info, &size)) return e;
    e.found = true;
    e.sticky = (info->CacheEntryType & STICKY_CACHE_ENTRY) != 0;
    e.expiry = info->ExpireTime;
    // The file name points into the local buffer, so it is copied before the buffer goes away.
    e.file = info->lpszLocalFileName ? info->lpszLocalFileName : "";
    e.bytes = TestSupport::ReadFileBytes(e.file);
    return e;
}

// A fixed, recognisable expiry date, given to the old entry and later compared with the replaced
// one.
FILETIME Expiry() {
    SYSTEMTIME t = {};
    t.wYear = 2031, t.wMonth = 3, t.wDay = 14, t.wHour = 15, t.wMinute = 9, t.wSecond = 26;
    FILETIME f;
    SystemTimeToFileTime(&t, &f);
    return f;
}

// The reduced image the browser already holds.
void CacheOld(const std::string& url, const std::string& bytes) {
    DeleteUrlCacheEntryA(url.c_str());  // left by an earlier run in the same Wine prefix
    char file[MAX_PATH];
    // WinInet picks the file name here, and the entry exists only after the commit below. A failed
    // assertion in this helper ends the helper but not the calling test.
    ASSERT_TRUE(CreateUrlCacheEntryA(url.c_str(), 0, "jpg", file, 0));
    ASSERT_TRUE(TestSupport::WriteFileBytes(file, bytes));
    FILETIME none = {};
    // Committed as a normal entry, so a sticky flag found later can only come from the writer.
    ASSERT_TRUE(CommitUrlCacheEntryA(url.c_str(), file, Expiry(), none, NORMAL_CACHE_ENTRY, nullptr, 0, nullptr,
                                     nullptr));
}

// Pseudo-random bytes from a fixed seed: the same in each run, and with values of every kind, so
// text handling or a chunk out of place would show up in the comparison. Needs n of at least 2 for
// the JPEG start bytes FF D8.
std::string Image(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = char(x);
    }
    s[0] = char(0xFF), s[1] = char(0xD8);
    return s;
}

// Streams the image in three chunks; every byte must be handed on.
void Stream(BrowserCacheWriterBase* writer, const std::string& image) {
    // Uneven chunks: 50000 bytes are cut at 16666 and 25000, giving pieces of 16666, 8334 and
    // 25000. Only the third is flagged as the last.
    size_t cuts[] = {0, image.size() / 3, image.size() / 2, image.size()};
    for (int i = 0; i < 3; ++i) {
        // Starts at -1 so that a count the writer fails to set is noticed.
        int32_t written = -1;
        int32_t n = int32_t(cuts[i + 1] - cuts[i]);
        EXPECT_TRUE(writer->Write(image.data() + cuts[i], n, i == 2, &written));
        EXPECT_EQ(written, n);
    }
}

// The length includes the '?' or '&' before the marker: 1 + 19 characters of "QZImageQuality=Full"
// make 20, which is what has to be cut to get the plain address. Case is ignored, and null or
// short text gives 0.
TEST(FullQualityMarker, OnlyAtTheEndAfterAQueryCharacter) {
    struct Case {
        const char* url;
        int length;
    } cases[] = {
        {"http://h/x.jpg?QZImageQuality=Full", 20},
        {"http://h/x.jpg?a=1&qzimagequality=FULL", 20},
        {"http://h/x.jpg?QZImageQuality=Full&b=2", 0},
        {"http://h/xQZImageQuality=Full", 0},
        {"?QZImageQuality=Full", 20},
        {"QZImageQuality=Full", 0},
        {"Full", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(FullQualityMarkerLength(c.url), c.length) << (c.url ? c.url : "null");
}

TEST(BrowserCacheWriter, ReplacesTheReducedImage) {
    const std::string plain = "http://bcw.example/replace/photo.jpg";
    CacheOld(plain, "reduced");
    const std::string image = Image(50000);
    WinInetBrowserCacheWriterFactory factory;
    BrowserCacheWriterBase* writer = factory.Create((plain + "?QZImageQuality=Full").c_str());
    ASSERT_NE(writer, nullptr);
    Stream(writer, image);
    // The lookup comes after Destroy, so it sees the cache as it is once the writer is gone.
    factory.Destroy(writer);

    Entry e = Lookup(plain);
    ASSERT_TRUE(e.found);
    EXPECT_TRUE(e.sticky);
    const FILETIME old = Expiry();
    // The replacement keeps the old entry's expiry, although its bytes and its type change.
    EXPECT_EQ(CompareFileTime(&e.expiry, &old), 0);
    EXPECT_EQ(e.bytes, image);
}

TEST(BrowserCacheWriter, AmpersandMarkerInOtherCase) {
    // Only "&qzimagequality=full" may be cut off. The entry is stored with its own "?w=1", so
    // removing the whole query would miss it.
    const std::string plain = "http://bcw.example/amp/photo.jpg?w=1";
    CacheOld(plain, "reduced");
    const std::string image = Image(3000);
    BrowserCacheWriter writer((plain + "&qzimagequality=full").c_str());
    ASSERT_TRUE(writer.HasEntry());
    Stream(&writer, image);
    Entry e = Lookup(plain);
    ASSERT_TRUE(e.found);
    EXPECT_TRUE(e.sticky);
    EXPECT_EQ(e.bytes, image);
}

// Without an old entry there is nothing to replace: the bytes still pass, and no new entry is
// created.
TEST(BrowserCacheWriter, ImageNotInTheCachePassesThrough) {
    const std::string plain = "http://bcw.example/never/seen.jpg";
    DeleteUrlCacheEntryA(plain.c_str());
    BrowserCacheWriter writer((plain + "?QZImageQuality=Full").c_str());
    EXPECT_FALSE(writer.HasEntry());
    Stream(&writer, Image(1000));
    EXPECT_FALSE(Lookup(plain).found);
}

TEST(BrowserCacheWriter, AbortKeepsTheOldEntryAndRemovesTheNewFile) {
    const std::string plain = "http://bcw.example/abort/photo.jpg";
    CacheOld(plain, "reduced");
    std::string newFile;
    {
        // The inner scope ends the writer before its last chunk arrives, and its destructor must
        // then discard the unfinished file. The name is copied out first, as it is needed after
        // the writer is gone.
        BrowserCacheWriter writer((plain + "?QZImageQuality=Full").c_str());
        ASSERT_TRUE(writer.HasEntry());
        newFile = writer.LocalFileName();
        int32_t written = 0;
        EXPECT_TRUE(writer.Write("part", 4, false, &written));
        EXPECT_TRUE(TestSupport::FileExists(newFile));
    }
    EXPECT_FALSE(TestSupport::FileExists(newFile));
    Entry e = Lookup(plain);
    ASSERT_TRUE(e.found);
    EXPECT_EQ(e.bytes, "reduced");
}

// A cache file that stops taking bytes on the given call.
class FailingWriter : public BrowserCacheWriter {
public:
    FailingWriter(const char* url, int failOnCall) : BrowserCacheWriter(url), m_failOn(failOnCall) {}

protected:
    size_t PutBytes(const char* data, size_t length) override {
        // Reports a short write on the chosen call, storing nothing. With 9000 bytes and call 2,
        // the 1500-byte chunk is answered with 750, yet the caller must still be told 1500.
        if (++m_calls == m_failOn) return length / 2;
        return BrowserCacheWriter::PutBytes(data, length);
    }

private:
    int m_failOn;
    int m_calls = 0;
};

TEST(BrowserCacheWriter, FailedCacheWriteStillPassesEveryByte) {
    const std::string plain = "http://bcw.example/short/photo.jpg";
    CacheOld(plain, "reduced");
    std::string newFile;
    {
        FailingWriter writer((plain + "?QZImageQuality=Full").c_str(), 2);
        ASSERT_TRUE(writer.HasEntry());
        newFile = writer.LocalFileName();
        Stream(&writer, Image(9000));
        // Checked while the writer is alive: the spoilt file is removed by the end of the stream
        // and does not wait for the destructor.
        EXPECT_FALSE(TestSupport::FileExists(newFile));
    }
    Entry e = Lookup(plain);
    ASSERT_TRUE(e.found);
    EXPECT_EQ(e.bytes, "reduced");
}

TEST(BrowserCacheWriter, EntryInUseKeepsTheOldImage) {
    const std::string plain = "http://bcw.example/locked/photo.jpg";
    CacheOld(plain, "reduced");
    DWORD size = 0;
    // Only asks for the size. The second call, with a buffer, succeeds and locks the entry, and
    // the lock stays until the unlock below, so the writer's commit meets an entry in use.
    RetrieveUrlCacheEntryFileA(plain.c_str(), nullptr, &size, 0);
    std::vector<char> buffer(size);
    ASSERT_TRUE(RetrieveUrlCacheEntryFileA(plain.c_str(), reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data()),
                                           &size, 0));
    std::string newFile;
    {
        BrowserCacheWriter writer((plain + "?QZImageQuality=Full").c_str());
        ASSERT_TRUE(writer.HasEntry());
        newFile = writer.LocalFileName();
        Stream(&writer, Image(900));  // the commit fails; the image still passes whole
    }
    // A failed commit has to clean up like an abort, leaving neither the new file nor a changed
    // entry.
    EXPECT_FALSE(TestSupport::FileExists(newFile));
    ASSERT_TRUE(UnlockUrlCacheEntryFileA(plain.c_str(), 0));
    Entry e = Lookup(plain);
    ASSERT_TRUE(e.found);
    EXPECT_EQ(e.bytes, "reduced");
}

}  // namespace
