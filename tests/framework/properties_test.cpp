// The property store and the properties component, under Wine, over the real
// executive's cipher services with a recording logger and broadcast.
#include <gtest/gtest.h>
#include <windows.h>

#include <BuildSettings.h>

#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Shared/Registry.h"
#include "framework/Executive.h"
#include "framework/K4PropertiesManager.h"
#include "framework/PropertyNames.h"
#include "framework/FrameworkDoubles.h"
#include "support/FrameworkFakes.h"
#include "support/SysCallSeam.h"
#include "support/TestSupport.h"

namespace {

using FrameworkTest::MapProperties;
using FrameworkTest::RecordingLogger;
using FrameworkTest::TestExecutive;

class PropertiesTest : public testing::Test {
protected:
    void SetUp() override {
        GetCurrentDirectoryA(sizeof m_saved, m_saved);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs in the wrong
        // folder.
        ASSERT_TRUE(SetCurrentDirectoryA(m_dir.Path().c_str()));
        CreateDirectoryA(m_dir.File("staging").c_str(), nullptr);
        m_exec.reset(new TestExecutive);
        // A unique key name keeps the global id of one test from being found by another test or an
        // earlier run.
        m_regKey = "Software\\AccPropertiesTest\\" + TestSupport::UniqueName("gid");
        m_pm = NewManager();
    }
    // The order matters: the manager is shut down and released while the executive it was
    // initialized with still exists. The old current directory comes back before m_dir is
    // destroyed, because Windows does not remove a directory that is a process's current one.
    void TearDown() override {
        if (m_started) m_pm->Shutdown(0);
        m_pm.reset();
        m_exec.reset();
        RegDeleteKeyA(HKEY_CURRENT_USER, m_regKey.c_str());
        // Few tests create this key, so the call may fail because there is nothing to delete, and
        // its result is ignored.
        RegDeleteKeyA(HKEY_CURRENT_USER, OldKey().c_str());
        SetCurrentDirectoryA(m_saved);
    }
    // Where earlier versions kept the global id, for this test.
    std::string OldKey() const { return m_regKey + "Old"; }
    // The folder and both registry places are set before Initialize, since the start task already
    // loads the files and looks up the global id.
    std::unique_ptr<CRComObjectNoRef<CK4PropertiesManager>> NewManager() {
        std::unique_ptr<CRComObjectNoRef<CK4PropertiesManager>> pm(new CRComObjectNoRef<CK4PropertiesManager>);
        pm->SetFolder(m_dir.Path() + "\\");
        pm->SetGlobalIdKey(HKEY_CURRENT_USER, m_regKey);
        pm->SetOldGlobalIdKey(HKEY_CURRENT_USER, OldKey());
        return pm;
    }
    // The store without its queue: the manager's store made by hand.
    void MakeStore() {
        // Initialize starts the queue, whose start task loads; tests of the store
        // alone give it files to load from.
        WriteEnciphered("prop.enc", "<seed>1</seed>\n");
        Start();
    }
    // Waits for either of two events, because a manager that finds no store reports that it is
    // ready to shut down instead of started. A test that cares which one came must check that
    // itself. The ASSERTs leave this helper but not the calling test.
    void Start() {
        ASSERT_EQ(0u, m_pm->Initialize(m_exec.get(), &m_entry));
        // Set before the wait, so that TearDown shuts the queue down even when the wait fails.
        m_started = true;
        ASSERT_TRUE(m_exec->WaitForEvent(kEventComponentStarted, kEventReadyToShutDown));
    }
    // Goes through the executive's own cipher, so the manager under test can decipher what is
    // written here.
    void WriteEnciphered(const char* name, const std::string& text) {
        ASSERT_TRUE(m_exec->EncryptToFile(nullptr, nullptr, text.data(), uint32_t(text.size()), m_dir.File(name).c_str()));
    }
    std::string Decipher(const char* name) {
        char* out = nullptr;
        uint32_t length = 0;
        if (!m_exec->DecryptFileToBuffer(nullptr, nullptr, m_dir.File(name).c_str(), &out, &length)) return "<unreadable>";
        // Built with the length, so zero bytes in the text survive; the test of Save checks the
        // two at the end.
        std::string s(out, length);
        // The buffer belongs to the executive and goes back through its Free once the string has
        // its own copy.
        m_exec->Free(nullptr, out, 0);
        return s;
    }
    // The value is named after the serial of drive C: as a signed decimal number, so a serial with
    // its top bit set gives a negative name: 0x80000001 becomes "-2147483647".
    static std::string GlobalIdValueName() {
        DWORD serial = 0;
        GetVolumeInformationA("C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
        return std::to_string(int(serial));
    }
    // The id the registry value at that place holds, or "<none>".
    std::string KeptGlobalId(HKEY root, const std::string& key) {
        unsigned char data[128];
        // The size goes in as the room in data and comes out as the length of the stored value,
        // which Decrypt needs below.
        DWORD size = sizeof data, type = 0;
        if (RegistryGetValue(root, key.c_str(), GlobalIdValueName().c_str(), data, &size, &type) != ERROR_SUCCESS)
            return "<none>";
        char* plain = nullptr;
        uint32_t length = 0;
        if (!m_exec->Decrypt(nullptr, "72", reinterpret_cast<char*>(data), size, &plain, &length)) return "<undecipherable>";
        // Built from the pointer alone, so it ends at the zero byte enciphered along with the
        // text. With the length that byte would stay in the string, and a comparison with an id
        // such as "777" would fail.
        std::string text(plain);
        m_exec->Free(nullptr, plain, 0);
        std::string salt = ACC_FRAMEWORK_GLOBALID_SALT;
        // The salt is cut off the front, so the salt followed by "777" gives "777". Each way to
        // fail has its own marker, which shows in a test's message how far the reading got.
        return text.compare(0, salt.size(), salt) == 0 ? text.substr(salt.size()) : "<unsalted>";
    }
    std::string Get(const char* name) {
        char* value = nullptr;
        if (!m_pm->GetString(nullptr, name, &value)) return "<missing>";
        std::string s(value);
        m_pm->Free(nullptr, value);
        return s;
    }

    char m_saved[MAX_PATH] = {};
    // Declared before the executive and the manager, so it is destroyed after both.
    TestSupport::TempDir m_dir;
    std::unique_ptr<TestExecutive> m_exec;
    std::unique_ptr<CRComObjectNoRef<CK4PropertiesManager>> m_pm;
    // A member rather than a local of Start, because tests look at its state after Start has
    // returned and compare its address with the sender of an event.
    ComponentEntry m_entry{};
    std::string m_regKey;
    // Set by Start and cleared by a test that calls Shutdown itself, so that TearDown does not
    // shut the same manager down twice.
    bool m_started = false;
};

// Needs no Start: the interfaces and the registered name are there as soon as the manager is
// built. QueryInterface gives 0 for a known name and 3 for one the manager does not implement.
TEST_F(PropertiesTest, AnswersItsInterfacesByName) {
    void* out = nullptr;
    ASSERT_EQ(0u, m_pm->QueryInterface("IPropertiesManager", &out));
    EXPECT_EQ(static_cast<IPropertiesManager*>(m_pm.get()), out);
    ASSERT_EQ(0u, m_pm->QueryInterface("IObject", &out));
    // The manager has several base classes whose pointers can differ, so it is cast to the
    // expected base before the address is compared.
    EXPECT_EQ(static_cast<void*>(static_cast<IComponent*>(m_pm.get())), out);
    EXPECT_EQ(3u, m_pm->QueryInterface("ILogger", &out));
    IComponent* registered = GetComponent("RCOM_pm");
    ASSERT_NE(nullptr, registered);
    EXPECT_EQ(0u, registered->QueryInterface("IPropertiesManager", &out));
}

// Put creates or overwrites, whereas Replace changes an existing property and returns 0 without
// creating one. Remove returns 0 when the name is already gone.
TEST_F(PropertiesTest, PutGetRemoveReplace) {
    MakeStore();
    EXPECT_EQ(1u, m_pm->PutString(nullptr, "usrid", "abc"));
    EXPECT_EQ("abc", Get("usrid"));
    EXPECT_EQ("<missing>", Get("USRID"));  // exact comparison
    EXPECT_EQ(1u, m_pm->PutString(nullptr, "usrid", "def"));
    EXPECT_EQ("def", Get("usrid"));
    EXPECT_EQ(1u, m_pm->Replace(nullptr, "usrid", "ghi"));
    EXPECT_EQ("ghi", Get("usrid"));
    EXPECT_EQ(0u, m_pm->Replace(nullptr, "nothere", "x"));
    EXPECT_EQ("<missing>", Get("nothere"));
    EXPECT_EQ(1u, m_pm->Remove(nullptr, "usrid"));
    EXPECT_EQ(0u, m_pm->Remove(nullptr, "usrid"));
    EXPECT_EQ("<missing>", Get("usrid"));
}

TEST_F(PropertiesTest, NamesTheFileCannotCarryAreRefusedByTheStoreAndItsStandIns) {
    MakeStore();
    TestSupport::FakePropertiesManager fake;
    MapProperties map;
    IPropertiesManager* const stores[] = {m_pm.get(), &fake, &map};
    const struct {
        const char* name;
        uint32_t stored;
    } kNames[] = {
        {"authtoken_alice", 1}, {"k4_transaction_delay_in_sec", 1}, {"", 0},        {"a b", 0},
        {"a<b", 0},             {"a>b", 0},                         {"a.b", 0},     {"a\nb", 0},
    };
    for (IPropertiesManager* store : stores) {
        for (const auto& c : kNames) {
            // The one expected number serves both calls: a name that was refused by the put must
            // not be found by the get either.
            EXPECT_EQ(c.stored, store->PutString(nullptr, c.name, "v")) << c.name;
            char* value = nullptr;
            EXPECT_EQ(c.stored, store->GetString(nullptr, c.name, &value)) << c.name;
            // This also runs after a refused name, when value is still the null it started as.
            store->Free(nullptr, value);
        }
    }
    // A file line under such a name gives nothing; the others still load.
    WriteEnciphered("prop.enc", "<ok>1</ok>\n<a.b>2</a.b>\n");
    EXPECT_EQ(1u, m_pm->Load());
    EXPECT_EQ("1", Get("ok"));
    EXPECT_EQ("<missing>", Get("a.b"));
    // The log spells the refused character as an underscore and its hex code: the dot is 0x2e, so
    // "a.b" appears as "a_2eb".
    EXPECT_TRUE(m_exec->logger.Has("Refused property name: a_2eb"));
}

// Each rewrite must flush the new file before moving it over the old name. In the other order, a
// power loss after the move could leave the name on a file whose contents never reached the disk.
TEST_F(PropertiesTest, ARewrittenFileIsOnTheDiskBeforeItTakesTheOldOnesName) {
    MakeStore();
    // Created after MakeStore, whose own enciphered write would otherwise add steps to the
    // expected list.
    TestSupport::FileStepRecorder steps;
    ASSERT_EQ(1u, m_pm->Save());
    // The executive's writer that the configuration, its status and the queues use too.
    ASSERT_TRUE(m_exec->EncryptToFile(nullptr, nullptr, "x", 1, m_dir.File("xupl.dat").c_str()));
    EXPECT_EQ(steps.Steps(), (std::vector<std::string>{"flush", "move prop.enc", "flush", "move xupl.dat"}));
    EXPECT_NE(Decipher("prop.enc").find("<seed>1</seed>"), std::string::npos);
}

TEST_F(PropertiesTest, FullStoreRefusesNewNamesAndReusesFreedSlots) {
    MakeStore();
    Properties* store = m_pm->GetStore();
    // Start has already put properties in, such as the seed from the file and the global id.
    // Without emptying the store, the loop below would run out of slots before its last name.
    store->Clear();
    for (int i = 0; i < Properties::kMaxProperties; ++i)
        ASSERT_EQ(1u, m_pm->PutInt(nullptr, ("p" + std::to_string(i)).c_str(), i));
    EXPECT_EQ(0u, m_pm->PutString(nullptr, "extra", "x"));
    EXPECT_TRUE(m_exec->logger.Has("Property map overflow."));
    EXPECT_EQ(1u, m_pm->PutString(nullptr, "p499", "changed"));  // existing names still change
    EXPECT_EQ(1u, m_pm->Remove(nullptr, "p0"));
    EXPECT_EQ(1u, m_pm->PutString(nullptr, "extra", "x"));
    // The freed slot 0 holds the new name: it is written first.
    EXPECT_EQ(0u, store->BuildText().find("<extra>x</extra>\n"));
    // The new name took the one freed slot, so the store is full again.
    EXPECT_EQ(0u, m_pm->PutString(nullptr, "another", "y"));
}

// The store keeps text, and the typed calls convert on the way in and out. Reading skips leading
// spaces, stops at the first character that is not part of the number and clamps to the range of
// the type asked for.
TEST_F(PropertiesTest, TypedValues) {
    MakeStore();
    EXPECT_EQ(1u, m_pm->PutUInt(nullptr, "u", 4000000000u));
    EXPECT_EQ("4000000000", Get("u"));
    uint32_t u = 0;
    EXPECT_EQ(1u, m_pm->GetUInt(nullptr, "u", &u));
    EXPECT_EQ(4000000000u, u);

    // For example, "2147483648" is one more than INT32_MAX, so the 32-bit read is clamped while
    // the 64-bit read is exact; the twenty-digit texts are clamped in both. "abc" reads as 0 and
    // still counts as found.
    struct Case { const char* text; int32_t asInt; int64_t asInt64; } cases[] = {
        {"  -12abc", -12, -12},
        {"+7", 7, 7},
        {"2147483648", INT32_MAX, 2147483648LL},
        {"-2147483649", INT32_MIN, -2147483649LL},
        {"99999999999999999999", INT32_MAX, INT64_MAX},
        {"-99999999999999999999", INT32_MIN, INT64_MIN},
        {"abc", 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        m_pm->PutString(nullptr, "n", c.text);
        // Starts at 1, which no case expects, so the 0 for "abc" proves that the call wrote its
        // result.
        int32_t i = 1;
        int64_t i64 = 1;
        EXPECT_EQ(1u, m_pm->GetInt(nullptr, "n", &i));
        EXPECT_EQ(c.asInt, i);
        EXPECT_EQ(1u, m_pm->GetInt64(nullptr, "n", &i64));
        EXPECT_EQ(c.asInt64, i64);
    }
    EXPECT_EQ(1u, m_pm->PutInt64(nullptr, "big", -1234567890123LL));
    EXPECT_EQ("-1234567890123", Get("big"));
    EXPECT_EQ(1u, m_pm->PutDouble(nullptr, "d", 1.5));
    EXPECT_EQ("1.5", Get("d"));
    float f = 0;
    EXPECT_EQ(1u, m_pm->GetFloat(nullptr, "d", &f));
    // 1.5 has an exact binary form, so comparing floats for equality is sound here.
    EXPECT_EQ(1.5f, f);
    EXPECT_EQ(1u, m_pm->PutBool(nullptr, "b", 1));
    int32_t b = 0;
    EXPECT_EQ(1u, m_pm->GetBool(nullptr, "b", &b));
    EXPECT_EQ(1, b);

    // A missing property leaves the out value untouched.
    int32_t untouched = 42;
    double d = 4.5;
    EXPECT_EQ(0u, m_pm->GetInt(nullptr, "missing", &untouched));
    EXPECT_EQ(0u, m_pm->GetDouble(nullptr, "missing", &d));
    EXPECT_EQ(42, untouched);
    EXPECT_EQ(4.5, d);
}

// The value a store holds, or "<missing>".
std::string ValueIn(IPropertiesManager* store, const char* name) {
    char* value = nullptr;
    if (!store->GetString(nullptr, name, &value)) return "<missing>";
    std::string s(value);
    store->Free(nullptr, value);
    return s;
}

// The stand-in stores the tests read their settings from answer the typed reads
// and writes as the real store does.
TEST_F(PropertiesTest, TheStandInStoresReadAndWriteAsTheRealOne) {
    MakeStore();
    TestSupport::FakePropertiesManager fake;
    MapProperties map;
    IPropertiesManager* const stores[] = {m_pm.get(), &fake, &map};
    const char* const texts[] = {"  -12abc", "+7", "2147483648", "-2147483649", "99999999999999999999",
                                 "-99999999999999999999", "abc", "", "4000000000", "-1", "1.5e3", "0x10", " 3 ",
                                 "1e400", "-2.5", "1e-50"};
    for (const char* text : texts) {
        SCOPED_TRACE(std::string("\"") + text + "\"");
        // One line of readings per store, in the order of the stores array, so index 0 is the real
        // store and the reference for the other two.
        std::vector<std::string> answers;
        for (IPropertiesManager* store : stores) {
            store->PutString(nullptr, "n", text);
            int32_t i = 0, b = 0;
            int64_t i64 = 0;
            uint32_t u = 0;
            double d = 0;
            float f = 0;
            store->GetInt(nullptr, "n", &i);
            store->GetBool(nullptr, "n", &b);
            store->GetInt64(nullptr, "n", &i64);
            store->GetUInt(nullptr, "n", &u);
            store->GetDouble(nullptr, "n", &d);
            store->GetFloat(nullptr, "n", &f);
            // to_string prints six decimals, so the floating readings are compared to that
            // precision: 1e-50 shows as 0.000000.
            answers.push_back(std::to_string(i) + " " + std::to_string(b) + " " + std::to_string(i64) + " " +
                              std::to_string(u) + " " + std::to_string(d) + " " + std::to_string(f));
        }
        EXPECT_EQ(answers[0], answers[1]) << "the properties fake";
        EXPECT_EQ(answers[0], answers[2]) << "the map store";
    }
    // The readings stand-ins have got wrong, pinned on each store.
    for (IPropertiesManager* store : stores) {
        store->PutString(nullptr, "big", "4000000000");
        store->PutString(nullptr, "x", "1.5e3");
        int32_t i = 0;
        uint32_t u = 0;
        int64_t i64 = 0;
        double d = 0;
        float f = 0;
        // 4000000000 is above INT32_MAX, so the signed read is clamped although the unsigned and
        // 64-bit reads return it whole. "1.5e3" must be read with its exponent, as 1500 and not
        // 1.5.
        EXPECT_EQ(1u, store->GetInt(nullptr, "big", &i));
        EXPECT_EQ(INT32_MAX, i);
        EXPECT_EQ(1u, store->GetUInt(nullptr, "big", &u));
        EXPECT_EQ(4000000000u, u);
        EXPECT_EQ(1u, store->GetInt64(nullptr, "big", &i64));
        EXPECT_EQ(4000000000LL, i64);
        EXPECT_EQ(1u, store->GetDouble(nullptr, "x", &d));
        EXPECT_EQ(1500.0, d);
        EXPECT_EQ(1u, store->GetFloat(nullptr, "x", &f));
        EXPECT_EQ(1500.0f, f);
    }
    std::vector<std::string> written;
    for (IPropertiesManager* store : stores) {
        store->PutInt(nullptr, "i", -3);
        store->PutUInt(nullptr, "u", 4000000000u);
        store->PutInt64(nullptr, "w", -1234567890123LL);
        store->PutDouble(nullptr, "d", 1.5);
        store->PutFloat(nullptr, "f", 0.25f);
        // A bool is written as the number it was given, so 5 stays "5" and is not turned into "1".
        store->PutBool(nullptr, "b", 5);
        std::string all;
        for (const char* name : {"i", "u", "w", "d", "f", "b"}) all += ValueIn(store, name) + ";";
        written.push_back(all);
    }
    EXPECT_EQ(written[0], "-3;4000000000;-1234567890123;1.5;0.25;5;");
    EXPECT_EQ(written[0], written[1]) << "the properties fake";
    EXPECT_EQ(written[0], written[2]) << "the map store";
}

// ... and refuse what it refuses: no text, names the file cannot carry (by every
// typed put too), a Replace of what is not there, a new name once it is full.
TEST_F(PropertiesTest, TheStandInStoresRefuseWhatTheRealOneRefuses) {
    MakeStore();
    m_pm->GetStore()->Clear();
    TestSupport::FakePropertiesManager fake;
    MapProperties map;
    const struct {
        const char* what;
        IPropertiesManager* store;
    } stores[] = {{"the real store", m_pm.get()}, {"the properties fake", &fake}, {"the map store", &map}};
    for (const auto& s : stores) {
        SCOPED_TRACE(s.what);
        IPropertiesManager* store = s.store;
        EXPECT_EQ(0u, store->PutString(nullptr, "v", nullptr));
        EXPECT_EQ("<missing>", ValueIn(store, "v"));
        EXPECT_EQ(0u, store->PutString(nullptr, nullptr, "x"));
        char* value = nullptr;
        EXPECT_EQ(0u, store->GetString(nullptr, nullptr, &value));
        // A refused get must leave the caller's pointer as it was.
        EXPECT_EQ(nullptr, value);

        for (const char* bad : {"a b", "a.b", ""}) {
            SCOPED_TRACE(std::string("name \"") + bad + "\"");
            EXPECT_EQ(0u, store->PutInt(nullptr, bad, 1));
            EXPECT_EQ(0u, store->PutUInt(nullptr, bad, 1));
            EXPECT_EQ(0u, store->PutInt64(nullptr, bad, 1));
            EXPECT_EQ(0u, store->PutBool(nullptr, bad, 1));
            EXPECT_EQ(0u, store->PutDouble(nullptr, bad, 1));
            EXPECT_EQ(0u, store->PutFloat(nullptr, bad, 1));
            EXPECT_EQ("<missing>", ValueIn(store, bad));
        }

        ASSERT_EQ(1u, store->PutString(nullptr, "r", "1"));
        // Without text, Replace must fail and keep the old value rather than remove or empty it.
        EXPECT_EQ(0u, store->Replace(nullptr, "r", nullptr));
        EXPECT_EQ("1", ValueIn(store, "r"));
        EXPECT_EQ(1u, store->Replace(nullptr, "r", "2"));
        EXPECT_EQ("2", ValueIn(store, "r"));
        EXPECT_EQ(0u, store->Replace(nullptr, "none", "x"));
        EXPECT_EQ("<missing>", ValueIn(store, "none"));
        EXPECT_EQ(0u, store->Remove(nullptr, nullptr));
        // Also leaves the store empty again, which the loop below needs to fit exactly
        // kMaxProperties names.
        EXPECT_EQ(1u, store->Remove(nullptr, "r"));
        EXPECT_EQ(0u, store->Remove(nullptr, "r"));

        for (int i = 0; i < Properties::kMaxProperties; ++i)
            ASSERT_EQ(1u, store->PutInt(nullptr, ("p" + std::to_string(i)).c_str(), i)) << i;
        EXPECT_EQ(0u, store->PutString(nullptr, "extra", "x"));
        EXPECT_EQ(0u, store->PutInt(nullptr, "extra", 1));
        EXPECT_EQ("<missing>", ValueIn(store, "extra"));
        EXPECT_EQ(1u, store->PutString(nullptr, "p499", "changed"));
        // Frees one slot: "extra", refused a moment ago, now fits, and "another" is refused
        // because the store is full once more.
        EXPECT_EQ(1u, store->Remove(nullptr, "p0"));
        EXPECT_EQ(1u, store->PutString(nullptr, "extra", "x"));
        EXPECT_EQ(0u, store->PutString(nullptr, "another", "y"));
    }
}

// The expected ids fit machine id * 10000000 + old counter * 10 + 9. Machine 7 with counter 0
// gives 70000009 and stores counter 1; the next call gives 70000019.
TEST_F(PropertiesTest, NewSession) {
    MakeStore();
    EXPECT_EQ(0, m_pm->NewSession(nullptr));  // no machine id
    EXPECT_EQ("0", Get("sesnid"));
    m_pm->PutInt64(nullptr, "mchid", 7);
    EXPECT_EQ(70000009, m_pm->NewSession(nullptr));
    EXPECT_EQ("1", Get("sesncntr"));
    EXPECT_EQ("70000009", Get("sesnid"));
    EXPECT_EQ(70000019, m_pm->NewSession(nullptr));
    // At a counter of 1000000 no id is made, and both the counter and the session id go back to 0.
    m_pm->PutInt(nullptr, "sesncntr", 1000000);
    EXPECT_EQ(0, m_pm->NewSession(nullptr));
    EXPECT_EQ("0", Get("sesncntr"));
    EXPECT_EQ("0", Get("sesnid"));
    // A machine id whose session id would not fit makes none.
    m_pm->PutInt64(nullptr, "mchid", INT64_MAX / 1000);
    // INT64_MAX / 1000 times 10000000 is far beyond 64 bits. The counter was reset to 0 just
    // before, so the refusal comes from the machine id and not from the counter limit.
    EXPECT_EQ(0, m_pm->NewSession(nullptr));
}

// A value may come from the element's text or from its v attribute. CDATA is taken literally,
// entities are decoded, and a bare ampersand is kept as it stands.
TEST_F(PropertiesTest, MergesPropertyLines) {
    MakeStore();
    Properties* store = m_pm->GetStore();
    struct Case { const char* line; const char* name; const char* value; } cases[] = {
        {"<usrid>abc</usrid>", "usrid", "abc"},
        {"<x v=\"x\"/>", "x", "x"},
        {"<y v=\"1\"></y>", "y", "1"},
        {"<c><![CDATA[a<b>&c]]></c>", "c", "a<b>&c"},
        {"<e>a&amp;b</e>", "e", "a&b"},
        {"<raw>a&b</raw>", "raw", "a&b"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.line);
        store->MergeXml(c.line, uint32_t(strlen(c.line)));
        EXPECT_EQ(c.value, Get(c.name));
    }
    // The 7 is the length of the line without a terminating zero. An empty value stores nothing
    // and is reported as 0.
    EXPECT_EQ(0u, store->MergeXml("<z></z>", 7));
    EXPECT_EQ("<missing>", Get("z"));
}

TEST_F(PropertiesTest, ReadsPlainFilesSkippingCommentsAndBlankLines) {
    MakeStore();
    // No line break after the last line: it still counts.
    ASSERT_TRUE(TestSupport::WriteFileBytes(m_dir.File("a.ins"),
                                            "# <hidden>1</hidden>\r\n\r\n<one>1</one>\r<two>2</two>\n<last>3</last>"));
    // The file mixes line endings on purpose: \r\n, a lone \r and a lone \n must each end a line.
    EXPECT_EQ(1u, m_pm->GetStore()->ReadFile(m_dir.File("a.ins").c_str()));
    EXPECT_EQ("<missing>", Get("hidden"));
    EXPECT_EQ("1", Get("one"));
    EXPECT_EQ("2", Get("two"));
    EXPECT_EQ("3", Get("last"));
    ASSERT_TRUE(TestSupport::WriteFileBytes(m_dir.File("b.ins"), "# only a comment\n\n"));
    // A file that can be read but holds no property gives 0, the same result as a file that is not
    // there.
    EXPECT_EQ(0u, m_pm->GetStore()->ReadFile(m_dir.File("b.ins").c_str()));
    EXPECT_EQ(0u, m_pm->GetStore()->ReadFile(m_dir.File("none.ins").c_str()));
    EXPECT_TRUE(m_exec->logger.Has("Unable to read properties file:" + m_dir.File("none.ins")));
    // The extension decides how a file is read: .ins is taken as plain text and .enc is deciphered
    // first, hence the two different messages.
    EXPECT_EQ(0u, m_pm->GetStore()->ReadFile(m_dir.File("none.enc").c_str()));
    EXPECT_TRUE(m_exec->logger.Has("Unable to decrypt properties file:" + m_dir.File("none.enc")));
}

TEST_F(PropertiesTest, AFileOfAnEarlierVersionKeepsItsUsersSettingsUnderTheirNames) {
    MakeStore();
    // Written before user ids were encoded in names: a dotted id, an id with "_".
    ASSERT_TRUE(TestSupport::WriteFileBytes(m_dir.File("old.ins"),
                                            "<authtoken_john.doe>t1</authtoken_john.doe>\n<imgqual_a_b>3</imgqual_a_b>\n"));
    EXPECT_EQ(1u, m_pm->GetStore()->ReadFile(m_dir.File("old.ins").c_str()));
    // The store refuses a name with a dot, so reading must turn the old name into the encoded one
    // or the setting would be lost. In the second line the id is "a_b": it begins after the prefix
    // and may hold an underscore itself.
    EXPECT_EQ("t1", Get(PerUserPropertyName("authtoken", "john.doe").c_str()));
    EXPECT_EQ("3", Get(PerUserPropertyName("imgqual", "a_b").c_str()));
}

TEST_F(PropertiesTest, SaveWritesLinesAndZeroBytesAndReadsBack) {
    MakeStore();
    // With the store empty, usrid takes the first slot and therefore the first line of the file,
    // which the check for position 0 relies on.
    m_pm->GetStore()->Clear();
    m_pm->PutString(nullptr, "usrid", "abc");
    // The value holds its own closing tag and a CDATA end, so written unescaped it would cut the
    // line short when read back.
    m_pm->PutString(nullptr, "tricky", "a<b></tricky>&]]>c");
    ASSERT_EQ(1u, m_pm->Save());
    std::string text = Decipher("prop.enc");
    EXPECT_EQ(0u, text.find("<usrid>abc</usrid>\n<tricky>"));
    EXPECT_EQ(std::string(2, '\0'), text.substr(text.size() - 2));
    EXPECT_TRUE(m_exec->logger.Has("All parameters saved to disk..."));
    // Values are escaped, so the awkward one survives the file.
    m_pm->GetStore()->Clear();
    EXPECT_EQ(1u, m_pm->GetStore()->ReadFile(m_dir.File("prop.enc").c_str()));
    EXPECT_EQ("abc", Get("usrid"));
    EXPECT_EQ("a<b></tricky>&]]>c", Get("tricky"));
}

TEST_F(PropertiesTest, FailedSaveKeepsTheOldFile) {
    MakeStore();
    std::string before = TestSupport::ReadFileBytes(m_dir.File("prop.enc"));
    // A directory under the name of the temporary file makes creating that file fail, so Save has
    // to give up before it touches prop.enc.
    ASSERT_TRUE(CreateDirectoryA(m_dir.File("prop.enc.new").c_str(), nullptr));  // blocks the new file
    m_pm->PutString(nullptr, "changed", "1");
    EXPECT_EQ(0u, m_pm->Save());
    EXPECT_TRUE(m_exec->logger.Has("prop.enc file encryption failure"));
    EXPECT_EQ(before, TestSupport::ReadFileBytes(m_dir.File("prop.enc")));
    // Shutdown in TearDown saves the store again, and with the directory gone that save can create
    // its new file.
    RemoveDirectoryA(m_dir.File("prop.enc.new").c_str());
}

// Load returns 1 when the store itself was read, 2 when the backup had to stand in and 0 when
// neither held a valid line.
TEST_F(PropertiesTest, LoadResults) {
    MakeStore();
    // The store alone.
    WriteEnciphered("prop.enc", std::string("<a>1</a>\n<debug>3</debug>\n") + std::string(2, '\0'));
    EXPECT_EQ(1u, m_pm->Load());
    EXPECT_EQ("1", Get("a"));
    EXPECT_EQ(3, m_pm->GetStore()->GetDebugMode());
    EXPECT_EQ("<missing>", Get("seed"));  // emptied first
    EXPECT_TRUE(m_exec->logger.Has("Succeeded in loading properties file, waiting for events. Debug mode=3"));
    // No valid line in the store: the backup.
    WriteEnciphered("prop.enc", "# nothing\nnot xml\n");
    WriteEnciphered("propB.enc", "<b>2</b>\n");
    // A prop.enc that deciphers well but has no property line counts as unusable, so the backup is
    // used here although the main file exists.
    EXPECT_EQ(2u, m_pm->Load());
    EXPECT_EQ("2", Get("b"));
    EXPECT_EQ("<missing>", Get("a"));
    EXPECT_TRUE(m_exec->logger.Has("Succeeded in populating properties from backup file...continuing..."));
    // Neither.
    DeleteFileA(m_dir.File("propB.enc").c_str());
    EXPECT_EQ(0u, m_pm->Load());
    EXPECT_TRUE(m_exec->logger.Has("Problems populating properties from backup file...shutting down."));
    // The staging files: the update is merged and deleted, the additions merged and kept.
    WriteEnciphered("prop.enc", "<a>1</a>\n<c>old</c>\n");
    WriteEnciphered("staging\\propU.enc", "<c>new</c>\n");
    ASSERT_TRUE(TestSupport::WriteFileBytes(m_dir.File("staging\\propD.ins"), "<d>4</d>\n<c>newer</c>\n"));
    // The three files are merged in order, later ones winning: c goes from "old" in prop.enc to
    // "new" in propU.enc to "newer" in propD.ins.
    EXPECT_EQ(1u, m_pm->Load());
    EXPECT_EQ("newer", Get("c"));
    EXPECT_EQ("4", Get("d"));
    EXPECT_FALSE(TestSupport::FileExists(m_dir.File("staging\\propU.enc")));
    EXPECT_TRUE(TestSupport::FileExists(m_dir.File("staging\\propD.ins")));
}

TEST_F(PropertiesTest, StartsAnnouncesAndSavesAtShutdown) {
    WriteEnciphered("prop.enc", "<usrid>abc</usrid>\n");
    Start();
    // Start also returns for a manager that is ready to shut down; this asks for the started event
    // alone, and an event already recorded satisfies it.
    ASSERT_TRUE(m_exec->WaitForEvent(kEventComponentStarted));
    EXPECT_EQ(kEntryStarted, m_entry.state);
    EXPECT_EQ("0", Get("k4authcntr"));
    EXPECT_TRUE(m_exec->logger.Has("Started event queue thread."));
    EXPECT_TRUE(m_exec->logger.Has("transaction mgr not found."));
    // A new global id was made and kept in the registry.
    std::string id = Get("globalid");
    ASSERT_NE("<missing>", id);
    EXPECT_GT(_atoi64(id.c_str()), 0);

    // The session start stamp arrives through the queue.
    RComEvent connected{nullptr, kEventConnectedDialUp, 0, 0};
    // This only queues the event, so the stamp is not looked for until the queue has been worked
    // off.
    m_pm->OnEvent(&connected);
    m_pm->PutString(nullptr, "later", "1");
    // Shutdown must handle the queued event before it saves. That is why the file can be checked
    // for sesnstrt without a separate wait.
    m_pm->Shutdown(0);
    // Keeps TearDown from shutting down again if the test ends early; the second Start sets it
    // once more.
    m_started = false;
    std::string text = Decipher("prop.enc");
    EXPECT_NE(std::string::npos, text.find("<usrid>abc</usrid>\n")) << text;
    EXPECT_NE(std::string::npos, text.find("<later>1</later>\n"));
    EXPECT_NE(std::string::npos, text.find("<sesnstrt>"));
    EXPECT_NE(std::string::npos, text.find("<globalid>" + id + "</globalid>"));
    EXPECT_TRUE(m_exec->logger.Has("Cleanup done...Exiting."));
    EXPECT_EQ("<missing>", Get("usrid"));  // emptied

    // A store without the id takes it back from the registry.
    WriteEnciphered("prop.enc", "<usrid>abc</usrid>\n");
    // Releases the first manager, which has already been shut down, and puts a fresh one on the
    // same folder and registry key.
    m_pm = NewManager();
    // The first manager's started event is still recorded, and without this the wait in Start
    // would return before the new manager has loaded anything.
    m_exec->events.clear();
    Start();
    EXPECT_EQ(id, Get("globalid"));
}

TEST_F(PropertiesTest, NoStoreEndsTheProgramWithCode22) {
    // Start and not MakeStore, which would write a prop.enc. With neither store nor backup, the
    // start task asks for a shutdown with code 22 and then reports itself ready, in that order and
    // with no other event.
    Start();
    ASSERT_TRUE(m_exec->WaitForEvent(kEventReadyToShutDown));
    auto events = m_exec->Events();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(uint32_t(kEventShutdownWithCode), events[0].id);
    EXPECT_EQ(22u, events[0].value);
    EXPECT_EQ(&m_entry, events[0].sender);
    EXPECT_EQ(uint32_t(kEventReadyToShutDown), events[1].id);
    EXPECT_EQ(kEntryReadyToShutDown, m_entry.state);
}

TEST_F(PropertiesTest, GlobalIdRegistryValueIsSaltedAndEnciphered) {
    // A fixed id in the file gives the registry text a known content, where a newly made id would
    // differ from run to run.
    WriteEnciphered("prop.enc", "<globalid>12345</globalid>\n");
    Start();
    DWORD serial = 0;
    ASSERT_TRUE(GetVolumeInformationA("C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    char name[16];
    // Builds the value name separately from GlobalIdValueName. The longest one, "-2147483648",
    // needs 12 bytes with its end.
    snprintf(name, sizeof name, "%d", int(serial));
    unsigned char data[128];
    DWORD size = sizeof data, type = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegistryGetValue(HKEY_CURRENT_USER, m_regKey.c_str(), name, data, &size, &type));
    EXPECT_EQ(DWORD(REG_BINARY), type);
    char* plain = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(m_exec->Decrypt(nullptr, "72", reinterpret_cast<char*>(data), size, &plain, &length));
    // Compared with the full length, so the terminating zero is checked as part of what was
    // enciphered.
    EXPECT_EQ(std::string(ACC_FRAMEWORK_GLOBALID_SALT) + "12345" + std::string(1, '\0'), std::string(plain, length));
    m_exec->Free(nullptr, plain, 0);
}

TEST_F(PropertiesTest, AGlobalIdLeftWhereEarlierVersionsKeptItIsKeptAndMoved) {
    // An earlier version's value: the same salted cipher text, at the old place.
    std::string plain = std::string(ACC_FRAMEWORK_GLOBALID_SALT) + "777";
    char* cipher = nullptr;
    uint32_t length = 0;
    // The + 1 enciphers the terminating zero as well, matching the form the manager itself writes.
    ASSERT_TRUE(m_exec->Encrypt(nullptr, "71", plain.c_str(), uint32_t(plain.size() + 1), &cipher, &length));
    ASSERT_EQ(ERROR_SUCCESS, RegistrySetValue(HKEY_CURRENT_USER, OldKey().c_str(), GlobalIdValueName().c_str(), cipher,
                                              length, REG_BINARY));
    m_exec->Free(nullptr, cipher, 0);
    WriteEnciphered("prop.enc", "<usrid>abc</usrid>\n");
    Start();
    // Neither the file nor the new key holds an id, so 777 can only have come from the old place.
    // The next check shows that it was also written to the new one.
    EXPECT_EQ("777", Get("globalid"));
    EXPECT_EQ("777", KeptGlobalId(HKEY_CURRENT_USER, m_regKey));
}

TEST_F(PropertiesTest, TheGlobalIdIsKeptInTheUsersOwnKeyOfTheProgram) {
    // The program's own place, not one the test chose.
    std::unique_ptr<CRComObjectNoRef<CK4PropertiesManager>> pm(new CRComObjectNoRef<CK4PropertiesManager>);
    pm->SetFolder(m_dir.Path() + "\\");
    // SetGlobalIdKey is left out on purpose, so the manager uses its built-in key; the old place
    // still points into the test's own key.
    pm->SetOldGlobalIdKey(HKEY_CURRENT_USER, OldKey());
    m_pm = std::move(pm);
    unsigned char before[128];
    DWORD beforeSize = sizeof before, beforeType = 0;
    // This key is not private to the test, so what it held is remembered here and put back, or the
    // value deleted if there was none.
    bool had = RegistryGetValue(HKEY_CURRENT_USER, CPropertiesManager::kGlobalIdKey, GlobalIdValueName().c_str(),
                                before, &beforeSize, &beforeType) == ERROR_SUCCESS;
    WriteEnciphered("prop.enc", "<globalid>g-kept</globalid>\n");
    Start();
    EXPECT_EQ("g-kept", KeptGlobalId(HKEY_CURRENT_USER, CPropertiesManager::kGlobalIdKey));
    // The prefix's value as it was.
    if (had)
        RegistrySetValue(HKEY_CURRENT_USER, CPropertiesManager::kGlobalIdKey, GlobalIdValueName().c_str(), before,
                         beforeSize, beforeType);
    else
        RegDeleteKeyValueA(HKEY_CURRENT_USER, CPropertiesManager::kGlobalIdKey, GlobalIdValueName().c_str());
}

}  // namespace
