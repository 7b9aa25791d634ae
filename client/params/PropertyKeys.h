// The client's property vocabulary: the name of every property the client reads
// or writes, each named once here or, for a stored setting, in its declaration
// (Shared/SettingDecls.h). A setting that belongs to a user is stored under its
// name followed by the user's suffix.
#pragma once

#include "Shared/SettingDecls.h"

namespace PropertyKey {

// Who and how the user is connected.
constexpr const char* kUserId = Setting::kUserId.key;
constexpr const char* kPassword = Setting::kPassword.key;
constexpr const char* kServers = Setting::kServers.key;
constexpr const char* kAuthToken = Setting::kAuthToken.key;
constexpr const char* kConnectionName = Setting::kConnectionName.key;
constexpr char kConnectionType[] = "conntype";
constexpr char kLanModeAllowed[] = "k4allowlanmode";
constexpr char kNotFirstTime[] = "k4notfirsttime";
constexpr char kClientVersion[] = "cver";
constexpr char kClientType[] = "k4atype";
constexpr char kLastKnownIp[] = "lastknwnip";
constexpr char kSessionType[] = "sessiontype";

// The identity of client-error records and statistics.
constexpr char kUserNumber[] = "usrnum";
constexpr char kSessionId[] = "sesnid";
constexpr char kGlobalId[] = "globalid";
constexpr char kUserDomain[] = "usrdm";
constexpr char kCoreVersion[] = "k4ver";
constexpr char kClientBuildVersion[] = "k4aver";

// The machine, written at start-up for the log-in request.
constexpr char kOsVersion[] = "osversion";
constexpr char kDefaultBrowser[] = "defbrowser";
constexpr char kIEVersion[] = "ieversion";
constexpr char kFirefoxVersion[] = "ffversion";

// Clock-dial sessions and their prefetch.
constexpr char kPrefetchData[] = "ktl_prefetch_data";
constexpr char kPrefetchItemTimeout[] = "prefetch_item_timeout";
constexpr char kClockDialAllowed[] = "clockdial_allowed";
constexpr char kClockDialTimeout[] = "clockdialtimeout";
constexpr char kShowHiddenBrowser[] = "solvane_showie";
constexpr char kLastPrefetchStatus[] = "lastprefetchstatus";
constexpr char kLastPrefetchUser[] = "lastprefetchuser";
constexpr char kLastPrefetchStartPage[] = "lastprefetchstartpage";
constexpr char kLastPrefetchHomePage[] = "lastprefetchhomepage";
constexpr char kLastPrefetchEmail[] = "lastprefetcheow";
constexpr char kLastPrefetchDate[] = "lastprefetchdate";
constexpr char kLastPrefetchNewMail[] = "lastprefetchnewmail";
constexpr char kLastPrefetchEnded[] = "lastprefetchended";

// Internet Explorer's cache mode.
constexpr char kUpdateIECacheMode[] = "updateiecachemode";
constexpr char kIECacheMode[] = "iecachemode";

// The machine's defaults for the user's own settings.
constexpr char kDefaultImageQuality[] = "k4defimagequality";
constexpr char kDefaultToolbarX[] = "k4deftoolbarx";
constexpr char kDefaultToolbarY[] = "k4deftoolbary";

// The pop-up blocker and the ad blocker of the browser helper object.
constexpr char kPopupCount[] = "pbucount";
constexpr const char* kAdBlockUserSelection = Setting::kAdBlockUserSelection.key;

// The usage statistics.
constexpr char kStatisticsInterval[] = "asttsndint";
constexpr char kSessionStart[] = "sesnstrt";
constexpr char kMachineId[] = "mchid";
constexpr char kCacheHits[] = "chhits";
constexpr char kCacheMisses[] = "chmiss";
constexpr char kCacheMaxSize[] = "chmxsize";
constexpr char kCacheCurrentSize[] = "chcursize";
constexpr char kClockDialSession[] = "clock_dial_session";

// Retries.
constexpr char kRetryMin[] = "unretrytimemin";
constexpr char kRetryMax[] = "unretrytimemax";
constexpr char kLanRetryMin[] = "saaunretrymin";
constexpr char kLanRetryMax[] = "saaunretrymax";

}  // namespace PropertyKey
