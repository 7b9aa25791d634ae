/*
 * Runs the WinINet cache layer above a recording sink and checks the two places a finished image
 * ends up: the system URL cache and the object store. The fixture opens a store in a temporary
 * directory, so its records start empty for each test, while the system cache outlasts a run.
 * Tests that check the cache therefore delete their entry before writing. Bodies are cut short,
 * refused or failed in the later tests to show that nothing is recorded before the final write
 * completes.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <wininet.h>

#include <string>
#include <vector>

#include "common/core/Buffer.h"
#include "common/core/TransientMemory.h"
#include "common/url/UrlKeys.h"
#include "content/layers/WinInetCacheWriteStream.h"
#include "content/objstore/ObjectStore.h"
#include "content/RecordingSink.h"
#include "support/TestSupport.h"

namespace {

class WinInetLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        TransientHeap::CreateInstance();
        TransientString::Initialize();
        ASSERT_TRUE(ObjectStore::OpenAtStart(m_dir.File("dwl.db").c_str(), 64));
        m_config.store = ObjectStore::GetInstance();
    }
    // The layers are locals of the test bodies, so they are destroyed before the store shuts down
    // and before m_config and m_dir go.
    void TearDown() override { ObjectStore::Shutdown(); }

    // The local file of a cache entry, or empty when there is none.
    std::string CachedFile(const char* cacheUrl) {
        DWORD size = 0;
        // The call without a buffer is meant to fail and report the size needed. Any error other
        // than a short buffer counts as no entry.
        GetUrlCacheEntryInfoA(cacheUrl, nullptr, &size);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return "";
        // The strings of the entry sit behind the struct in this same buffer, so the size exceeds
        // that of the struct. The returned std::string copies the name before the buffer goes.
        std::vector<char> buffer(size);
        auto* info = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
        if (!GetUrlCacheEntryInfoA(cacheUrl, info, &size)) return "";
        return info->lpszLocalFileName;
    }
    // An empty result means no record. path is set only when the lookup gives one, and the buffer
    // is copied out before it is deleted.
    std::string StoredRecord(const std::string& url, uint64_t* stamp, std::string* path) {
        char* pathName = nullptr;
        LinearBuffer* b = ObjectStore::GetInstance()->Lookup(url.data(), int(url.size()), "jpg", 3, &pathName, stamp);
        std::string out;
        if (b) {
            const char* p;
            int32_t n;
            b->Peek(&p, &n);
            out.assign(p, size_t(n));
            delete b;
        }
        if (pathName) *path = pathName;
        TransientString::Free(pathName);
        return out;
    }

    TestSupport::TempDir m_dir;
    WinInetCacheWriteStreamConfig m_config{};
};

// Because 7 is odd, the pattern passes through all 256 byte values before repeating (3, 10, ...
// 255, 6), so lost or shifted bytes show up in a comparison.
std::string Image(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(i * 7 + 3);
    return s;
}

// The uint8_t casts stop bytes from 0x80 up from being sign-extended over the others: 01 EF CD AB
// gives 0xABCDEF01. The caller must make sure that four bytes exist at the offset.
uint32_t U32LE(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

TEST_F(WinInetLayerTest, CopiesTheImageAndRecordsItInTheStore) {
    const std::string url = "http://wl.example/pics/cat.jpg";
    const std::string image = Image(20000);
    auto* browser = new RecordingSink(3000);
    WinInetCacheWriteStream layer(&m_config, browser);
    layer.SetUrl(url.data(), int32_t(url.size()));
    DeleteUrlCacheEntryA(layer.CacheEntryUrl());  // left by an earlier run in the same Wine prefix
    layer.SetXCrc(0xABCDEF01u);
    *layer.ConsumedCounter() = 4321;

    // Partial takes: the final write is answered 1 until the last byte is taken.
    size_t at = 0;
    WriteStatus status = WS_ACCEPTED;
    int calls = 0;
    // The cap of 100 calls turns a layer that never completes into a failed assertion instead of a
    // hang.
    while (status != WS_COMPLETE && calls++ < 100) {
        int32_t written = 0;
        status = layer.Write(image.data() + at, int32_t(image.size() - at), true, &written);
        at += size_t(written);
        if (status != WS_COMPLETE) {
            EXPECT_EQ(status, WS_ACCEPTED);
            EXPECT_TRUE(CachedFile(layer.CacheEntryUrl()).empty());
        }
    }
    ASSERT_EQ(status, WS_COMPLETE);
    EXPECT_EQ(browser->received, image);
    // The layer is given the final flag on each call of the loop, yet the sink may count just one
    // final.
    EXPECT_EQ(browser->finals, 1);

    const std::string file = CachedFile(layer.CacheEntryUrl());
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(TestSupport::ReadFileBytes(file), image);

    uint64_t stamp = 0;
    std::string path;
    const std::string record = StoredRecord(url, &stamp, &path);
    // This has to hold before U32LE reads at 16 and 20: a 16-character marker and two 4-byte
    // numbers make 24.
    ASSERT_EQ(record.size(), 24u);
    EXPECT_EQ(record.substr(0, 16), ":ws-fRRe45-d3tB:");
    EXPECT_EQ(U32LE(record, 16), 4321u);
    EXPECT_EQ(U32LE(record, 20), 0xABCDEF01u);
    EXPECT_EQ(stamp, 20000u);
    // The file name is the checksum in decimal, here 2882400001.
    EXPECT_EQ(path.substr(path.rfind('/') + 1), std::to_string(0xABCDEF01u));
}

TEST_F(WinInetLayerTest, BytesWrittenStandInForAnUnknownEncodedSize) {
    const std::string url = "http://wl.example/pics/dog.jpg";
    WinInetCacheWriteStream layer(&m_config, new RecordingSink);
    layer.SetUrl(url.data(), int32_t(url.size()));
    layer.SetXCrc(5);
    int32_t written = 0;
    EXPECT_EQ(layer.Write("abcdef", 6, false, &written), WS_ACCEPTED);
    EXPECT_EQ(layer.Write("gh", 2, true, &written), WS_COMPLETE);
    uint64_t stamp = 0;
    std::string path;
    const std::string record = StoredRecord(url, &stamp, &path);
    ASSERT_EQ(record.size(), 24u);
    // The consumed counter was left alone, so the field holds the 6 + 2 bytes written. In the test
    // above, the counter's 4321 was stored although 20000 bytes were written.
    EXPECT_EQ(U32LE(record, 16), 8u);
}

TEST_F(WinInetLayerTest, BatchWritesAreRefused) {
    WinInetCacheWriteStream layer(&m_config, new RecordingSink);
    // Starting at 9 proves that the layer itself sets the count to 0.
    int32_t written = 9;
    EXPECT_EQ(layer.BatchWrite("x", 1, false, &written), WS_FATAL);
    EXPECT_EQ(written, 0);
}

TEST_F(WinInetLayerTest, ABodyThatNeverEndsLeavesNoEntry) {
    const std::string url = "http://wl.example/pics/cut.jpg";
    std::string cacheUrl;
    {
        WinInetCacheWriteStream layer(&m_config, new RecordingSink);
        layer.SetUrl(url.data(), int32_t(url.size()));
        DeleteUrlCacheEntryA(layer.CacheEntryUrl());
        int32_t written = 0;
        EXPECT_EQ(layer.Write("abcdef", 6, false, &written), WS_ACCEPTED);
        // Copied while the layer is alive, because the check runs after its destructor, the point
        // where an unfinished entry has to be dropped.
        cacheUrl = layer.CacheEntryUrl();
    }
    EXPECT_TRUE(CachedFile(cacheUrl.c_str()).empty());
    uint64_t stamp = 0;
    std::string path;
    EXPECT_TRUE(StoredRecord(url, &stamp, &path).empty());
}

TEST_F(WinInetLayerTest, AFailureBelowIsPassedUpAndNothingIsCached) {
    const std::string url = "http://wl.example/pics/bad.jpg";
    auto* browser = new RecordingSink;
    // The first write is accepted and the second, final one fails, so the layer already holds data
    // when the error arrives.
    browser->script = {WS_ACCEPTED, WS_FATAL};
    WinInetCacheWriteStream layer(&m_config, browser);
    layer.SetUrl(url.data(), int32_t(url.size()));
    DeleteUrlCacheEntryA(layer.CacheEntryUrl());
    int32_t written = 0;
    EXPECT_EQ(layer.Write("abc", 3, false, &written), WS_ACCEPTED);
    EXPECT_EQ(layer.Write("def", 3, true, &written), WS_FATAL);
    EXPECT_TRUE(CachedFile(layer.CacheEntryUrl()).empty());
}

}  // namespace
