// The client's property vocabulary: the name of every property the client reads
// or writes, each named once here. A setting that belongs to a user is stored
// under its name followed by the user's suffix.
#pragma once

namespace PropertyKey {

// Who and how the user is connected.
constexpr char kUserId[] = "usrid";
constexpr char kPassword[] = "usrpwd";
constexpr char kAuthToken[] = "authtoken";
constexpr char kServers[] = "qzips";
constexpr char kConnectionName[] = "dunname";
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

// The local proxy and the browsers.
constexpr char kLocalAddress[] = "k4lcladdress";
constexpr char kLocalPort[] = "lclport";
constexpr char kPacFile[] = "pac";
constexpr char kBrowserHttp11[] = "k4browserhttp11";
constexpr char kBrowserProxyHttp11[] = "k4browserproxyhttp11";
constexpr char kBrowserMaxCon10[] = "k4browsermaxcon10";
constexpr char kBrowserMaxCon11[] = "k4browsermaxcon11";
constexpr char kExclusions[] = "exclulst";
constexpr char kUserExclusions[] = "uexclulst";
constexpr char kUpdateIECacheMode[] = "updateiecachemode";
constexpr char kIECacheMode[] = "iecachemode";

// The engine.
constexpr char kDatabaseFile[] = "k4dbfilename";
constexpr char kDatabaseSize[] = "k4dbsize";
constexpr char kMaxConnectRetries[] = "k4maxconretry";
constexpr char kAuthTimeout[] = "k4authtimeout";
constexpr char kRatePeriod[] = "k4maxclconperd";
constexpr char kRateLimit[] = "k4maxclconperperd";
constexpr char kRequestTimeout[] = "k4requesttimeout";
constexpr char kSelectTimeout[] = "cxselecttimeout";
constexpr char kEngineLogLevel[] = "k4logseveritylevel";
constexpr char kDialOnDemand[] = "dod";
constexpr char kClockDial[] = "clockdial";
constexpr char kCompressionRatios[] = "cmprratio";
constexpr char kCacheLowWatermark[] = "cachelowwatermark";
constexpr char kCacheHighWatermark[] = "cachehighwatermark";
constexpr char kCacheMaxAge[] = "cachemaxage";
constexpr char kCacheMaxLifeIncEntry[] = "cachemaxlifeincentry";
constexpr char kCacheAgeAtFirstHit[] = "cacheageatfirsthit";
constexpr char kCacheMaxReqToServ[] = "cachemaxreqtoserv";
constexpr char kCacheGcInterval[] = "cachegcinterval";
constexpr char kClockDialContentLifetime[] = "clockdial_content_lifetime";

// The user's own settings.
constexpr char kImageQuality[] = "k4imagequality";
constexpr char kDefaultImageQuality[] = "k4defimagequality";
constexpr char kVideoAccel[] = "k4videoaccel";
constexpr char kAudioAccel[] = "k4audioaccel";
constexpr char kToolbarX[] = "k4toolbarx";
constexpr char kToolbarY[] = "k4toolbary";
constexpr char kDefaultToolbarX[] = "k4deftoolbarx";
constexpr char kDefaultToolbarY[] = "k4deftoolbary";
constexpr char kToolbarAdjusted[] = "k4toolbaradjusted";
constexpr char kMinToolbarUser[] = "mintb_user";
constexpr char kServerAllowsMinToolbar[] = "serverallowmintb";
constexpr char kShowIEWarning[] = "bShowIEWarning";
constexpr char kIEWarningCount[] = "iewarningcount";

// The pop-up blocker and the ad blocker of the browser helper object.
constexpr char kPopupPolicy[] = "pbplysts";
constexpr char kPopupCursor[] = "pbcrsrsts";
constexpr char kPopupUserOn[] = "pbusts";
constexpr char kPopupOn[] = "pbsts";
constexpr char kPopupServerState[] = "pbsrvsts";
constexpr char kPopupUserList[] = "pbuincllst";
constexpr char kPopupServerList[] = "pbsincllst";
constexpr char kPopupCount[] = "pbucount";
constexpr char kHelperDisabled[] = "bhoDisabled";
constexpr char kHelperLogLevel[] = "k4bhologlevel";
constexpr char kAdBlock[] = "adblk";
constexpr char kAdBlockUserSelection[] = "adblk_userselection";
constexpr char kAdBlockState[] = "adblksts";

// Brisk.
constexpr char kBriskUserEnabled[] = "brisk_userenabled";
constexpr char kBriskServerEnabled[] = "brisk_serverenabled";
constexpr char kBriskState[] = "brisksts";

// E-mail acceleration.
constexpr char kServerMailAccel[] = "servpopsmtpaccel";
constexpr char kDefaultMailAccel[] = "defenablepopsmtpaccel";
constexpr char kUserMailAccel[] = "userpopsmtpaccel";
constexpr char kMailAccelRemoved[] = "removedpopsmtpaccel";
constexpr char kMailInterceptorFailed[] = "lspregfailure";

// Help and web pages.
constexpr char kHelpUrl[] = "helpurl";
constexpr char kSpeedUrl[] = "spdurl";
constexpr char kReferralUrl[] = "rfrdurl";
constexpr char kPopupHelpUrl[] = "pbhlpurl";
constexpr char kImageHelpUrl[] = "hlpimgurl";
constexpr char kExclusionHelpUrl[] = "hlpexclurl";
constexpr char kPsHelpUrl[] = "pshlpurl";
constexpr char kPatUrl[] = "paturl";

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
