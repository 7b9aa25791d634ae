// Every stored setting of the accelerator, declared once: its property name, how it
// is stored, its values (the record's before any collection, and what is taken
// when it is not stored), the range a value is held to and how, whether it is
// saved, whether it belongs to the user, whether it is the user's own and whether
// the log-in reply may set it. The client's record, the server's allow-list, the
// engine's configuration record and the client cache take their names, values
// and ranges from here; how the client reads each one is the client's own.
// Portable, header only.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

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

enum Flags : uint8_t {
    kSaved = 1,           // written back at shutdown
    kPerUser = 2,         // stored under its name and the user's suffix
    kUserOwn = 4,         // the user changes it: a log-in's record does not replace it
    kServerSettable = 8,  // the log-in reply may set it
};

// What a value outside the range becomes.
enum class Hold : uint8_t {
    Clamp,      // the nearer end of the range
    ToLow,      // the low end
    ToDefault,  // the value taken when it is not stored
};

namespace detail {
// Called only where a declaration contradicts itself: the build stops at the
// declaration's line, naming the mistake.
inline void NumberAttributeOnAText() {}
inline void TextDefaultOnANumber() {}
inline void NotZeroOrOne() {}
inline void RangeUpsideDown() {}
inline void HoldWithoutARange() {}
}  // namespace detail

// A setting's declaration: its type and key, then its attributes by name, e.g.
//   Int("k4videoaccel").Default(1).Range(0, 2).OutsideToDefault().User()
struct Decl {
    const char* key;
    Type type;
    uint8_t flags = 0;
    int64_t initial = 0;    // the record's value before any collection
    int64_t dialer = 0;     // not stored: in the dialer's mode and at the plain start-up
    int64_t plain = 0;      // not stored: after a plain log-in
    const char* text = "";  // a text's value when not stored
    int64_t low = 1;        // the range a value is held to (low > high: none)
    int64_t high = 0;
    Hold hold = Hold::Clamp;

private:
    // The builders' steps, defined ahead of their uses in constant expressions.
    constexpr Decl Numeric(int64_t value) const {
        if (type == Type::Text || type == Type::List) detail::NumberAttributeOnAText();
        if ((type == Type::Bool || type == Type::Flag) && value != 0 && value != 1) detail::NotZeroOrOne();
        return *this;
    }
    template <typename T>
    constexpr Decl Having(T Decl::*member, T value) const {
        Decl d = *this;
        d.*member = value;
        return d;
    }
    constexpr Decl With(uint8_t flag) const { return Having(&Decl::flags, uint8_t(flags | flag)); }
    constexpr Decl Holding(Hold rule) const {
        if (!HasRange()) detail::HoldWithoutARange();
        return Having(&Decl::hold, rule);
    }

public:
    constexpr Decl(const char* name, Type storedAs) : key(name), type(storedAs) {}

    // The same value before any collection and whenever it is not stored.
    template <typename N, typename = std::enable_if_t<std::is_integral_v<N>>>
    constexpr Decl Default(N value) const {
        return Initial(value).Missing(value);
    }
    // A text's value when it is not stored.
    constexpr Decl Default(const char* value) const {
        if (type != Type::Text) detail::TextDefaultOnANumber();
        return Having(&Decl::text, value);
    }
    constexpr Decl Initial(int64_t value) const { return Numeric(value).Having(&Decl::initial, value); }
    // Not stored, in every collector.
    constexpr Decl Missing(int64_t value) const { return Dialer(value).AfterPlainLogIn(value); }
    // Not stored, in the dialer's mode and at the plain start-up.
    constexpr Decl Dialer(int64_t value) const { return Numeric(value).Having(&Decl::dialer, value); }
    // Not stored, after a plain log-in.
    constexpr Decl AfterPlainLogIn(int64_t value) const { return Numeric(value).Having(&Decl::plain, value); }
    constexpr Decl Range(int64_t from, int64_t to) const {
        if (from > to) detail::RangeUpsideDown();
        return Numeric(0).Having(&Decl::low, from).Having(&Decl::high, to);
    }
    constexpr Decl AtLeast(int64_t from) const { return Range(from, INT64_MAX); }
    constexpr Decl OutsideToLow() const { return Holding(Hold::ToLow); }
    constexpr Decl OutsideToDefault() const { return Holding(Hold::ToDefault); }

    constexpr Decl Saved() const { return With(kSaved); }
    constexpr Decl PerUser() const { return With(kPerUser); }
    constexpr Decl UserOwn() const { return With(kUserOwn); }
    constexpr Decl Server() const { return With(kServerSettable); }
    // One of the user's settings: saved, per user and the user's own.
    constexpr Decl User() const { return With(kSaved | kPerUser | kUserOwn); }

    constexpr bool Has(uint8_t flag) const { return (flags & flag) != 0; }
    constexpr bool HasRange() const { return low <= high; }
    constexpr bool InRange(int64_t value) const { return !HasRange() || (value >= low && value <= high); }
    // The value held to the range by the declared rule; byDefault is what a
    // value not stored would be where it is held.
    constexpr int64_t Held(int64_t value, int64_t byDefault) const {
        if (InRange(value)) return value;
        switch (hold) {
        case Hold::Clamp: return value < low ? low : high;
        case Hold::ToLow: return low;
        case Hold::ToDefault: return byDefault;
        }
        return value;
    }
    constexpr int64_t Held(int64_t value) const { return Held(value, plain); }
};

constexpr Decl Text(const char* key) { return Decl(key, Type::Text); }
constexpr Decl Int(const char* key) { return Decl(key, Type::Int); }
constexpr Decl Bool(const char* key) { return Decl(key, Type::Bool); }
constexpr Decl Wide(const char* key) { return Decl(key, Type::Wide); }
constexpr Decl Flag(const char* key) { return Decl(key, Type::Flag); }
constexpr Decl List(const char* key) { return Decl(key, Type::List); }

// Inline, so that a declaration has one address in every part of the program.

// Who and how the user is connected.
inline constexpr Decl kUserId = Text("usrid");
inline constexpr Decl kConnectionName = Text("dunname");
inline constexpr Decl kLocalAddress = Text("k4lcladdress").Default("127.0.0.1");
inline constexpr Decl kLocalPort = Int("lclport").Missing(7900);
inline constexpr Decl kAuthToken = Text("authtoken").Saved().PerUser().Server();
inline constexpr Decl kServers = Text("qzips").Saved().PerUser().Server();
inline constexpr Decl kPassword = Text("usrpwd").Saved().PerUser();
inline constexpr Decl kPacFile = Text("pac");

// The engine: its object store and its connections. After a plain log-in the
// connection figures stay 0 (no limit) unless stored.
inline constexpr Decl kDatabaseFile = Text("k4dbfilename").Default("dwl.db");
inline constexpr Decl kDatabaseSize = Int("k4dbsize").Missing(8192);
inline constexpr Decl kMaxConnectRetries = Int("k4maxconretry").Dialer(3);
inline constexpr Decl kAuthTimeout = Int("k4authtimeout").Dialer(15);
inline constexpr Decl kRatePeriod = Int("k4maxclconperd").Dialer(4);
inline constexpr Decl kRateLimit = Int("k4maxclconperperd").Dialer(200);
inline constexpr Decl kRequestTimeout = Int("k4requesttimeout").Dialer(30);
inline constexpr Decl kSelectTimeout = Int("cxselecttimeout").Default(5);
// The engine's minimum log level; -1 logs errors only.
inline constexpr Decl kEngineLogLevel = Int("k4logseveritylevel").Default(-1);
inline constexpr Decl kDialOnDemand = Flag("dod").Default(1);
inline constexpr Decl kClockDial = Flag("clockdial").Default(1);

// The browsers' proxy settings.
inline constexpr Decl kBrowserHttp11 = Bool("k4browserhttp11").Initial(1);
inline constexpr Decl kBrowserProxyHttp11 = Bool("k4browserproxyhttp11");
inline constexpr Decl kBrowserMaxCon10 = Int("k4browsermaxcon10").Missing(8);
inline constexpr Decl kBrowserMaxCon11 = Int("k4browsermaxcon11").Missing(8);
inline constexpr Decl kExclusions = List("exclulst").Server();

// The server's switches and what the user interface shows and offers.
inline constexpr Decl kBriskServerEnabled = Bool("brisk_serverenabled").Default(1).Server();
inline constexpr Decl kPopupServerList = Text("pbsincllst").Server();
inline constexpr Decl kCompressionRatios = Text("cmprratio").Server();
inline constexpr Decl kHelpUrl = Text("helpurl");
inline constexpr Decl kSpeedUrl = Text("spdurl");
inline constexpr Decl kReferralUrl = Text("rfrdurl");
inline constexpr Decl kImageHelpUrl = Text("hlpimgurl");
inline constexpr Decl kExclusionHelpUrl = Text("hlpexclurl");
inline constexpr Decl kPopupHelpUrl = Text("pbhlpurl");
inline constexpr Decl kPsHelpUrl = Text("pshlpurl");
inline constexpr Decl kPatUrl = Text("paturl");
inline constexpr Decl kPopupServerState = Int("pbsrvsts").Server();
inline constexpr Decl kAdBlock = Bool("adblk").Default(1).Server();
inline constexpr Decl kDefaultMailAccel = Bool("defenablepopsmtpaccel").Server();
inline constexpr Decl kServerAllowsMinToolbar = Bool("serverallowmintb").Default(1).Server();
inline constexpr Decl kServerMailAccel = Bool("servpopsmtpaccel").Default(1).Server();
inline constexpr Decl kPopupOn = Bool("pbsts").Default(1).Saved();
inline constexpr Decl kHelperLogLevel = Int("k4bhologlevel").Default(8);

// The client cache: sizes in bytes, times in seconds.
inline constexpr Decl kCacheLowWatermark = Wide("cachelowwatermark").Default(10485760).AtLeast(10000000).Server();
inline constexpr Decl kCacheHighWatermark = Wide("cachehighwatermark").Default(20971520).Server();
inline constexpr Decl kCacheMaxAge = Wide("cachemaxage").Default(86400).Range(3600, 86440).OutsideToLow().Server();
inline constexpr Decl kCacheMaxLifeIncEntry =
    Int("cachemaxlifeincentry").Default(120).Range(120, 3600).OutsideToLow().Server();
inline constexpr Decl kCacheAgeAtFirstHit =
    Int("cacheageatfirsthit").Default(120).Range(120, 3600).OutsideToLow().Server();
inline constexpr Decl kCacheMaxReqToServ = Int("cachemaxreqtoserv").Default(100).Range(1, 250).Server();
inline constexpr Decl kCacheGcInterval = Wide("cachegcinterval").Default(300).AtLeast(300).Server();
inline constexpr Decl kClockDialContentLifetime = Wide("clockdial_content_lifetime").Default(86400).Server();

// Machine-wide, but changed while the program runs (the e-mail interceptor's
// install and removal): the store holds them only as the last exit left them.
inline constexpr Decl kMailAccelRemoved = Bool("removedpopsmtpaccel").Missing(1).Saved().UserOwn();
inline constexpr Decl kMailInterceptorFailed = Bool("lspregfailure").Saved().UserOwn();

// The user's own settings.
inline constexpr Decl kImageQuality = Int("k4imagequality").Initial(-1).Range(0, 5).User();
inline constexpr Decl kVideoAccel = Int("k4videoaccel").Default(1).Range(0, 2).OutsideToDefault().User();
inline constexpr Decl kAudioAccel = Int("k4audioaccel").Default(1).Range(0, 2).OutsideToDefault().User();
inline constexpr Decl kUserExclusions = List("uexclulst").User();
inline constexpr Decl kToolbarX = Int("k4toolbarx").Default(-1).User();
inline constexpr Decl kToolbarY = Int("k4toolbary").Default(-1).User();
inline constexpr Decl kToolbarAdjusted = Bool("k4toolbaradjusted").User();
inline constexpr Decl kMinToolbarUser = Bool("mintb_user").User();
inline constexpr Decl kUserMailAccel = Int("userpopsmtpaccel").Initial(-1).User();
inline constexpr Decl kBriskUserEnabled = Bool("brisk_userenabled").Default(1).User();
// The pop-up and ad blocker of the browser helper object.
inline constexpr Decl kPopupUserList = Text("pbuincllst").User();
inline constexpr Decl kPopupPolicy = Bool("pbplysts").Default(1).User();
inline constexpr Decl kPopupCursor = Bool("pbcrsrsts").Default(1).User();
inline constexpr Decl kPopupUserOn = Bool("pbusts").Default(1).User();
inline constexpr Decl kHelperDisabled = Bool("bhoDisabled").User();
inline constexpr Decl kShowIEWarning = Bool("bShowIEWarning").Default(1).User();
inline constexpr Decl kIEWarningCount = Int("iewarningcount").User();
inline constexpr Decl kAdBlockUserSelection = Bool("adblk_userselection").User();

// Worked out or kept by the program, saved per user: the ad-block state (from the
// ad-block switches, for the helper object) and the Brisk state.
inline constexpr Decl kAdBlockState = Int("adblksts").Default(2).Range(0, 3).Saved().PerUser();
inline constexpr Decl kBriskState = Int("brisksts").Default(3).Saved().PerUser();

// Every setting in the order of the parameter log line and of the save: the
// declaration, the field that holds it and the engine record's field it fills
// ("none" when the engine does not take it). X is a field of the client's record;
// I one of the user's settings that the user interface shows and edits, a field
// of UserSettings (from which the client's record derives); U one the record
// keeps in a form of its own (its field is written by hand).
#define ACC_SETTINGS(X, U, I)                                                        \
    X(kUserId, m_UserName, none)                                                     \
    X(kConnectionName, m_Connection, none)                                           \
    X(kLocalAddress, m_LocalAddress, none)                                           \
    X(kLocalPort, m_LocalPort, localHttpPort)                                        \
    X(kAuthToken, m_AuthToken, none)                                                 \
    X(kServers, m_ServerList, none)                                                  \
    X(kPassword, m_Password, none)                                                   \
    X(kPacFile, m_PacFileAddress, none)                                              \
    X(kDatabaseFile, m_DatabaseFileName, none)                                       \
    X(kDatabaseSize, m_DatabaseSize, objectStoreSizeKB)                              \
    X(kMaxConnectRetries, m_MaxConnectionRetries, connectRetries)                    \
    X(kAuthTimeout, m_AuthenticationTimeout, handshakeTimeout)                       \
    I(kBriskServerEnabled, m_BriskServerEnabled, none)                               \
    X(kDialOnDemand, m_Dod, none)                                                    \
    X(kClockDial, m_ClockDial, none)                                                 \
    X(kBrowserHttp11, m_BrowserHttp11, none)                                         \
    X(kBrowserProxyHttp11, m_BrowserProxyHttp11, none)                               \
    X(kBrowserMaxCon10, m_BrowserMaxCon10, none)                                     \
    X(kBrowserMaxCon11, m_BrowserMaxCon11, none)                                     \
    X(kExclusions, m_ExclusionList, none)                                            \
    X(kRatePeriod, m_MaxClConPerd, openRatePeriod)                                   \
    X(kRateLimit, m_MaxClConPerPerd, openRateLimit)                                  \
    X(kRequestTimeout, m_RequestTimeout, idlePeriod)                                 \
    X(kPopupServerList, m_PbSInclLst, none)                                          \
    U(kCompressionRatios, m_CompressionRatios, none)                                 \
    X(kHelpUrl, m_HelpUrl, none)                                                     \
    X(kSpeedUrl, m_SpdUrl, none)                                                     \
    X(kReferralUrl, m_RfrdUrl, none)                                                 \
    X(kImageHelpUrl, m_HlpImgUrl, none)                                              \
    X(kExclusionHelpUrl, m_HlpExclUrl, none)                                         \
    X(kPopupHelpUrl, m_PbHlpUrl, none)                                               \
    X(kPsHelpUrl, m_PsHlpUrl, none)                                                  \
    X(kPatUrl, m_PatUrl, none)                                                       \
    X(kPopupServerState, m_PbSrvSts, none)                                           \
    I(kAdBlock, m_AdBlk, none)                                                       \
    I(kDefaultMailAccel, m_DefEnablePopSmtpAccel, none)                              \
    X(kCacheLowWatermark, m_CacheLowWatermark, cacheLowWaterMark)                    \
    X(kCacheHighWatermark, m_CacheHighWatermark, cacheHighWaterMark)                 \
    X(kCacheMaxAge, m_CacheMaxAge, cacheMaxAge)                                      \
    X(kCacheMaxLifeIncEntry, m_CacheMaxLifeIncEntry, cacheMaxLifeIncompleteEntry)    \
    X(kCacheAgeAtFirstHit, m_CacheAgeAtFirstHit, cacheMaxAgeAtFirstHit)              \
    X(kCacheMaxReqToServ, m_CacheMaxReqToServ, cacheMaxRequestsToServe)              \
    X(kCacheGcInterval, m_CacheGcInterval, cacheGcInterval)                          \
    X(kClockDialContentLifetime, m_ClockDialContentLifetime, offlineContentLifetime) \
    X(kServerAllowsMinToolbar, m_ServerAllowMinTb, none)                             \
    I(kServerMailAccel, m_ServPopSmtpAccel, none)                                    \
    I(kMailAccelRemoved, m_RemovedPopSmtpAccel, none)                                \
    X(kPopupOn, m_PbSts, none)                                                       \
    X(kHelperLogLevel, m_BhoLogLevel, none)                                          \
    I(kMailInterceptorFailed, m_LspRegFailure, none)                                 \
    X(kSelectTimeout, m_CxSelectTimeout, connectTimeout)                             \
    X(kEngineLogLevel, m_LogSeverityLevel, logLevel)                                 \
    I(kImageQuality, m_ImageQuality, imageQuality)                                   \
    I(kVideoAccel, m_VideoAccel, v5First)                                            \
    I(kAudioAccel, m_AudioAccel, v5Second)                                           \
    I(kUserExclusions, m_UserExclusionList, none)                                    \
    X(kToolbarX, m_ToolbarX, none)                                                   \
    X(kToolbarY, m_ToolbarY, none)                                                   \
    X(kToolbarAdjusted, m_ToolbarAdjusted, none)                                     \
    I(kPopupUserList, m_PbUInclLst, none)                                            \
    I(kPopupPolicy, m_PbPlySts, none)                                                \
    I(kPopupCursor, m_PbCrsrSts, none)                                               \
    I(kPopupUserOn, m_PbUSts, none)                                                  \
    X(kHelperDisabled, m_BhoDisabled, none)                                          \
    X(kShowIEWarning, m_ShowIEWarning, none)                                         \
    X(kIEWarningCount, m_IEWarningCount, none)                                       \
    I(kAdBlockUserSelection, m_AdBlkUserSelection, none)                             \
    X(kAdBlockState, m_AdBlkSts, none)                                               \
    I(kUserMailAccel, m_UserPopSmtpAccel, none)                                      \
    I(kBriskUserEnabled, m_BriskUserEnabled, none)                                   \
    X(kBriskState, m_BriskSts, none)                                                 \
    X(kMinToolbarUser, m_MinTbUser, none)

// Expands a line to nothing.
#define ACC_SETTING_NONE(...)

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
