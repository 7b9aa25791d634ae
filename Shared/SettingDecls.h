// Every stored setting of the accelerator, declared once: its property name, how it
// is stored, its values (the record's before any collection, and what the dialer's
// mode and the plain mode take when it is not stored), the range a value is held
// to, whether it is saved, whether it is the user's own and whether the log-in
// reply may set it, and which part applies it. The client's record, its
// collectors and saver, the server's allow-list, the engine's configuration
// record and the client cache all take their names and values from here.
// Portable, header only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "resources/appres_ids.h"

namespace Setting {

// How the value is stored.
enum class Type : uint8_t {
    Text,  // text
    Int,   // 32-bit integer
    Bool,  // 0 or 1 in a 32-bit integer
    Wide,  // 64-bit integer
    Flag,  // 0 or 1 in a byte
    List,  // texts joined with ";"
};

// Who applies the value.
enum class Consumer : uint8_t { Engine, Cache, BrowserProxy, UserInterface, Statistics, Manager };

enum Flags : uint8_t {
    kSaved = 1,           // written back at shutdown
    kPerUser = 2,         // stored under its name and the user's suffix
    kUserOwn = 4,         // the user changes it: a log-in's record does not replace it
    kServerSettable = 8,  // the log-in reply may set it
};

struct Decl {
    const char* key;
    Type type;
    Consumer consumer;
    uint8_t flags;
    int64_t initial;   // the record's value before any collection
    int64_t dialer;    // not stored, in the dialer's mode (a resource id for the pattern page)
    int64_t plain;     // not stored, after a plain log-in
    const char* text;  // a text's value when not stored
    int64_t low;       // the range a value is held to (low > high: none)
    int64_t high;

    constexpr bool Has(uint8_t flag) const { return (flags & flag) != 0; }
    constexpr int64_t Clamp(int64_t value) const {
        return low > high ? value : value < low ? low : value > high ? high : value;
    }
    constexpr bool InRange(int64_t value) const { return low > high || (value >= low && value <= high); }
};

namespace detail {
constexpr int64_t kNoLow = 1, kNoHigh = 0;
constexpr Decl Number(const char* key, Type type, Consumer consumer, uint8_t flags, int64_t initial, int64_t dialer,
                      int64_t plain, int64_t low = kNoLow, int64_t high = kNoHigh) {
    return {key, type, consumer, flags, initial, dialer, plain, nullptr, low, high};
}
// The same value before any collection and in both modes.
constexpr Decl Value(const char* key, Type type, Consumer consumer, uint8_t flags, int64_t value,
                     int64_t low = kNoLow, int64_t high = kNoHigh) {
    return {key, type, consumer, flags, value, value, value, nullptr, low, high};
}
constexpr Decl Text(const char* key, Consumer consumer, uint8_t flags, const char* whenMissing = "") {
    return {key, Type::Text, consumer, flags, 0, 0, 0, whenMissing, kNoLow, kNoHigh};
}
constexpr Decl List(const char* key, Consumer consumer, uint8_t flags) {
    return {key, Type::List, consumer, flags, 0, 0, 0, "", kNoLow, kNoHigh};
}
// A text that, when not stored, is the resource library's string.
constexpr Decl Resource(const char* key, Consumer consumer, uint8_t flags, int64_t stringId) {
    return {key, Type::Text, consumer, flags, 0, stringId, stringId, nullptr, kNoLow, kNoHigh};
}
}  // namespace detail

using C = Consumer;
using T = Type;
using detail::List;
using detail::Number;
using detail::Resource;
using detail::Text;
using detail::Value;

constexpr uint8_t kUser = kSaved | kPerUser | kUserOwn;
constexpr uint8_t kServer = kServerSettable;

// Every setting, one line each, in the order of the parameter log line and of the
// save. A line gives:
//   the constant's name (Setting::kX) and the client record's field;
//   the declaration;
//   how the client's collectors read it: the kind of reading, the rule of the
//   dialer's, the plain start-up's and the plain after-log-in's collector (R reset
//   to the declared value, KP keep, S skip), the plain start-up's value without a
//   user, the row's flags, a machine-wide property that stands in for the user's;
//   its label and form in the log line;
//   the engine's record field it fills ("none" when the engine does not take it).
// X is a setting held in a field of the client's record, of its declared type; I
// one of the user's settings that the user interface shows and edits, held in a
// field of UserSettings (which the client's record derives from); U one the
// record keeps in a form of its own (its field is written by hand). Expanded
// where the types each part names are complete (the declarations below, the
// records' fields and the client's table).
#define ACC_SETTINGS(X, U, I)                                                                                        \
    X(kUserId, m_UserName, Text("usrid", C::Manager, 0), Text, KP, R, KP, 0, 0, nullptr, "UserName", Value, none) \
    X(kConnectionName, m_Connection, Text("dunname", C::BrowserProxy, 0), Connection, R, S, R, 0, 0, nullptr,      \
      "Connection", Value, none)                                                                                    \
    X(kLocalAddress, m_LocalAddress, Text("k4lcladdress", C::BrowserProxy, 0, "127.0.0.1"), Text, R, S, R, 0, 0,   \
      nullptr, "LocalAddress", WithPort, none)                                                                      \
    X(kLocalPort, m_LocalPort, Number("lclport", T::Int, C::Engine, 0, 0, 7900, 7900), Int, R, S, R, 0, 0, nullptr, \
      nullptr, None, localHttpPort)                                                                                 \
    X(kAuthToken, m_AuthToken, Text("authtoken", C::Engine, kSaved | kPerUser | kServer), Text, R, S, KP, 0,       \
      kLogInKey, nullptr, nullptr, None, none)                                                                      \
    X(kServers, m_ServerList, Text("qzips", C::Engine, kSaved | kPerUser | kServer), Servers, R, S, KP, 0,         \
      kLogInKey, nullptr, "ProxyAddress", Servers, none)                                                            \
    X(kPassword, m_Password, Text("usrpwd", C::Manager, kSaved | kPerUser), Text, R, S, KP, 0, kLogInKey, nullptr, \
      nullptr, None, none)                                                                                          \
    X(kPacFile, m_PacFileAddress, Text("pac", C::BrowserProxy, 0), Text, R, S, R, 0, 0, nullptr, "PacFileAddress", \
      Url, none)                                                                                                    \
    X(kDatabaseFile, m_DatabaseFileName, Text("k4dbfilename", C::Engine, 0, "dwl.db"), FileName, R, S, R, 0, 0,    \
      nullptr, "DatabaseFileName", Value, none)                                                                     \
    X(kDatabaseSize, m_DatabaseSize, Number("k4dbsize", T::Int, C::Engine, 0, 0, 8192, 8192), Int, R, S, R, 0,     \
      kZeroMissingPlain, nullptr, "DatabaseSize", Value, objectStoreSizeKB)                                         \
    /* After a plain log-in the engine's connection figures stay 0 (no limit) unless stored. */                    \
    X(kMaxConnectRetries, m_MaxConnectionRetries, Number("k4maxconretry", T::Int, C::Engine, 0, 0, 3, 0), Int, R,  \
      S, R, 0, 0, nullptr, "MaxConnectionRetries", Value, connectRetries)                                           \
    X(kAuthTimeout, m_AuthenticationTimeout, Number("k4authtimeout", T::Int, C::Engine, 0, 0, 15, 0), Int, R, S,   \
      R, 0, 0, nullptr, "AuthenticationTimeout", Value, handshakeTimeout)                                           \
    I(kBriskServerEnabled, m_BriskServerEnabled, Value("brisk_serverenabled", T::Bool, C::UserInterface, kServer, \
      1), Bool, R, S, R, 0, 0, nullptr, "SrvEnabledBrisk", Value, none)                                             \
    X(kDialOnDemand, m_Dod, Value("dod", T::Flag, C::Engine, 0, 1), Flag, R, S, R, 0, 0, nullptr, "dod", Value,    \
      none)                                                                                                         \
    X(kClockDial, m_ClockDial, Value("clockdial", T::Flag, C::Engine, 0, 1), Flag, R, S, R, 0, 0, nullptr,         \
      "clockdial", Value, none)                                                                                     \
    /* The browsers' proxy settings; a stored 0 connection limit counts as not stored. */                          \
    X(kBrowserHttp11, m_BrowserHttp11, Number("k4browserhttp11", T::Bool, C::BrowserProxy, 0, 1, 0, 0), Bool, R,   \
      S, R, 0, 0, nullptr, nullptr, None, none)                                                                     \
    X(kBrowserProxyHttp11, m_BrowserProxyHttp11, Value("k4browserproxyhttp11", T::Bool, C::BrowserProxy, 0, 0),   \
      Bool, R, S, R, 0, 0, nullptr, nullptr, None, none)                                                            \
    X(kBrowserMaxCon10, m_BrowserMaxCon10, Number("k4browsermaxcon10", T::Int, C::BrowserProxy, 0, 0, 8, 8), Int,  \
      R, S, R, 0, kZeroMissingDialer | kZeroMissingPlain, nullptr, nullptr, None, none)                             \
    X(kBrowserMaxCon11, m_BrowserMaxCon11, Number("k4browsermaxcon11", T::Int, C::BrowserProxy, 0, 0, 8, 8), Int,  \
      R, S, R, 0, kZeroMissingDialer | kZeroMissingPlain, nullptr, nullptr, None, none)                             \
    X(kExclusions, m_ExclusionList, List("exclulst", C::BrowserProxy, kServer), Sites, R, S, R, 0, 0, nullptr,     \
      nullptr, None, none)                                                                                          \
    X(kRatePeriod, m_MaxClConPerd, Number("k4maxclconperd", T::Int, C::Engine, 0, 0, 4, 0), Int, R, S, R, 0, 0,    \
      nullptr, nullptr, None, openRatePeriod)                                                                       \
    X(kRateLimit, m_MaxClConPerPerd, Number("k4maxclconperperd", T::Int, C::Engine, 0, 0, 200, 0), Int, R, S, R,   \
      0, 0, nullptr, nullptr, None, openRateLimit)                                                                  \
    X(kRequestTimeout, m_RequestTimeout, Number("k4requesttimeout", T::Int, C::Engine, 0, 0, 30, 0), Int, R, S, R, \
      0, 0, nullptr, nullptr, None, idlePeriod)                                                                     \
    /* The server's switches and what the user interface shows and offers. */                                      \
    X(kPopupServerList, m_PbSInclLst, Text("pbsincllst", C::UserInterface, kServer), JoinedSites, KP, S, KP, 0, 0, \
      nullptr, nullptr, None, none)                                                                                 \
    U(kCompressionRatios, m_CompressionRatios, Text("cmprratio", C::UserInterface, kServer), Ratios, R, S, R, 0,   \
      0, nullptr, nullptr, None, none)                                                                              \
    X(kHelpUrl, m_HelpUrl, Text("helpurl", C::UserInterface, 0), Text, R, R, R, 0, 0, nullptr, nullptr, None,      \
      none)                                                                                                         \
    X(kSpeedUrl, m_SpdUrl, Text("spdurl", C::UserInterface, 0), Text, R, S, R, 0, 0, nullptr, nullptr, None, none) \
    X(kReferralUrl, m_RfrdUrl, Text("rfrdurl", C::UserInterface, 0), Text, R, S, R, 0, 0, nullptr, nullptr, None,  \
      none)                                                                                                         \
    X(kImageHelpUrl, m_HlpImgUrl, Text("hlpimgurl", C::UserInterface, 0), Text, R, S, R, 0, 0, nullptr, nullptr,   \
      None, none)                                                                                                   \
    X(kExclusionHelpUrl, m_HlpExclUrl, Text("hlpexclurl", C::UserInterface, 0), Text, R, S, R, 0, 0, nullptr,      \
      nullptr, None, none)                                                                                          \
    X(kPopupHelpUrl, m_PbHlpUrl, Text("pbhlpurl", C::UserInterface, 0), Text, R, S, R, 0, 0, nullptr, nullptr,     \
      None, none)                                                                                                   \
    X(kPsHelpUrl, m_PsHlpUrl, Text("pshlpurl", C::UserInterface, 0), Text, R, S, R, 0, 0, nullptr, nullptr, None,  \
      none)                                                                                                         \
    /* Not stored, the resource library's page. */                                                                 \
    X(kPatUrl, m_PatUrl, Resource("paturl", C::UserInterface, 0, IDS_DEFAULT_PAT_URL), Resource, R, R, R, 0, 0,    \
      nullptr, nullptr, None, none)                                                                                 \
    X(kPopupServerState, m_PbSrvSts, Value("pbsrvsts", T::Int, C::Statistics, kServer, 0), Int, R, S, R, 0, 0,     \
      nullptr, nullptr, None, none)                                                                                 \
    I(kAdBlock, m_AdBlk, Value("adblk", T::Bool, C::UserInterface, kServer, 1), Bool, R, S, R, 0, 0, nullptr,      \
      nullptr, None, none)                                                                                          \
    I(kDefaultMailAccel, m_DefEnablePopSmtpAccel, Value("defenablepopsmtpaccel", T::Bool, C::UserInterface,        \
      kServer, 0), Bool, R, S, R, 0, 0, nullptr, nullptr, None, none)                                               \
    /* The client cache: sizes in bytes, times in seconds. */                                                      \
    X(kCacheLowWatermark, m_CacheLowWatermark, Value("cachelowwatermark", T::Wide, C::Cache, kServer, 10485760,    \
      10000000, INT64_MAX), Wide, R, S, R, 0, 0, nullptr, nullptr, None, cacheLowWaterMark)                         \
    X(kCacheHighWatermark, m_CacheHighWatermark, Value("cachehighwatermark", T::Wide, C::Cache, kServer,           \
      20971520), Wide, R, S, R, 0, 0, nullptr, nullptr, None, cacheHighWaterMark)                                   \
    X(kCacheMaxAge, m_CacheMaxAge, Value("cachemaxage", T::Wide, C::Cache, kServer, 86400, 3600, 86440), Wide, R,  \
      S, R, 0, 0, nullptr, nullptr, None, cacheMaxAge)                                                              \
    X(kCacheMaxLifeIncEntry, m_CacheMaxLifeIncEntry, Value("cachemaxlifeincentry", T::Int, C::Cache, kServer, 120, \
      120, 3600), Int, R, S, R, 0, 0, nullptr, nullptr, None, cacheMaxLifeIncompleteEntry)                          \
    X(kCacheAgeAtFirstHit, m_CacheAgeAtFirstHit, Value("cacheageatfirsthit", T::Int, C::Cache, kServer, 120, 120,  \
      3600), Int, R, S, R, 0, 0, nullptr, nullptr, None, cacheMaxAgeAtFirstHit)                                     \
    X(kCacheMaxReqToServ, m_CacheMaxReqToServ, Value("cachemaxreqtoserv", T::Int, C::Cache, kServer, 100, 1, 250), \
      Int, R, S, R, 0, 0, nullptr, nullptr, None, cacheMaxRequestsToServe)                                          \
    X(kCacheGcInterval, m_CacheGcInterval, Value("cachegcinterval", T::Wide, C::Cache, kServer, 300, 300,          \
      INT64_MAX), Wide, R, S, R, 0, 0, nullptr, nullptr, None, cacheGcInterval)                                     \
    X(kClockDialContentLifetime, m_ClockDialContentLifetime, Value("clockdial_content_lifetime", T::Wide,          \
      C::Cache, kServer, 86400), Wide, R, S, S, 0, 0, nullptr, nullptr, None, offlineContentLifetime)               \
    X(kServerAllowsMinToolbar, m_ServerAllowMinTb, Value("serverallowmintb", T::Bool, C::UserInterface, kServer,   \
      1), Bool, R, S, R, 0, 0, nullptr, nullptr, None, none)                                                        \
    I(kServerMailAccel, m_ServPopSmtpAccel, Value("servpopsmtpaccel", T::Bool, C::UserInterface, kServer, 1),      \
      Bool, R, S, R, 0, 0, nullptr, nullptr, None, none)                                                            \
    /* Machine-wide, but changed while the program runs (the e-mail interceptor's */                               \
    /* install and removal): the store holds them only as the last exit left them. */                              \
    I(kMailAccelRemoved, m_RemovedPopSmtpAccel, Number("removedpopsmtpaccel", T::Bool, C::UserInterface,           \
      kSaved | kUserOwn, 0, 1, 1), Bool, R, S, R, 0, 0, nullptr, nullptr, None, none)                               \
    X(kPopupOn, m_PbSts, Value("pbsts", T::Bool, C::Statistics, kSaved, 1), Bool, R, S, R, 0, 0, nullptr, nullptr, \
      None, none)                                                                                                   \
    X(kHelperLogLevel, m_BhoLogLevel, Value("k4bhologlevel", T::Int, C::Manager, 0, 8), Int, R, S, R, 0,           \
      kZeroMissingPlain, nullptr, nullptr, None, none)                                                              \
    I(kMailInterceptorFailed, m_LspRegFailure, Value("lspregfailure", T::Bool, C::UserInterface, kSaved | kUserOwn,\
      0), Bool, R, S, R, 0, 0, nullptr, nullptr, None, none)                                                        \
    X(kSelectTimeout, m_CxSelectTimeout, Value("cxselecttimeout", T::Int, C::Engine, 0, 5), Int, R, S, R, 0, 0,    \
      nullptr, nullptr, None, connectTimeout)                                                                       \
    /* The engine's minimum log level; -1 logs errors only. */                                                     \
    X(kEngineLogLevel, m_LogSeverityLevel, Value("k4logseveritylevel", T::Int, C::Engine, 0, -1), Int, R, S, R, 0, \
      0, nullptr, nullptr, None, logLevel)                                                                          \
    /* The user's own settings. The image quality's values depend on the mode and */                               \
    /* the first run (the collectors' one rule). */                                                                \
    I(kImageQuality, m_ImageQuality, Number("k4imagequality", T::Int, C::Engine, kUser, -1, 0, 0, 0, 5), Int, S, S,\
      S, 0, 0, nullptr, nullptr, None, imageQuality)                                                                \
    I(kVideoAccel, m_VideoAccel, Value("k4videoaccel", T::Int, C::Engine, kUser, 1, 0, 2), Choice, R, S, S, 0, 0,  \
      nullptr, nullptr, None, v5First)                                                                              \
    I(kAudioAccel, m_AudioAccel, Value("k4audioaccel", T::Int, C::Engine, kUser, 1, 0, 2), Choice, R, S, S, 0, 0,  \
      nullptr, nullptr, None, v5Second)                                                                             \
    I(kUserExclusions, m_UserExclusionList, List("uexclulst", C::BrowserProxy, kUser), UserSites, R, R, S, 0, 0,   \
      nullptr, nullptr, None, none)                                                                                 \
    X(kToolbarX, m_ToolbarX, Value("k4toolbarx", T::Int, C::UserInterface, kUser, -1), Int, R, R, S, 0, 0,         \
      PropertyKey::kDefaultToolbarX, nullptr, None, none)                                                           \
    X(kToolbarY, m_ToolbarY, Value("k4toolbary", T::Int, C::UserInterface, kUser, -1), Int, R, R, S, 0, 0,         \
      PropertyKey::kDefaultToolbarY, nullptr, None, none)                                                           \
    X(kToolbarAdjusted, m_ToolbarAdjusted, Value("k4toolbaradjusted", T::Bool, C::UserInterface, kUser, 0), Bool,  \
      R, R, S, 0, 0, nullptr, nullptr, None, none)                                                                  \
    I(kPopupUserList, m_PbUInclLst, Text("pbuincllst", C::UserInterface, kUser), Text, KP, KP, S, 0, 0, nullptr,   \
      nullptr, None, none)                                                                                          \
    /* The pop-up and ad blocker of the browser helper object. */                                                  \
    I(kPopupPolicy, m_PbPlySts, Value("pbplysts", T::Bool, C::UserInterface, kUser, 1), Bool, R, R, S, 1, 0,       \
      nullptr, nullptr, None, none)                                                                                 \
    I(kPopupCursor, m_PbCrsrSts, Value("pbcrsrsts", T::Bool, C::UserInterface, kUser, 1), Bool, R, R, S, 1, 0,     \
      nullptr, nullptr, None, none)                                                                                 \
    I(kPopupUserOn, m_PbUSts, Value("pbusts", T::Bool, C::UserInterface, kUser, 1), Bool, R, R, S, 1, 0, nullptr,  \
      nullptr, None, none)                                                                                          \
    X(kHelperDisabled, m_BhoDisabled, Value("bhoDisabled", T::Bool, C::UserInterface, kUser, 0), Bool, R, R, S, 0, \
      kStoredBack, Setting::kHelperDisabled.key, nullptr, None, none)                                               \
    X(kShowIEWarning, m_ShowIEWarning, Value("bShowIEWarning", T::Bool, C::UserInterface, kUser, 1), Bool, R, R,   \
      S, 1, 0, nullptr, nullptr, None, none)                                                                        \
    X(kIEWarningCount, m_IEWarningCount, Value("iewarningcount", T::Int, C::UserInterface, kUser, 0), Int, R, R,   \
      S, 0, 0, nullptr, nullptr, None, none)                                                                        \
    I(kAdBlockUserSelection, m_AdBlkUserSelection, Value("adblk_userselection", T::Bool, C::UserInterface, kUser,  \
      0), Bool, R, R, S, 0, 0, nullptr, nullptr, None, none)                                                        \
    /* Worked out from the ad-block switches; saved for the helper object. */                                      \
    X(kAdBlockState, m_AdBlkSts, Value("adblksts", T::Int, C::Statistics, kSaved | kPerUser, 2, 0, 3), Int, S, S,  \
      S, 0, kBoolWriterAsIs, nullptr, nullptr, None, none)                                                          \
    /* Not stored, it follows the server's default choice. */                                                     \
    I(kUserMailAccel, m_UserPopSmtpAccel, Number("userpopsmtpaccel", T::Int, C::UserInterface, kUser, -1, 0, 0),   \
      Int, KP, KP, S, -999, kFollowsServerDefault, nullptr, nullptr, None, none)                                    \
    I(kBriskUserEnabled, m_BriskUserEnabled, Value("brisk_userenabled", T::Bool, C::UserInterface, kUser, 1),      \
      Bool, R, R, S, 0, 0, nullptr, nullptr, None, none)                                                            \
    X(kBriskState, m_BriskSts, Value("brisksts", T::Int, C::Engine, kSaved | kPerUser, 3), Int, S, S, S, 0, 0,     \
      nullptr, nullptr, None, none)                                                                                 \
    X(kMinToolbarUser, m_MinTbUser, Value("mintb_user", T::Bool, C::UserInterface, kUser, 0), Bool, R, R, S, 0, 0, \
      nullptr, nullptr, None, none)

// Expands a line to nothing.
#define ACC_SETTING_NONE(...)

// Inline, so that a declaration has one address in every part of the program.
#define ACC_SETTING_DECL(name, field, decl, ...) inline constexpr Decl name = decl;
ACC_SETTINGS(ACC_SETTING_DECL, ACC_SETTING_DECL, ACC_SETTING_DECL)
#undef ACC_SETTING_DECL

// Every declaration, for the loops over them.
#define ACC_SETTING_ADDRESS(name, ...) &name,
inline constexpr const Decl* kAll[] = {ACC_SETTINGS(ACC_SETTING_ADDRESS, ACC_SETTING_ADDRESS, ACC_SETTING_ADDRESS)};
#undef ACC_SETTING_ADDRESS

// The type a setting's value is held in.
template <Type> struct StoredAs;
template <> struct StoredAs<Type::Text> { using type = std::string; };
template <> struct StoredAs<Type::Int> { using type = int32_t; };
template <> struct StoredAs<Type::Bool> { using type = int32_t; };
template <> struct StoredAs<Type::Wide> { using type = int64_t; };
template <> struct StoredAs<Type::Flag> { using type = uint8_t; };
template <> struct StoredAs<Type::List> { using type = std::vector<std::string>; };
template <Type type>
using Stored = typename StoredAs<type>::type;

// A field's value before any collection: the declared number, an empty text or list.
template <Type type>
Stored<type> Initial(const Decl& decl) {
    if constexpr (std::is_arithmetic_v<Stored<type>>)
        return Stored<type>(decl.initial);
    else
        return {};
}

}  // namespace Setting

// A field for a declared setting, of its declared type, starting from its declaration.
#define ACC_SETTING_FIELD(name, field, ...) \
    Setting::Stored<Setting::name.type> field = Setting::Initial<Setting::name.type>(Setting::name);
