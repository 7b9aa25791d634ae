// The accelerated proxy between a memory browser and the fake accelerator
// server: requests as the server decodes them from the tunnel, the response
// chain each verb stacks, what reaches the browser, flow control and counts.
#include <gtest/gtest.h>

#include <windows.h>
#include <wininet.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AccelRig.h"
#include "common/core/ByteStatistics.h"
#include "common/core/TransientMemory.h"
#include "common/log_capture.h"
#include "common/tunnel/TunnelPacket.h"
#include "common/url/UrlKeys.h"
#include "content/accel/AcceleratedProxyLinks.h"
#include "content/layers/BrowserCacheWriterBase.h"
#include "content/accel/ProxyLayers.h"
#include "content/accel/WinInetCacheFile.h"
#include "content/codec/NativeCodecStreams.h"
#include "content/codec/NativeDecoder.h"
#include "content/layers/CacheEntryUrl.h"
#include "content/layers/Crc32.h"
#include "content/layers/StoreCaptureWriteStream.h"
#include "content/layers/TeeWriteStream.h"
#include "content/objstore/ObjectStore.h"
#include "support/StreamDoubles.h"
#include "support/TestSupport.h"
#include "tools/images/GifBodyEncoder.h"
#include "tools/images/ImageRebuild.h"
#include "tools/images/JpegBodyEncoder.h"

using namespace acceltest;

namespace {

std::string HostOf(const std::string& url) {
    const size_t host = url.find("://") + 3;
    return url.substr(host, url.find('/', host) - host);
}

// The request line carries the absolute URL, as a browser sends it to a proxy. The blank line
// follows extra directly, so each header line passed there has to end with its own CRLF.
std::string Get(const std::string& url, const std::string& extra = "") {
    return "GET " + url + " HTTP/1.1\r\nHost: " + HostOf(url) + "\r\n" + extra + "\r\n";
}

// The length is the caller's text and is not computed from the body, because the tests need
// spellings such as "0" and "00". For an ordinary request the caller has to keep it equal to
// body.size().
std::string Post(const std::string& url, const std::string& body, const std::string& length) {
    return "POST " + url + " HTTP/1.1\r\nHost: " + HostOf(url) + "\r\nContent-Length: " + length + "\r\n\r\n" + body;
}

// The lines from "X-RQ-1.0" to the end of a header, without the blank line.
std::vector<std::string> AccelerationLines(const std::string& header) {
    std::vector<std::string> lines;
    size_t at = header.find("X-RQ-1.0:");
    // A header without the directive gives an empty list. An empty line, where the next CRLF is
    // found at the start position itself, ends the walk, and a last line without its CRLF is left
    // out. For "X-RQ-1.0: a\r\nB: b\r\n\r\n" the result is the two lines without their line ends.
    while (at != std::string::npos && at < header.size()) {
        const size_t end = header.find("\r\n", at);
        if (end == std::string::npos || end == at) break;
        lines.push_back(header.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// A text without a CRLF comes back whole, since substr takes npos as "to the end".
std::string FirstLine(const std::string& header) { return header.substr(0, header.find("\r\n")); }

// Builds text that compresses well, because it repeats eight words. The generator's sequence is
// fixed by the C++ standard, so equal arguments give equal text in each run and two seeds give
// different texts. The loop overshoots by part of a word and the resize cuts the result to exactly
// n bytes.
std::string Text(size_t n, uint32_t seed) {
    static const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "<p>", "</p>\n", "epsilon ", "zeta "};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) s += words[rng() % 8];
    s.resize(n);
    return s;
}

// Pseudo-random bytes, repeatable for a seed, for the cases where a coder must not gain anything.
// The cast keeps the low eight bits of each generated number, so zero bytes and line ends can
// occur and the result has to be handled by length.
std::string Random(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
}

std::string FromBytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A small greyscale JPEG body as the server sends it, and the file the
// client's rebuilder makes of it.
std::string JpegBody(uint32_t width, uint32_t height, uint32_t seed, std::string* rebuilt) {
    // The picture is made as coefficients and not as pixels: the encoder takes a CoefficientImage,
    // and the expected file comes from running the rebuilder on the encoded body. The tests thus
    // compare what passed through the proxy with what a direct rebuild gives.
    std::mt19937 rng(seed);
    CoefficientImage im;
    im.width = width;
    im.height = height;
    im.components = 1;
    im.tableKind = 1;
    // Each quantiser value lies between 1 and 60, so none is zero. For t = 1 and i = 12 it is 1 +
    // (60 + 1) % 60 = 2.
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 64; ++i) im.quant[t][i] = uint8_t(1 + (i * 5 + t) % 60);
    im.Allocate();
    // The number of blocks is taken from the allocated array, with 64 coefficients to a block, so
    // this loop needs the dimensions and the component count set and Allocate called before it.
    for (size_t b = 0; b < im.blocks[0].size() / 64; ++b) {
        int16_t* z = &im.blocks[0][b * 64];
        // The first coefficient ranges from -100 to 99. About a third of the next eleven get a
        // value from -4 to 4 and the others stay as Allocate left them, so blocks differ from one
        // another but most of their coefficients are untouched.
        z[0] = int16_t(int(rng() % 200) - 100);
        for (int k = 1; k < 12; ++k)
            if (rng() % 3 == 0) z[k] = int16_t(int(rng() % 9) - 4);
    }
    std::vector<uint8_t> body, file;
    std::string error;
    // EXPECT is used here and not ASSERT, because a fatal assertion returns without a value and
    // does not compile in a function that returns a string. A failed encoding therefore shows up
    // as a test failure while the function runs on.
    EXPECT_TRUE(EncodeJpegBody(im, &body, &error)) << error;
    EXPECT_EQ(RebuildImage(ImageKind::kJpeg, body, 0, &file), WS_COMPLETE);
    *rebuilt = FromBytes(file);
    return FromBytes(body);
}

// The GIF counterpart of JpegBody: a one-frame picture is encoded into the server's form and
// rebuilt once directly, and that file goes into rebuilt as the expected browser body. Frame and
// screen have the same size, so the frame covers the whole picture.
std::string GifBody(uint16_t width, uint16_t height, uint32_t seed, std::string* rebuilt) {
    std::mt19937 rng(seed);
    GifSourceFrame f;
    f.colours = 16;
    f.width = width;
    f.height = height;
    // Sixteen colours of three bytes each make the 48 palette bytes. The pixels below are taken
    // modulo 16, so each index has a palette entry.
    for (int i = 0; i < 48; ++i) f.palette.push_back(uint8_t(rng()));
    for (size_t i = 0; i < size_t(width) * height; ++i) f.pixels.push_back(uint8_t(rng() % 16));
    GifSourceImage im;
    im.screenWidth = width;
    im.screenHeight = height;
    im.frames.push_back(f);
    std::vector<uint8_t> body, file;
    std::string error;
    EXPECT_TRUE(EncodeGifBody(im, &body, &error)) << error;
    EXPECT_EQ(RebuildImage(ImageKind::kGif, body, 0, &file), WS_COMPLETE);
    *rebuilt = FromBytes(file);
    return FromBytes(body);
}

// Records the URLs it is asked for writers of; the writers pass everything.
class RecordingWriterFactory : public BrowserCacheWriterFactory {
public:
    // Each writer appends to the string of the factory that made it, so the factory has to outlive
    // its writers. With several writers the bytes would run together in that one string; the test
    // using it expects a single writer.
    struct Writer : BrowserCacheWriterBase {
        std::string* seen;
        // Reports the full length as written and success, so the stream above has no reason to
        // hold bytes back or to stop using the writer.
        bool Write(const char* data, int32_t length, bool, int32_t* written) override {
            seen->append(data, size_t(length));
            *written = length;
            return true;
        }
    };
    std::vector<std::string> urls;
    std::string seen;
    // The URL is copied into the list before the writer is made, so the test can check it after
    // the request is over. The factory keeps no pointer to the writer it hands out.
    BrowserCacheWriterBase* Create(const char* url) override {
        urls.push_back(url);
        auto* w = new Writer;
        w->seen = &seen;
        return w;
    }
};

// Each test gets a new store file in its own temporary directory and its own host name, while the
// heaps and the byte counters are shared by the whole process. The members are public because the
// case tables reach them through an AccelProxyTest pointer, which protected access from the
// derived test classes would not allow.
class AccelProxyTest : public ::testing::Test {
public:
    void SetUp() override {
        TransientString::Initialize();
        // The heap and the counters are made once and TearDown leaves them, so they carry over
        // from test to test. Counter checks must therefore compare two readings and cannot expect
        // absolute values.
        if (!TransientHeap::GetInstance()) TransientHeap::CreateInstance();
        if (!ByteStatistics::GetInstance()) ByteStatistics::Create(0, 0, 0, 0);
        // A fatal failure here makes googletest skip the test body, which would otherwise use a
        // store that is not open.
        ASSERT_TRUE(ObjectStore::OpenAtStart(m_dir.File("dwl.db").c_str(), 4096));
        m_tag = TestSupport::UniqueName("u");
    }
    // Closes the store before the temporary directory goes, since the directory is a member and is
    // destroyed after TearDown. The factory pointer is reset because a test's factory is a local
    // of the test and must not stay registered for the next one.
    void TearDown() override {
        ObjectStore::Shutdown();
        AcceleratedProxyLinks::SetBrowserCacheWriterFactory(nullptr);
    }

    // A URL of this test run: the WinInet cache of the Wine prefix outlives it.
    std::string Url(const std::string& path) const { return "http://" + m_tag + ".example.com" + path; }

    // Files bytes under the key made from the URL. The stamp is what a "Query Update" line later
    // reports for a plain object, and the number comes back as the last part of the stored path:
    // the test that stores 0x5151 finds "20817" there.
    static void Store(const std::string& url, const std::string& data, uint64_t stamp, uint32_t number = 0) {
        char* key = MakeStoreKey(url.data(), int(url.size()));
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(ObjectStore::GetInstance()->Insert(key, int(strlen(key)), reinterpret_cast<const uint8_t*>(data.data()),
                                                     uint32_t(data.size()), stamp, number),
                  0);
        TransientString::Free(key);
    }
    // What the store gives for a URL, as the proxy looks it up.
    static std::string Stored(const std::string& url, uint64_t* stamp = nullptr, std::string* path = nullptr) {
        char* canonical = CanonicalizeURL(url.data(), int(url.size()));
        if (!canonical) return "";
        // The extension is what follows the last dot of the canonical URL, "jpg" for a path such
        // as "/img/a.jpg". The lookup gets it beside the URL because the store can also match an
        // object by its extension; this is why some tests take a new host for each case.
        const char* dot = strrchr(canonical, '.');
        const std::string ext = dot ? dot + 1 : "";
        TransientHeap::GetInstance()->Free(canonical);
        char* name = nullptr;
        uint64_t s = 0;
        LinearBuffer* b = ObjectStore::GetInstance()->Lookup(url.data(), int(url.size()), ext.data(), int(ext.size()),
                                                              &name, &s);
        std::string out;
        // A missing object leaves the result empty, and so does an object of no bytes; a caller
        // that must tell them apart asks for the stamp or the path too. The bytes are copied out
        // before the buffer that holds them is deleted.
        if (b) {
            const char* p;
            int32_t n;
            b->Peek(&p, &n);
            out.assign(p, size_t(n));
            delete b;
        }
        if (stamp) *stamp = s;
        // The name is copied into the caller's string before it is freed below. When the lookup
        // gives no name, the caller's path stays as it was.
        if (path && name) *path = name;
        TransientString::Free(name);
        return out;
    }
    // Puts a file into the WinInet cache under the name the proxy's cache layer uses.
    static bool CacheFile(const std::string& url, const std::string& bytes) {
        char* entry = MakeCacheEntryUrl(url.data(), int(url.size()));
        char local[MAX_PATH + 1] = {};
        // WinInet wants three steps in this order: create the entry to get a local file name,
        // write the file there, then commit it under the entry's URL. The && chain stops at the
        // first failure, so an entry whose file could not be written is not committed.
        bool ok = entry && CreateUrlCacheEntryA(entry, DWORD(bytes.size()), nullptr, local, 0) &&
                  TestSupport::WriteFileBytes(local, bytes);
        // Zero file times tell WinInet that neither the expiry nor the last modification of the
        // entry is known.
        FILETIME none{};
        ok = ok && CommitUrlCacheEntryA(entry, local, none, none, NORMAL_CACHE_ENTRY, nullptr, 0, nullptr, entry);
        TransientString::Free(entry);
        return ok;
    }
    // Builds the small record that stands in the store for an image kept in the WinInet cache: a
    // 16-byte tag, then the coded length and the checksum, each as four bytes with the lowest
    // first. The length 777 is 0x0309 and becomes 09 03 00 00; the whole record has 24 bytes.
    static std::string Record(uint32_t encodedLength, uint32_t crc) {
        std::string r = ":ws-fRRe45-d3tB:";
        for (uint32_t v : {encodedLength, crc})
            for (int i = 0; i < 4; ++i) r += char(v >> (8 * i));
        return r;
    }
    // Rewrites bytes of the store file (names are kept as they are written).
    void PatchStoreFile(const std::string& from, const std::string& to) {
        // The store is shut down first, so that the file is closed and complete when it is read
        // and rewritten, and is opened again afterwards. The replacement should have the length of
        // the original, since bytes are swapped in place and nothing else in the file is adjusted.
        ObjectStore::Shutdown();
        const std::string path = m_dir.File("dwl.db");
        std::string file = TestSupport::ReadFileBytes(path);
        size_t at = file.find(from);
        ASSERT_NE(at, std::string::npos);
        // The search goes on from the place just replaced, so a replacement that contains the
        // searched text would be found again without end.
        for (; at != std::string::npos; at = file.find(from, at)) file.replace(at, from.size(), to);
        ASSERT_TRUE(TestSupport::WriteFileBytes(path, file));
        ASSERT_EQ(ObjectStore::Open(path.c_str()), 0);
    }
    static uint64_t Count(ByteStatistics::Counter c) { return ByteStatistics::GetInstance()->Get(c); }

    TestSupport::TempDir m_dir;
    std::string m_tag;
};

}  // namespace

// ---------------------------------------------------------------- request side

TEST_F(AccelProxyTest, RequestsReachTheServerWithTheirAccelerationLines) {
    // The expectations are functions because they depend on the fixture: the URLs hold the host
    // name of this run, and the stored path can be read only after browse has put the object into
    // the store. The loop below calls browse before lines for that reason.
    struct Case {
        const char* name;
        std::function<std::string(AccelProxyTest*)> browse;  // prepares the store, returns the browser's bytes
        std::function<std::string(AccelProxyTest*)> firstLine;
        std::function<std::vector<std::string>(AccelProxyTest*)> lines;
        std::string body;
        uint32_t quality = 0;
    };
    const std::string form = Text(3000, 1);
    const Case cases[] = {
        {"GET without a stored object",
         [](AccelProxyTest* t) { return Get(t->Url("/index.html")); },
         [](AccelProxyTest* t) { return "GET " + t->Url("/index.html") + " HTTP/1.1"; },
         [](AccelProxyTest*) {
             // With the rig's quality of 0 the optimizer line reads "5,4". Later cases show the
             // pairs for other settings: 3 gives "30,32" and 5 gives "69,69".
             return std::vector<std::string>{"X-RQ-1.0: Query New", "X-ImageOptimizer: 5,4",
                                             "X-Settings-Header: 1;0;0;0;0;0;0"};
         },
         ""},
        {"POST with a body",
         [&](AccelProxyTest* t) { return Post(t->Url("/form.cgi"), form, "3000"); },
         [](AccelProxyTest* t) { return "POST " + t->Url("/form.cgi") + " HTTP/1.1"; },
         [](AccelProxyTest*) {
             // The body goes out compressed, so the browser's own count travels in an extra
             // X-Content-Length line placed between the optimizer and the settings lines.
             return std::vector<std::string>{"X-RQ-1.0: Query New", "X-ImageOptimizer: 30,32",
                                             "X-Content-Length: 3000", "X-Settings-Header: 1;0;0;0;0;0;0"};
         },
         form, 3},
        {"Content-Length of one zero",
         [](AccelProxyTest* t) { return Post(t->Url("/empty.cgi"), "", "0"); },
         [](AccelProxyTest* t) { return "POST " + t->Url("/empty.cgi") + " HTTP/1.1"; },
         [](AccelProxyTest*) {
             // A Content-Length of exactly "0" adds no X-Content-Length line.
             return std::vector<std::string>{"X-RQ-1.0: Query New", "X-ImageOptimizer: 69,69",
                                             "X-Settings-Header: 1;0;0;0;0;0;0"};
         },
         "", 5},
        {"Content-Length of two zeros",
         [](AccelProxyTest* t) { return Post(t->Url("/empty.cgi"), "", "00"); },
         [](AccelProxyTest* t) { return "POST " + t->Url("/empty.cgi") + " HTTP/1.1"; },
         [](AccelProxyTest*) {
             // "00" is the same number as "0" but another text, and here the extra line appears
             // with the browser's spelling unchanged. The pair of cases pins down that the value
             // is passed on as text.
             return std::vector<std::string>{"X-RQ-1.0: Query New", "X-ImageOptimizer: 5,4", "X-Content-Length: 00",
                                             "X-Settings-Header: 1;0;0;0;0;0;0"};
         },
         ""},
        {"full-quality image",
         [](AccelProxyTest* t) { return Get(t->Url("/pic.jpg?QZImageQuality=Full")); },
         [](AccelProxyTest* t) { return "GET " + t->Url("/pic.jpg") + " HTTP/1.1"; },
         [](AccelProxyTest*) {
             // The marker in the query is taken off the URL the server sees, and the optimizer
             // line is left out entirely.
             return std::vector<std::string>{"X-RQ-1.0: Query New", "X-Settings-Header: 1;0;0;0;0;0;0"};
         },
         ""},
        {"stored object",
         [](AccelProxyTest* t) {
             Store(t->Url("/news/page.html"), "stored bytes", 4242);
             return Get(t->Url("/news/page.html"));
         },
         [](AccelProxyTest* t) { return "GET " + t->Url("/news/page.html") + " HTTP/1.1"; },
         [](AccelProxyTest* t) {
             std::string path;
             Stored(t->Url("/news/page.html"), nullptr, &path);
             // The path comes from the same lookup the proxy does, so the test does not depend on
             // how the store numbers or names its objects. The 4242 is the stamp given when the
             // object was stored.
             return std::vector<std::string>{"X-RQ-1.0: Query Update\t" + path + "\t4242", "X-ImageOptimizer: 5,4",
                                             "X-Settings-Header: 1;0;0;0;0;0;0"};
         },
         ""},
        {"stamp of 2^31 and more",
         [](AccelProxyTest* t) {
             Store(t->Url("/big.css"), "stored bytes", (uint64_t(1) << 31) + 5);
             return Get(t->Url("/big.css"));
         },
         [](AccelProxyTest* t) { return "GET " + t->Url("/big.css") + " HTTP/1.1"; },
         [](AccelProxyTest* t) {
             std::string path;
             Stored(t->Url("/big.css"), nullptr, &path);
             // The stamp goes out as a signed 32-bit number. 2^31 + 5 is 2147483653, and less 2^32
             // it is -2147483643.
             return std::vector<std::string>{"X-RQ-1.0: Query Update\t" + path + "\t-2147483643",
                                             "X-ImageOptimizer: 5,4", "X-Settings-Header: 1;0;0;0;0;0;0"};
         },
         ""},
        {"tagged record with its cache file",
         [](AccelProxyTest* t) {
             const std::string image(5000, 'j');
             // The record's stamp is the size of the cached file, 5000 for both, and this
             // agreement makes the record usable. The request then names the coded length out of
             // the record, 777, and not the 5000 bytes of the file.
             EXPECT_TRUE(CacheFile(t->Url("/img/a.jpg"), image));
             Store(t->Url("/img/a.jpg"), Record(777, 99), image.size(), 99);
             return Get(t->Url("/img/a.jpg"));
         },
         [](AccelProxyTest* t) { return "GET " + t->Url("/img/a.jpg") + " HTTP/1.1"; },
         [](AccelProxyTest* t) {
             std::string path;
             Stored(t->Url("/img/a.jpg"), nullptr, &path);
             return std::vector<std::string>{"X-RQ-1.0: Query Update\t" + path + "\t777", "X-ImageOptimizer: 5,4",
                                             "X-Settings-Header: 1;0;0;0;0;0;0"};
         },
         ""},
        {"tagged record without its cache file",
         [](AccelProxyTest* t) {
             // Same record, but there is no file in the WinInet cache to go with it. Asking for an
             // update would leave the client without the picture it claims to have, so the request
             // has to be "Query New".
             Store(t->Url("/img/gone.jpg"), Record(777, 99), 5000, 99);
             return Get(t->Url("/img/gone.jpg"));
         },
         [](AccelProxyTest* t) { return "GET " + t->Url("/img/gone.jpg") + " HTTP/1.1"; },
         [](AccelProxyTest*) {
             return std::vector<std::string>{"X-RQ-1.0: Query New", "X-ImageOptimizer: 5,4",
                                             "X-Settings-Header: 1;0;0;0;0;0;0"};
         },
         ""},
        {"tagged record of a cache file of another size",
         [](AccelProxyTest* t) {
             // The file exists but has 4000 bytes where the stamp says 5000, so it is not the
             // picture the record was written for.
             EXPECT_TRUE(CacheFile(t->Url("/img/b.jpg"), std::string(4000, 'j')));
             Store(t->Url("/img/b.jpg"), Record(777, 99), 5000, 99);
             return Get(t->Url("/img/b.jpg"));
         },
         [](AccelProxyTest* t) { return "GET " + t->Url("/img/b.jpg") + " HTTP/1.1"; },
         [](AccelProxyTest*) {
             return std::vector<std::string>{"X-RQ-1.0: Query New", "X-ImageOptimizer: 5,4",
                                             "X-Settings-Header: 1;0;0;0;0;0;0"};
         },
         ""},
        {"tagged record too short for its length",
         [](AccelProxyTest* t) {
             // The file size and the stamp agree at 18, which leaves the record itself as the
             // single fault: 18 bytes are the 16-byte tag and two of the four length bytes.
             EXPECT_TRUE(CacheFile(t->Url("/img/c.jpg"), std::string(18, 'j')));
             Store(t->Url("/img/c.jpg"), Record(777, 99).substr(0, 18), 18, 99);
             return Get(t->Url("/img/c.jpg"));
         },
         [](AccelProxyTest* t) { return "GET " + t->Url("/img/c.jpg") + " HTTP/1.1"; },
         [](AccelProxyTest*) {
             return std::vector<std::string>{"X-RQ-1.0: Query New", "X-ImageOptimizer: 5,4",
                                             "X-Settings-Header: 1;0;0;0;0;0;0"};
         },
         ""},
        {"store name with control bytes from a decoded URL",
         [](AccelProxyTest* t) {
             // The store refuses such names now, but a file written before may hold them.
             Store(t->Url("/a.jQQX-Evil:Q1"), "stored bytes", 10);
             // Both texts have 12 bytes, so the patch leaves the layout of the store file as it
             // was. The placeholder letters become CR, LF and a space, which turns the name into
             // one that would end the directive line and start a header of its own.
             t->PatchStoreFile("jQQX-Evil:Q1", "j\r\nX-Evil: 1");
             std::string path;
             // "%0D%0A" and "%20" decode to the patched bytes, so this URL finds the object. The
             // check on the path proves that the lookup succeeds; without it, "Query New" could
             // simply mean that nothing was found.
             Stored(t->Url("/a.j%0D%0AX-Evil:%201"), nullptr, &path);
             EXPECT_NE(path.find("\r\nX-Evil: 1"), std::string::npos) << "the store gives the name as it holds it";
             return Get(t->Url("/a.j%0D%0AX-Evil:%201"));
         },
         [](AccelProxyTest* t) { return "GET " + t->Url("/a.j%0D%0AX-Evil:%201") + " HTTP/1.1"; },
         [](AccelProxyTest*) {
             return std::vector<std::string>{"X-RQ-1.0: Query New", "X-ImageOptimizer: 5,4",
                                             "X-Settings-Header: 1;0;0;0;0;0;0"};
         },
         ""},
    };
    // A new rig for each case gives each request a new proxy, a new channel and a coder without
    // history. The store is shared by the cases, which keep apart by their paths.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccelRig rig(ChannelACodec::kNative, 9, c.quality);
        rig.Browse(c.browse(this));
        ASSERT_TRUE(rig.RunUntil([&] { return rig.server.requests.size() == 1; }));
        const ServerRequest& r = rig.server.requests[0];
        EXPECT_EQ(FirstLine(r.header), c.firstLine(this));
        EXPECT_EQ(AccelerationLines(r.header), c.lines(this));
        // A line break let through from a stored name would show up as this extra header at the
        // server.
        EXPECT_EQ(Header(r.header, "X-Evil"), "");
        EXPECT_EQ(r.body, c.body);
        if (!c.body.empty()) {
            EXPECT_TRUE(r.bodyDecoded);
            EXPECT_LT(r.rawBody.size(), c.body.size());  // it went compressed
        }
        EXPECT_FALSE(rig.server.channelABroken);
        EXPECT_TRUE(rig.server.error.empty()) << rig.server.error;
        EXPECT_TRUE(rig.server.strayData.empty());
        // No response is scripted, so the lookup made for the request is still waiting for the
        // response that will use it.
        EXPECT_EQ(rig.proxy->PendingLookups(), 1);
    }
}

TEST_F(AccelProxyTest, ChunkedRequestBodyReachesTheServerWhole) {
    const std::string form = Text(9000, 41);
    std::string chunked;
    // The 9000 bytes are cut into pieces of 4000, 4000 and 1000, written with the chunk sizes
    // "fa0", "fa0" and "3e8". The closing "0" chunk is added where the request is put together.
    for (size_t at = 0; at < form.size(); at += 4000) {
        const std::string piece = form.substr(at, 4000);
        char size[16];
        snprintf(size, sizeof size, "%zx\r\n", piece.size());
        chunked += size + piece + "\r\n";
    }
    AccelRig rig;
    rig.Browse("POST " + Url("/upload.cgi") + " HTTP/1.1\r\nHost: " + HostOf(Url("/")) +
               "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked + "0\r\n\r\n");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.requests.size() == 1; }));
    const ServerRequest& r = rig.server.requests[0];
    EXPECT_EQ(AccelerationLines(r.header)[0], "X-RQ-1.0: Query New");
    EXPECT_TRUE(r.bodyDecoded);
    EXPECT_TRUE(r.body == form) << r.body.size();
}

TEST_F(AccelProxyTest, RequestAndResponseBytesAreCountedOnBothSides) {
    // The counters cover the whole process, so the values before the exchange are kept and the
    // checks compare differences.
    const uint64_t fromClient = Count(ByteStatistics::FromClient);
    const uint64_t toServer = Count(ByteStatistics::ToServer);
    const uint64_t fromServer = Count(ByteStatistics::FromServer);
    const uint64_t toClient = Count(ByteStatistics::ToClient);
    const std::string request = Post(Url("/count.cgi"), Text(2500, 42), "2500");
    const std::string response = ChunkedResponse("Content-Type: text/plain\r\n", Text(7000, 43));
    AccelRig rig;
    rig.server.Script(rig.channel, {response, 1000});
    rig.Browse(request);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Responses().size() == 1 && rig.Responses()[0].complete; }));
    // Bytes may still wait in the tunnel's ring when the browser has its response. They have to be
    // out before the count of what went to the server is compared with what the tunnel recorded.
    rig.FlushTunnel();
    EXPECT_EQ(Count(ByteStatistics::FromClient) - fromClient, request.size());
    EXPECT_EQ(Count(ByteStatistics::ToServer) - toServer, rig.tunnel->sent.size());
    EXPECT_EQ(Count(ByteStatistics::FromServer) - fromServer, response.size());  // data packets' payloads
    EXPECT_EQ(Count(ByteStatistics::ToClient) - toClient, rig.Received().size());
}

TEST_F(AccelProxyTest, PipelinedRequestsQueueTheirLookupsAndTheFirstResponseTakesTheFirst) {
    AccelRig rig;
    const std::string object = Text(20000, 2), first = object.substr(3000, 9000) + Text(500, 3);
    const std::string second = Text(7000, 4);
    ServerCoder keepCoder;
    Store(Url("/a.html"), keepCoder.Message(object), object.size());
    // The same coder coded the stored object first, so this message refers back to it and can be
    // decoded only with that object as the starting point. The second body comes from a new coder
    // and needs no history. If the lookups were taken in the wrong order, the first response would
    // not decode.
    const std::string firstBody = keepCoder.Message(first);
    const std::string secondBody = ServerCoder().Message(second);

    rig.Browse(Get(Url("/a.html")) + Get(Url("/b.css")));
    // Both requests are waited for before any response is scripted, so that two lookups are really
    // queued at once.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.requests.size() == 2; }));
    EXPECT_EQ(rig.proxy->PendingLookups(), 2);
    EXPECT_NE(AccelerationLines(rig.server.requests[0].header)[0].find("Query Update"), std::string::npos);
    EXPECT_EQ(AccelerationLines(rig.server.requests[1].header)[0], "X-RQ-1.0: Query New");

    rig.server.Script(rig.channel, {ChunkedResponse("X-RQ-1.0: Keep\r\n", firstBody)});
    rig.server.Script(rig.channel, {ChunkedResponse("X-RQ-1.0: Use Default\r\n", secondBody)});
    ASSERT_TRUE(rig.RunUntil([&] {
        auto r = rig.Responses();
        return r.size() == 2 && r[1].complete;
    }));
    const auto responses = rig.Responses();
    EXPECT_TRUE(responses[0].body == first);
    EXPECT_TRUE(responses[1].body == second);
    EXPECT_EQ(rig.proxy->PendingLookups(), 0);
}

// The engine's setter stores the quality on the accelerator thread while the
// proxy lives on the HTTP thread: the proxy reads the typed value afresh at each
// request, so its next request asks for the new quality.
TEST_F(AccelProxyTest, AQualityStoredFromAnotherThreadReachesTheLivingProxysNextRequest) {
    // The rig's starting quality of 5 gives "69,69" and the later 1 gives "10,8", so the two
    // headers show which value each request was built with.
    AccelRig rig(ChannelACodec::kNative, 9, 5);
    rig.Browse(Get(Url("/first.jpg")));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.requests.size() == 1; }));
    std::thread setter([&] { rig.quality.store(1); });
    // The thread is joined before the second request is given to the proxy, so the new value is
    // surely in place and the result does not depend on timing.
    setter.join();
    rig.Browse(Get(Url("/second.jpg")));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.requests.size() == 2; }));
    EXPECT_EQ(Header(rig.server.requests[0].header, "X-ImageOptimizer"), "69,69");
    EXPECT_EQ(Header(rig.server.requests[1].header, "X-ImageOptimizer"), "10,8");
}

// ---------------------------------------------------------------- response side

TEST_F(AccelProxyTest, EachVerbStacksItsChainAndTheBrowserGetsTheOriginBody) {
    RecordingWriterFactory factory;
    AcceleratedProxyLinks::SetBrowserCacheWriterFactory(&factory);
    std::string jpeg, gif;
    const std::string jpegBody = JpegBody(64, 48, 7, &jpeg);
    const std::string gifBody = GifBody(40, 30, 8, &gif);
    const std::string page = Text(60000, 5);
    const std::string object = Text(30000, 6), kept = object.substr(2000, 20000) + Text(4000, 9);
    // Each row describes one response and four results of it: the chain while the body is running,
    // the bytes the browser gets, what the store holds afterwards and, by its framing, a response
    // that ends properly.
    struct Case {
        const char* name;
        std::string path;
        std::string headers;  // the server's, before the framing
        std::string body;     // as the server sends it
        std::string origin;   // what the browser must get
        std::string shape;    // the client write chain in the middle of the body
        std::string stored;   // the object store's copy afterwards ("" none)
    };
    const std::string grown = object + Text(300, 10);
    // A coder changes with each message, so each Keep body has its own coder that has first coded
    // the object. That puts it in the state of a server whose client already holds the object, and
    // the second message is the body to send.
    ServerCoder keepCoder, sameCoder, grownCoder;
    const std::string storedObject = keepCoder.Message(object);
    const std::string keepBody = keepCoder.Message(kept);
    // The result of this first call is dropped: coding is repeatable, so it would be the same
    // bytes as storedObject. The call is there for the state it leaves in the coder.
    sameCoder.Message(object);
    const std::string sameBody = sameCoder.Message(object);
    grownCoder.Message(object);
    const std::string grownBody = grownCoder.Message(grown);
    const std::string saveBody = ServerCoder().Message(page);
    // In these shapes ">" leads to the next stream and the brackets after Tee hold its second
    // branch. In a Keep chain the decoded text goes down the main branch to the browser and, in
    // the branch, through the limit, checksum, comparison and new coding to the store.
    const std::string keepShape =
        "HTTPCloseWriteStream > NativeDecompressWriteStream > Tee[CaptureLimitWriteStream > ChecksumWriteStream > "
        "UnchangedBodyWriteStream > BufferingWriteStream > NativeCompressWriteStream > StoreCaptureWriteStream] > "
        "HTTPChunkWriteStream > ConnectionWriteStream";
    // The stored column differs by verb. Save and Process keeps the coded bytes just as they came.
    // A changed Keep body is coded afresh as a single message, hence the new ServerCoder, while an
    // unchanged one leaves the stored bytes as they were. An image for the WinInet cache leaves
    // only the 24-byte record.
    const Case cases[] = {
        {"Use Default", "/page.html", "X-RQ-1.0: Use Default\r\nContent-Type: text/html\r\n", ServerCoder().Message(page),
         page, "HTTPCloseWriteStream > NativeDecompressWriteStream > HTTPChunkWriteStream > ConnectionWriteStream", ""},
        {"Save and Process", "/save.html",
         "X-RQ-1.0: Save and Process\tsite/html/1\t60000\r\nContent-Type: text/html\r\n", saveBody, page,
         "HTTPCloseWriteStream > Tee[StoreCaptureWriteStream] > NativeDecompressWriteStream > ChecksumWriteStream > "
         "HTTPChunkWriteStream > ConnectionWriteStream",
         saveBody},
        {"Keep", "/kept.html", "X-RQ-1.0: Keep\r\nContent-Type: text/html\r\n", keepBody, kept, keepShape,
         ServerCoder().Message(kept)},
        {"Keep of an unchanged body", "/same.html", "X-RQ-1.0: Keep\r\nContent-Type: text/html\r\n", sameBody, object,
         keepShape, storedObject},
        {"Keep of a body grown at its end", "/grown.html", "X-RQ-1.0: Keep\r\nContent-Type: text/html\r\n", grownBody,
         grown, keepShape, ServerCoder().Message(grown)},
        {"No Compress JPEG", "/pic.jpg",
         "X-RQ-1.0: No Compress\r\nContent-Type: image/jpeg\r\nX-JpegEncoder: 1\r\nX-OriginalLength: 9000\r\n",
         jpegBody, jpeg, "HTTPCloseWriteStream > DecodeJpegWriteStream > HTTPChunkWriteStream > ConnectionWriteStream",
         ""},
        {"No Compress GIF", "/anim.gif",
         "X-RQ-1.0: No Compress\r\nContent-Type: IMAGE/GIF\r\nX-GifEncoder: 1\r\n", gifBody, gif,
         "HTTPCloseWriteStream > DecodeGifWriteStream > HTTPChunkWriteStream > ConnectionWriteStream", ""},
        {"No Compress JPEG into the WinInet cache", "/cached.jpg",
         "X-RQ-1.0: No Compress\r\nContent-Type: image/jpeg\r\nX-JpegEncoder: 1\r\nCache-Control: max-age=600\r\n"
         "X-CRC: 0x1234\r\n",
         jpegBody, jpeg,
         "HTTPCloseWriteStream > DecodeJpegWriteStream > WinInetCacheWriteStream > HTTPChunkWriteStream > "
         "ConnectionWriteStream",
         Record(uint32_t(jpegBody.size()), 0x1234)},
        {"No Compress full-quality JPEG", "/full.jpg?QZImageQuality=Full",
         "X-RQ-1.0: No Compress\r\nContent-Type: image/jpeg\r\nX-JpegEncoder: 1\r\n", jpegBody, jpeg,
         "HTTPCloseWriteStream > DecodeJpegWriteStream > ProviderFilterWriteStream > HTTPChunkWriteStream > "
         "ConnectionWriteStream",
         ""},
        {"No Compress text", "/plain.txt", "X-RQ-1.0: No Compress\r\nContent-Type: text/plain\r\n", page, page,
         "HTTPCloseWriteStream > HTTPChunkWriteStream > ConnectionWriteStream", ""},
        {"no directive", "/bare.txt", "Content-Type: text/plain\r\n", page, page,
         "HTTPCloseWriteStream > HTTPChunkWriteStream > ConnectionWriteStream", ""},
        {"malformed directive", "/bad.txt", "X-RQ-1.0: Save and Process\tk\\ey\t1\r\nContent-Type: text/plain\r\n", page,
         page,
         "HTTPCloseWriteStream > HTTPChunkWriteStream > ConnectionWriteStream", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A host of its own: the store's lookup would find another case's object by its extension.
        m_tag = TestSupport::UniqueName("v");
        // The three rows whose names begin with "Keep" need an object in the store before the
        // request; the name is compared on its first four characters. A new Keep row has to keep
        // that prefix.
        if (std::string(c.name).compare(0, 4, "Keep") == 0) Store(Url(c.path), storedObject, object.size());
        AccelRig rig;
        // Two small packets: the header and the start of the body.
        rig.server.Script(rig.channel, {ChunkedResponse(c.headers, c.body, 100), 200});
        // After two packets of at most 200 bytes the server stops, so the response stands still
        // inside its body and the chain can be looked at. The budget of -1 further down lifts the
        // stop.
        rig.server.SetPacketBudget(rig.channel, 2);
        rig.Browse(Get(Url(c.path)));
        ASSERT_TRUE(rig.RunUntil([&] { return rig.proxy->ResponseState() == HTTP1p1Proxy::kBody; }));
        EXPECT_EQ(ChainShape(rig.proxy->ClientChain()), c.shape);
        rig.server.SetPacketBudget(rig.channel, -1);
        ASSERT_TRUE(rig.RunUntil([&] {
            auto r = rig.Responses();
            return r.size() == 1 && r[0].complete;
        }));
        const BrowserResponse r = rig.Responses()[0];
        EXPECT_TRUE(r.body == c.origin) << r.body.size() << " bytes, expected " << c.origin.size();
        // These headers are meant for the proxy alone. They are looked for in each case, also
        // where the server did not send them.
        for (const char* stripped : {"X-RQ-1.0", "X-OriginalLength", "X-CRC", "X-JpegEncoder", "X-GifEncoder"})
            EXPECT_EQ(Header(r.header, stripped), "") << stripped;
        EXPECT_NE(Header(r.header, "Content-Type"), "");
        // With the response complete, the body's streams are gone and the chain is again the one
        // that waits for a response header.
        EXPECT_EQ(ChainShape(rig.proxy->ClientChain()), "HTTPResponseHeaderWriteStream > ConnectionWriteStream");
        uint64_t stamp = 0;
        EXPECT_TRUE(Stored(Url(c.path), &stamp) == c.stored) << Stored(Url(c.path)).size();
    }
    // Only the full-quality row has a ProviderFilterWriteStream in its chain, so the factory is
    // asked once over all rows. It sees the rebuilt JPEG and not the coded body, because the
    // filter sits below the decoder.
    ASSERT_EQ(factory.urls.size(), 1u);
    EXPECT_EQ(factory.urls[0].substr(factory.urls[0].find(".example.com")),
              ".example.com/full.jpg?QZImageQuality=Full");  // the lookup URL keeps the marker
    EXPECT_TRUE(factory.seen == jpeg);
}

// A length the server counted holds only for a body that reaches the browser as
// it came. A rebuilt picture or a decoded body is another length: it goes on
// chunked, whichever length the server sent ("Content-Length" of the coded bytes,
// "X-Content-Length" of its own count), and a body passed as it is keeps its length.
TEST_F(AccelProxyTest, ABodyTheChainMakesAnotherLengthGoesOnChunkedWhateverLengthTheServerSent) {
    std::string jpeg, gif;
    const std::string jpegBody = JpegBody(64, 48, 21, &jpeg);
    const std::string gifBody = GifBody(40, 30, 22, &gif);
    const std::string page = Text(20000, 23);
    const std::string coded = ServerCoder().Message(page);
    const std::string jpegHead = "X-RQ-1.0: No Compress\r\nContent-Type: image/jpeg\r\nX-JpegEncoder: 1\r\n";
    const std::string gifHead = "X-RQ-1.0: No Compress\r\nContent-Type: image/gif\r\nX-GifEncoder: 1\r\n";
    // Makes a response whose Content-Length counts the bytes on the wire, which for a coded body
    // is not the length the browser will see. The after text is placed behind that line so that a
    // second length header can follow it.
    const auto withLength = [](const std::string& head, const std::string& body, const std::string& after) {
        return "HTTP/1.1 200 OK\r\n" + head + "Content-Length: " + std::to_string(body.size()) + "\r\n" + after +
               "\r\n" + body;
    };
    const struct {
        const char* name;
        std::string path;
        std::string response;
        std::string origin;  // what the browser must get
        // One value drives two checks: an empty length means no Content-Length and "chunked" as
        // Transfer-Encoding, and a number means that Content-Length and no Transfer-Encoding.
        std::string length;  // the browser's Content-Length, "" when chunked
    } cases[] = {
        {"JPEG with its coded length", "/c.jpg", withLength(jpegHead, jpegBody, ""), jpeg, ""},
        {"JPEG with both lengths", "/b.jpg", withLength(jpegHead, jpegBody, "X-Content-Length: 9000\r\n"), jpeg, ""},
        {"GIF with the server's count", "/x.gif",
         ChunkedResponse(gifHead + "X-Content-Length: " + std::to_string(gifBody.size()) + "\r\n", gifBody), gif, ""},
        {"Use Default with its coded length", "/u.html",
         withLength("X-RQ-1.0: Use Default\r\nContent-Type: text/html\r\n", coded, ""), page, ""},
        {"text passed as it came", "/p.txt",
         withLength("X-RQ-1.0: No Compress\r\nContent-Type: text/plain\r\n", page, ""), page,
         std::to_string(page.size())},
        {"picture passed as it came", "/p.png",
         withLength("X-RQ-1.0: No Compress\r\nContent-Type: image/png\r\n", gifBody, ""), gifBody,
         std::to_string(gifBody.size())},
    };
    // The last two rows have the same verb as the image rows but nothing in the chain changes the
    // bytes, so 20000 bytes of text stay "20000" for the browser. The GIF bytes sent as image/png
    // without an encoder header pass in the same way.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccelRig rig;
        rig.server.Script(rig.channel, {c.response});
        rig.Browse(Get(Url(c.path)));
        ASSERT_TRUE(rig.RunUntil([&] {
            auto r = rig.Responses();
            return r.size() == 1 && r[0].complete;
        }));
        const BrowserResponse r = rig.Responses()[0];
        EXPECT_TRUE(r.body == c.origin) << r.body.size() << " bytes, expected " << c.origin.size();
        EXPECT_EQ(Header(r.header, "Content-Length"), c.length) << r.header;
        EXPECT_EQ(Header(r.header, "Transfer-Encoding"), c.length.empty() ? "chunked" : "") << r.header;
        EXPECT_EQ(Header(r.header, "X-Content-Length"), "") << r.header;
    }
}

TEST_F(AccelProxyTest, SaveAndProcessFilesTheBytesAsReceivedWithTheDecodedLengthAndCrc) {
    AccelRig rig;
    const std::string page = Text(12345, 11), body = ServerCoder().Message(page);
    rig.server.Script(rig.channel, {ChunkedResponse("X-RQ-1.0: Save and Process\tk/html/1\t12345\r\n", body)});
    rig.Browse(Get(Url("/s.html")));
    ASSERT_TRUE(rig.RunUntil([&] {
        auto r = rig.Responses();
        return r.size() == 1 && r[0].complete;
    }));
    uint64_t stamp = 0;
    std::string path;
    // The store holds the coded bytes, but its stamp and name describe the decoded page: the stamp
    // is 12345 and the last part of the path is the page's CRC-32 in decimal. The checks keep the
    // two apart, since the coded body has another length.
    EXPECT_TRUE(Stored(Url("/s.html"), &stamp, &path) == body);
    EXPECT_EQ(stamp, page.size());
    EXPECT_EQ(path.substr(path.rfind('/') + 1), std::to_string(Crc32(page.data(), uint32_t(page.size()))));
}

TEST_F(AccelProxyTest, FullQualityLocationGetsTheMarkerBack) {
    // The marker is joined with "&" when the location has a query and with "?" when it has none. A
    // question mark as the very first character is not taken as the start of a query, so "?only"
    // gets a second "?".
    const struct {
        const char* location;
        const char* expected;
    } cases[] = {
        {"http://elsewhere.example/x.jpg", "http://elsewhere.example/x.jpg?QZImageQuality=Full"},
        {"http://elsewhere.example/x.jpg?a=1", "http://elsewhere.example/x.jpg?a=1&QZImageQuality=Full"},
        {"?only", "?only?QZImageQuality=Full"},
    };
    for (const auto& c : cases) {
        AccelRig rig;
        rig.server.Script(rig.channel, {LengthResponse(std::string("Location: ") + c.location + "\r\n", "")});
        // The full-quality request and the ordinary one go out over one connection and get the
        // same Location, so the test also shows that the marker of the first request does not
        // carry over to the second.
        rig.Browse(Get(Url("/r.jpg?QZImageQuality=Full")) + Get(Url("/r.jpg")));
        rig.server.Script(rig.channel, {LengthResponse(std::string("Location: ") + c.location + "\r\n", "")});
        ASSERT_TRUE(rig.RunUntil([&] { return rig.Responses().size() == 2; }));
        const auto r = rig.Responses();
        EXPECT_EQ(Header(r[0].header, "Location"), c.expected);
        EXPECT_EQ(Header(r[1].header, "Location"), c.location);  // an ordinary request keeps it as sent
        // The rewritten Location stands as the last header of the response.
        EXPECT_EQ(HeaderNames(r[0].header).back(), "Location");
    }
}

// ---------------------------------------------------------------- cached copies

TEST_F(AccelProxyTest, RebuiltImageIsServedFromTheWinInetCacheWhenTheServerSaysUseCached) {
    std::string jpeg;
    const std::string body = JpegBody(80, 64, 12, &jpeg);
    const std::string url = Url("/logo.jpg");
    {
        // The inner scope ends this rig, with its proxy and tunnel, before the second one starts.
        // What the second rig knows of the picture can come only from the object store and the
        // WinInet cache.
        AccelRig rig;
        rig.server.Script(rig.channel, {ChunkedResponse("X-RQ-1.0: No Compress\r\nContent-Type: image/jpeg\r\n"
                                                        "X-JpegEncoder: 1\r\nExpires: Thu, 01 Jan 2037 00:00:00 GMT\r\n"
                                                        "X-CRC: 4242\r\n",
                                                        body)});
        rig.Browse(Get(url));
        ASSERT_TRUE(rig.RunUntil([&] { return rig.Responses().size() == 1 && rig.Responses()[0].complete; }));
        EXPECT_TRUE(rig.Responses()[0].body == jpeg);
    }
    AccelRig rig;
    rig.Browse(Get(url));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.requests.size() == 1; }));
    std::string path;
    Stored(url, nullptr, &path);
    // The number offered to the server is the length of the coded body from the record, not the
    // size of the rebuilt file.
    EXPECT_EQ(AccelerationLines(rig.server.requests[0].header)[0],
              "X-RQ-1.0: Query Update\t" + path + "\t" + std::to_string(body.size()));
    // The readings are taken between the request and its response, so the image counted during the
    // first rig's exchange is not in the differences.
    const uint64_t graphicsBefore = Count(ByteStatistics::GraphicsUncompressed);
    const uint64_t toClientBefore = Count(ByteStatistics::ToClient);
    // The response has an empty body: the whole picture the browser gets has to come from the
    // cache. Its original length of 31000 differs from both the coded and the rebuilt size, which
    // makes the counted value unmistakable.
    rig.server.Script(rig.channel, {ChunkedResponse("X-RQ-1.0: No Compress\r\nContent-Type: image/jpeg\r\n"
                                                    "X-UseCached: 1\r\nX-OriginalLength: 31000\r\n",
                                                    "")});
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Responses().size() == 1 && rig.Responses()[0].complete; }));
    EXPECT_TRUE(rig.Responses()[0].body == jpeg);
    // The copy counts once: as an image of its original size, and as the bytes the browser got.
    EXPECT_EQ(Count(ByteStatistics::GraphicsUncompressed) - graphicsBefore, 31000u);
    EXPECT_EQ(Count(ByteStatistics::ToClient) - toClientBefore, rig.Received().size());
}

TEST_F(AccelProxyTest, KeepOrUseCachedWithNothingStoredClosesTheBrowserConnectionWithoutABodyByte) {
    const std::string garbage = Random(3000, 13);
    const struct {
        const char* name;
        std::string headers;
    } cases[] = {
        {"Keep", "X-RQ-1.0: Keep\r\nContent-Type: text/html\r\n"},
        {"X-UseCached", "X-RQ-1.0: No Compress\r\nContent-Type: image/png\r\nX-UseCached: 1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccelRig rig;
        rig.server.Script(rig.channel, {ChunkedResponse(c.headers, garbage)});
        rig.Browse(Get(Url("/nothing.png")));
        // Run is used here and not RunUntil, because the response is not going to complete: the
        // browser gets a header and then the end of the connection.
        rig.Run();
        const auto r = rig.Responses();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_TRUE(r[0].body.empty()) << r[0].body.size() << " undecodable bytes reached the browser";
        // The closed connection is how the browser learns that the response failed, since its
        // header has already gone out. The lookup queue has to be empty too, as the response took
        // its lookup before it failed.
        EXPECT_FALSE(r[0].complete);
        EXPECT_TRUE(rig.browser->closed);
        EXPECT_FALSE(rig.proxyAlive);
        EXPECT_EQ(rig.proxy->PendingLookups(), 0);
    }
}

TEST_F(AccelProxyTest, AStoredObjectThatDoesNotDecodeIsNeverFiledAgainByAKeep) {
    const std::string object = Text(6000, 70);
    // The first 200 bytes of a coded message are not enough to decode it, so the object is found
    // by a lookup but is of no use for decoding a Keep body.
    const std::string damaged = ServerCoder().Message(object).substr(0, 200);
    const std::string keep = "X-RQ-1.0: Keep\r\nContent-Type: text/html\r\n";
    const struct {
        const char* name;
        std::string response;  // as the server sends it
    } cases[] = {
        {"an empty body", ChunkedResponse(keep, "")},
        {"a coded body", ChunkedResponse(keep, ServerCoder().Message(Text(3000, 71)))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_tag = TestSupport::UniqueName("p");
        const std::string url = Url("/damaged.html");
        // The number 0x5151 stands where a checksum would and is no real one. It reads "20817" in
        // the path, so an object filed again under a computed checksum would be noticed even if
        // its bytes were the same.
        Store(url, damaged, object.size(), 0x5151);
        AccelRig rig;
        rig.server.Script(rig.channel, {c.response});
        rig.Browse(Get(url));
        rig.Run();
        const auto r = rig.Responses();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_TRUE(r[0].body.empty());
        // The store keeps what it had: its length and checksum, not a body's of no bytes.
        uint64_t stamp = 0;
        std::string path;
        EXPECT_TRUE(Stored(url, &stamp, &path) == damaged);
        EXPECT_EQ(stamp, object.size()) << "the undecodable object was filed again as the copy of a body";
        EXPECT_EQ(path.substr(path.rfind('/') + 1), std::to_string(0x5151));
    }
}

TEST_F(AccelProxyTest, KeepCaptureIsAbandonedOnceItReachesTheStoreLimit) {
    // Incompressible, so the re-encoding for the store grows as fast as the body.
    const std::string object = Random(5000, 14), kept = Random(700000, 15);
    ServerCoder coder;
    Store(Url("/huge.bin"), coder.Message(object), object.size());
    const std::string body = coder.Message(kept);
    AccelRig rig;
    rig.server.Script(rig.channel, {ChunkedResponse("X-RQ-1.0: Keep\r\n", body, 8000), 8192});
    rig.Browse(Get(Url("/huge.bin")));
    bool abandoned = false;
    rig.browser->sendBudget = 0;  // a browser taking 20000 bytes a step: the chain is seen mid-response
    ASSERT_TRUE(rig.RunUntil([&] {
        // The budget grows with each look at the condition, so the 700000 bytes need at least 35
        // rounds. The capture gives up in the middle of the response, and the many rounds give the
        // walk below a chance to see that state.
        rig.browser->sendBudget += 20000;
        // Walks the chain from the top and looks into the second branch of each tee it meets.
        // Giving up shows as a capture limit that reports it and has no next stream any more, so
        // the coder and the capture behind it are gone. The flag is kept, because a later round
        // may find the chain already replaced.
        for (WriteStream* s = rig.proxy->ClientChain(); s;) {
            if (auto* tee = dynamic_cast<TeeWriteStream*>(s)) {
                auto* guard = dynamic_cast<CaptureLimitWriteStream*>(tee->Second());
                abandoned = abandoned || (guard && guard->IsAbandoned() && !guard->Next());
            }
            // A stream that is not layered has no next one and ends the walk; that is the
            // connection at the bottom.
            auto* layer = dynamic_cast<LayeredWriteStream*>(s);
            s = layer ? layer->Next() : nullptr;
        }
        auto r = rig.Responses();
        return r.size() == 1 && r[0].complete;
    }));
    EXPECT_TRUE(abandoned) << "the capture side kept running past the limit";
    EXPECT_TRUE(rig.Responses()[0].body == kept);
    uint64_t stamp = 0;
    Stored(Url("/huge.bin"), &stamp);
    // The stamp is still 5000, the length of the old object. The new body would have been filed
    // with 700000.
    EXPECT_EQ(stamp, object.size());  // the old object stays; nothing new was filed
}

namespace {

// The capture at the bottom of a Keep chain, keeping what is filed through it.
class FiledCapture : public StoreCaptureWriteStream {
public:
    FiledCapture() : StoreCaptureWriteStream(nullptr) {}
    // Takes all it is given into a string and does not call the base class, so no object store is
    // touched. It answers "accepted" even for the final write, and a length of zero or less adds
    // nothing and counts as nothing written.
    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override {
        if (length > 0) filed.append(data, size_t(length));
        ended = ended || final;
        *written = length > 0 ? length : 0;
        return WS_ACCEPTED;
    }
    std::string filed;
    bool ended = false;
};

}  // namespace

// The check primes the body's decoder with the stored object: a stored object that
// does not decode leaves no text of it, and an empty body that reaches the check
// then must not match that empty text and file the undecodable object again as the
// copy of a body. One that decodes is filed again for the body that is its text.
TEST_F(AccelProxyTest, AStoredObjectThePrimingCannotDecodeIsNoCopyOfABody) {
    const std::string text = Text(6000, 72);
    const std::string coded = ServerCoder().Message(text);
    const struct {
        const char* name;
        std::string stored;  // the stored object's coded bytes
        std::string body;    // the decoded body as it reaches the check, in one final write
        bool filed;          // as the stored object again
    } cases[] = {
        {"cut inside its message, an empty body", coded.substr(0, 200), "", false},
        {"one byte of it, an empty body", coded.substr(0, 1), "", false},
        {"whole, its own text", coded, text, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FiledCapture capture;
        StringWriteStream below;
        // The coded bytes are handed to the check, and the test does not delete them afterwards.
        // The capture and the two string streams stay the test's own, as locals.
        auto* storedCoded = new LinearBuffer(1016);
        storedCoded->Append(c.stored.data(), int32_t(c.stored.size()));
        UnchangedBodyWriteStream check(&below, &capture, storedCoded);
        StringWriteStream decoded;
        // Making the decoder is what primes it: it reads the stored coded bytes and leaves their
        // text with the check. This has to come before the write below, which compares the body
        // with that text.
        std::unique_ptr<NativeDecompressWriteStream> decoder(check.MakePrimedDecoder(&decoded));
        ASSERT_TRUE(decoder);
        // A model exists only when the stored object decoded. For the cut objects there is none,
        // and an empty body compared with the empty text left behind must then not count as equal.
        EXPECT_EQ(decoder->Engine()->HasModel(), c.filed) << "the priming's model";
        int32_t written = -1;
        EXPECT_EQ(check.Write(c.body.data(), int32_t(c.body.size()), true, &written), WS_COMPLETE);
        EXPECT_TRUE(capture.filed == (c.filed ? c.stored : std::string())) << capture.filed.size() << " bytes filed";
        EXPECT_TRUE(below.bytes == (c.filed ? std::string() : c.body));
        // The streams below are locals of the loop, so they are detached before the decoder and
        // the check are destroyed and would dispose of what hangs under them.
        decoder->DetachNext();
        check.DetachNext();
    }
}

TEST_F(AccelProxyTest, AnUnchangedKeepBodyIsFiledAsTheStoredCodedBytesAndAChangedOneGoesOnWhole) {
    const std::string text = Text(5000, 40), coded = "the stored object's coded bytes";
    struct Case {
        const char* name;
        std::vector<std::string> pieces;  // the decoded body as written, the last one final
        bool batch;
        // The fixture text has 5000 bytes. A value of 4000 leaves the stored text short of the
        // body's last 1000, and the value of the capture limit selects the branch below where the
        // copy is given up.
        size_t primed;  // how much of the text priming produced (past the capture limit: none kept)
        bool unchanged;
    };
    // Byte 3000 becomes an "X", a letter the word list does not contain, so it surely differs. Cut
    // at 2000, the first piece matches and the difference lies in the second: the check must then
    // pass on the first piece as well.
    const std::string changed = text.substr(0, 3000) + "X" + text.substr(3001);
    const Case cases[] = {
        {"whole in one write", {text}, false, text.size(), true},
        {"in pieces, an empty final", {text.substr(0, 1000), text.substr(1000), ""}, false, text.size(), true},
        {"in batch pieces", {text.substr(0, 10), text.substr(10, 4000), text.substr(4010)}, true, text.size(), true},
        {"differs in the second piece", {changed.substr(0, 2000), changed.substr(2000)}, false, text.size(), false},
        {"differs at its first byte", {"Y" + text.substr(1)}, true, text.size(), false},
        {"longer", {text, "more"}, false, text.size(), false},
        {"shorter", {text.substr(0, 4999), ""}, false, text.size(), false},
        {"empty against a text", {""}, false, text.size(), false},
        {"a text priming did not give whole", {text}, false, 4000, false},
        {"a text past the capture limit", {text}, false, size_t(StoreCaptureWriteStream::kCaptureLimit), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FiledCapture capture;
        StringWriteStream below;
        auto* storedCoded = new LinearBuffer(1016);
        storedCoded->Append(coded.data(), int32_t(coded.size()));
        UnchangedBodyWriteStream check(&below, &capture, storedCoded);
        if (c.primed == size_t(StoreCaptureWriteStream::kCaptureLimit)) {
            const std::string big(size_t(StoreCaptureWriteStream::kCaptureLimit) - 100, 'a');
            // This fills the copy to 100 bytes below the limit, and the 5000 bytes of text then go
            // over it. Without a kept text there is nothing to compare with, and the body has to
            // go on whole.
            check.StoredText()->Append(big.data(), int32_t(big.size()));
            check.StoredText()->Append(text.data(), int32_t(text.size()));  // the copy gives up here
        } else {
            check.StoredText()->Append(text.data(), int32_t(c.primed));
        }
        std::string body;
        WriteStatus last = WS_ACCEPTED;
        for (size_t i = 0; i < c.pieces.size(); i++) {
            const std::string& piece = c.pieces[i];
            const bool final = i + 1 == c.pieces.size();
            // Starting from -1 makes sure that the call really sets the count. Each piece must be
            // reported as fully written, even while it is being held for the comparison and has
            // not gone anywhere yet.
            int32_t written = -1;
            // Each piece gets a batch of its own, so a comparison that runs over several batches
            // is covered.
            if (c.batch) check.StartBatchWrites();
            last = c.batch ? check.BatchWrite(piece.data(), int32_t(piece.size()), final, &written)
                           : check.Write(piece.data(), int32_t(piece.size()), final, &written);
            if (c.batch) check.CommitBatchWrites();
            EXPECT_EQ(written, int32_t(piece.size()));
            body += piece;
        }
        EXPECT_EQ(last, WS_COMPLETE);
        if (c.unchanged) {
            EXPECT_EQ(capture.filed, coded);
            // The capture must also see the final flag, since an unchanged body reaches it as
            // stored bytes from the check and not through the coder below.
            EXPECT_TRUE(capture.ended);
            EXPECT_EQ(below.bytes, "");
        } else {
            EXPECT_EQ(capture.filed, "");
            EXPECT_TRUE(below.bytes == body) << below.bytes.size() << " bytes below, " << body.size() << " written";
        }
        check.DetachNext();
    }
}

namespace {

// The most the transient heaps held at once since it was made, above what they held then.
class PeakWatch {
public:
    // The peak is one value for the whole process and is reset here, so two watches must not be in
    // use at once. The test keeps them in scopes one after another. Peak is signed, so a peak
    // below the starting value comes out negative instead of wrapping round.
    PeakWatch() : m_start(TransientHeap::HeldBytes()) { TransientHeap::ResetPeakHeldBytes(); }
    int64_t Peak() const { return int64_t(TransientHeap::PeakHeldBytes()) - int64_t(m_start); }

private:
    uint64_t m_start;
};

}  // namespace

TEST_F(AccelProxyTest, AKeepBodyIsCodedForTheStoreOnlyOnceItsDecoderHasGivenItsModelBack) {
    struct Case {
        const char* name;
        std::string object;             // stored before, as the server coded it
        std::vector<std::string> keeps;  // the Keep bodies' texts, one response after another
        bool stored;  // each is filed afresh (an incompressible one past the raw test: the old object stays)
        bool measured;  // the models are most of what the answer holds (a text's are small beside the rig's)
    };
    const std::string text = Text(30000, 60);
    // The sizes are chosen around a test for incompressible bodies: 8000 and 16384 random bytes
    // are still filed, 20000 are not, and the old object stays. The last row sends two Keeps in a
    // row, the second of which has to be decoded with what the first one filed.
    const Case cases[] = {
        {"text", text, {text.substr(5000, 20000) + Text(3000, 61)}, true, false},
        {"incompressible, below the raw test", Random(8000, 62), {Random(8000, 63)}, true, true},
        {"incompressible, at the raw test", Random(16384, 67), {Random(16384, 68)}, true, true},
        {"incompressible, past the raw test", Random(8000, 64), {Random(20000, 65)}, false, true},
        {"Keep after Keep", text, {text.substr(0, 9000) + Text(2000, 66), text.substr(3000, 6000) + "tail"}, true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_tag = TestSupport::UniqueName("m");
        const std::string url = Url("/kept.html");
        Store(url, ServerCoder().Message(c.object), c.object.size());
        // Holds the text of the object the store has at the moment. It moves on when a Keep was
        // filed and stays when the body was refused, so the next server coder begins from the same
        // object as the client.
        std::string before = c.object;
        for (const std::string& kept : c.keeps) {
            const std::string storedObject = Stored(url);
            // The server codes the body as the message after the object it knows the client has.
            ServerCoder server;
            server.Message(before);
            const std::string body = server.Message(kept);

            // What each model costs alone: the primed decoder of the body, the store's coder of its text.
            int64_t decoderAlone = 0, coderAlone = 0;
            {
                PeakWatch watch;
                const NativeCodecParams p =
                    NativeCodecParams::ResponseBody(storedObject.data(), int32_t(storedObject.size()));
                // The decoder takes this stream over and nothing here deletes it; it lives until
                // the decoder leaves the scope. The end of the scope also frees the decoder's
                // model before the coder is measured.
                auto* plain = new StringWriteStream;
                NativeDecompressWriteStream decoder(plain, &p);
                int32_t written = 0;
                EXPECT_EQ(decoder.Write(body.data(), int32_t(body.size()), true, &written), WS_COMPLETE);
                EXPECT_TRUE(plain->bytes == kept);
                decoderAlone = watch.Peak();
            }
            {
                PeakWatch watch;
                ServerCoder fresh;
                fresh.Message(kept);
                coderAlone = watch.Peak();
            }
            // The rig is made before the watch begins, so what it sets up itself is not part of
            // the Keep's peak.
            AccelRig rig;
            rig.server.Script(rig.channel,
                              {ChunkedResponse("X-RQ-1.0: Keep\r\nContent-Type: text/html\r\n", body, 1500)});
            int64_t keepPeak = 0;
            {
                PeakWatch watch;
                rig.Browse(Get(url));
                ASSERT_TRUE(rig.RunUntil([&] { return rig.Responses().size() == 1 && rig.Responses()[0].complete; }));
                keepPeak = watch.Peak();
            }
            EXPECT_TRUE(rig.Responses()[0].body == kept);
            // Beside the decoder's model only the response's own layers and the channel's: never a second model.
            if (c.measured) {
                // With both models alive at once the peak would be at least the sum of the two.
                // The bound allows the decoder and half a coder, which leaves room for the layers
                // of the response but not for a second model.
                EXPECT_LT(keepPeak, decoderAlone + coderAlone / 2) << "decoder alone " << decoderAlone
                                                                    << " bytes, coder alone " << coderAlone
                                                                    << ", the Keep " << keepPeak;
            }
            uint64_t stamp = 0;
            const std::string filed = Stored(url, &stamp);
            if (c.stored) {
                // Byte for byte the coding a fresh coder makes of the whole text in one message.
                EXPECT_TRUE(filed == ServerCoder().Message(kept)) << filed.size() << " bytes filed";
                EXPECT_EQ(stamp, kept.size());
                before = kept;
            } else {
                // The refused body leaves the store as it was, with the stored bytes and the
                // length of the old text.
                EXPECT_TRUE(filed == storedObject);
                EXPECT_EQ(stamp, before.size());
            }
        }
    }
}

// ---------------------------------------------------------------- counts

TEST_F(AccelProxyTest, ImageCountsUseOnlyTheirOwnOriginalLengthAndNeverAShortfall) {
    std::string jpeg;
    const std::string body = JpegBody(160, 120, 31, &jpeg);
    const std::string page = Text(5000, 32);
    AccelRig rig;
    // A text response announcing a large original length, then two images.
    rig.server.Script(rig.channel, {ChunkedResponse("X-RQ-1.0: Use Default\r\nX-OriginalLength: 5000000\r\n",
                                                    ServerCoder().Message(page)),
                                    512});
    rig.server.Script(rig.channel, {ChunkedResponse("X-RQ-1.0: No Compress\r\nContent-Type: image/jpeg\r\n"
                                                    "X-JpegEncoder: 1\r\n",
                                                    body, 700),
                                    512});
    rig.server.Script(rig.channel, {ChunkedResponse("X-RQ-1.0: No Compress\r\nContent-Type: image/jpeg\r\n"
                                                    "X-JpegEncoder: 1\r\nX-OriginalLength: 10\r\n",
                                                    body, 700),
                                    512});
    // The three responses run one after another over one connection, so a length remembered from
    // an earlier response would show in the next. Request 0 is "/r0.html", the others are
    // "/r1.jpg" and "/r2.jpg".
    for (int i = 0; i < 3; ++i) {
        const uint64_t compressed = Count(ByteStatistics::GraphicsCompressed);
        const uint64_t uncompressed = Count(ByteStatistics::GraphicsUncompressed);
        rig.Browse(Get(Url("/r" + std::to_string(i) + (i ? ".jpg" : ".html"))));
        ASSERT_TRUE(rig.RunUntil([&] {
            auto r = rig.Responses();
            return int(r.size()) == i + 1 && r[i].complete;
        }));
        const uint64_t c = Count(ByteStatistics::GraphicsCompressed) - compressed;
        const uint64_t u = Count(ByteStatistics::GraphicsUncompressed) - uncompressed;
        // The text response announces 5000000 bytes, and none of them may appear as graphics,
        // neither now nor at the next image.
        if (i == 0) {
            EXPECT_EQ(c, 0u);
            EXPECT_EQ(u, 0u);
            continue;
        }
        SCOPED_TRACE(i);
        EXPECT_TRUE(rig.Responses()[i].body == jpeg);
        EXPECT_GT(c, 0u);
        // The two counts may stay below the body's size, but they must be equal: response 1 has no
        // original length, and the 10 of response 2 is less than what was consumed, which must not
        // lower the count.
        EXPECT_LE(c, body.size());
        EXPECT_EQ(u, c);  // no original length of its own, or one below what it consumed: nothing is added
    }
}

TEST_F(AccelProxyTest, TextResponsesCountCompressedAndDecodedBytes) {
    const std::string page = Text(40000, 33), body = ServerCoder().Message(page);
    AccelRig rig;
    rig.server.Script(rig.channel, {ChunkedResponse("X-RQ-1.0: Save and Process\tk/html/1\t40000\r\n", body, 2000), 1024});
    // One packet of 1024 bytes brings the header and the start of the body. The response then
    // stands still, and the counters can be read after the header has been dealt with.
    rig.server.SetPacketBudget(rig.channel, 1);
    rig.Browse(Get(Url("/count.html")));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.proxy->ResponseState() == HTTP1p1Proxy::kBody; }));
    const uint64_t compressed = Count(ByteStatistics::TextCompressed);
    const uint64_t decoded = Count(ByteStatistics::TextUncompressed);
    // Bytes still held for the browser were counted before this point, so they belong to the
    // earlier side of the difference along with those already received.
    const size_t receivedBefore = rig.Received().size() + rig.proxy->ClientHeld();
    rig.server.SetPacketBudget(rig.channel, -1);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Responses().size() == 1 && rig.Responses()[0].complete; }));
    EXPECT_TRUE(rig.Responses()[0].body == page);
    EXPECT_GT(Count(ByteStatistics::TextCompressed) - compressed, 0u);
    EXPECT_LE(Count(ByteStatistics::TextCompressed) - compressed, body.size());
    // The decoded count is compared with raw received bytes, so it covers the chunked framing
    // around the text as well as the text.
    EXPECT_EQ(Count(ByteStatistics::TextUncompressed) - decoded, rig.Received().size() - receivedBefore);
}

// ---------------------------------------------------------------- flow control

TEST_F(AccelProxyTest, SlowBrowserGetsOneXOffAtTheLimitAndOneXOnBelowHalfOfIt) {
    const std::string page = Text(45000, 21);
    AccelRig rig;
    rig.server.Script(rig.channel, {ChunkedResponse("Content-Type: text/plain\r\n", page, 4000), 4096});
    // The browser takes nothing at first, so the response piles up in the proxy. The page has
    // 45000 bytes, which is more than the 32768 at which the server is told to stop.
    rig.browser->sendBudget = 0;
    rig.Browse(Get(Url("/slow.txt")));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.xoffs == 1; }));
    // The browser now takes 1000 bytes a step, so the held amount falls slowly through the lower
    // mark. The bound of 2000 steps would allow 2000000 bytes and is there only to end a run that
    // is stuck.
    for (int i = 0; i < 2000 && !(rig.Responses().size() == 1 && rig.Responses()[0].complete); ++i) {
        rig.browser->sendBudget += 1000;
        rig.Step();
    }
    rig.FlushTunnel();
    ASSERT_EQ(rig.Responses().size(), 1u);
    EXPECT_TRUE(rig.Responses()[0].body == page);
    EXPECT_EQ(rig.server.xoffs, 1);
    EXPECT_EQ(rig.server.xons, 1);
    ASSERT_EQ(rig.proxy->transitions.size(), 2u);
    EXPECT_FALSE(rig.proxy->transitions[0].enabled);
    // Reading stops at 32768 held bytes or more and starts again below 16384. The gap between the
    // two marks is why a slow browser causes one stop and one start here and not a pair for each
    // step.
    EXPECT_GE(rig.proxy->transitions[0].held, 32768);
    EXPECT_TRUE(rig.proxy->transitions[1].enabled);
    EXPECT_LT(rig.proxy->transitions[1].held, 16384);
    for (const Packet& p : rig.server.packets)
        if (p.type == 10 || p.type == 11) {
            EXPECT_EQ(p.channel, rig.channel);
            EXPECT_TRUE(p.payload.empty());
        }
}

// A browser that takes what it is sent is never held back: the chain hands it its bytes
// as they come instead of filling to the limit and stopping the server until the next pass.
TEST_F(AccelProxyTest, ABrowserThatTakesItsBytesGetsNoXOff) {
    // The page is over nine times the limit of 32768, so a chain that collected bytes before
    // handing them on would have to stop the server at least once.
    const std::string page = Text(300000, 22);
    AccelRig rig;
    rig.server.Script(rig.channel, {ChunkedResponse("Content-Type: text/plain\r\n", page, 60000), 4096});
    rig.Browse(Get(Url("/fast.txt")));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Responses().size() == 1 && rig.Responses()[0].complete; }));
    EXPECT_TRUE(rig.Responses()[0].body == page);
    EXPECT_EQ(rig.server.xoffs, 0);
    EXPECT_EQ(rig.server.xons, 0);
}

TEST_F(AccelProxyTest, AnImageMadeOfAFewBytesReachesASlowBrowserAtItsPaceAndTheConnectionGoesOn) {
    // A picture of one colour over a million pixels: a body of a few hundred bytes.
    GifSourceFrame f;
    f.colours = 1;
    // The frame has 1048576 pixels, all with index 0, and its palette is a single colour of three
    // bytes. The picture compresses to almost nothing, and the rebuilt file is far longer than the
    // body.
    f.width = f.height = 1024;
    f.palette = {1, 2, 3};
    f.pixels.assign(size_t(1024) * 1024, 0);
    GifSourceImage im;
    im.screenWidth = im.screenHeight = 1024;
    im.frames.push_back(f);
    std::vector<uint8_t> body, file;
    std::string error;
    ASSERT_TRUE(EncodeGifBody(im, &body, &error)) << error;
    ASSERT_EQ(RebuildImage(ImageKind::kGif, body, 0, &file), WS_COMPLETE);
    const std::string headers = "X-RQ-1.0: No Compress\r\nContent-Type: image/gif\r\nX-GifEncoder: 1\r\n";
    // The body and its end in one packet, and in packets of a few bytes: then the
    // end of the body comes in a read of its own.
    for (int32_t packet : {4096, 7}) {
        SCOPED_TRACE("packets of " + std::to_string(packet));
        AccelRig rig;
        rig.server.Script(rig.channel, {ChunkedResponse(headers, FromBytes(body), 100), packet});
        // The second response is scripted now but belongs to the request sent at the end. It shows
        // that the slow image left the connection and the channel usable.
        rig.server.Script(rig.channel, {LengthResponse("Content-Type: text/plain\r\n", "after"), 4096});
        rig.browser->sendBudget = 0;
        rig.Browse(Get(Url("/big.gif")));
        int32_t most = 0;
        // The condition also records the largest held amount at each look. It ends when 65536
        // bytes are waiting, with a browser that has taken none.
        ASSERT_TRUE(rig.RunUntil([&] {
            most = std::max(most, rig.proxy->ClientHeld());
            return rig.proxy->ClientHeld() >= 65536;
        }));
        // The browser takes nothing: the rebuild waits, whatever else comes.
        for (int i = 0; i < 50; ++i) {
            rig.Step();
            most = std::max(most, rig.proxy->ClientHeld());
        }
        // The browser takes 20000 bytes a step until the response is whole. The rest of the
        // picture is made while the held bytes drain, so the largest amount is measured here too,
        // and the loop has a bound for a run that is stuck.
        for (int i = 0; i < 20000 && !(rig.Responses().size() == 1 && rig.Responses()[0].complete); ++i) {
            rig.browser->sendBudget += 20000;
            rig.Step();
            most = std::max(most, rig.proxy->ClientHeld());
        }
        ASSERT_EQ(rig.Responses().size(), 1u);
        EXPECT_TRUE(rig.Responses()[0].body == FromBytes(file)) << rig.Responses()[0].body.size() << " bytes";
        // The rebuilder's limit, a sub-block and the chunked framing around it.
        EXPECT_LE(most, 65536 + 1024);
        // A budget of -1 removes the limit, so the next response is not held back by the browser.
        rig.browser->sendBudget = -1;
        rig.Browse(Get(Url("/after.txt")));
        ASSERT_TRUE(rig.RunUntil([&] {
            auto r = rig.Responses();
            return r.size() == 2 && r[1].complete;
        }));
        EXPECT_EQ(rig.Responses()[1].body, "after");
    }
}

// A coding before chunked (gzip) describes the body: the chunked framing is the
// proxy's to take off and put back, the coding goes on with the body.
TEST_F(AccelProxyTest, ACodingBeforeChunkedStaysWithTheBody) {
    const std::string text = Text(20000, 31);
    // The spare 1024 bytes give deflate room for its framing, so one call with Z_FINISH takes the
    // whole text and ends the stream. The string is then cut to the bytes actually produced.
    std::string coded(text.size() + 1024, '\0');
    z_stream zs{};
    ASSERT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);  // gzip framing
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = uInt(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(&coded[0]);
    zs.avail_out = uInt(coded.size());
    ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    coded.resize(zs.total_out);
    deflateEnd(&zs);

    AccelRig rig;
    std::string response = ChunkedResponse("Content-Type: text/plain\r\n", coded, 3000);
    // "Transfer-Encoding: chunked" has 26 characters, which are replaced by a line naming both
    // codings. The body was already chunked over the compressed bytes, so only the header has to
    // change.
    response.replace(response.find("Transfer-Encoding: chunked"), 26, "Transfer-Encoding: gzip, chunked");
    rig.server.Script(rig.channel, {response, 4096});
    rig.Browse(Get(Url("/coded.txt")));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Received().find("\r\n0\r\n\r\n") != std::string::npos; }));
    const std::string got = rig.Received();
    const size_t end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    // The two extra characters keep the line end of the last header. The searches below look for a
    // whole line between two line ends and would otherwise miss one that stands last.
    const std::string header = got.substr(0, end + 2);
    EXPECT_NE(header.find("\r\nTransfer-Encoding: gzip\r\n"), std::string::npos) << header;
    EXPECT_NE(header.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << header;
    // The chunks taken off, the rest inflates to the origin's text.
    std::string body;
    // Each round reads the hexadecimal size up to the line end, takes that many bytes and steps
    // over the CRLF behind them. With "bb8" at 0 the line ends at 3, the data are bytes 5 to 3004,
    // and the next size begins at 3007.
    for (size_t at = end + 4;;) {
        const size_t line = got.find("\r\n", at);
        ASSERT_NE(line, std::string::npos);
        const size_t n = strtoul(got.substr(at, line - at).c_str(), nullptr, 16);
        if (n == 0) break;
        body += got.substr(line + 2, n);
        at = line + 2 + n + 2;
    }
    std::string plain(text.size() + 16, '\0');
    z_stream in{};
    // Adding 16 to the window bits makes zlib accept gzip framing and nothing else, so the check
    // fails if the proxy had altered or removed the coding.
    ASSERT_EQ(inflateInit2(&in, 16 + MAX_WBITS), Z_OK);
    in.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    in.avail_in = uInt(body.size());
    in.next_out = reinterpret_cast<Bytef*>(&plain[0]);
    in.avail_out = uInt(plain.size());
    EXPECT_EQ(inflate(&in, Z_FINISH), Z_STREAM_END);
    plain.resize(in.total_out);
    inflateEnd(&in);
    EXPECT_TRUE(plain == text) << plain.size() << " bytes";
}

// A missing WinInet cache entry is logged by its URL without the query.
TEST_F(AccelProxyTest, AMissingWinInetEntryIsLoggedWithoutItsQuery) {
    ScopedLogCapture log;
    WinInetCacheFile file;
    // The host name is new in this run, so no earlier run can have left an entry for it. Both
    // checks on the log are needed: the first proves that the message was written at all, the
    // second that the query is not in it.
    EXPECT_FALSE(file.Open(Url("/never.jpg?session=SECRET10").c_str()));
    EXPECT_TRUE(log.Mentions("No WinInet cache entry "));
    EXPECT_FALSE(log.Mentions("SECRET10"));
}

// ---------------------------------------------------------------- header faults

namespace {

// A request header stream that opens its batch on the switch, leaves part of a
// request there and then reports the header bad, as a stream that fails in
// the middle of its output does.
class HalfWrittenBadHeader : public HTTPRequestHeaderWriteStream {
public:
    using HTTPRequestHeaderWriteStream::HTTPRequestHeaderWriteStream;
    WriteStatus Write(const char* data, int32_t length, bool, int32_t* consumed) override {
        const size_t end = std::string(data, size_t(length)).find("\r\n\r\n");
        *consumed = 0;
        // Until the blank line has come, nothing is consumed and the stream asks for more. The
        // stale half request is thus written once, when the header is complete.
        if (end == std::string::npos) return WS_ACCEPTED;
        static const char kStale[] = "GET http://stale.example/ HTTP/1.1\r\nX-Half: ";
        int32_t written = 0;
        // The batch is opened and part of a request is put in, but no commit follows. What has to
        // be dropped afterwards is therefore an open batch with data in it.
        m_next->StartBatchWrites();
        m_next->BatchWrite(kStale, int32_t(sizeof kStale - 1), false, &written);
        m_headerState = HS_BAD_REQUEST;
        m_receivedBodyType = m_sentBodyType = BT_NONE;  // as the header streams answer a bad header
        m_keepAlive = m_sendKeepAlive = 0;
        *consumed = int32_t(end + 4);
        return WS_MALFORMED;
    }
};

// One that writes a whole header into the switch without ever building its
// absolute URL; and one that has written a header and built its URL but is
// still waiting for the end of it.
class HeaderWithoutUrl : public HTTPRequestHeaderWriteStream {
public:
    using HTTPRequestHeaderWriteStream::HTTPRequestHeaderWriteStream;
    WriteStatus Write(const char* data, int32_t length, bool, int32_t* consumed) override {
        const size_t end = std::string(data, size_t(length)).find("\r\n\r\n");
        *consumed = 0;
        if (end == std::string::npos) return WS_ACCEPTED;
        int32_t written = 0;
        m_next->StartBatchWrites();
        // Writes the header lines with the last line end but without the blank line, and leaves
        // the batch open. The predicate context stays unset, and without it the proxy has no URL
        // to look up or to add lines for.
        m_next->BatchWrite(data, int32_t(end + 2), false, &written);
        m_receivedBodyType = m_sentBodyType = BT_NONE;
        *consumed = int32_t(end + 4);
        return WS_COMPLETE;
    }
};

// The first call stores the URL and writes two header lines into an open batch; later calls add
// nothing. It takes all bytes and answers "accepted", so from the outside the header looks
// unfinished for as long as the connection lasts.
class HeaderInProgress : public HTTPRequestHeaderWriteStream {
public:
    using HTTPRequestHeaderWriteStream::HTTPRequestHeaderWriteStream;
    WriteStatus Write(const char* data, int32_t length, bool, int32_t* consumed) override {
        static const char kUrl[] = "http://cut.example/page.html";
        static const char kSoFar[] = "GET http://cut.example/page.html HTTP/1.1\r\nHost: cut.example\r\n";
        // The stored URL doubles as the mark that the first call has been made, so the lines are
        // written once however many reads bring the header.
        if (!m_predicateContext) {
            m_predicateContext = TransientString::Duplicate(kUrl, int32_t(sizeof kUrl - 1));
            int32_t written = 0;
            m_next->StartBatchWrites();
            m_next->BatchWrite(kSoFar, int32_t(sizeof kSoFar - 1), false, &written);
        }
        *consumed = length;  // the rest of the header has not come
        return WS_ACCEPTED;
    }
};

// Puts a stream of class T in for the first request header of the proxies made while it lives.
template <class T>
struct HookFirstHeader {
    // The hook is global, so it must be set up before the rig that is to use it. The destructor
    // puts the default back, and later tests get the ordinary header stream again.
    HookFirstHeader() {
        g_requestHeaderHook.index = 0;
        g_requestHeaderHook.make = [](WriteStream* next, const RequestHeaderStreamConfig* c) { return new T(next, c); };
    }
    ~HookFirstHeader() { g_requestHeaderHook = RequestHeaderHook(); }
};

}  // namespace

TEST_F(AccelProxyTest, AHeaderErrorLeavesNothingStaleForTheNextHeader) {
    HookFirstHeader<HalfWrittenBadHeader> hook;
    AccelRig rig;
    // Both requests are given at once, so the good header follows the bad one directly in the
    // input, with no pause in which leftovers could be cleared.
    rig.Browse(Get(Url("/bad.html")) + Get(Url("/good.html")));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.requests.size() == 1; }));
    EXPECT_EQ(FirstLine(rig.server.requests[0].header), "GET " + Url("/good.html") + " HTTP/1.1");
    EXPECT_EQ(AccelerationLines(rig.server.requests[0].header)[0], "X-RQ-1.0: Query New");
    EXPECT_FALSE(rig.server.channelABroken);
    EXPECT_TRUE(rig.server.strayData.empty());
    // The browser is told about the bad request, while the server sees only the good one. A
    // leftover batch would have shown as a broken channel A, as stray data or as a stale request
    // line.
    EXPECT_NE(rig.Received().find("400 Bad Request"), std::string::npos);
    // Every packet after the bad header is plain data or channel A as it should be.
    for (const Packet& p : rig.server.packets) EXPECT_TRUE(p.type == 3 || p.type == 5 || p.type == 6) << int(p.type);
}

TEST_F(AccelProxyTest, AHeaderTakenWithoutItsUrlGoesOutAsItCame) {
    HookFirstHeader<HeaderWithoutUrl> hook;
    AccelRig rig;
    rig.Browse("GET /plain HTTP/1.1\r\nHost: h.example\r\n\r\n" + Get(Url("/next.html")));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.requests.size() == 2; }));
    // No acceleration lines were added and the blank line is there again, so the server gets
    // exactly what the browser sent. The request after it is handled in the usual way.
    EXPECT_EQ(rig.server.requests[0].header, "GET /plain HTTP/1.1\r\nHost: h.example\r\n\r\n");
    EXPECT_EQ(FirstLine(rig.server.requests[1].header), "GET " + Url("/next.html") + " HTTP/1.1");
    EXPECT_FALSE(rig.server.channelABroken);
    EXPECT_EQ(rig.proxy->PendingLookups(), 2);  // one per request: the responses stay paired
}

TEST_F(AccelProxyTest, DestroyingTheProxyInTheMiddleOfAHeaderSendsNothing) {
    HookFirstHeader<HeaderInProgress> hook;
    AccelRig rig;
    // The first header stream holds a URL and a partly written batch when the proxy is destroyed.
    // Flushing the tunnel afterwards brings to light anything the destruction might have sent.
    rig.Browse("GET http://cut.example/page.html HTTP/1.1\r\nHost: cut.exa");
    rig.Run();
    rig.DestroyProxy();
    rig.FlushTunnel();
    EXPECT_TRUE(rig.server.requests.empty());
    for (const Packet& p : rig.server.packets) EXPECT_NE(p.type, 6) << "a cut-short header was sent";
    EXPECT_TRUE(rig.server.channelADecoded.empty());
}

TEST_F(AccelProxyTest, ABrowserClosingInTheMiddleOfAHeaderSendsNothing) {
    AccelRig rig;
    // Here the ordinary header stream is used. All its lines are complete and only the blank line
    // is missing, so the request looks nearly ready to go when the browser closes.
    rig.Browse("GET " + Url("/page.html") + " HTTP/1.1\r\nHost: " + HostOf(Url("/")) + "\r\nAccept: */*\r\n");
    rig.browser->peerClosed = true;
    rig.Run();
    EXPECT_FALSE(rig.proxyAlive);
    rig.DestroyProxy();
    rig.FlushTunnel();
    EXPECT_TRUE(rig.server.requests.empty());
    EXPECT_TRUE(rig.server.strayData.empty()) << rig.server.strayData.begin()->second;
    for (const Packet& p : rig.server.packets) EXPECT_TRUE(p.type == 3 || p.type == 4) << int(p.type);
}

// A channel whose browser has gone waits only for room for its own Close packet in the
// tunnel's one send ring, never for the other channels' bytes there: in a burst of closing
// channels each Close packet written would otherwise hold every other channel (and its
// buffers) until the next pass of the loop.
TEST_F(AccelProxyTest, AChannelWhoseBrowserHasGoneIsNotHeldByOtherChannelsBytesInTheTunnelRing) {
    struct Case {
        const char* name;
        // Leaves bytes of others in the ring; true when they leave no room for a Close packet.
        std::function<bool(AccelRig& rig, AccelRig::Client* other)> fill;
    };
    const Case cases[] = {
        {"another channel's Close packet waits",
         [](AccelRig& rig, AccelRig::Client* other) {
             delete other->proxy;  // reaped in the same pass: its Close packet goes into the ring
             // The pointer is cleared so that the rig does not delete the proxy a second time.
             other->proxy = nullptr;
             return false;
         }},
        {"pings fill the ring but for less than a Close packet",
         [](AccelRig&, AccelRig::Client*) {
             CircularWriteBuffer* ring = GetTunnelOutputRing();
             const char ping[kTunnelHeaderLength] = {char(kTunnelVersion), char(PT_Ping), 0, 0, 0, 0, 0, 0};
             // Pings are added until the free space is smaller than a Close packet. A refused
             // append returns false, and the test then expects what it expects of a ring with
             // room.
             while (ring->GetCapacity() - ring->GetLength() >= ClosePacket(0, 0).Size()) {
                 if (!ring->Append(ping, sizeof ping)) return false;
             }
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccelRig rig;
        AccelRig::Client* other = rig.AddClient(11);
        const std::string body = Text(3000, 7);
        rig.server.Script(rig.channel, {ChunkedResponse("X-RQ-1.0: Use Default\r\n", ServerCoder().Message(body))});
        rig.server.Script(11, {ChunkedResponse("X-RQ-1.0: Use Default\r\n", ServerCoder().Message(body))});
        rig.Browse(Get(Url("/gone.html")));
        other->browser->inbound += Get(Url("/stays.html"));
        ASSERT_TRUE(rig.RunUntil([&] {
            auto mine = rig.Responses();
            auto theirs = SplitResponses(other->browser->sent);
            return mine.size() == 1 && mine[0].complete && theirs.size() == 1 && theirs[0].complete;
        }));
        ASSERT_TRUE(rig.Responses()[0].body == body);
        // The ring is emptied first, so that the bytes found in it after fill are those of the
        // others alone and the length can be compared exactly.
        rig.FlushTunnel();
        ASSERT_EQ(GetTunnelOutputRing()->GetLength(), 0);

        const bool full = c.fill(rig, other);
        const int32_t othersBytes = GetTunnelOutputRing()->GetLength();
        ASSERT_GT(othersBytes, 0);
        rig.browser->peerClosed = true;
        // The proxy's read and its check are called directly and not through a step of the rig, so
        // that the ring still holds the others' bytes when the check looks at it.
        rig.proxy->HandleClientReadEvent();  // the browser's end is read
        ASSERT_FALSE(rig.proxy->ClientChain()->IsOpen());
        // With a full ring the proxy has to stay alive and wait; with other bytes but enough room
        // it may go at once. The check itself only looks: the Close packet is written when the
        // proxy is destroyed.
        EXPECT_EQ(rig.proxy->CheckAlive(), full);
        EXPECT_EQ(GetTunnelOutputRing()->GetLength(), othersBytes) << "the check wrote to the ring";
        if (full) {
            rig.FlushTunnel();
            EXPECT_FALSE(rig.proxy->CheckAlive()) << "the ring has room again";
        }
        // Reaped: its Close packet follows the others' bytes to the server.
        rig.DestroyProxy();
        rig.FlushTunnel();
        ASSERT_FALSE(rig.server.packets.empty());
        EXPECT_EQ(rig.server.packets.back().type, PT_Close);
        EXPECT_EQ(rig.server.packets.back().channel, rig.channel);
        EXPECT_EQ(rig.server.error, "");
    }
}

// ---------------------------------------------------------------- deflate channel A

TEST_F(AccelProxyTest, DeflateChannelACarriesEveryChannelsHeadersInOneStream) {
    AccelRig rig(ChannelACodec::kDeflate, 3);
    AccelRig::Client* second = rig.AddClient(4);
    // The three requests come from two channels and one of them has a body of 500 bytes. The body
    // is not part of the shared header stream, which the size comparison below shows.
    rig.Browse(Get(Url("/one.html")) + Post(Url("/two.cgi"), Text(500, 40), "500"));
    second->browser->inbound += Get(Url("/three.gif"));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.requests.size() == 3; }));
    EXPECT_FALSE(rig.server.channelABroken);
    std::string all;
    for (const ServerRequest& r : rig.server.requests) all += r.header;
    // The decoded stream holds as many bytes as the three headers together. Nothing is added
    // between them, so the headers of both channels follow each other in one deflate stream with
    // one shared history.
    EXPECT_EQ(rig.server.channelADecoded.size(), all.size());
    EXPECT_EQ(rig.server.requests[2].body.size(), 0u);
    for (const ServerRequest& r : rig.server.requests) EXPECT_EQ(AccelerationLines(r.header)[0], "X-RQ-1.0: Query New");
}

