/*
 * Drives the process-wide LogRouter through the writers that InstallEngineLogWriters sets up, then
 * reads the file back and checks what arrived. A typical test sets the key with DeriveLogFileKey,
 * installs writers on a path in its own temporary folder, logs, and passes the file to ReadLog
 * with the same user name. The key has to be set before the first Log call, or the line could not
 * be deciphered with that name. MessageOf then strips the prefix, so that tests can compare bare
 * messages. As the router is shared by the tests, the fixture empties it before and after each
 * one.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/core/LogRouter.h"
#include "common/log/BF_Encryption.h"
#include "common/log/LogFileEncryptor.h"
#include "common/log/LogFileWriter.h"
#include "support/TestSupport.h"

namespace {

// Deciphers every line of a log file with the key of a user name.
std::vector<std::string> ReadLog(const std::string& path, const char* userName) {
    uint8_t key[16], iv[8];
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not compile
    // in a function that returns a vector.
    EXPECT_TRUE(DeriveLogFileKeyMaterial(userName, key, iv));
    BF_Encryption cipher;
    cipher.Init(key, 16, iv);
    std::vector<std::string> lines;
    std::istringstream in(TestSupport::ReadFileBytes(path));
    std::string text;
    while (std::getline(in, text)) {
        std::vector<uint8_t> record(text.size());
        // Base64 text is longer than the bytes it encodes, so the text's length is enough room. n
        // goes in as that capacity and comes back as the decoded length, which Decrypt then uses.
        int n = int(record.size());
        if (cipher.Base64Decode(text.data(), int(text.size()), record.data(), &n, false) != 0) {
            lines.push_back("<undecodable>");
            continue;
        }
        // The buffer starts zeroed and is one byte longer than the record, so a plain text as long
        // as the record still ends in a zero when read as a C string.
        std::vector<uint8_t> plain(record.size() + 1);
        int capacity = int(plain.size());
        if (cipher.Decrypt(record.data(), n, plain.data(), &capacity) != 0) {
            // A marker takes the place of a bad line, so the number of entries still matches the
            // lines of the file and a comparison shows which one failed.
            lines.push_back("<torn>");
            continue;
        }
        lines.push_back(reinterpret_cast<char*>(plain.data()));
    }
    return lines;
}

// The message after the "<time> <source>.<line>[<pid>]: " prefix.
std::string MessageOf(const std::string& line) {
    size_t at = line.find("]: ");
    // The first "]: " ends the prefix, so a later one inside the message stays: "... t.1[42]: a]:
    // b" gives "a]: b".
    return at == std::string::npos ? std::string("<no prefix>") : line.substr(at + 3);
}

class EngineLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogRouter::GetInstance()->DeleteAllWriters();
        path = dir.File("dwl.lg");
    }
    // Runs before the members are destroyed, so the writers are gone before dir is.
    void TearDown() override { LogRouter::GetInstance()->DeleteAllWriters(); }
    TestSupport::TempDir dir;
    std::string path;
};

}  // namespace

TEST(FormatLogTime, TwentyFourCharactersWithZeroPaddedDay) {
    struct tm t = {};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    t.tm_wday = 2;
    // 24 characters and the terminating zero.
    char out[25];
    FormatLogTime(t, out);
    EXPECT_STREQ(out, "Tue Mar 05 07:08:09 2024");
    t.tm_mday = 31;
    t.tm_mon = 11;
    // The weekday is printed as given, not worked out from the date: 31 December 2024 was a
    // Tuesday, yet 0 must give "Sun".
    t.tm_wday = 0;
    t.tm_hour = 23;
    FormatLogTime(t, out);
    EXPECT_STREQ(out, "Sun Dec 31 23:08:09 2024");
    EXPECT_EQ(std::strlen(out), 24u);
}

TEST_F(EngineLogTest, ThePrefixAndTheCutAtTwoThousandFortySeven) {
    ASSERT_TRUE(DeriveLogFileKey("dave"));
    InstallEngineLogWriters(0, path);
    std::string longMessage(3000, 'm');
    LogRouter::GetInstance()->Log(kLogOutOfMemory, "module.cpp", 77, "%s", longMessage.c_str());
    auto lines = ReadLog(path, "dave");
    ASSERT_EQ(lines.size(), 1u);
    char pidPart[64];
    snprintf(pidPart, sizeof pidPart, " module.cpp.77[%lu]: ", GetCurrentProcessId());
    // The time fills characters 0 to 23, so the rest of the prefix starts at 24 with its space.
    EXPECT_EQ(lines[0].substr(24, std::strlen(pidPart)), pidPart);
    EXPECT_EQ(MessageOf(lines[0]), longMessage.substr(0, 2047));
}

TEST_F(EngineLogTest, ConfiguredLevels) {
    ASSERT_TRUE(DeriveLogFileKey("erin"));
    // A line is written when its level is at least the configured one: 3 drops 0, 1 and 2. With -1
    // only 4 and 6 of the tried levels remain.
    struct { int configured; std::vector<std::string> written; } cases[] = {
        {-1, {"4", "6"}},
        {0, {"0", "1", "2", "3", "4", "6"}},
        {3, {"3", "4", "6"}},
    };
    for (auto& c : cases) {
        TestSupport::TempDir d;
        InstallEngineLogWriters(c.configured, d.File("dwl.lg"));
        EXPECT_EQ(LogRouter::GetInstance()->WriterCount(), 2u);
        for (int level : {0, 1, 2, 3, 4, 6}) LogRouter::GetInstance()->Log(level, "t", 1, "%d", level);
        // Emptied in each round, so that the next case counts its two writers from none and no
        // writer outlives d.
        LogRouter::GetInstance()->DeleteAllWriters();
        std::vector<std::string> messages;
        for (auto& l : ReadLog(d.File("dwl.lg"), "erin")) messages.push_back(MessageOf(l));
        EXPECT_EQ(messages, c.written) << c.configured;
    }
}

TEST_F(EngineLogTest, LevelEightMakesNoWriterAndNoFile) {
    InstallEngineLogWriters(8, path);
    EXPECT_EQ(LogRouter::GetInstance()->WriterCount(), 0u);
    LogRouter::GetInstance()->Log(kLogOutOfMemory, "t", 1, "nothing");
    EXPECT_FALSE(TestSupport::FileExists(path));
}

TEST_F(EngineLogTest, LevelEightDoesNotEvenAskForTheDataFolder) {
    InstallEngineLogWriters(8);
    EXPECT_EQ(LogRouter::GetInstance()->WriterCount(), 0u);
}

TEST_F(EngineLogTest, WithoutAPathOnlyTheDebugWriter) {
    InstallEngineLogWriters(4, "");
    EXPECT_EQ(LogRouter::GetInstance()->WriterCount(), 1u);
}

// A log that cannot be opened leaves the engine running without it.
TEST_F(EngineLogTest, AnUnopenableFileDisablesTheWriterOnly) {
    ASSERT_TRUE(DeriveLogFileKey("frank"));
    std::string missing = dir.File("no-such-folder\\dwl.lg");
    auto* writer = new KRVALogFileWriter(missing.c_str(), 0);
    EXPECT_FALSE(writer->IsOpen());
    EXPECT_FALSE(writer->RotateIfNeeded(true));
    // The router takes over the writer here; the test never deletes it, TearDown does so through
    // DeleteAllWriters.
    LogRouter::GetInstance()->AddWriter(writer);
    LogRouter::GetInstance()->Log(kLogError, "t", 1, "%s", "dropped");  // and the process goes on
    EXPECT_FALSE(TestSupport::FileExists(missing));
}

TEST_F(EngineLogTest, RotationKeepsOneBackup) {
    ASSERT_TRUE(DeriveLogFileKey("grace"));
    // The filler is no valid log line, which does no harm: ReadLog sees the file only after the
    // rotation has moved the filler to the backup.
    ASSERT_TRUE(TestSupport::WriteFileBytes(path, std::string(1000000, 'a')));
    InstallEngineLogWriters(0, path);
    LogRouter::GetInstance()->Log(kLogError, "t", 1, "first");  // exactly 1,000,000 bytes: no rotation
    EXPECT_FALSE(TestSupport::FileExists(path + ".bak"));
    std::string grown = TestSupport::ReadFileBytes(path);
    EXPECT_GT(grown.size(), 1000000u);
    LogRouter::GetInstance()->Log(kLogError, "t", 2, "second");  // past the limit: copied, started empty
    EXPECT_EQ(TestSupport::ReadFileBytes(path + ".bak"), grown);
    auto lines = ReadLog(path, "grace");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(MessageOf(lines[0]), "second");
}

// The HTTP thread and the cache collector log at once across a rotation: every line
// arrives whole, once, in the file or its backup.
TEST_F(EngineLogTest, ConcurrentWritersAcrossARotation) {
    ASSERT_TRUE(DeriveLogFileKey("heidi"));
    InstallEngineLogWriters(0, path);
    // Enough for one rotation but not two, since a second would replace the only backup and lose
    // lines. A line has at least 237 characters, so 316 or more in Base64, and 3200 of them pass
    // 1,000,000 bytes but stay well below 2,000,000.
    const int perThread = 1600;
    std::string filler(200, 'f');
    auto work = [&](int id) {
        for (int i = 0; i < perThread; ++i) LogRouter::GetInstance()->Log(kLogError, "t", id, "%d:%d %s", id, i, filler.c_str());
    };
    std::thread a(work, 1), b(work, 2);
    a.join();
    b.join();
    LogRouter::GetInstance()->DeleteAllWriters();
    ASSERT_TRUE(TestSupport::FileExists(path + ".bak"));
    std::set<std::string> seen;
    for (const std::string& file : {path + ".bak", path}) {
        for (auto& l : ReadLog(file, "heidi")) {
            std::string m = MessageOf(l);
            // A message that is cut, mixed with another or not decipherable does not end in the
            // whole filler and fails here.
            ASSERT_EQ(m.size() > filler.size() ? m.substr(m.size() - filler.size()) : "", filler) << l;
            // The part before the space, such as "1:17", names thread and index; insert reports
            // false when it was seen before. With no duplicates, the final count of 3200 shows
            // that none is missing.
            EXPECT_TRUE(seen.insert(m.substr(0, m.find(' '))).second) << "twice: " << m;
        }
    }
    EXPECT_EQ(seen.size(), size_t(2 * perThread));
}
