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
}  // namespace detail

using C = Consumer;
using T = Type;
using detail::List;
using detail::Number;
using detail::Text;
using detail::Value;

constexpr uint8_t kUser = kSaved | kPerUser | kUserOwn;
constexpr uint8_t kServer = kServerSettable;

// Who the user is and how the accelerator is reached.
constexpr Decl kUserId = Text("usrid", C::Manager, 0);
constexpr Decl kAuthToken = Text("authtoken", C::Engine, kSaved | kPerUser | kServer);
constexpr Decl kServers = Text("qzips", C::Engine, kSaved | kPerUser | kServer);
constexpr Decl kPassword = Text("usrpwd", C::Manager, kSaved | kPerUser);
constexpr Decl kConnectionName = Text("dunname", C::BrowserProxy, 0);

// The engine.
constexpr Decl kLocalAddress = Text("k4lcladdress", C::BrowserProxy, 0, "127.0.0.1");
constexpr Decl kLocalPort = Number("lclport", T::Int, C::Engine, 0, 0, 7900, 7900);
constexpr Decl kDatabaseFile = Text("k4dbfilename", C::Engine, 0, "dwl.db");
constexpr Decl kDatabaseSize = Number("k4dbsize", T::Int, C::Engine, 0, 0, 8192, 8192);
// After a plain log-in the engine's connection figures stay 0 (no limit) unless stored.
constexpr Decl kMaxConnectRetries = Number("k4maxconretry", T::Int, C::Engine, 0, 0, 3, 0);
constexpr Decl kAuthTimeout = Number("k4authtimeout", T::Int, C::Engine, 0, 0, 15, 0);
constexpr Decl kRatePeriod = Number("k4maxclconperd", T::Int, C::Engine, 0, 0, 4, 0);
constexpr Decl kRateLimit = Number("k4maxclconperperd", T::Int, C::Engine, 0, 0, 200, 0);
constexpr Decl kRequestTimeout = Number("k4requesttimeout", T::Int, C::Engine, 0, 0, 30, 0);
constexpr Decl kSelectTimeout = Value("cxselecttimeout", T::Int, C::Engine, 0, 5);
// The engine's minimum log level; -1 logs errors only.
constexpr Decl kEngineLogLevel = Value("k4logseveritylevel", T::Int, C::Engine, 0, -1);
constexpr Decl kDialOnDemand = Value("dod", T::Flag, C::Engine, 0, 1);
constexpr Decl kClockDial = Value("clockdial", T::Flag, C::Engine, 0, 1);
constexpr Decl kImageQuality = Number("k4imagequality", T::Int, C::Engine, kUser, -1, 0, 0, 0, 5);
constexpr Decl kVideoAccel = Value("k4videoaccel", T::Int, C::Engine, kUser, 1, 0, 2);
constexpr Decl kAudioAccel = Value("k4audioaccel", T::Int, C::Engine, kUser, 1, 0, 2);

// The client cache: sizes in bytes, times in seconds.
constexpr Decl kCacheLowWatermark = Value("cachelowwatermark", T::Wide, C::Cache, kServer, 10485760, 10000000, INT64_MAX);
constexpr Decl kCacheHighWatermark = Value("cachehighwatermark", T::Wide, C::Cache, kServer, 20971520);
constexpr Decl kCacheMaxAge = Value("cachemaxage", T::Wide, C::Cache, kServer, 86400, 3600, 86440);
constexpr Decl kCacheMaxLifeIncEntry = Value("cachemaxlifeincentry", T::Int, C::Cache, kServer, 120, 120, 3600);
constexpr Decl kCacheAgeAtFirstHit = Value("cacheageatfirsthit", T::Int, C::Cache, kServer, 120, 120, 3600);
constexpr Decl kCacheMaxReqToServ = Value("cachemaxreqtoserv", T::Int, C::Cache, kServer, 100, 1, 250);
constexpr Decl kCacheGcInterval = Value("cachegcinterval", T::Wide, C::Cache, kServer, 300, 300, INT64_MAX);
constexpr Decl kClockDialContentLifetime =
    Value("clockdial_content_lifetime", T::Wide, C::Cache, kServer, 86400);

// The browsers' proxy settings.
constexpr Decl kPacFile = Text("pac", C::BrowserProxy, 0);
constexpr Decl kBrowserHttp11 = Number("k4browserhttp11", T::Bool, C::BrowserProxy, 0, 1, 0, 0);
constexpr Decl kBrowserProxyHttp11 = Value("k4browserproxyhttp11", T::Bool, C::BrowserProxy, 0, 0);
// A stored 0 counts as not stored.
constexpr Decl kBrowserMaxCon10 = Number("k4browsermaxcon10", T::Int, C::BrowserProxy, 0, 0, 8, 8);
constexpr Decl kBrowserMaxCon11 = Number("k4browsermaxcon11", T::Int, C::BrowserProxy, 0, 0, 8, 8);
constexpr Decl kExclusions = List("exclulst", C::BrowserProxy, kServer);
constexpr Decl kUserExclusions = List("uexclulst", C::BrowserProxy, kUser);

// The server's switches and what the user interface shows and offers.
constexpr Decl kCompressionRatios = Text("cmprratio", C::UserInterface, kServer);
constexpr Decl kBriskServerEnabled = Value("brisk_serverenabled", T::Bool, C::UserInterface, kServer, 1);
constexpr Decl kBriskUserEnabled = Value("brisk_userenabled", T::Bool, C::UserInterface, kUser, 1);
constexpr Decl kBriskState = Value("brisksts", T::Int, C::Engine, kSaved | kPerUser, 3);
constexpr Decl kServerAllowsMinToolbar = Value("serverallowmintb", T::Bool, C::UserInterface, kServer, 1);
constexpr Decl kMinToolbarUser = Value("mintb_user", T::Bool, C::UserInterface, kUser, 0);
constexpr Decl kToolbarX = Value("k4toolbarx", T::Int, C::UserInterface, kUser, -1);
constexpr Decl kToolbarY = Value("k4toolbary", T::Int, C::UserInterface, kUser, -1);
constexpr Decl kToolbarAdjusted = Value("k4toolbaradjusted", T::Bool, C::UserInterface, kUser, 0);
constexpr Decl kShowIEWarning = Value("bShowIEWarning", T::Bool, C::UserInterface, kUser, 1);
constexpr Decl kIEWarningCount = Value("iewarningcount", T::Int, C::UserInterface, kUser, 0);
constexpr Decl kServerMailAccel = Value("servpopsmtpaccel", T::Bool, C::UserInterface, kServer, 1);
constexpr Decl kDefaultMailAccel = Value("defenablepopsmtpaccel", T::Bool, C::UserInterface, kServer, 0);
// Not stored, it follows the server's default choice.
constexpr Decl kUserMailAccel = Number("userpopsmtpaccel", T::Int, C::UserInterface, kUser, -1, 0, 0);
// Machine-wide, but changed while the program runs (the e-mail interceptor's
// install and removal): the store holds them only as the last exit left them.
constexpr Decl kMailAccelRemoved =
    Number("removedpopsmtpaccel", T::Bool, C::UserInterface, kSaved | kUserOwn, 0, 1, 1);
constexpr Decl kMailInterceptorFailed = Value("lspregfailure", T::Bool, C::UserInterface, kSaved | kUserOwn, 0);
constexpr Decl kHelpUrl = Text("helpurl", C::UserInterface, 0);
constexpr Decl kSpeedUrl = Text("spdurl", C::UserInterface, 0);
constexpr Decl kReferralUrl = Text("rfrdurl", C::UserInterface, 0);
constexpr Decl kPopupHelpUrl = Text("pbhlpurl", C::UserInterface, 0);
constexpr Decl kImageHelpUrl = Text("hlpimgurl", C::UserInterface, 0);
constexpr Decl kExclusionHelpUrl = Text("hlpexclurl", C::UserInterface, 0);
constexpr Decl kPsHelpUrl = Text("pshlpurl", C::UserInterface, 0);
// Not stored, the resource library's page.
constexpr Decl kPatUrl = {"paturl", T::Text, C::UserInterface, 0, 0, IDS_DEFAULT_PAT_URL, IDS_DEFAULT_PAT_URL,
                          nullptr, detail::kNoLow, detail::kNoHigh};

// The pop-up and ad blocker of the browser helper object.
constexpr Decl kPopupPolicy = Value("pbplysts", T::Bool, C::UserInterface, kUser, 1);
constexpr Decl kPopupCursor = Value("pbcrsrsts", T::Bool, C::UserInterface, kUser, 1);
constexpr Decl kPopupUserOn = Value("pbusts", T::Bool, C::UserInterface, kUser, 1);
constexpr Decl kPopupOn = Value("pbsts", T::Bool, C::Statistics, kSaved, 1);
constexpr Decl kPopupServerState = Value("pbsrvsts", T::Int, C::Statistics, kServer, 0);
constexpr Decl kPopupUserList = Text("pbuincllst", C::UserInterface, kUser);
constexpr Decl kPopupServerList = Text("pbsincllst", C::UserInterface, kServer);
constexpr Decl kHelperDisabled = Value("bhoDisabled", T::Bool, C::UserInterface, kUser, 0);
constexpr Decl kHelperLogLevel = Value("k4bhologlevel", T::Int, C::Manager, 0, 8);
constexpr Decl kAdBlock = Value("adblk", T::Bool, C::UserInterface, kServer, 1);
constexpr Decl kAdBlockUserSelection = Value("adblk_userselection", T::Bool, C::UserInterface, kUser, 0);
// Worked out from the two above; saved for the helper object.
constexpr Decl kAdBlockState = Value("adblksts", T::Int, C::Statistics, kSaved | kPerUser, 2, 0, 3);

// Every declaration, for the loops over them.
constexpr const Decl* kAll[] = {
    &kUserId, &kAuthToken, &kServers, &kPassword, &kConnectionName, &kLocalAddress, &kLocalPort, &kDatabaseFile,
    &kDatabaseSize, &kMaxConnectRetries, &kAuthTimeout, &kRatePeriod, &kRateLimit, &kRequestTimeout,
    &kSelectTimeout, &kEngineLogLevel, &kDialOnDemand, &kClockDial, &kImageQuality, &kVideoAccel, &kAudioAccel,
    &kCacheLowWatermark, &kCacheHighWatermark, &kCacheMaxAge, &kCacheMaxLifeIncEntry, &kCacheAgeAtFirstHit,
    &kCacheMaxReqToServ, &kCacheGcInterval, &kClockDialContentLifetime, &kPacFile, &kBrowserHttp11,
    &kBrowserProxyHttp11, &kBrowserMaxCon10, &kBrowserMaxCon11, &kExclusions, &kUserExclusions,
    &kCompressionRatios, &kBriskServerEnabled, &kBriskUserEnabled, &kBriskState, &kServerAllowsMinToolbar,
    &kMinToolbarUser, &kToolbarX, &kToolbarY, &kToolbarAdjusted, &kShowIEWarning, &kIEWarningCount,
    &kServerMailAccel, &kDefaultMailAccel, &kUserMailAccel, &kMailAccelRemoved, &kMailInterceptorFailed,
    &kHelpUrl, &kSpeedUrl, &kReferralUrl, &kPopupHelpUrl, &kImageHelpUrl, &kExclusionHelpUrl, &kPsHelpUrl,
    &kPatUrl, &kPopupPolicy, &kPopupCursor, &kPopupUserOn, &kPopupOn, &kPopupServerState, &kPopupUserList,
    &kPopupServerList, &kHelperDisabled, &kHelperLogLevel, &kAdBlock, &kAdBlockUserSelection, &kAdBlockState,
};

}  // namespace Setting
