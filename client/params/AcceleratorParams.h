// The client's settings record, filled from the property store by the accelerator
// component and carried by the accelerator thread, the managers and the engine facade.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "client/utils/K4Lists.h"

struct AcceleratorParams {
    std::string m_UserName;                        // "usrid"
    std::string m_AuthToken;                       // "authtoken"
    std::string m_Password;                        // "usrpwd"
    std::string m_ServerList;                      // "qzips" as stored
    std::string m_Connection;                      // "dunname"; empty on a LAN
    std::string m_LocalAddress;                    // "k4lcladdress"
    int32_t m_LocalPort = 0;                       // "lclport"
    std::vector<ProxyAddress> m_ProxyAddresses;    // m_ServerList parsed
    std::string m_PacFileAddress;                  // "pac"
    int32_t m_BrowserHttp11 = 1;
    int32_t m_BrowserProxyHttp11 = 0;
    int32_t m_BrowserMaxCon10 = 0;
    int32_t m_BrowserMaxCon11 = 0;
    std::vector<std::string> m_ExclusionList;      // "exclulst"
    int32_t m_DatabaseSize = 0;
    std::string m_DatabaseFileName;
    int32_t m_MaxConnectionRetries = 0;
    int32_t m_AuthenticationTimeout = 0;
    int32_t m_MaxClConPerd = 0;
    int32_t m_MaxClConPerPerd = 0;
    int32_t m_RequestTimeout = 0;
    int32_t m_ImageQuality = -1;                   // 0..5
    int32_t m_VideoAccel = 1;                      // 0..2
    int32_t m_AudioAccel = 1;                      // 0..2
    std::vector<std::string> m_UserExclusionList;  // "uexclulst"
    int32_t m_ToolbarX = -1;
    int32_t m_ToolbarY = -1;
    std::string m_HelpUrl;
    std::string m_SpdUrl;
    std::string m_RfrdUrl;
    std::string m_PbHlpUrl;
    std::string m_HlpImgUrl;
    std::string m_HlpExclUrl;
    std::string m_PsHlpUrl;
    int32_t m_PbPlySts = 1;
    int32_t m_PbCrsrSts = 1;
    int32_t m_PbUSts = 1;
    int32_t m_PbSts = 1;
    int32_t m_PbSrvSts = 0;
    std::string m_PbUInclLst;
    std::string m_PbSInclLst;
    std::map<int, double> m_CompressionRatios;     // "cmprratio" by position
    int32_t m_BrandMatch = 0;
    int32_t m_BhoLogLevel = 8;
    int32_t m_ReservedFlag = 1;
    int32_t m_BhoDisabled = 0;
    int32_t m_ShowIEWarning = 1;
    int32_t m_IEWarningCount = 0;
    int32_t m_AdBlkUserSelection = 0;
    int32_t m_AdBlk = 1;
    int32_t m_BriskUserEnabled = 1;
    int32_t m_BriskServerEnabled = 1;
    int32_t m_AdBlkSts = 2;                        // 0..3
    int32_t m_BriskSts = 3;                        // 3: on
    std::string m_PatUrl;
    int32_t m_ServPopSmtpAccel = 1;
    int32_t m_DefEnablePopSmtpAccel = 0;
    int32_t m_UserPopSmtpAccel = -1;
    int32_t m_RemovedPopSmtpAccel = 0;
    int32_t m_LspRegFailure = 0;
    int32_t m_UiQuality = 0;
    int32_t m_ToolbarAdjusted = 0;
    // The client cache's limits: the defaults until a full collection.
    int64_t m_CacheLowWatermark = 10485760;
    int64_t m_CacheHighWatermark = 20971520;
    int64_t m_CacheMaxAge = 86400;
    int32_t m_CacheMaxLifeIncEntry = 120;
    int32_t m_CacheAgeAtFirstHit = 120;
    int32_t m_CacheMaxReqToServ = 100;
    int32_t m_MinTbUser = 0;
    int32_t m_ServerAllowMinTb = 1;
    int32_t m_CxSelectTimeout = 5;
    int64_t m_CacheGcInterval = 300;
    int64_t m_ClockDialContentLifetime = 86400;
    int32_t m_LogSeverityLevel = 0;
    uint8_t m_Dod = 1;
    uint8_t m_ClockDial = 1;
    uint8_t m_CloseTunnel = 0;
    int32_t m_AuthStatus = 0;
    int32_t m_ConnectionStatus = 0;
};

// The accelerator thread's parameter lock: it guards the thread's records, which
// the component's threads replace while the manager reads them. The manager's
// operations nest, so the thread that holds it may take it again.
using ParamsLock = std::recursive_mutex;
using ParamsHold = std::lock_guard<ParamsLock>;
