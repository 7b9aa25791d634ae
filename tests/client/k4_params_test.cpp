/*
 * Exercises the three collectors that fill an AcceleratorParams from the properties manager, and
 * SaveUserParams, which writes the user's part back. A test loads a store, runs one or more of
 * them and compares record fields, stored values or logged lines. A user's settings live under
 * names that end in the encoded user id, and the k4notfirsttime entry with that ending tells a
 * first run from later ones, which changes what is taken. Most tests use a fake store; one runs a
 * real, enciphered one, and the last works on the registry of the current user.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <map>

#include "ComponentLogSink.h"
#include "client/component/K4Component.h"
#include "Shared/Registry.h"
#include "client/params/AcceleratorParams.h"
#include "common/engine/DWLCoreConfig.h"
#include "common/tunnel/TunnelTestFiles.h"
#include "framework/Executive.h"
#include "framework/PropertiesManager.h"
#include "framework/PropertyText.h"
#include "support/FrameworkFakes.h"
#include "support/TestFiles.h"
#include "support/TestSupport.h"

namespace {

typedef std::map<std::string, std::string> Store;

// Connects the static CK4Component to fakes for the length of one test. The component keeps its
// attachment outside the fixture object, so each test has to attach and detach it.
class K4Params : public ::testing::Test {
protected:
    void SetUp() override {
        std::string path = TestSupport::ExeFolder() + "\\appres.dll";
        // Loaded as data, the DLL offers its resources without any of its code being run.
        fw.exec.resourceModule = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(fw.exec.resourceModule, nullptr);
        CK4Component::Attach(&fw.exec, &fw.entry);
    }
    void TearDown() override {
        // Each test also checks here that the component gave back the texts it took from the fake
        // manager.
        EXPECT_EQ(fw.properties.OutstandingTexts(), 0);
        // Detaching comes before the module and the fakes go away, so the static component is not
        // left pointing at them.
        CK4Component::Attach(nullptr, nullptr);
        FreeLibrary(fw.exec.resourceModule);
    }
    void Load(const Store& store) {
        // Collectors write to the store too, for example the first-run marker. Without this
        // clearing, a later case in a table would inherit those entries and no longer be a first
        // run.
        fw.properties.Clear();
        for (const auto& kv : store) fw.properties.Set(kv.first, kv.second);
    }
    TestSupport::FrameworkFakes fw;
    ClientTest::ComponentLogSink lines;
};

// One row of a table test: what is stored, and the checks to run on the record collected from it.
// The what text names the row in a failure message.
struct Case {
    const char* what;
    Store store;
    std::function<void(const AcceleratorParams&)> check;
};

TEST_F(K4Params, SolvaneCollectorAgainstStoredProperties) {
    // None of these cases stores the k4notfirsttime marker, so wherever joe is named the
    // collection is his first.
    const Case cases[] = {
        {"defaults", {{"usrid", "joe"}},
         [](const AcceleratorParams& p) {
             EXPECT_EQ(p.m_UserName, "joe");
             EXPECT_EQ(p.m_LocalAddress, "127.0.0.1");
             EXPECT_EQ(p.m_LocalPort, 7900);
             EXPECT_EQ(p.m_BrowserHttp11, 0);
             EXPECT_EQ(p.m_BrowserMaxCon10, 8);
             EXPECT_EQ(p.m_BrowserMaxCon11, 8);
             EXPECT_EQ(p.m_DatabaseSize, 8192);
             EXPECT_EQ(p.m_DatabaseFileName, "dwl.db");
             EXPECT_EQ(p.m_MaxConnectionRetries, 3);
             EXPECT_EQ(p.m_AuthenticationTimeout, 15);
             EXPECT_EQ(p.m_MaxClConPerd, 4);
             EXPECT_EQ(p.m_MaxClConPerPerd, 200);
             EXPECT_EQ(p.m_RequestTimeout, 30);
             EXPECT_EQ(p.m_ImageQuality, 0);
             EXPECT_EQ(p.m_VideoAccel, 1);
             EXPECT_EQ(p.m_ToolbarX, -1);
             EXPECT_EQ(p.m_AdBlkSts, 2);
             EXPECT_EQ(p.m_UserPopSmtpAccel, 0);
             EXPECT_EQ(p.m_RemovedPopSmtpAccel, 1);
             EXPECT_EQ(p.m_LogSeverityLevel, -1);
             EXPECT_EQ(p.m_CacheHighWatermark, 20971520);
             EXPECT_EQ(p.m_ClockDialContentLifetime, 86400);
             EXPECT_EQ(p.m_PatUrl, "http://www.driftwell.example/blocker/");
             EXPECT_TRUE(p.m_ProxyAddresses.empty());
         }},
        {"zeros", {{"usrid", "joe"}, {"k4browsermaxcon10", "0"}, {"lclport", "0"}, {"dod", "0"}},
         [](const AcceleratorParams& p) {
             // A stored 0 is not treated alike everywhere: this setting falls back to its default
             // of 8, while the port and dod below keep the 0.
             EXPECT_EQ(p.m_BrowserMaxCon10, 8);
             EXPECT_EQ(p.m_LocalPort, 0);
             EXPECT_EQ(p.m_Dod, 0);
         }},
        {"accel out of range", {{"usrid", "joe"}, {"k4videoaccel_joe", "3"}, {"k4audioaccel_joe", "-1"}},
         [](const AcceleratorParams& p) {
             // The accepted values are 0 to 2. Both 3 and -1 are replaced by the default 1 rather
             // than moved to the nearest limit, whereas an image quality of 9 is cut to 5.
             EXPECT_EQ(p.m_VideoAccel, 1);
             EXPECT_EQ(p.m_AudioAccel, 1);
         }},
        {"accel kept", {{"usrid", "joe"}, {"k4videoaccel_joe", "0"}, {"k4audioaccel_joe", "2"}},
         [](const AcceleratorParams& p) {
             EXPECT_EQ(p.m_VideoAccel, 0);
             EXPECT_EQ(p.m_AudioAccel, 2);
         }},
        {"quality limited", {{"usrid", "joe"}, {"k4imagequality_joe", "9"}},
         [](const AcceleratorParams& p) { EXPECT_EQ(p.m_ImageQuality, 5); }},
        {"quality default", {{"usrid", "joe"}, {"k4defimagequality", "3"}},
         [](const AcceleratorParams& p) { EXPECT_EQ(p.m_ImageQuality, 3); }},
        {"SAA raises the default", {{"usrid", "joe"}, {"k4allowlanmode", "1"}, {"conntype", "203"}},
         [](const AcceleratorParams& p) {
             // No image quality is stored; the two connection properties lift it from the 0 of the
             // defaults case to 2.
             EXPECT_EQ(p.m_ImageQuality, 2);
             EXPECT_EQ(p.m_Connection, "");
         }},
        {"ratios", {{"usrid", "joe"}, {"cmprratio", "html=3.4;gif=2.5"}},
         [](const AcceleratorParams& p) {
             EXPECT_EQ(p.m_CompressionRatios, (std::map<int, double>{{0, 3.4}, {1, 2.5}}));
         }},
        {"brand", {{"k4atype", "PX"}, {"cver", "5"}},
         [](const AcceleratorParams& p) { EXPECT_EQ(p.m_BrandMatch, 1); }},
        {"other brand", {{"k4atype", "PX"}, {"cver", "5.1"}},
         [](const AcceleratorParams& p) { EXPECT_EQ(p.m_BrandMatch, 0); }},
        {"servers", {{"usrid", "joe"}, {"qzips_joe", "sx1.example:80;sx2.example:8080;bad;sx3.example:70000"}},
         [](const AcceleratorParams& p) {
             // The piece "bad" has no port and 70000 is above 65535, so two of four pieces remain.
             // The size is asserted because the next lines index the vector.
             ASSERT_EQ(p.m_ProxyAddresses.size(), 2u);
             EXPECT_EQ(p.m_ProxyAddresses[0], (ProxyAddress{"sx1.example", 80}));
             EXPECT_EQ(p.m_ProxyAddresses[1], (ProxyAddress{"sx2.example", 8080}));
             // The raw text is kept whole, rejected pieces included, so it and the parsed vector
             // can differ.
             EXPECT_EQ(p.m_ServerList, "sx1.example:80;sx2.example:8080;bad;sx3.example:70000");
         }},
        {"ad block on and chosen", {{"usrid", "joe"}, {"adblk", "1"}, {"adblk_userselection_joe", "1"}},
         [](const AcceleratorParams& p) { EXPECT_EQ(p.m_AdBlkSts, 3); }},
        {"ad block off", {{"usrid", "joe"}, {"adblk", "0"}, {"adblk_userselection_joe", "1"}},
         [](const AcceleratorParams& p) { EXPECT_EQ(p.m_AdBlkSts, 1); }},
        {"dial-up connection", {{"dunname", "Dial-up Modem"}, {"conntype", "202"}},
         [](const AcceleratorParams& p) { EXPECT_EQ(p.m_Connection, "Dial-up Modem"); }},
        {"database path", {{"k4dbfilename", "..\\..\\windows\\evil.db"}},
         [](const AcceleratorParams& p) { EXPECT_EQ(p.m_DatabaseFileName, "dwl.db"); }},
        {"database drive", {{"k4dbfilename", "c:evil.db"}},
         [](const AcceleratorParams& p) { EXPECT_EQ(p.m_DatabaseFileName, "dwl.db"); }},
        {"database name", {{"k4dbfilename", "mine.db"}},
         [](const AcceleratorParams& p) { EXPECT_EQ(p.m_DatabaseFileName, "mine.db"); }},
        {"site lists", {{"usrid", "joe"}, {"exclulst", " ;a.example;b.example"}, {"uexclulst_joe", ";c.example"},
                        {"pbsincllst", ";x.example;y.example"}},
         [](const AcceleratorParams& p) {
             // The blank first piece is dropped from this list, but the user's list below keeps
             // its empty first piece, so code that walks that one must cope with an empty entry.
             EXPECT_EQ(p.m_ExclusionList, (std::vector<std::string>{"a.example", "b.example"}));
             EXPECT_EQ(p.m_UserExclusionList, (std::vector<std::string>{"", "c.example"}));
             // This list stays a single text and loses just its leading separator.
             EXPECT_EQ(p.m_PbSInclLst, "x.example;y.example");
         }},
        {"bho from the machine", {{"usrid", "joe"}, {"bhoDisabled", "1"}},
         [](const AcceleratorParams& p) { EXPECT_EQ(p.m_BhoDisabled, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load(c.store);
        AcceleratorParams p;
        EXPECT_EQ(CK4Component::CollectSolvaneParams(p), 1);
        c.check(p);
    }
    // Reads the store as the last case left it, so the bho case must stay at the end of the table.
    EXPECT_EQ(fw.properties.Value("bhoDisabled_joe"), "1");   // the value found is stored per user
}

// On a first run the plain usrpwd wins over the one stored for the user. That run sets the marker,
// so the second collection, made without reloading the store, takes usrpwd_joe instead.
TEST_F(K4Params, AUsersFirstSolvaneCollectionTakesThePlainPassword) {
    Load({{"usrid", "joe"}, {"usrpwd", "first"}, {"usrpwd_joe", "kept"}});
    AcceleratorParams first;
    CK4Component::CollectSolvaneParams(first);
    EXPECT_EQ(first.m_Password, "first");
    EXPECT_EQ(fw.properties.Value("k4notfirsttime_joe"), "1");
    AcceleratorParams second;
    CK4Component::CollectSolvaneParams(second);
    EXPECT_EQ(second.m_Password, "kept");
}

TEST_F(K4Params, WithoutAUserTheSolvaneCollectorKeepsTheUserFields) {
    Load({{"lclport", "8000"}, {"k4defimagequality", "3"}});
    AcceleratorParams p;
    EXPECT_EQ(CK4Component::CollectSolvaneParams(p), 1);
    EXPECT_TRUE(fw.logger.HasLine(
        "does not have a valid username, so could not collect the user specific params"));
    // Only the image quality: the engine refuses to start without one in its range.
    EXPECT_EQ(p.m_ImageQuality, 3);
    EXPECT_EQ(p.m_UserName, "");
    // Settings that do not belong to a user are still read.
    EXPECT_EQ(p.m_LocalPort, 8000);
    // With no user the name would end at the underscore; a marker stored under that bare name must
    // not appear.
    EXPECT_FALSE(fw.properties.Has("k4notfirsttime_"));
}

TEST_F(K4Params, PlainStartUpCollector) {
    Load({});
    AcceleratorParams none;
    EXPECT_EQ(CK4Component::CollectUserParams(none), 1);
    // This collector leaves other values than the Solvane one when nothing is stored: -999 here
    // and 0 for the toolbar, against 0 and -1 in the defaults case above. The two sets of defaults
    // cannot be merged.
    EXPECT_EQ(none.m_UserPopSmtpAccel, -999);
    EXPECT_EQ(none.m_ToolbarX, 0);
    EXPECT_EQ(none.m_BriskUserEnabled, 0);
    EXPECT_EQ(none.m_PbUSts, 1);
    EXPECT_EQ(none.m_ImageQuality, 0);
    EXPECT_EQ(none.m_LocalPort, 0);   // the server fields keep their initial values

    // The server list and toolbar position have no entry for joe himself, so the general qzips and
    // k4deftoolbarx supply them.
    Load({{"usrid", "joe"}, {"k4imagequality_joe", "9"}, {"qzips", "sx.example:81"}, {"pbsts", "0"},
          {"k4deftoolbarx", "40"}, {"adblk_userselection_joe", "1"}});
    AcceleratorParams p;
    // Both the record and the store say 0, so the 1 expected below can only come from the
    // first-run rule.
    p.m_PbSts = 0;
    EXPECT_EQ(CK4Component::CollectUserParams(p), 1);
    EXPECT_EQ(p.m_ImageQuality, 5);
    ASSERT_EQ(p.m_ProxyAddresses.size(), 1u);
    EXPECT_EQ(p.m_ProxyAddresses[0].port, 81u);
    EXPECT_EQ(p.m_ToolbarX, 40);
    EXPECT_EQ(p.m_AdBlkUserSelection, 1);
    EXPECT_EQ(p.m_AdBlkSts, 2);   // only the selection is taken here
    EXPECT_EQ(p.m_PbSts, 1);      // first run of the user
    // This collector does not set the marker, so the next full collection still counts as the
    // user's first.
    EXPECT_FALSE(fw.properties.Has("k4notfirsttime_joe"));
}

TEST_F(K4Params, PlainCollectorAfterAuth) {
    Load({{"usrid", "joe"}, {"authtoken", "T0K"}, {"usrpwd", "pw"}, {"k4dbsize", "0"}, {"k4bhologlevel", "0"},
          {"cmprratio", "a=1.5"}, {"k4deftoolbarx", "10"}, {"k4deftoolbary", "20"}, {"dunname", "Dial-up Modem"}});
    AcceleratorParams p;
    EXPECT_EQ(CK4Component::CollectParams(p), 1);
    EXPECT_EQ(p.m_AuthToken, "T0K");
    EXPECT_EQ(p.m_Password, "pw");
    EXPECT_EQ(p.m_LocalPort, 7900);
    // Retries and request time-out come out as 0 here, where the Solvane collector gives 3 and 30
    // when nothing is stored.
    EXPECT_EQ(p.m_MaxConnectionRetries, 0);
    EXPECT_EQ(p.m_RequestTimeout, 0);
    // A stored 0 is replaced for the database size and, in the next line, for the log level, which
    // becomes 8.
    EXPECT_EQ(p.m_DatabaseSize, 8192);
    EXPECT_EQ(p.m_BhoLogLevel, 8);
    EXPECT_EQ(p.m_Connection, "Dial-up Modem");
    EXPECT_TRUE(fw.logger.HasLine("Compression Ratio = a=1.5"));
    // With no quality stored this collector arrives at 2, not the 0 of the other two.
    EXPECT_EQ(p.m_ImageQuality, 2);
    EXPECT_EQ(p.m_ToolbarX, 10);
    EXPECT_EQ(p.m_ToolbarY, 20);
    EXPECT_EQ(fw.properties.Value("k4notfirsttime_joe"), "1");

    // Not a first run: the user's own settings as the store has them, the provider's
    // default where the user has none.
    fw.properties.Set("k4imagequality_joe", "4");
    fw.properties.Set("uexclulst_joe", "mine.example");
    // A stored 0 has to come back as 0 and not be mistaken for a missing entry.
    fw.properties.Set("userpopsmtpaccel_joe", "0");
    AcceleratorParams again;
    CK4Component::CollectParams(again);
    EXPECT_EQ(again.m_ImageQuality, 4);
    EXPECT_EQ(again.m_UserExclusionList, std::vector<std::string>{"mine.example"});
    EXPECT_EQ(again.m_UserPopSmtpAccel, 0);
    EXPECT_EQ(again.m_ToolbarX, 10);
    EXPECT_EQ(again.m_ToolbarY, 20);
}

TEST_F(K4Params, CollectSaveCollectGivesTheSameUserSettings) {
    // The marker makes this a later run. On a first run the collector would take the plain
    // password, and the values saved below would not all come back.
    Load({{"usrid", "joe"}, {"k4notfirsttime_joe", "1"}});
    AcceleratorParams p;
    CK4Component::CollectSolvaneParams(p);
    p.m_AuthToken = "tok";
    p.m_Password = "pw";
    // The text is set but m_ProxyAddresses is not, so the one address found in q shows that the
    // saver writes the text and the collector parses it anew.
    p.m_ServerList = "sx.example:80";
    p.m_ImageQuality = 3;
    p.m_VideoAccel = 0;
    p.m_AudioAccel = 2;
    p.m_UserExclusionList = {"a.example", "b.example"};
    p.m_ToolbarX = 12;
    p.m_ToolbarY = 34;
    p.m_ToolbarAdjusted = 1;
    p.m_PbUInclLst = "p.example";
    p.m_PbPlySts = 0;
    p.m_BhoDisabled = 1;
    p.m_ShowIEWarning = 0;
    p.m_IEWarningCount = 2;
    p.m_AdBlkUserSelection = 1;
    p.m_AdBlkSts = 3;
    p.m_UserPopSmtpAccel = 1;
    p.m_BriskUserEnabled = 0;
    p.m_BriskSts = 1;
    p.m_MinTbUser = 1;
    EXPECT_EQ(CK4Component::SaveUserParams(p), 1);
    EXPECT_EQ(fw.properties.Value("adblksts_joe"), "3");
    // brisksts_joe is checked in the store because m_BriskSts is not compared in the record read
    // back.
    EXPECT_EQ(fw.properties.Value("brisksts_joe"), "1");

    // A fresh record, so that the values compared below must have travelled through the store.
    AcceleratorParams q;
    CK4Component::CollectSolvaneParams(q);
    EXPECT_EQ(q.m_AuthToken, "tok");
    EXPECT_EQ(q.m_Password, "pw");
    ASSERT_EQ(q.m_ProxyAddresses.size(), 1u);
    EXPECT_EQ(q.m_ImageQuality, 3);
    EXPECT_EQ(q.m_VideoAccel, 0);
    EXPECT_EQ(q.m_AudioAccel, 2);
    EXPECT_EQ(q.m_UserExclusionList, p.m_UserExclusionList);
    EXPECT_EQ(q.m_ToolbarX, 12);
    EXPECT_EQ(q.m_ToolbarY, 34);
    EXPECT_EQ(q.m_ToolbarAdjusted, 1);
    EXPECT_EQ(q.m_PbUInclLst, "p.example");
    EXPECT_EQ(q.m_PbPlySts, 0);
    EXPECT_EQ(q.m_BhoDisabled, 1);
    EXPECT_EQ(q.m_ShowIEWarning, 0);
    EXPECT_EQ(q.m_IEWarningCount, 2);
    EXPECT_EQ(q.m_AdBlkSts, 3);
    EXPECT_EQ(q.m_UserPopSmtpAccel, 1);
    EXPECT_EQ(q.m_BriskUserEnabled, 0);
    EXPECT_EQ(q.m_MinTbUser, 1);
}

// A character other than a letter or digit becomes an underscore and its two hex digits: the dot
// is 2e and the at sign 40, so j.doe@isp turns into j_2edoe_40isp. The marker loaded here has to
// use the encoded form as well, or the run would count as a first one.
TEST_F(K4Params, AUserIdBeyondLettersAndDigitsKeepsItsSettingsUnderItsEncodedNames) {
    Load({{"usrid", "j.doe@isp"}, {"k4notfirsttime_j_2edoe_40isp", "1"}});
    AcceleratorParams p;
    CK4Component::CollectSolvaneParams(p);
    p.m_AuthToken = "tok";
    p.m_ImageQuality = 3;
    EXPECT_EQ(CK4Component::SaveUserParams(p), 1);
    EXPECT_EQ(fw.properties.Value("k4imagequality_j_2edoe_40isp"), "3");
    EXPECT_EQ(fw.properties.Value("authtoken_j_2edoe_40isp"), "tok");
    AcceleratorParams q;
    CK4Component::CollectSolvaneParams(q);
    EXPECT_EQ(q.m_AuthToken, "tok");
    EXPECT_EQ(q.m_ImageQuality, 3);
}

TEST_F(K4Params, TheParameterLineHoldsNoSecret) {
    Load({{"usrid", "joe"}, {"authtoken_joe", "S3CR3T-TOKEN"}, {"usrpwd_joe", "hunter2"}, {"k4notfirsttime_joe", "1"},
          {"dunname", "Dial-up Modem"}, {"qzips_joe", "sx1.example:80;sx2.example:8080"},
          {"pac", "http://p/proxy.pac?key=PAC-SECRET"},
          {"k4dbsize", "4096"}, {"brisk_serverenabled", "0"}, {"clockdial", "0"}});
    AcceleratorParams p;
    CK4Component::CollectSolvaneParams(p);
    // The password and token have no field in this line at all. The query key=PAC-SECRET is 14
    // characters long, counted without the question mark, and appears as that length.
    const std::string golden =
        "AcceleratorThread params = UserName:joe, Connection:Dial-up Modem, LocalAddress:127.0.0.1:7900, "
        "ProxyAddress(0):sx1.example:80, ProxyAddress(1):sx2.example:8080, PacFileAddress:http://p/proxy.pac?(14 bytes), "
        "DatabaseFileName:dwl.db, DatabaseSize:4096, MaxConnectionRetries:3, AuthenticationTimeout:15, "
        "SrvEnabledBrisk:0, dod:1, clockdial:0";
    EXPECT_EQ(CK4Component::FormatParamsLine(p), golden);
    EXPECT_TRUE(fw.logger.HasLine(golden));
    // The expected line alone would not show that other logged lines are free of the token and
    // password, so the log is searched for them as well.
    EXPECT_FALSE(fw.logger.Mentions("S3CR3T"));
    EXPECT_FALSE(fw.logger.Mentions("hunter2"));
    EXPECT_FALSE(fw.logger.Mentions("PAC-SECRET"));   // a URL's query is logged by its length
}

// One value for each engine setting wherever it starts: the record before any
// collection, what each collector takes when nothing is stored, and the engine's
// own record. The connect time-out is 5 seconds and the engine logs errors only.
TEST_F(K4Params, TheEnginesSettingsStartFromOneValueEverywhere) {
    Load({{"usrid", "joe"}, {"k4notfirsttime_joe", "1"}});
    AcceleratorParams dialer, afterLogIn;
    ASSERT_EQ(CK4Component::CollectSolvaneParams(dialer), 1);
    ASSERT_EQ(CK4Component::CollectParams(afterLogIn), 1);
    // Never passed to a collector, so its fields still hold what the constructor gave them.
    const AcceleratorParams initial;
    const DWLCoreConfig engine;
    using Get = std::function<int64_t(const AcceleratorParams&)>;
    // The field is a function because it is applied to three records, while the engine's value is
    // read once when the table is built. The 64-bit type holds the different field types in one
    // column; 20 << 20 is the 20971520 of the defaults case.
    const struct {
        const char* name;
        Get field;
        int64_t engine;
        int64_t expected;
    } cases[] = {
        {"connect time-out", [](const AcceleratorParams& p) { return p.m_CxSelectTimeout; }, engine.connectTimeout, 5},
        {"engine log level", [](const AcceleratorParams& p) { return p.m_LogSeverityLevel; }, engine.logLevel, -1},
        {"cache low watermark", [](const AcceleratorParams& p) { return p.m_CacheLowWatermark; },
         engine.cacheLowWaterMark, 10 << 20},
        {"cache high watermark", [](const AcceleratorParams& p) { return p.m_CacheHighWatermark; },
         engine.cacheHighWaterMark, 20 << 20},
        {"cache maximum age", [](const AcceleratorParams& p) { return p.m_CacheMaxAge; }, engine.cacheMaxAge, 86400},
        {"cache incomplete entry", [](const AcceleratorParams& p) { return p.m_CacheMaxLifeIncEntry; },
         engine.cacheMaxLifeIncompleteEntry, 120},
        {"cache age at first hit", [](const AcceleratorParams& p) { return p.m_CacheAgeAtFirstHit; },
         engine.cacheMaxAgeAtFirstHit, 120},
        {"cache requests to serve", [](const AcceleratorParams& p) { return p.m_CacheMaxReqToServ; },
         engine.cacheMaxRequestsToServe, 100},
        {"cache collection interval", [](const AcceleratorParams& p) { return p.m_CacheGcInterval; },
         engine.cacheGcInterval, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.field(initial), c.expected);
        EXPECT_EQ(c.field(dialer), c.expected);
        EXPECT_EQ(c.field(afterLogIn), c.expected);
        EXPECT_EQ(c.engine, c.expected);
    }
}

// The user's settings as the saver wrote them before the settings were declared
// once: read into the same record and saved back, the file comes out byte for byte.
const char kSavedSettingsFile[] = "tests/client/data/saved-user-settings.txt";

// A std::map walks its keys in sorted order, so the text does not depend on the order in which the
// saver wrote the entries. The fixture has to be sorted by name in the same way.
std::string SavedFileText(const std::map<std::string, std::string>& properties) {
    std::string text;
    for (const auto& kv : properties) text += PropertyLine(kv.first.c_str(), kv.second.c_str());
    return text;
}

TEST_F(K4Params, AFileTheEarlierSaverWroteReadsBackAndSavesUnchanged) {
    std::string fixture;
    ASSERT_TRUE(TunnelTestFiles::ReadAll(TunnelTestFiles::EnvPath("ACC_SOURCE_ROOT", kSavedSettingsFile), &fixture));
    // Every kind of saved value differs from its default in the file.
    const Store everything = {
        {"usrid", "joe"}, {"k4notfirsttime_joe", "1"}, {"authtoken_joe", "tok-123"},
        {"qzips_joe", "sx1.example:80;sx2.example:8080"}, {"usrpwd_joe", "pw<&>"}, {"k4imagequality_joe", "4"},
        {"k4videoaccel_joe", "2"}, {"k4audioaccel_joe", "0"}, {"uexclulst_joe", "a.example;b.example"},
        {"k4toolbarx_joe", "120"}, {"k4toolbary_joe", "33"}, {"k4toolbaradjusted_joe", "1"},
        {"pbuincllst_joe", "pop.example;ads.example"}, {"pbplysts_joe", "0"}, {"pbcrsrsts_joe", "0"},
        {"pbusts_joe", "0"}, {"bhoDisabled_joe", "1"}, {"bShowIEWarning_joe", "0"}, {"pbsts", "0"},
        {"iewarningcount_joe", "2"}, {"userpopsmtpaccel_joe", "1"}, {"adblk_userselection_joe", "1"},
        {"removedpopsmtpaccel", "0"}, {"lspregfailure", "1"}, {"brisk_userenabled_joe", "0"}, {"mintb_user_joe", "1"},
    };
    // The file holds neither the user id nor the marker. The collector needs the first to form the
    // other names, and the second to take the stored password as on a later run.
    Store fromFile = {{"usrid", "joe"}, {"k4notfirsttime_joe", "1"}};
    ForEachPropertyElement(fixture.data(), uint32_t(fixture.size()),
                           [&](const std::string& name, const std::string& value) { fromFile[name] = value; });
    // The values typed above and those read from the file must lead to the same record, which ties
    // the contents of the fixture to known settings.
    for (const Store& start : {everything, fromFile}) {
        Load(start);
        AcceleratorParams p;
        ASSERT_EQ(CK4Component::CollectSolvaneParams(p), 1);
        EXPECT_EQ(p.m_ImageQuality, 4);
        EXPECT_EQ(p.m_UserExclusionList, std::vector<std::string>({"a.example", "b.example"}));
        // Markup characters in a value must survive both reading from the file and writing back.
        EXPECT_EQ(p.m_Password, "pw<&>");
        // Emptied before saving so that the text holds what the saver wrote and nothing left over
        // from loading, such as the user id.
        fw.properties.Clear();
        ASSERT_EQ(CK4Component::SaveUserParams(p), 1);
        EXPECT_EQ(SavedFileText(fw.properties.All()), fixture);
    }
}

// The property store itself, enciphered as the program writes it: the user's
// settings saved into it by the saver, in the store's own order of its entries,
// and a file the program wrote read back and saved again, byte for byte.
const char kSavedStoreFile[] = "tests/client/data/saved-property-store.txt";

// Runs a real properties manager on an enciphered file in a temporary folder. Start must succeed
// before the other methods are used; after that the manager can be handed to the component,
// reduced to the user's two entries, and saved and read back as plain text.
class PropertyStoreFile {
public:
    PropertyStoreFile() : m_exec(GetModuleHandleA(nullptr), "", (TestSupport::ExeFolder() + "\\appres.dll").c_str()) {
        m_pm.SetFolder(m_dir.Path() + "\\");
    }
    ~PropertyStoreFile() {
        if (m_started) m_pm.Shutdown(0);
    }
    bool Start(const std::string& text) {
        // The text is enciphered into prop.enc first, so that Load goes through the same
        // deciphering as with a file the program wrote.
        if (!m_exec.EncryptToFile(nullptr, nullptr, text.data(), uint32_t(text.size()), m_dir.File("prop.enc").c_str()))
            return false;
        // Recorded before Load is tried, so a manager that initialised but found no store is still
        // shut down by the destructor.
        m_started = m_pm.Initialize(&m_exec, &m_entry) == 0;
        return m_started && m_pm.Load() == CPropertiesManager::kLoadedStore;
    }
    IPropertiesManager* Manager() { return &m_pm; }
    // The store emptied but for the user and the first run, as the saver finds it.
    void KeepOnlyTheUser(const char* user) {
        // The two entries put back afterwards end up in the saved file, so the fixture has to
        // contain them beside the user's settings.
        m_pm.GetStore()->Clear();
        m_pm.PutString(nullptr, "usrid", user);
        m_pm.PutBool(nullptr, (std::string("k4notfirsttime_") + user).c_str(), 1);
    }
    // The text of the saved file (the store's zero bytes after it left out).
    std::string Saved() {
        // A failure comes back as a text that no fixture matches, so it shows up in the caller's
        // comparison.
        if (m_pm.Save() != 1) return "<not saved>";
        char* out = nullptr;
        uint32_t length = 0;
        if (!m_exec.DecryptFileToBuffer(nullptr, nullptr, m_dir.File("prop.enc").c_str(), &out, &length))
            return "<unreadable>";
        // Stops at the first zero byte but never reads past length, as the buffer need not end in
        // a zero.
        std::string text(out, strnlen(out, length));
        // The executive allocated the buffer, so it also frees it, after the text has been copied
        // out.
        m_exec.Free(nullptr, out, 0);
        return text;
    }

private:
    // Declared first and therefore destroyed last, so the folder outlives the executive and the
    // manager that use it.
    TestSupport::TempDir m_dir;
    CK4Executive m_exec;
    ComponentEntry m_entry{};
    CRComObjectNoRef<CPropertiesManager> m_pm;
    bool m_started = false;
};

TEST_F(K4Params, APropertyStoreTheProgramWroteReadsBackAndSavesUnchanged) {
    std::string fixture;
    ASSERT_TRUE(TunnelTestFiles::ReadAll(TunnelTestFiles::EnvPath("ACC_SOURCE_ROOT", kSavedStoreFile), &fixture));
    std::string settings;
    ASSERT_TRUE(TunnelTestFiles::ReadAll(TunnelTestFiles::EnvPath("ACC_SOURCE_ROOT", kSavedSettingsFile), &settings));
    const std::string user = "<usrid>joe</usrid>\n<k4notfirsttime_joe>1</k4notfirsttime_joe>\n";
    // From the user's settings as the earlier saver wrote them, and from the store the program wrote.
    for (const std::string& start : {user + settings, fixture}) {
        // Created inside the loop, so the second start gets a new folder and manager and sees
        // nothing of the first.
        PropertyStoreFile store;
        ASSERT_TRUE(store.Start(start));
        // The real manager takes the place of the fake under the same name. Attaching again makes
        // the component pick up the change.
        fw.exec.Register("RCOM_pm", "IPropertiesManager", store.Manager());
        CK4Component::Attach(&fw.exec, &fw.entry);
        AcceleratorParams p;
        ASSERT_EQ(CK4Component::CollectSolvaneParams(p), 1);
        EXPECT_EQ(p.m_Password, "pw<&>");
        // Drops what was loaded, so that the saved file shows the saver's own output and not
        // entries that were merely carried over.
        store.KeepOnlyTheUser("joe");
        ASSERT_EQ(CK4Component::SaveUserParams(p), 1);
        const std::string saved = store.Saved();
        // When this variable is set, the saved text is also written to the path it names. That
        // happens before the comparison, so the output is there even if the comparison fails; the
        // second pass writes over the first.
        if (const char* out = getenv("ACC_SAVED_STORE_OUT")) TestSupport::WriteFileBytes(out, saved);
        EXPECT_EQ(saved, fixture);
        // The fake is put back before the local store is destroyed at the end of this pass, or the
        // component would be left with a manager that no longer exists.
        fw.exec.Register("RCOM_pm", "IPropertiesManager", &fw.properties);
        CK4Component::Attach(&fw.exec, &fw.entry);
    }
}

// Each of the four calls reports 0 and returns before changing the record: the port stays at its
// initial 0 and does not become the default 7900.
TEST_F(K4Params, WithoutThePropertiesManagerTheRecordIsUntouched) {
    fw.exec.Unregister("RCOM_pm");
    CK4Component::Attach(&fw.exec, &fw.entry);
    AcceleratorParams p;
    p.m_UserName = "untouched";
    EXPECT_EQ(CK4Component::CollectSolvaneParams(p), 0);
    EXPECT_EQ(CK4Component::CollectUserParams(p), 0);
    EXPECT_EQ(CK4Component::CollectParams(p), 0);
    EXPECT_EQ(CK4Component::SaveUserParams(p), 0);
    EXPECT_EQ(p.m_UserName, "untouched");
    EXPECT_EQ(p.m_LocalPort, 0);
}

}  // namespace

namespace {

const char kInternetSettings[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\";

DWORD SyncMode5() {
    // The starting value differs from the modes used in the test, 0, 3 and 7, so a read that fills
    // nothing cannot look like a match.
    DWORD value = 0xFFFFFFFF, size = sizeof value, type = 0;
    RegistryGetValue(HKEY_CURRENT_USER, kInternetSettings, "SyncMode5", &value, &size, &type);
    return value;
}

void SetSyncMode5(DWORD value) {
    RegistrySetValue(HKEY_CURRENT_USER, kInternetSettings, "SyncMode5", &value, sizeof value, REG_DWORD);
}

// The registry value is written when updateiecachemode is 1 and a mode is stored as well. A stored
// mode of 0 is a real mode and gets written, while a missing one leaves the value alone.
TEST_F(K4Params, EveryCollectionSetsTheBrowserCacheModeOnlyWhenAsked) {
    // This is the live setting of the account running the test, so it is kept here and put back at
    // the end.
    const DWORD saved = SyncMode5();
    const struct {
        const char* update;   // "updateiecachemode", null: not stored
        const char* mode;     // "iecachemode"
        DWORD expected;
    } cases[] = {{"1", "3", 3}, {"1", "0", 0}, {"0", "3", 7}, {nullptr, "3", 7}, {"1", nullptr, 7}};
    const std::function<int(AcceleratorParams&)> collectors[] = {
        CK4Component::CollectSolvaneParams, CK4Component::CollectUserParams, CK4Component::CollectParams};
    for (const auto& collect : collectors) {
        for (const auto& c : cases) {
            Store store{{"usrid", "u1"}};
            // A null leaves the property out altogether, which is a different case from storing
            // "0".
            if (c.update) store["updateiecachemode"] = c.update;
            if (c.mode) store["iecachemode"] = c.mode;
            Load(store);
            // No case stores 7 as its mode, so finding 7 afterwards means the collector did not
            // write.
            SetSyncMode5(7);
            AcceleratorParams p;
            EXPECT_EQ(collect(p), 1);
            EXPECT_EQ(SyncMode5(), c.expected) << (c.update ? c.update : "-") << " " << (c.mode ? c.mode : "-");
        }
    }
    // The checks in the loop are EXPECTs, which let the test run on after a failure and reach this
    // line.
    SetSyncMode5(saved);
}

}  // namespace
