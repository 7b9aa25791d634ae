// The settings' table: the user's own settings carried over a log-in's record, and
// the engine's record filled from the client's record.
#include <gtest/gtest.h>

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

}  // namespace
