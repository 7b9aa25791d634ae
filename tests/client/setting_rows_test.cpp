// The settings' table: the user's own settings carried over a log-in's record, the
// engine's record filled from the client's record, and the table's rows agreeing
// with their declarations.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "client/params/SettingRows.h"
#include "common/tunnel/TunnelTestFiles.h"

namespace {

// The user changed what the settings dialog offers; a log-in then brings the
// server's view: the user's choices stay, the server's switches and the log-in's
// results are the new record's.
TEST(SettingRows, TheUsersOwnSettingsSurviveALogInsRecord) {
    AcceleratorParams user;
    user.m_ImageQuality = 1;
    user.m_VideoAccel = 0;
    user.m_UserExclusionList = {"mine.example"};
    user.m_BriskUserEnabled = 0;
    user.m_PbUSts = 0;
    user.m_ToolbarX = 40;
    user.m_AuthToken = "old-token";
    user.m_ExclusionList = {"old-server.example"};
    user.m_BriskServerEnabled = 1;

    AcceleratorParams logIn;
    logIn.m_ImageQuality = 4;
    logIn.m_VideoAccel = 2;
    logIn.m_UserExclusionList = {"stored.example"};
    logIn.m_BriskUserEnabled = 1;
    logIn.m_PbUSts = 1;
    logIn.m_ToolbarX = -1;
    logIn.m_AuthToken = "new-token";
    logIn.m_ExclusionList = {"new-server.example"};
    logIn.m_BriskServerEnabled = 0;

    SettingRows::CopyUserOwn(user, logIn);
    EXPECT_EQ(logIn.m_ImageQuality, 1);
    EXPECT_EQ(logIn.m_VideoAccel, 0);
    EXPECT_EQ(logIn.m_UserExclusionList, std::vector<std::string>({"mine.example"}));
    EXPECT_EQ(logIn.m_BriskUserEnabled, 0);
    EXPECT_EQ(logIn.m_PbUSts, 0);
    EXPECT_EQ(logIn.m_ToolbarX, 40);
    EXPECT_EQ(logIn.m_AuthToken, "new-token");
    EXPECT_EQ(logIn.m_ExclusionList, std::vector<std::string>({"new-server.example"}));
    EXPECT_EQ(logIn.m_BriskServerEnabled, 0);
}

// From what the user interface keeps, only the user's own settings are taken; the
// server's switches shown beside them, and the record's fields the interface does
// not keep (the user's own among them), stay as the record has them.
TEST(SettingRows, FromTheUserInterfaceOnlyTheUsersOwnSettingsAreTaken) {
    UserSettings ui;
    ui.m_ImageQuality = 4;
    ui.m_RemovedPopSmtpAccel = 0;
    ui.m_AdBlk = 0;
    AcceleratorParams p;
    p.m_RemovedPopSmtpAccel = 1;
    p.m_IEWarningCount = 3;
    p.m_ShowIEWarning = 0;
    p.m_AuthToken = "token";
    SettingRows::CopyUserOwn(ui, p);
    EXPECT_EQ(p.m_ImageQuality, 4);
    EXPECT_EQ(p.m_RemovedPopSmtpAccel, 0);
    EXPECT_EQ(p.m_AdBlk, 1);
    EXPECT_EQ(p.m_IEWarningCount, 3);
    EXPECT_EQ(p.m_ShowIEWarning, 0);
    EXPECT_EQ(p.m_AuthToken, "token");
}

// Each engine setting lands in its own field of the engine's record, under the
// engine's name for it.
TEST(SettingRows, TheEnginesRecordTakesEachEngineSettingIntoItsField) {
    AcceleratorParams p;
    p.m_LocalPort = 7911;
    p.m_DatabaseSize = 4096;
    p.m_MaxConnectionRetries = 6;
    p.m_AuthenticationTimeout = 25;
    p.m_MaxClConPerd = 7;
    p.m_MaxClConPerPerd = 150;
    p.m_RequestTimeout = 45;
    p.m_ImageQuality = 3;
    p.m_CacheLowWatermark = 0x100000000ll;
    p.m_CacheHighWatermark = 0x200000000ll;
    p.m_CacheMaxAge = 7200;
    p.m_CacheMaxLifeIncEntry = 600;
    p.m_CacheAgeAtFirstHit = 900;
    p.m_CacheMaxReqToServ = 50;
    p.m_CacheGcInterval = 1200;
    p.m_ClockDialContentLifetime = 3600;
    p.m_CxSelectTimeout = 8;
    p.m_LogSeverityLevel = 2;
    p.m_VideoAccel = 2;
    p.m_AudioAccel = 0;
    DWLCoreConfig c;
    SettingRows::FillEngineRecord(p, c);
    EXPECT_EQ(c.localHttpPort, 7911);
    EXPECT_EQ(c.objectStoreSizeKB, 4096);
    EXPECT_EQ(c.connectRetries, 6u);
    EXPECT_EQ(c.handshakeTimeout, 25);
    EXPECT_EQ(c.openRatePeriod, 7);
    EXPECT_EQ(c.openRateLimit, 150u);
    EXPECT_EQ(c.idlePeriod, 45);
    EXPECT_EQ(c.imageQuality, 3u);
    EXPECT_EQ(c.cacheLowWaterMark, 0x100000000ll);
    EXPECT_EQ(c.cacheHighWaterMark, 0x200000000ll);
    EXPECT_EQ(c.cacheMaxAge, 7200);
    EXPECT_EQ(c.cacheMaxLifeIncompleteEntry, 600);
    EXPECT_EQ(c.cacheMaxAgeAtFirstHit, 900);
    EXPECT_EQ(c.cacheMaxRequestsToServe, 50);
    EXPECT_EQ(c.cacheGcInterval, 1200);
    EXPECT_EQ(c.offlineContentLifetime, 3600);
    EXPECT_EQ(c.connectTimeout, 8u);
    EXPECT_EQ(c.logLevel, 2);
    EXPECT_EQ(c.v5First, 2u);
    EXPECT_EQ(c.v5Second, 0u);
}

// Two settings under one property name would overwrite each other in the store and
// in the server's allow-list; every declaration has its row, once.
TEST(SettingRows, EachPropertyNameHasOneSettingAndOneRow) {
    std::set<std::string> keys;
    for (const Setting::Decl* decl : Setting::kAll) EXPECT_TRUE(keys.insert(decl->key).second) << decl->key;
    std::set<const Setting::Decl*> declared(std::begin(Setting::kAll), std::end(Setting::kAll));
    std::set<const Setting::Decl*> rowed;
    for (const SettingRows::Row& row : SettingRows::AllRows()) {
        EXPECT_EQ(declared.count(&row.decl), 1u) << row.key();
        EXPECT_TRUE(rowed.insert(&row.decl).second) << row.key();
    }
    EXPECT_EQ(rowed, declared);
}

// A row's reader goes through one field of the record; the field its
// declaration's type gives must be that one, or the collector writes through an
// empty member pointer.
TEST(SettingRows, EachRowsReaderFitsItsDeclaredType) {
    using R = SettingRows::Reader;
    using T = Setting::Type;
    enum Slot { Text, Number, Wide, Byte, List, NoField };
    const struct {
        R reader;
        T type;
        Slot slot;
    } kFits[] = {
        {R::Text, T::Text, Text},          {R::FileName, T::Text, Text},   {R::Connection, T::Text, Text},
        {R::Servers, T::Text, Text},       {R::JoinedSites, T::Text, Text}, {R::Int, T::Int, Number},
        {R::Choice, T::Int, Number},       {R::Bool, T::Bool, Number},     {R::Wide, T::Wide, Wide},
        {R::Flag, T::Flag, Byte},          {R::Sites, T::List, List},      {R::List, T::List, List},
        {R::Ratios, T::Text, NoField},
    };
    for (const SettingRows::Row& row : SettingRows::AllRows()) {
        const SettingRows::Field& f = row.field;
        const int set = (f.text != nullptr) + (f.number != nullptr) + (f.wide != nullptr) + (f.byte != nullptr) +
                        (f.list != nullptr);
        const Slot slot = f.text ? Text : f.number ? Number : f.wide ? Wide : f.byte ? Byte : f.list ? List : NoField;
        bool fits = false;
        for (const auto& fit : kFits) fits |= fit.reader == row.read.reader && fit.type == row.decl.type && fit.slot == slot;
        EXPECT_TRUE(fits) << row.key();
        EXPECT_LE(set, 1) << row.key();
    }
}

// Every setting as one line of text: its declaration, its field, how each
// collector reads it, how it shows in the log line, which field of the
// engine's record it fills and what it means. The fixture holds the lines as the program gave
// them; any change to a setting's key, values or reading shows as a changed line.
const char kDumpFixture[] = "tests/client/data/settings-dump.txt";

std::string Number(int64_t value) { return std::to_string(static_cast<long long>(value)); }

const char* TypeName(Setting::Type type) {
    switch (type) {
    case Setting::Type::Text: return "Text";
    case Setting::Type::Int: return "Int";
    case Setting::Type::Bool: return "Bool";
    case Setting::Type::Wide: return "Wide";
    case Setting::Type::Flag: return "Flag";
    case Setting::Type::List: return "List";
    }
    return "?";
}

bool IsNumber(Setting::Type type) { return type != Setting::Type::Text && type != Setting::Type::List; }

const char* ReaderName(SettingRows::Reader reader) {
    using R = SettingRows::Reader;
    switch (reader) {
    case R::Text: return "Text";
    case R::Int: return "Int";
    case R::Bool: return "Bool";
    case R::Wide: return "Wide";
    case R::Flag: return "Flag";
    case R::List: return "List";
    case R::Choice: return "Choice";
    case R::FileName: return "FileName";
    case R::Sites: return "Sites";
    case R::JoinedSites: return "JoinedSites";
    case R::Servers: return "Servers";
    case R::Ratios: return "Ratios";
    case R::Connection: return "Connection";
    }
    return "?";
}

const char* RuleName(SettingRows::Rule rule) {
    switch (rule) {
    case SettingRows::Rule::Skip: return "skip";
    case SettingRows::Rule::Keep: return "keep";
    case SettingRows::Rule::Reset: return "reset";
    }
    return "?";
}

const char* ScopeName(SettingRows::Scope scope) {
    switch (scope) {
    case SettingRows::Scope::Machine: return "machine";
    case SettingRows::Scope::User: return "user";
    case SettingRows::Scope::LogIn: return "login";
    }
    return "?";
}

const char* LogForm(SettingRows::LogAs form) {
    switch (form) {
    case SettingRows::LogAs::None: return "none";
    case SettingRows::LogAs::Value: return "value";
    case SettingRows::LogAs::Url: return "url";
    case SettingRows::LogAs::WithPort: return "withport";
    case SettingRows::LogAs::Servers: return "servers";
    }
    return "?";
}

std::string Listed(std::initializer_list<std::pair<bool, const char*>> items) {
    std::string out;
    for (const auto& item : items)
        if (item.first) out += (out.empty() ? "" : ",") + std::string(item.second);
    return out.empty() ? "-" : out;
}

// The names the table gives each setting: its constant, its field, the record that
// holds the field and the engine's field.
struct Names {
    const Setting::Decl* decl;
    const char* name;
    const char* field;
    const char* record;
    const char* engine;
};
#define ACC_DUMP_NAMES(record, name, field, engine) {&Setting::name, #name, #field, record, #engine},
#define ACC_DUMP_PARAMS(...) ACC_DUMP_NAMES("params", __VA_ARGS__)
#define ACC_DUMP_OWN(...) ACC_DUMP_NAMES("own", __VA_ARGS__)
#define ACC_DUMP_UI(...) ACC_DUMP_NAMES("ui", __VA_ARGS__)
const Names kNames[] = {ACC_SETTINGS(ACC_DUMP_PARAMS, ACC_DUMP_OWN, ACC_DUMP_UI)};
#undef ACC_DUMP_UI
#undef ACC_DUMP_OWN
#undef ACC_DUMP_PARAMS
#undef ACC_DUMP_NAMES

std::string DumpLine(const SettingRows::Row& row) {
    const Setting::Decl& d = row.decl;
    const SettingRows::Reading& r = row.read;
    const Names* names = nullptr;
    for (const Names& n : kNames)
        if (n.decl == &d) names = &n;
    if (!names) return std::string(d.key) + " has no names";
    std::string line = d.key;
    line += std::string(" name=") + names->name + " field=" + names->field + " record=" + names->record;
    line += std::string(" type=") + TypeName(d.type);
    line += " flags=" + Listed({{d.Has(Setting::kSaved), "saved"},
                                {d.Has(Setting::kPerUser), "perUser"},
                                {d.Has(Setting::kUserOwn), "userOwn"},
                                {d.Has(Setting::kServerSettable), "server"}});
    if (IsNumber(d.type))
        line += " initial=" + Number(d.initial) + " dialer=" + Number(d.dialer) + " plain=" + Number(d.plain);
    else if (r.missingString)
        line += " missing=string:" + Number(r.missingString);
    else
        line += std::string(" missing=\"") + d.text + "\"";
    line += " range=" + (d.HasRange() ? Number(d.low) + ".." + Number(d.high) : std::string("-"));
    line += std::string(" reader=") + ReaderName(r.reader);
    // After a plain log-in, by the rules the collector reads the setting with.
    const SettingRows::Collector afterLogIn = SettingRows::ReadAs(row, SettingRows::kAfterLogIn);
    line += std::string(" collect=") + RuleName(r.collect[SettingRows::kDialer]) + "/" +
            RuleName(r.collect[SettingRows::kStartUp]) + "/" + RuleName(r.collect[afterLogIn]);
    line += std::string(" key=") + ScopeName(row.scope());
    line += " withoutUser=" + Number(r.withoutUser);
    // The collectors that take a stored 0 for not stored.
    line += " zeroMissing=" + Listed({{r.zeroMissing[SettingRows::kDialer], "dialer"},
                                      {r.zeroMissing[SettingRows::kStartUp], "startUp"},
                                      {r.zeroMissing[afterLogIn], "afterLogIn"}});
    line += " also=" + Listed({{r.storedBack, "storedBack"},
                               {r.followsServerDefault, "followsServerDefault"},
                               {r.savedAsIs, "boolWriterAsIs"}});
    line += std::string(" machineWide=") + (r.standIn ? r.standIn : "-");
    line += std::string(" log=") +
            (r.logAs == SettingRows::LogAs::None ? std::string("-") : std::string(r.logLabel) + ":" + LogForm(r.logAs));
    line += std::string(" engine=") + (row.toEngine ? names->engine : "-");
    line += std::string(" meaning=\"") + d.meaning + "\"";
    return line + "\n";
}

TEST(SettingRows, EverySettingReadsAsTheFixtureRecordsIt) {
    std::string dump;
    for (const SettingRows::Row& row : SettingRows::AllRows()) dump += DumpLine(row);
    if (const char* out = getenv("ACC_SETTINGS_DUMP_OUT")) {
        if (FILE* f = fopen(out, "wb")) {
            fwrite(dump.data(), 1, dump.size(), f);
            fclose(f);
        }
    }
    std::string fixture;
    ASSERT_TRUE(TunnelTestFiles::ReadAll(TunnelTestFiles::EnvPath("ACC_SOURCE_ROOT", kDumpFixture), &fixture));
    // Line by line, so that a failure names the setting.
    size_t a = 0, b = 0;
    while (a < dump.size() || b < fixture.size()) {
        const size_t ae = dump.find('\n', a), be = fixture.find('\n', b);
        EXPECT_EQ(dump.substr(a, ae - a), fixture.substr(b, be - b));
        if (ae == std::string::npos || be == std::string::npos) {
            EXPECT_EQ(ae == std::string::npos, be == std::string::npos) << "the dump and the fixture differ in length";
            break;
        }
        a = ae + 1, b = be + 1;
    }
    EXPECT_EQ(dump, fixture);
}

}  // namespace
