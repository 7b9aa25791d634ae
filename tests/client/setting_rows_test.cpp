// The settings' table: the user's own settings carried over a log-in's record, the
// engine's record filled from the client's record, and the table's rows agreeing
// with their declarations.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "client/params/SettingRows.h"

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

// A row's kind of reading goes through one field of the record; the field its
// declaration's type gives must be that one, or the collector writes through an
// empty member pointer.
TEST(SettingRows, EachRowsReadingFitsItsDeclaredType) {
    using K = SettingRows::Kind;
    using T = Setting::Type;
    enum Slot { Text, Number, Wide, Byte, List, NoField };
    const struct {
        K kind;
        T type;
        Slot slot;
    } kFits[] = {
        {K::Text, T::Text, Text},          {K::FileName, T::Text, Text},   {K::Resource, T::Text, Text},
        {K::Connection, T::Text, Text},    {K::Servers, T::Text, Text},    {K::JoinedSites, T::Text, Text},
        {K::Int, T::Int, Number},          {K::Choice, T::Int, Number},    {K::Bool, T::Bool, Number},
        {K::Wide, T::Wide, Wide},          {K::Flag, T::Flag, Byte},       {K::Sites, T::List, List},
        {K::UserSites, T::List, List},     {K::Ratios, T::Text, NoField},
    };
    for (const SettingRows::Row& row : SettingRows::AllRows()) {
        const SettingRows::Field& f = row.field;
        const int set = (f.text != nullptr) + (f.number != nullptr) + (f.wide != nullptr) + (f.byte != nullptr) +
                        (f.list != nullptr);
        const Slot slot = f.text ? Text : f.number ? Number : f.wide ? Wide : f.byte ? Byte : f.list ? List : NoField;
        bool fits = false;
        for (const auto& fit : kFits) fits |= fit.kind == row.kind && fit.type == row.decl.type && fit.slot == slot;
        EXPECT_TRUE(fits) << row.key();
        EXPECT_LE(set, 1) << row.key();
    }
}

}  // namespace
