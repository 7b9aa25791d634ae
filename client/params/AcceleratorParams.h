// The client's settings record, filled from the property store by the accelerator
// component and carried by the accelerator thread, the managers and the engine facade.
// A stored setting's field starts from its declaration.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Shared/SettingDecls.h"
#include "client/utils/K4Lists.h"

struct AcceleratorParams {
    std::string m_UserName;                        // "usrid"
    std::string m_AuthToken;                       // "authtoken"
    std::string m_Password;                        // "usrpwd"
    std::string m_ServerList;                      // "qzips" as stored
    std::string m_Connection;                      // "dunname"; empty on a LAN
    std::string m_LocalAddress;                    // "k4lcladdress"
    int32_t m_LocalPort = int32_t(Setting::kLocalPort.initial);                       // "lclport"
    std::vector<ProxyAddress> m_ProxyAddresses;    // m_ServerList parsed
    std::string m_PacFileAddress;                  // "pac"
    int32_t m_BrowserHttp11 = int32_t(Setting::kBrowserHttp11.initial);
    int32_t m_BrowserProxyHttp11 = int32_t(Setting::kBrowserProxyHttp11.initial);
    int32_t m_BrowserMaxCon10 = int32_t(Setting::kBrowserMaxCon10.initial);
    int32_t m_BrowserMaxCon11 = int32_t(Setting::kBrowserMaxCon11.initial);
    std::vector<std::string> m_ExclusionList;      // "exclulst"
    int32_t m_DatabaseSize = int32_t(Setting::kDatabaseSize.initial);
    std::string m_DatabaseFileName;
    int32_t m_MaxConnectionRetries = int32_t(Setting::kMaxConnectRetries.initial);
    int32_t m_AuthenticationTimeout = int32_t(Setting::kAuthTimeout.initial);
    int32_t m_MaxClConPerd = int32_t(Setting::kRatePeriod.initial);
    int32_t m_MaxClConPerPerd = int32_t(Setting::kRateLimit.initial);
    int32_t m_RequestTimeout = int32_t(Setting::kRequestTimeout.initial);
    int32_t m_ImageQuality = int32_t(Setting::kImageQuality.initial);                   // 0..5
    int32_t m_VideoAccel = int32_t(Setting::kVideoAccel.initial);                      // 0..2
    int32_t m_AudioAccel = int32_t(Setting::kAudioAccel.initial);                      // 0..2
    std::vector<std::string> m_UserExclusionList;  // "uexclulst"
    int32_t m_ToolbarX = int32_t(Setting::kToolbarX.initial);
    int32_t m_ToolbarY = int32_t(Setting::kToolbarY.initial);
    std::string m_HelpUrl;
    std::string m_SpdUrl;
    std::string m_RfrdUrl;
    std::string m_PbHlpUrl;
    std::string m_HlpImgUrl;
    std::string m_HlpExclUrl;
    std::string m_PsHlpUrl;
    int32_t m_PbPlySts = int32_t(Setting::kPopupPolicy.initial);
    int32_t m_PbCrsrSts = int32_t(Setting::kPopupCursor.initial);
    int32_t m_PbUSts = int32_t(Setting::kPopupUserOn.initial);
    int32_t m_PbSts = int32_t(Setting::kPopupOn.initial);
    int32_t m_PbSrvSts = int32_t(Setting::kPopupServerState.initial);
    std::string m_PbUInclLst;
    std::string m_PbSInclLst;
    std::map<int, double> m_CompressionRatios;     // "cmprratio" by position
    int32_t m_BrandMatch = 0;
    int32_t m_BhoLogLevel = int32_t(Setting::kHelperLogLevel.initial);
    int32_t m_ReservedFlag = 1;
    int32_t m_BhoDisabled = int32_t(Setting::kHelperDisabled.initial);
    int32_t m_ShowIEWarning = int32_t(Setting::kShowIEWarning.initial);
    int32_t m_IEWarningCount = int32_t(Setting::kIEWarningCount.initial);
    int32_t m_AdBlkUserSelection = int32_t(Setting::kAdBlockUserSelection.initial);
    int32_t m_AdBlk = int32_t(Setting::kAdBlock.initial);
    int32_t m_BriskUserEnabled = int32_t(Setting::kBriskUserEnabled.initial);
    int32_t m_BriskServerEnabled = int32_t(Setting::kBriskServerEnabled.initial);
    int32_t m_AdBlkSts = int32_t(Setting::kAdBlockState.initial);                        // 0..3
    int32_t m_BriskSts = int32_t(Setting::kBriskState.initial);                        // 3: on
    std::string m_PatUrl;
    int32_t m_ServPopSmtpAccel = int32_t(Setting::kServerMailAccel.initial);
    int32_t m_DefEnablePopSmtpAccel = int32_t(Setting::kDefaultMailAccel.initial);
    int32_t m_UserPopSmtpAccel = int32_t(Setting::kUserMailAccel.initial);
    int32_t m_RemovedPopSmtpAccel = int32_t(Setting::kMailAccelRemoved.initial);
    int32_t m_LspRegFailure = int32_t(Setting::kMailInterceptorFailed.initial);
    int32_t m_UiQuality = 0;
    int32_t m_ToolbarAdjusted = int32_t(Setting::kToolbarAdjusted.initial);
    int64_t m_CacheLowWatermark = int64_t(Setting::kCacheLowWatermark.initial);
    int64_t m_CacheHighWatermark = int64_t(Setting::kCacheHighWatermark.initial);
    int64_t m_CacheMaxAge = int64_t(Setting::kCacheMaxAge.initial);
    int32_t m_CacheMaxLifeIncEntry = int32_t(Setting::kCacheMaxLifeIncEntry.initial);
    int32_t m_CacheAgeAtFirstHit = int32_t(Setting::kCacheAgeAtFirstHit.initial);
    int32_t m_CacheMaxReqToServ = int32_t(Setting::kCacheMaxReqToServ.initial);
    int32_t m_MinTbUser = int32_t(Setting::kMinToolbarUser.initial);
    int32_t m_ServerAllowMinTb = int32_t(Setting::kServerAllowsMinToolbar.initial);
    int32_t m_CxSelectTimeout = int32_t(Setting::kSelectTimeout.initial);
    int64_t m_CacheGcInterval = int64_t(Setting::kCacheGcInterval.initial);
    int64_t m_ClockDialContentLifetime = int64_t(Setting::kClockDialContentLifetime.initial);
    int32_t m_LogSeverityLevel = int32_t(Setting::kEngineLogLevel.initial);
    uint8_t m_Dod = uint8_t(Setting::kDialOnDemand.initial);
    uint8_t m_ClockDial = uint8_t(Setting::kClockDial.initial);
};
