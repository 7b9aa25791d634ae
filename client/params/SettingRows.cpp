#include "client/params/SettingRows.h"

#include <type_traits>

#include "client/params/PropertyKeys.h"

namespace SettingRows {

namespace {

template <auto Field, auto EngineField>
void ToEngine(const AcceleratorParams& p, DWLCoreConfig& c) {
    c.*EngineField = std::remove_reference_t<decltype(c.*EngineField)>(p.*Field);
}

constexpr Rule S = Rule::Skip, KP = Rule::Keep, R = Rule::Reset;
using E = DWLCoreConfig;
namespace K = PropertyKey;

}  // namespace

using P = AcceleratorParams;
namespace D = Setting;

// The record's settings. The order is the log line's and the save order.
const Row kRows[] = {
    // declaration, field, kind, {dialer, start-up, after log-in}, without a user, flags, machine default, log,
    // the engine's field
    {D::kUserId, &P::m_UserName, Kind::Text, {KP, R, KP}, 0, 0, nullptr, "UserName", LogAs::Value},
    {D::kConnectionName, &P::m_Connection, Kind::Connection, {R, S, R}, 0, 0, nullptr, "Connection", LogAs::Value},
    {D::kLocalAddress, &P::m_LocalAddress, Kind::Text, {R, S, R}, 0, 0, nullptr, "LocalAddress", LogAs::WithPort},
    {D::kLocalPort, &P::m_LocalPort, Kind::Int, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None, ToEngine<&P::m_LocalPort, &E::localHttpPort>},
    {D::kAuthToken, &P::m_AuthToken, Kind::Text, {R, S, KP}, 0, kLogInKey, nullptr, nullptr, LogAs::None},
    {D::kServers, &P::m_ServerList, Kind::Servers, {R, S, KP}, 0, kLogInKey, nullptr, "ProxyAddress", LogAs::Servers},
    {D::kPassword, &P::m_Password, Kind::Text, {R, S, KP}, 0, kLogInKey, nullptr, nullptr, LogAs::None},
    {D::kPacFile, &P::m_PacFileAddress, Kind::Text, {R, S, R}, 0, 0, nullptr, "PacFileAddress", LogAs::Url},
    {D::kDatabaseFile, &P::m_DatabaseFileName, Kind::FileName, {R, S, R}, 0, 0, nullptr, "DatabaseFileName",
     LogAs::Value},
    {D::kDatabaseSize, &P::m_DatabaseSize, Kind::Int, {R, S, R}, 0, kZeroMissingPlain, nullptr, "DatabaseSize",
     LogAs::Value, ToEngine<&P::m_DatabaseSize, &E::objectStoreSizeKB>},
    {D::kMaxConnectRetries, &P::m_MaxConnectionRetries, Kind::Int, {R, S, R}, 0, 0, nullptr, "MaxConnectionRetries",
     LogAs::Value, ToEngine<&P::m_MaxConnectionRetries, &E::connectRetries>},
    {D::kAuthTimeout, &P::m_AuthenticationTimeout, Kind::Int, {R, S, R}, 0, 0, nullptr, "AuthenticationTimeout",
     LogAs::Value, ToEngine<&P::m_AuthenticationTimeout, &E::handshakeTimeout>},
    {D::kBriskServerEnabled, &P::m_BriskServerEnabled, Kind::Bool, {R, S, R}, 0, 0, nullptr, "SrvEnabledBrisk",
     LogAs::Value},
    {D::kDialOnDemand, &P::m_Dod, Kind::Flag, {R, S, R}, 0, 0, nullptr, "dod", LogAs::Value},
    {D::kClockDial, &P::m_ClockDial, Kind::Flag, {R, S, R}, 0, 0, nullptr, "clockdial", LogAs::Value},

    {D::kBrowserHttp11, &P::m_BrowserHttp11, Kind::Bool, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kBrowserProxyHttp11, &P::m_BrowserProxyHttp11, Kind::Bool, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kBrowserMaxCon10, &P::m_BrowserMaxCon10, Kind::Int, {R, S, R}, 0, kZeroMissingDialer | kZeroMissingPlain,
     nullptr, nullptr, LogAs::None},
    {D::kBrowserMaxCon11, &P::m_BrowserMaxCon11, Kind::Int, {R, S, R}, 0, kZeroMissingDialer | kZeroMissingPlain,
     nullptr, nullptr, LogAs::None},
    {D::kExclusions, &P::m_ExclusionList, Kind::Sites, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kRatePeriod, &P::m_MaxClConPerd, Kind::Int, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None, ToEngine<&P::m_MaxClConPerd, &E::openRatePeriod>},
    {D::kRateLimit, &P::m_MaxClConPerPerd, Kind::Int, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None, ToEngine<&P::m_MaxClConPerPerd, &E::openRateLimit>},
    {D::kRequestTimeout, &P::m_RequestTimeout, Kind::Int, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None, ToEngine<&P::m_RequestTimeout, &E::idlePeriod>},
    {D::kPopupServerList, &P::m_PbSInclLst, Kind::JoinedSites, {KP, S, KP}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kCompressionRatios, nullptr, Kind::Ratios, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kHelpUrl, &P::m_HelpUrl, Kind::Text, {R, R, R}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kSpeedUrl, &P::m_SpdUrl, Kind::Text, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kReferralUrl, &P::m_RfrdUrl, Kind::Text, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kImageHelpUrl, &P::m_HlpImgUrl, Kind::Text, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kExclusionHelpUrl, &P::m_HlpExclUrl, Kind::Text, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kPopupHelpUrl, &P::m_PbHlpUrl, Kind::Text, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kPsHelpUrl, &P::m_PsHlpUrl, Kind::Text, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kPatUrl, &P::m_PatUrl, Kind::Resource, {R, R, R}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kPopupServerState, &P::m_PbSrvSts, Kind::Int, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kAdBlock, &P::m_AdBlk, Kind::Bool, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kDefaultMailAccel, &P::m_DefEnablePopSmtpAccel, Kind::Bool, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kCacheLowWatermark, &P::m_CacheLowWatermark, Kind::Wide, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None, ToEngine<&P::m_CacheLowWatermark, &E::cacheLowWaterMark>},
    {D::kCacheHighWatermark, &P::m_CacheHighWatermark, Kind::Wide, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None, ToEngine<&P::m_CacheHighWatermark, &E::cacheHighWaterMark>},
    {D::kCacheMaxAge, &P::m_CacheMaxAge, Kind::Wide, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None, ToEngine<&P::m_CacheMaxAge, &E::cacheMaxAge>},
    {D::kCacheMaxLifeIncEntry, &P::m_CacheMaxLifeIncEntry, Kind::Int, {R, S, R}, 0, 0, nullptr, nullptr,
     LogAs::None, ToEngine<&P::m_CacheMaxLifeIncEntry, &E::cacheMaxLifeIncompleteEntry>},
    {D::kCacheAgeAtFirstHit, &P::m_CacheAgeAtFirstHit, Kind::Int, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None, ToEngine<&P::m_CacheAgeAtFirstHit, &E::cacheMaxAgeAtFirstHit>},
    {D::kCacheMaxReqToServ, &P::m_CacheMaxReqToServ, Kind::Int, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None, ToEngine<&P::m_CacheMaxReqToServ, &E::cacheMaxRequestsToServe>},
    {D::kCacheGcInterval, &P::m_CacheGcInterval, Kind::Wide, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None, ToEngine<&P::m_CacheGcInterval, &E::cacheGcInterval>},
    {D::kClockDialContentLifetime, &P::m_ClockDialContentLifetime, Kind::Wide, {R, S, S}, 0, 0, nullptr, nullptr,
     LogAs::None, ToEngine<&P::m_ClockDialContentLifetime, &E::offlineContentLifetime>},
    {D::kServerAllowsMinToolbar, &P::m_ServerAllowMinTb, Kind::Bool, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kServerMailAccel, &P::m_ServPopSmtpAccel, Kind::Bool, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kMailAccelRemoved, &P::m_RemovedPopSmtpAccel, Kind::Bool, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kPopupOn, &P::m_PbSts, Kind::Bool, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kHelperLogLevel, &P::m_BhoLogLevel, Kind::Int, {R, S, R}, 0, kZeroMissingPlain, nullptr, nullptr, LogAs::None},
    {D::kMailInterceptorFailed, &P::m_LspRegFailure, Kind::Bool, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kSelectTimeout, &P::m_CxSelectTimeout, Kind::Int, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None, ToEngine<&P::m_CxSelectTimeout, &E::connectTimeout>},
    {D::kEngineLogLevel, &P::m_LogSeverityLevel, Kind::Int, {R, S, R}, 0, 0, nullptr, nullptr, LogAs::None, ToEngine<&P::m_LogSeverityLevel, &E::logLevel>},

    // The user's own settings.
    // The image quality's values depend on the mode and the first run (below).
    {D::kImageQuality, &P::m_ImageQuality, Kind::Int, {S, S, S}, 0, 0, nullptr, nullptr, LogAs::None, ToEngine<&P::m_ImageQuality, &E::imageQuality>},
    {D::kVideoAccel, &P::m_VideoAccel, Kind::Choice, {R, S, S}, 0, 0, nullptr, nullptr, LogAs::None, ToEngine<&P::m_VideoAccel, &E::v5First>},
    {D::kAudioAccel, &P::m_AudioAccel, Kind::Choice, {R, S, S}, 0, 0, nullptr, nullptr, LogAs::None, ToEngine<&P::m_AudioAccel, &E::v5Second>},
    {D::kUserExclusions, &P::m_UserExclusionList, Kind::UserSites, {R, R, S}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kToolbarX, &P::m_ToolbarX, Kind::Int, {R, R, S}, 0, 0, K::kDefaultToolbarX, nullptr, LogAs::None},
    {D::kToolbarY, &P::m_ToolbarY, Kind::Int, {R, R, S}, 0, 0, K::kDefaultToolbarY, nullptr, LogAs::None},
    {D::kToolbarAdjusted, &P::m_ToolbarAdjusted, Kind::Bool, {R, R, S}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kPopupUserList, &P::m_PbUInclLst, Kind::Text, {KP, KP, S}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kPopupPolicy, &P::m_PbPlySts, Kind::Bool, {R, R, S}, 1, 0, nullptr, nullptr, LogAs::None},
    {D::kPopupCursor, &P::m_PbCrsrSts, Kind::Bool, {R, R, S}, 1, 0, nullptr, nullptr, LogAs::None},
    {D::kPopupUserOn, &P::m_PbUSts, Kind::Bool, {R, R, S}, 1, 0, nullptr, nullptr, LogAs::None},
    {D::kHelperDisabled, &P::m_BhoDisabled, Kind::Bool, {R, R, S}, 0, kStoredBack, D::kHelperDisabled.key, nullptr,
     LogAs::None},
    {D::kShowIEWarning, &P::m_ShowIEWarning, Kind::Bool, {R, R, S}, 1, 0, nullptr, nullptr, LogAs::None},
    {D::kIEWarningCount, &P::m_IEWarningCount, Kind::Int, {R, R, S}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kAdBlockUserSelection, &P::m_AdBlkUserSelection, Kind::Bool, {R, R, S}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kAdBlockState, &P::m_AdBlkSts, Kind::Int, {S, S, S}, 0, kBoolWriterAsIs, nullptr, nullptr, LogAs::None},
    {D::kUserMailAccel, &P::m_UserPopSmtpAccel, Kind::Int, {KP, KP, S}, -999, kFollowsServerDefault, nullptr, nullptr,
     LogAs::None},
    {D::kBriskUserEnabled, &P::m_BriskUserEnabled, Kind::Bool, {R, R, S}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kBriskState, &P::m_BriskSts, Kind::Int, {S, S, S}, 0, 0, nullptr, nullptr, LogAs::None},
    {D::kMinToolbarUser, &P::m_MinTbUser, Kind::Bool, {R, R, S}, 0, 0, nullptr, nullptr, LogAs::None},
};

const size_t kRowCount = sizeof kRows / sizeof kRows[0];

void FillEngineRecord(const AcceleratorParams& p, DWLCoreConfig& config) {
    for (const Row& row : AllRows())
        if (row.toEngine) row.toEngine(p, config);
}

void CopyUserOwn(const AcceleratorParams& from, AcceleratorParams& into) {
    for (const Row& row : AllRows()) {
        if (!row.decl.Has(Setting::kUserOwn)) continue;
        const Field& f = row.field;
        if (f.text) into.*f.text = from.*f.text;
        if (f.number) into.*f.number = from.*f.number;
        if (f.wide) into.*f.wide = from.*f.wide;
        if (f.byte) into.*f.byte = from.*f.byte;
        if (f.list) into.*f.list = from.*f.list;
    }
}

}  // namespace SettingRows
