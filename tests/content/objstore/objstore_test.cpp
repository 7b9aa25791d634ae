/*
 * Drives the object store through its single process-wide instance and then reads the store file
 * back byte by byte. The fixture gives each test its own directory; Fresh creates and loads a
 * store, Reopen reloads it, and Insert and Lookup wrap the raw calls. Records turns a file into a
 * list of records, so tests can check links and placement as well as answers. The file must be
 * read after ObjectStore::Shutdown, which writes the clock back. In the file a 41-byte header and
 * the 52-byte root node come first, and the ring of records starts at offset 93.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "common/core/Buffer.h"
#include "common/core/StringFunctions.h"
#include "common/core/TransientMemory.h"
#include "common/url/UrlKeys.h"
#include "common/core/ByteOrder.h"
#include "content/layers/Crc32.h"
#include "content/objstore/ObjectStore.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty vector, so a size check in the test reports it.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> v;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return v;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
    fclose(f);
    return v;
}

// A failed ASSERT leaves just this helper; the calling test runs on.
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
}

// Numbers in the store file are big-endian; this pair reads and edits them in place.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) { return GetU32BE(b.data() + at); }
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 24), b[at + 1] = uint8_t(v >> 16), b[at + 2] = uint8_t(v >> 8), b[at + 3] = uint8_t(v);
}

// One record of a store file as the tests read it back.
struct Rec {
    // The record's offset in the file. The parent, first, next and prev links hold such offsets,
    // and 0 stands for no link.
    uint32_t id;
    uint8_t flags;
    std::string name;
    uint32_t number, parent, first, next, prev, stamp, lastUse, score, length;
};

// A record is a flag byte, a name length byte, the name, ten 32-bit fields and the data: 42 + name
// + data bytes. The root at 41 has a 10-letter name and no data, so the next record is at 41 + 52
// = 93. The second field is not kept.
std::vector<Rec> Records(const std::vector<uint8_t>& b) {
    std::vector<Rec> out;
    for (size_t pos = 41; pos + 42 <= b.size();) {
        Rec r;
        r.id = uint32_t(pos);
        r.flags = b[pos];
        uint8_t n = b[pos + 1];
        r.name.assign(reinterpret_cast<const char*>(&b[pos + 2]), n);
        size_t f = pos + 2 + n;
        r.number = U32(b, f), r.parent = U32(b, f + 8), r.first = U32(b, f + 12), r.next = U32(b, f + 16);
        r.prev = U32(b, f + 20), r.stamp = U32(b, f + 24), r.lastUse = U32(b, f + 28), r.score = U32(b, f + 32);
        r.length = U32(b, f + 36);
        out.push_back(r);
        pos += 42 + n + r.length;
    }
    return out;
}

// A URL that yields no key becomes an empty string.
std::string Key(const std::string& url) {
    char* k = MakeStoreKey(url.data(), int(url.size()));
    std::string s = k ? std::string(k) : std::string();
    TransientString::Free(k);
    return s;
}

std::string Ext(const std::string& url) {
    char* c = CanonicalizeURL(url.data(), int(url.size()));
    std::string s = c;
    TransientHeap::GetInstance()->Free(c);
    return s.substr(s.rfind('.') + 1);
}

class ObjectStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        TransientHeap::CreateInstance();
        TransientString::Initialize();
        // Numbers the directories within a run, so one test cannot load a store left by another.
        static int counter = 0;
        m_dir = fs::temp_directory_path() /
                ("objstore-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 std::to_string(++counter));
        fs::create_directories(m_dir);
        m_path = (m_dir / "dwl.db").string();
    }
    void TearDown() override {
        // The store closes its file first, since Windows does not remove a file that is held open.
        // Removal errors are ignored.
        ObjectStore::Shutdown();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // A new store of `size` bytes, opened.
    ObjectStore* Fresh(uint32_t size = 1024) {
        ObjectStore::Shutdown();
        fs::remove(m_path);
        // Opening the missing file fails but leaves an instance behind, and Create is called on
        // that one. The store is then shut down and opened again, so tests start from a store that
        // was really loaded, with its clock at 1.
        EXPECT_EQ(ObjectStore::Open(m_path.c_str()), OS_CANNOT_OPEN);
        EXPECT_EQ(ObjectStore::GetInstance()->Create(m_path.c_str(), size, 0, 0, 0, 0), OS_OK);
        ObjectStore::Shutdown();
        EXPECT_EQ(ObjectStore::Open(m_path.c_str()), OS_OK);
        return ObjectStore::GetInstance();
    }
    // Saves and reloads the store, which also moves the clock on by one.
    ObjectStore* Reopen() {
        ObjectStore::Shutdown();
        int status = ObjectStore::Open(m_path.c_str());
        EXPECT_EQ(status, OS_OK);
        return ObjectStore::GetInstance();
    }
    // With number 0 the leaf is named after the CRC of its data; another number becomes its name.
    int Insert(const std::string& key, const std::string& data, uint64_t stamp = 7, uint32_t number = 0) {
        return ObjectStore::GetInstance()->Insert(key.data(), int(key.size()),
                                                  reinterpret_cast<const uint8_t*>(data.data()),
                                                  uint32_t(data.size()), stamp, number);
    }
    // Data, path name and stamp of a lookup; empty data when nothing fits.
    struct Hit {
        std::string data, path;
        uint64_t stamp = 0;
    };
    Hit Lookup(const std::string& url) {
        Hit h;
        char* path = nullptr;
        std::string ext = Ext(url);
        // The extension is passed separately and comes from the URL itself, so it agrees with the
        // one in the key.
        LinearBuffer* b = ObjectStore::GetInstance()->Lookup(url.data(), int(url.size()), ext.data(),
                                                             int(ext.size()), &path, &h.stamp);
        if (b) {
            const char* p;
            int32_t n;
            b->Peek(&p, &n);
            // Copied before the delete, because the peeked pointer leads into the buffer.
            h.data.assign(p, size_t(n));
            delete b;
        }
        if (path) h.path = path;
        TransientString::Free(path);
        return h;
    }

    fs::path m_dir;
    std::string m_path;
};

TEST_F(ObjectStoreTest, NewFileLayout) {
    ObjectStore* store = Fresh(1024);
    EXPECT_EQ(store->GetClock(), 1u);
    EXPECT_EQ(store->GetEntryCount(), 2u);
    ObjectStore::Shutdown();

    std::vector<uint8_t> b = ReadAll(m_path);
    // 41 header bytes, 52 for the root and a ring of 1024 + 44 = 1068 make 1161. The size field at
    // 16 holds one more than that.
    ASSERT_EQ(b.size(), 1161u);
    EXPECT_EQ(U32(b, 16), 1162u);
    EXPECT_EQ(U32(b, 20), 41u);
    EXPECT_EQ(U32(b, 29), 1u);  // the shutdown wrote the clock back
    EXPECT_EQ(U32(b, 33), 93u);
    EXPECT_EQ(U32(b, 37), 93u);
    std::vector<Rec> r = Records(b);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].name, "DBROOTNODE");
    EXPECT_EQ(r[0].flags, 0xF0);
    EXPECT_EQ(r[1].name, "FREE");
    EXPECT_EQ(r[1].flags, 0);
    EXPECT_EQ(r[1].number, 0xFFFFFFFFu);
    // The free record fills the ring: 1068 less its own 42 bytes and the 4 of its name.
    EXPECT_EQ(r[1].length, 1022u);
}

TEST_F(ObjectStoreTest, EveryLoadAdvancesTheClock) {
    Fresh();
    EXPECT_EQ(Reopen()->GetClock(), 2u);
    EXPECT_EQ(Reopen()->GetClock(), 3u);
}

TEST_F(ObjectStoreTest, ShortFileIsRecreatedAtStart) {
    // One byte short of a header. A plain Open refuses such a file, while OpenAtStart replaces it
    // with a new 2 KB store.
    WriteAll(m_path, std::vector<uint8_t>(40, 0));
    EXPECT_EQ(ObjectStore::Open(m_path.c_str()), OS_DAMAGED);
    EXPECT_TRUE(ObjectStore::GetInstance()->IsDisabled());
    ASSERT_TRUE(ObjectStore::OpenAtStart(m_path.c_str(), 2));
    EXPECT_FALSE(ObjectStore::GetInstance()->IsDisabled());
    ObjectStore::Shutdown();
    EXPECT_EQ(ReadAll(m_path).size(), 2048u + 137u);
}

TEST_F(ObjectStoreTest, OpenAtStartAcceptsOnlyABareFileName) {
    EXPECT_TRUE(ObjectStore::IsBareFileName("dwl.db"));
    // Separators, drive colons, control characters and double dots are refused wherever they stand
    // in the name.
    for (const char* bad : {"", ".", "..", "..\\dwl.db", "a/b.db", "c:dwl.db", "a\\b", "x..db", "a\tb"})
        EXPECT_FALSE(ObjectStore::IsBareFileName(bad)) << bad;
    // The last part is a good name, yet the path is refused for the step upwards in its middle,
    // and no instance is left.
    std::string escaping = (m_dir / "sub" / ".." / "dwl.db").string();
    EXPECT_FALSE(ObjectStore::OpenAtStart(escaping.c_str(), 1));
    EXPECT_EQ(ObjectStore::GetInstance(), nullptr);
}

TEST_F(ObjectStoreTest, SizeIsClampedIn64Bits) {
    // The argument is in KB and the result in bytes: zero is raised to 1 KB, and the upper limit
    // is 1 GB.
    EXPECT_EQ(ObjectStore::ClampStoreSize(0), 1024u);
    EXPECT_EQ(ObjectStore::ClampStoreSize(8192), 8192u * 1024u);
    // 4 GB in KB wraps to 0 in 32 bits; it is clamped instead.
    EXPECT_EQ(ObjectStore::ClampStoreSize(4194304), 1024u * 1024u * 1024u);
    EXPECT_EQ(ObjectStore::ClampStoreSize(0xFFFFFFFFull), 1024u * 1024u * 1024u);
}

#ifdef _WIN32
TEST_F(ObjectStoreTest, FailedReopenAfterCreateIsAFailure) {
    // A handle that lets others write but not read: the new file can be written,
    // but never opened for reading and writing again.
    HANDLE h = CreateFileA(m_path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(ObjectStore::OpenAtStart(m_path.c_str(), 1));
    EXPECT_EQ(ObjectStore::GetInstance(), nullptr);
    CloseHandle(h);
}
#endif

// Damaged files: each is refused with 2 (and never hangs the loader or a lookup).
TEST_F(ObjectStoreTest, DamagedFilesAreRefused) {
    Fresh();
    ASSERT_EQ(Insert(Key("http://h/a/b.gif"), "0123456789"), OS_OK);
    ObjectStore::Shutdown();
    const std::vector<uint8_t> good = ReadAll(m_path);
    // The records lie in the order they were filed: root, host, extension, the components for "a"
    // and "b.gif", the leaf, and the free rest.
    std::vector<Rec> recs = Records(good);
    ASSERT_GE(recs.size(), 6u);
    const Rec& host = recs[1];
    const Rec& ext = recs[2];
    const Rec& compA = recs[3];
    const Rec& compB = recs[4];
    const Rec& leaf = recs[5];
    ASSERT_EQ(host.name, "h_80");
    // Offset of a record's 32-bit field k, behind the flag, the name length and the name: 2 is the
    // parent, 3 the first child, 4 and 5 the next and previous sibling, 9 the data length.
    auto field = [&](const Rec& r, int k) { return r.id + 2 + r.name.size() + 4 * size_t(k); };

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    // Each case edits its own copy of the good file, so a refusal comes from that one kind of
    // damage.
    auto add = [&](const char* what, auto edit) {
        std::vector<uint8_t> b = good;
        edit(b);
        cases.push_back({what, b});
    };
    add("parent names no record", [&](auto& b) { PutU32(b, field(ext, 2), 12345); });
    add("own parent", [&](auto& b) { PutU32(b, field(host, 2), host.id); });
    add("own sibling", [&](auto& b) { PutU32(b, field(host, 4), host.id); });
    add("parent cycle", [&](auto& b) {
        // The two component nodes made each other's parent and only child: every
        // link is answered from the other side, yet the chain never ends.
        PutU32(b, field(ext, 3), 0);
        PutU32(b, field(compA, 2), compB.id);
        PutU32(b, field(compB, 3), compA.id);
        // The leaf loses its parent link, since its former parent now names the other component as
        // first child.
        PutU32(b, field(leaf, 2), 0);
    });
    add("sibling loop", [&](auto& b) {
        // The rest of the ring made a live sibling of the leaf, the two in a ring.
        const Rec& rest = recs[6];
        // Live flag. The links set below agree in both directions, so checking neighbours against
        // each other finds nothing wrong; a walk along the siblings would circle for ever.
        b[rest.id] = 0xF0;
        PutU32(b, field(rest, 2), compB.id);
        PutU32(b, field(rest, 4), leaf.id);
        PutU32(b, field(rest, 5), leaf.id);
        PutU32(b, field(leaf, 4), rest.id);
        PutU32(b, field(leaf, 5), rest.id);
    });
    add("link to a free record", [&](auto& b) { PutU32(b, field(ext, 3), recs.back().id); });
    add("size field off by one", [&](auto& b) { PutU32(b, 16, U32(b, 16) + 1); });
    // The last record ends exactly at the end of the file, so one more byte of length crosses it.
    add("record crosses the end", [&](auto& b) { PutU32(b, field(recs.back(), 9), U32(b, field(recs.back(), 9)) + 1); });
    add("truncated", [&](auto& b) { b.resize(b.size() - 10); });
    add("cursor off a record", [&](auto& b) { PutU32(b, 33, U32(b, 33) + 1); });
    add("ring start off a record", [&](auto& b) { PutU32(b, 37, 94); });
    add("top node in the ring", [&](auto& b) { PutU32(b, 20, host.id); });
    // The size field is set to 41 + 1 to match the shortened file, so the refusal has to come from
    // the missing records.
    add("header only", [&](auto& b) { b.resize(41); PutU32(b, 16, 42); });

    for (const Case& c : cases) {
        WriteAll(m_path, c.bytes);
        EXPECT_EQ(ObjectStore::Open(m_path.c_str()), OS_DAMAGED) << c.what;
        EXPECT_TRUE(ObjectStore::GetInstance()->IsDisabled()) << c.what;
        EXPECT_TRUE(Lookup("http://h/a/b.gif").data.empty()) << c.what;
        // A disabled store still answers OK to an insert, although it stores nothing.
        EXPECT_EQ(Insert(Key("http://h/a/b.gif"), "x"), OS_OK) << c.what;
        ObjectStore::Shutdown();
    }
    // The unedited file loads and answers, which shows that the refusals above came from the
    // edits.
    WriteAll(m_path, good);
    EXPECT_EQ(ObjectStore::Open(m_path.c_str()), OS_OK);
    EXPECT_EQ(Lookup("http://h/a/b.gif").data, "0123456789");
}

TEST_F(ObjectStoreTest, InsertFilesNodesAndALeaf) {
    Fresh();
    // Components are stored as the hash of their text, written as an unsigned decimal number.
    const std::string key = "host_80/gif/" + std::to_string(uint32_t(HashString("a"))) + "/" +
                            std::to_string(uint32_t(HashString("b.gif")));
    ASSERT_EQ(Insert(key, "first", 5, 0), OS_OK);
    ObjectStore::Shutdown();
    std::vector<Rec> r = Records(ReadAll(m_path));
    // root, host, extension, two components, leaf, rest of the ring
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[1].name, "host_80");
    EXPECT_EQ(r[2].name, "gif");
    EXPECT_EQ(r[3].number, uint32_t(HashString("a")));
    EXPECT_EQ(r[4].number, uint32_t(HashString("b.gif")));
    EXPECT_EQ(r[5].name, std::to_string(Crc32("first", 5)));
    EXPECT_EQ(r[5].number, Crc32("first", 5));
    EXPECT_EQ(r[5].stamp, 5u);
    EXPECT_EQ(r[5].length, 5u);
    // The chain was filed in one go, so each record's parent is the one just before it.
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(r[size_t(i)].flags, 0xF0);
        EXPECT_EQ(r[size_t(i)].score, 200u) << i;
        EXPECT_EQ(r[size_t(i)].parent, r[size_t(i) - 1].id) << i;
    }
    EXPECT_EQ(r[6].flags, 0);
    EXPECT_EQ(r[6].score, 1u);

    Reopen();
    // The same path with another object: the old leaf becomes a free record, the new one goes
    // behind it, and the component's first child moves over to it. Its last use is 2 because the
    // reload advanced the clock.
    ASSERT_EQ(Insert(key, "second", 6, 99), OS_OK);
    ObjectStore::Shutdown();
    r = Records(ReadAll(m_path));
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[5].flags, 0);  // the first leaf, given up
    EXPECT_EQ(r[6].name, "99");
    EXPECT_EQ(r[6].flags, 0xF0);
    EXPECT_EQ(r[4].first, r[6].id);
    EXPECT_EQ(r[6].lastUse, 2u);
}

TEST_F(ObjectStoreTest, LookupFindsTheDeepestSharedNode) {
    Fresh(4096);
    // Both objects share the host, the extension and the "img" node, and part below it.
    ASSERT_EQ(Insert(Key("http://h/img/a.gif"), "AAAA", 11), OS_OK);
    ASSERT_EQ(Insert(Key("http://h/img/sub/b.gif"), "BBBB", 22), OS_OK);

    Hit exact = Lookup("http://h/img/a.gif");
    EXPECT_EQ(exact.data, "AAAA");
    EXPECT_EQ(exact.stamp, 11u);
    EXPECT_EQ(exact.path, "h_80/gif/" + std::to_string(uint32_t(HashString("img"))) + "/" +
                              std::to_string(uint32_t(HashString("a.gif"))) + "/" +
                              std::to_string(Crc32("AAAA", 4)));

    // A new last component: the first stored object below the shared "img" node.
    Hit nearby = Lookup("http://h/img/new.gif");
    EXPECT_EQ(nearby.data, "AAAA");
    EXPECT_EQ(nearby.path, exact.path);

    EXPECT_EQ(Lookup("http://h/img/sub/b.gif").data, "BBBB");
    // Host and extension must match: nothing is borrowed from another host or another file type.
    EXPECT_TRUE(Lookup("http://other/img/a.gif").data.empty());
    EXPECT_TRUE(Lookup("http://h/img/a.png").data.empty());
}

TEST_F(ObjectStoreTest, ComponentHashesAbove2To31) {
    Fresh();
    // Guards the premise: the signed hash is negative, so its unsigned decimal form in the key
    // lies above 2^31 and must survive parsing, filing and reloading.
    ASSERT_LT(HashString("zzzzzzz.png"), 0);
    ASSERT_EQ(Insert(Key("http://h/zzzzzzz.png"), "high"), OS_OK);
    Reopen();
    EXPECT_EQ(Lookup("http://h/zzzzzzz.png").data, "high");
}

TEST_F(ObjectStoreTest, TooLargeLeavesTheStoreUnchanged) {
    Fresh(1024);  // ring of 1068 bytes
    const std::string key = Key("http://h/x.gif");
    ObjectStore::Shutdown();
    const std::vector<uint8_t> before = ReadAll(m_path);
    Reopen();
    const uint32_t nameLength = uint32_t(std::to_string(7u).size());
    // Record size 42 + name + data: one byte more than the ring, and one byte inside
    // the ring but without room for the free header that must follow it.
    EXPECT_EQ(Insert(key, std::string(1068 - 42 - nameLength + 1, 'x'), 1, 7), OS_TOO_LARGE);
    EXPECT_EQ(Insert(key, std::string(1068 - 42 - nameLength - 45, 'x'), 1, 7), OS_TOO_LARGE);
    EXPECT_FALSE(ObjectStore::GetInstance()->IsDisabled());
    ObjectStore::Shutdown();
    std::vector<uint8_t> after = ReadAll(m_path);
    // The reload moved the clock, so the old value is put back before the two files are compared
    // whole.
    PutU32(after, 29, U32(before, 29));  // only the clock moved
    EXPECT_EQ(after, before);

    // The largest record that fits leaves exactly a free header behind it.
    Reopen();
    // 979 data bytes make a record of 1022 and leave the 46 bytes exactly.
    const std::string leafOnly = std::string(1068 - 46 - 42 - nameLength, 'y');
    EXPECT_EQ(Insert(key, leafOnly, 1, 7), OS_OK);  // nodes evict nothing yet; the leaf is dropped or stored
    EXPECT_FALSE(ObjectStore::GetInstance()->IsDisabled());
    EXPECT_TRUE(ObjectStore::GetInstance()->CheckLinks());
}

TEST_F(ObjectStoreTest, WrapsToTheRingStartNearTheEnd) {
    Fresh(1024);
    ASSERT_EQ(Insert(Key("http://h/a.gif"), std::string(600, 'a'), 1, 1), OS_OK);
    // The leaf takes 42 + 1 + 150 = 193 bytes. Its number 2 becomes its name, by which the loop
    // below finds it; offset 93 is the ring start, where the first host's node lay.
    ASSERT_EQ(Insert(Key("http://g/b.gif"), std::string(150, 'b'), 1, 2), OS_OK);
    ObjectStore::Shutdown();
    std::vector<Rec> r = Records(ReadAll(m_path));
    // g's nodes still fit behind the first leaf; its leaf (193 bytes and the 46 that must
    // follow) does not, so it went to the ring start.
    bool leafAtStart = false;
    for (const Rec& x : r)
        if (x.flags == 0xF0 && x.name == "2") leafAtStart = x.id == 93;
    EXPECT_TRUE(leafAtStart);
}

TEST_F(ObjectStoreTest, EvictedAncestorDropsTheNewEntry) {
    Fresh(1024);
    const std::string key = Key("http://h/x.gif");
    // This leaf takes 543 bytes and its nodes come before it, so fewer than 443 are left for the
    // second one.
    ASSERT_EQ(Insert(key, std::string(500, 'a'), 1, 1), OS_OK);
    // The same key again no longer fits behind the first leaf: the cursor wraps to the
    // ring start, where the host, extension and component nodes of this very key lie.
    ASSERT_EQ(Insert(key, std::string(400, 'b'), 1, 2), OS_OK);
    ObjectStore* store = ObjectStore::GetInstance();
    EXPECT_FALSE(store->IsDisabled());
    EXPECT_TRUE(store->CheckLinks());
    // The insert answered OK, yet the new leaf overwrote its own parents and could not be linked,
    // so nothing is found.
    EXPECT_TRUE(Lookup("http://h/x.gif").data.empty());
    // The store goes on working.
    ASSERT_EQ(Insert(key, std::string(300, 'c'), 1, 3), OS_OK);
    EXPECT_EQ(Lookup("http://h/x.gif").data, std::string(300, 'c'));
    Reopen();
    EXPECT_EQ(Lookup("http://h/x.gif").data, std::string(300, 'c'));
}

TEST_F(ObjectStoreTest, NewLeafKeepsDeeperPaths) {
    Fresh(4096);
    // "/d.x/e.gif" files a node for "d.x" with a child node; "/d.x" alone ends at the same
    // component node of hash("d.x"), so its leaf is a sibling of that child.
    ASSERT_EQ(Insert(Key("http://h/d.x/e.gif"), "deep"), OS_OK);
    ASSERT_EQ(Insert("h_80/gif/" + std::to_string(uint32_t(HashString("d.x"))), "shallow1"), OS_OK);
    // The second object replaces the first at the same node, and must leave the sibling node that
    // leads to "deep" alone.
    ASSERT_EQ(Insert("h_80/gif/" + std::to_string(uint32_t(HashString("d.x"))), "shallow2"), OS_OK);
    EXPECT_EQ(Lookup("http://h/d.x/e.gif").data, "deep");
    Reopen();
    EXPECT_TRUE(ObjectStore::GetInstance()->CheckLinks());
    EXPECT_EQ(Lookup("http://h/d.x/e.gif").data, "deep");
    ObjectStore::Shutdown();
    int liveShallow = 0;
    // Both shallow bodies have 8 bytes and "deep" has 4, so the length picks them out. One live
    // record means that the older one was given up.
    for (const Rec& r : Records(ReadAll(m_path)))
        if (r.flags == 0xF0 && r.length == 8) ++liveShallow;
    EXPECT_EQ(liveShallow, 1);
}

TEST_F(ObjectStoreTest, UnstorableNamesAreNotInserted) {
    Fresh(4096);
    // One more than the name length byte can express; 255 letters are taken further down.
    std::string longHost(256, 'h');
    EXPECT_EQ(Insert(longHost + "/gif/1", "x"), OS_OK);
    EXPECT_EQ(Insert("ho\x01st/gif/1", "x"), OS_OK);
    EXPECT_EQ(Insert("host/g\x7f/1", "x"), OS_OK);
    // A component must be a decimal number that fits 32 bits: 12a is not a number and 99999999999
    // is too large. These inserts answer OK but file nothing, not even the host node, as the entry
    // count shows.
    EXPECT_EQ(Insert("host/gif/12a", "x"), OS_OK);
    EXPECT_EQ(Insert("host/gif/99999999999", "x"), OS_OK);
    EXPECT_EQ(ObjectStore::GetInstance()->GetEntryCount(), 2u);  // still only the root and the free record
    EXPECT_EQ(Insert(std::string(255, 'h') + "/gif/1", "x"), OS_OK);
    EXPECT_GT(ObjectStore::GetInstance()->GetEntryCount(), 2u);
}

TEST_F(ObjectStoreTest, DisabledStoreDoesNothing) {
    Fresh();
    ASSERT_EQ(Insert(Key("http://h/a.gif"), "data"), OS_OK);
    // From here on lookups find nothing and inserts are ignored, though the object was stored
    // before. After the shutdown the first two words of the file both read 255.
    ObjectStore::GetInstance()->Disable();
    EXPECT_TRUE(Lookup("http://h/a.gif").data.empty());
    EXPECT_EQ(Insert(Key("http://h/b.gif"), "data"), OS_OK);
    ObjectStore::Shutdown();
    std::vector<uint8_t> b = ReadAll(m_path);
    EXPECT_EQ(U32(b, 0), 255u);
    EXPECT_EQ(U32(b, 4), 255u);
}

}  // namespace
