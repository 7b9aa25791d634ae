// Test driver for the object store, run by objstore_check.py (natively or under
// Wine), which checks what it leaves behind with its own reader of the file.
//   objstore_tool create PATH SIZE            a new empty store of SIZE bytes
//   objstore_tool crc INPUT OUTPUT            CRC-32 of each record (u32 LE length, bytes) of INPUT, one hex line each
//   objstore_tool random SEED STEPS SIZEKB DIR  inserts, lookups and reopens; a log and a copy of the file
//                                              after every insert and reopen go to DIR
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/Buffer.h"
#include "common/core/StringFunctions.h"
#include "common/core/TransientMemory.h"
#include "common/url/UrlKeys.h"
#include "content/layers/Crc32.h"
#include "content/objstore/ObjectStore.h"

namespace {

int Fail(const char* what) {
    fprintf(stderr, "objstore_tool: %s\n", what);
    return 1;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    fclose(f);
    return true;
}

bool CopyFile(const std::string& from, const std::string& to) {
    std::vector<uint8_t> bytes;
    if (!ReadFile(from, &bytes)) return false;
    FILE* f = fopen(to.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write. Its result counts
    // too, since buffered bytes may fail to reach the disk only at that point.
    return fclose(f) == 0 && ok;
}

int CreateStore(const char* path, uint32_t size) {
    remove(path);
    // With the file removed, Open has to answer OS_CANNOT_OPEN; any other status is taken to mean
    // that a file is still there. The instance is used all the same, to create the store.
    if (ObjectStore::Open(path) != OS_CANNOT_OPEN) return Fail("store file already there");
    int status = ObjectStore::GetInstance()->Create(path, size, 0, 0, 0, 0);
    ObjectStore::Shutdown();
    return status == OS_OK ? 0 : Fail("create failed");
}

int CrcRecords(const char* input, const char* output) {
    std::vector<uint8_t> in;
    if (!ReadFile(input, &in)) return Fail("cannot read input");
    FILE* out = fopen(output, "w");
    if (!out) return Fail("cannot write output");
    // A length takes four bytes, so one to three stray bytes at the end are ignored. A record that
    // runs past the input ends the loop, and the lines written so far stand.
    for (size_t pos = 0; pos + 4 <= in.size();) {
        // Each byte is widened before its shift, since 0x80 or more shifted by 24 would not fit a
        // signed int. Bytes 05 01 00 00 give 5 + 256 = 261.
        uint32_t n = uint32_t(in[pos]) | uint32_t(in[pos + 1]) << 8 | uint32_t(in[pos + 2]) << 16 |
                     uint32_t(in[pos + 3]) << 24;
        pos += 4;
        if (pos + n > in.size()) break;
        // Fed in two pieces, so the running form is checked as well.
        uint32_t half = n / 2;
        // A record of 5 bytes is fed as 2 and 3, one of 1 byte as 0 and 1. The register is printed
        // as the second call leaves it, with no final inversion here.
        uint32_t reg = Crc32Update(0xFFFFFFFFu, in.data() + pos, half);
        reg = Crc32Update(reg, in.data() + pos + half, n - half);
        fprintf(out, "%08" PRIx32 " %08" PRIx32 "\n", Crc32(in.data() + pos, n), reg);
        pos += n;
    }
    return fclose(out) == 0 ? 0 : Fail("cannot write output");
}

// A small deterministic generator, so a failing seed can be replayed.
struct Rng {
    uint64_t s;
    uint32_t Next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // The state wraps modulo 2^64. The shift keeps its top 31 bits, because the low bits of
        // such a generator repeat with short periods, so results run from 0 to 2^31 - 1.
        return uint32_t(s >> 33);
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
};

// URLs over a few hosts and short paths, so that keys share hosts, extensions and prefixes.
std::string RandomUrl(Rng& r) {
    static const char* kSegments[] = {"a", "b", "c", "dd"};
    static const char* kNames[] = {"x.gif", "y.gif", "x.jpg", "page", "z.js"};
    // Three hosts, 1 + 4 + 16 = 21 directory paths and five names make 315 possible URLs, so a
    // long run meets the same ones again and lookups can hit.
    std::string url = "http://h" + std::to_string(r.Below(3)) + ".example";
    int depth = int(r.Below(3));
    for (int i = 0; i < depth; ++i) url += std::string("/") + kSegments[r.Below(4)];
    url += std::string("/") + kNames[r.Below(5)];
    return url;
}

std::string Hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += digits[p[i] >> 4], s += digits[p[i] & 15];
    // An empty body becomes "-" so that its column in the space-separated log is not blank.
    return s.empty() ? "-" : s;
}

int RandomRun(uint64_t seed, int steps, uint32_t sizeKb, const std::string& dir) {
    const std::string path = dir + "/dwl.db";
    const std::string logPath = dir + "/log.txt";
    FILE* log = fopen(logPath.c_str(), "w");
    if (!log) return Fail("cannot write the log");
    if (!ObjectStore::OpenAtStart(path.c_str(), sizeKb)) return Fail("store did not open");
    int snapshots = 0;
    auto snapshot = [&]() {
        char name[32];
        snprintf(name, sizeof name, "snap-%05d.db", snapshots++);
        if (!CopyFile(path, dir + "/" + name)) return false;
        // The name is logged only after the copy succeeded, so each S line stands for a written
        // file. Number 00000 is the store as first opened.
        fprintf(log, "S %s\n", name);
        return true;
    };
    fprintf(log, "R %u\n", ObjectStore::GetInstance()->GetClock());
    if (!snapshot()) return Fail("cannot copy the store");

    // The multiplication sets neighbouring seeds far apart; seed 0 starts at state 1. The whole
    // run draws from this one generator, so an added or reordered draw changes what follows for a
    // given seed.
    Rng rng{seed * 0x9E3779B97F4A7C15ull + 1};
    for (int step = 0; step < steps; ++step) {
        // Fetched afresh in each step, since the reopen branch shuts the store down and a pointer
        // kept from before could be stale.
        ObjectStore* store = ObjectStore::GetInstance();
        uint32_t roll = rng.Below(100);
        // Rolls 0 to 54 insert, 55 to 89 look up and 90 to 99 reopen, which is 55, 35 and 10
        // percent of the steps.
        if (roll < 55) {
            std::string url = RandomUrl(rng);
            char* key = MakeStoreKey(url.data(), int(url.size()));
            if (!key) return Fail("no key");
            // One body in ten has 600 to 1199 bytes. A second draw makes a tenth of the rest
            // empty, and the others get 0 to 299 bytes.
            uint32_t length = rng.Below(10) == 0 ? 600 + rng.Below(600) : rng.Below(10) == 0 ? 0 : rng.Below(300);
            std::vector<uint8_t> data(length);
            for (auto& b : data) b = uint8_t(rng.Next());
            uint32_t number = rng.Below(3) == 0 ? rng.Next() : 0;
            int status = store->Insert(key, TransientString::GetLength(key), data.data(), length, uint64_t(step),
                                       number);
            fprintf(log, "I %s %d %u %s %d\n", key, step, number, Hex(data.data(), data.size()).c_str(), status);
            TransientString::Free(key);
            if (!snapshot()) return Fail("cannot copy the store");
        } else if (roll < 90) {
            std::string url = RandomUrl(rng);
            char* c = CanonicalizeURL(url.data(), int(url.size()));
            if (!c) return Fail("no canonical form");
            // ext points into c, so c must live until Lookup has returned; it is freed at the end
            // of the branch.
            const char* ext = strrchr(c, '.') + 1;
            char* pathName = nullptr;
            uint64_t stamp = 0;
            LinearBuffer* hit = store->Lookup(url.data(), int(url.size()), ext, int(strlen(ext)), &pathName, &stamp);
            if (hit) {
                const char* p;
                int32_t n;
                hit->Peek(&p, &n);
                fprintf(log, "L %s hit %s %" PRIu64 " %s\n", url.c_str(), pathName ? pathName : "?", stamp,
                        Hex(reinterpret_cast<const uint8_t*>(p), size_t(n)).c_str());
                delete hit;
            } else {
                fprintf(log, "L %s miss\n", url.c_str());
            }
            TransientString::Free(pathName);
            TransientHeap::GetInstance()->Free(c);
        } else {
            ObjectStore::Shutdown();
            int status = ObjectStore::Open(path.c_str());
            if (status != OS_OK) {
                fprintf(log, "E reopen %d\n", status);
                fclose(log);
                return Fail("reopen failed");
            }
            fprintf(log, "R %u\n", ObjectStore::GetInstance()->GetClock());
            if (!snapshot()) return Fail("cannot copy the store");
        }
        if (ObjectStore::GetInstance()->IsDisabled()) {
            fprintf(log, "E disabled at step %d\n", step);
            fclose(log);
            return Fail("store became disabled");
        }
    }
    ObjectStore::Shutdown();
    // Written only when all steps have run, so a last line of X marks a complete log, while a
    // failed reopen or a disabled store ends it with an E line.
    fprintf(log, "X\n");
    return fclose(log) == 0 ? 0 : Fail("cannot write the log");
}

}  // namespace

int main(int argc, char** argv) {
    // The heap and the string service are set up before any command, since keys, canonical URLs
    // and path names are freed through them.
    TransientHeap::CreateInstance();
    TransientString::Initialize();
    if (argc == 4 && strcmp(argv[1], "create") == 0) return CreateStore(argv[2], uint32_t(strtoul(argv[3], nullptr, 10)));
    if (argc == 4 && strcmp(argv[1], "crc") == 0) return CrcRecords(argv[2], argv[3]);
    if (argc == 6 && strcmp(argv[1], "random") == 0)
        return RandomRun(strtoull(argv[2], nullptr, 10), atoi(argv[3]), uint32_t(strtoul(argv[4], nullptr, 10)), argv[5]);
    return Fail("usage: create PATH SIZE | crc INPUT OUTPUT | random SEED STEPS SIZEKB DIR");
}
