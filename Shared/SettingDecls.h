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
inline void MeaningNotOnePlainLine() {}
}  // namespace detail

// A setting's declaration: its type and key, then its attributes by name, e.g.
//   Int("k4videoaccel").Default(1).Range(0, 2).OutsideToDefault().User()
//       .Meaning("the video level the user chose, 0 to 2")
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
    const char* meaning = "";  // one line, as the user or the provider's operator reads it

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
    // The dump quotes a meaning on the setting's line: no line break, no quote.
    static constexpr bool OnePlainLine(const char* text) {
        if (*text == '\0') return false;
        for (; *text; ++text)
            if (*text == '\n' || *text == '\r' || *text == '"') return false;
        return true;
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
    // What the setting means, in one line.
    constexpr Decl Meaning(const char* text) const {
        if (!OnePlainLine(text)) detail::MeaningNotOnePlainLine();
        return Having(&Decl::meaning, text);
    }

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
inline constexpr Decl kUserId = Text("usrid")
    .Meaning("the user's id; also the suffix of the key of every per-user setting");
inline constexpr Decl kConnectionName = Text("dunname")
    .Meaning("the dial-up connection in use; empty on a LAN");
inline constexpr Decl kLocalAddress = Text("k4lcladdress").Default("127.0.0.1")
    .Meaning("the address the local proxy listens on for the browsers and mail clients");
inline constexpr Decl kLocalPort = Int("lclport").Missing(7900)
    .Meaning("the port of the local web proxy the browsers are pointed at");
inline constexpr Decl kAuthToken = Text("authtoken").Saved().PerUser().Server()
    .Meaning("the token from the last log-in reply that the tunnel presents to the accelerator server");
inline constexpr Decl kServers = Text("qzips").Saved().PerUser().Server()
    .Meaning("the accelerator servers to connect to, host:port pieces joined with ;, from the log-in reply");
inline constexpr Decl kPassword = Text("usrpwd").Saved().PerUser()
    .Meaning("the user's password, for the log-in and the tunnel");
inline constexpr Decl kPacFile = Text("pac")
    .Meaning("the automatic proxy configuration (PAC) address given to the browsers");

// The engine: its object store and its connections. After a plain log-in the
// connection figures stay 0 (no limit) unless stored.
inline constexpr Decl kDatabaseFile = Text("k4dbfilename").Default("dwl.db")
    .Meaning("the file, in the data folder, of the object store that keeps what the server asks to be kept");
inline constexpr Decl kDatabaseSize = Int("k4dbsize").Missing(8192)
    .Meaning("the size of the object store, in KB");
inline constexpr Decl kMaxConnectRetries = Int("k4maxconretry").Dialer(3)
    .Meaning("attempts to reach an accelerator server before the connection fails (0: one per address)");
inline constexpr Decl kAuthTimeout = Int("k4authtimeout").Dialer(15)
    .Meaning("seconds the tunnel's handshake with the server may take (0: no limit)");
inline constexpr Decl kRatePeriod = Int("k4maxclconperd").Dialer(4)
    .Meaning("the period, in seconds, over which new browser connections are counted (0: no limit)");
inline constexpr Decl kRateLimit = Int("k4maxclconperperd").Dialer(200)
    .Meaning("new browser connections taken in per period (0: no limit)");
inline constexpr Decl kRequestTimeout = Int("k4requesttimeout").Dialer(30)
    .Meaning("seconds a request may wait for the server before the tunnel is pinged (0: never)");
inline constexpr Decl kSelectTimeout = Int("cxselecttimeout").Default(5)
    .Meaning("seconds to wait for the connection to an accelerator server");
inline constexpr Decl kEngineLogLevel = Int("k4logseveritylevel").Default(-1)
    .Meaning("the lowest level the engine logs (-1: errors only, 8: no engine log)");
inline constexpr Decl kDialOnDemand = Flag("dod").Default(1)
    .Meaning("dial on demand: a browser request while the line is down asks the dialer to dial");
inline constexpr Decl kClockDial = Flag("clockdial").Default(1)
    .Meaning("clock dial: the dialer's scheduled sessions that fetch pages and mail ahead");

// The browsers' proxy settings.
inline constexpr Decl kBrowserHttp11 = Bool("k4browserhttp11").Initial(1)
    .Meaning("the browsers speak HTTP/1.1 to web servers (Internet Explorer's EnableHttp1_1)");
inline constexpr Decl kBrowserProxyHttp11 = Bool("k4browserproxyhttp11")
    .Meaning("the browsers speak HTTP/1.1 through a proxy (Internet Explorer's ProxyHttp1.1)");
inline constexpr Decl kBrowserMaxCon10 = Int("k4browsermaxcon10").Missing(8)
    .Meaning("browser connections per HTTP/1.0 server (Internet Explorer's MaxConnectionsPer1_0Server)");
inline constexpr Decl kBrowserMaxCon11 = Int("k4browsermaxcon11").Missing(8)
    .Meaning("browser connections per HTTP/1.1 server (Internet Explorer's MaxConnectionsPerServer)");
inline constexpr Decl kExclusions = List("exclulst").Server()
    .Meaning("sites the provider excludes from acceleration, joined with ;");

// The server's switches and what the user interface shows and offers.
inline constexpr Decl kBriskServerEnabled = Bool("brisk_serverenabled").Default(1).Server()
    .Meaning("the provider offers Brisk acceleration; without it the settings hide the Brisk switch");
inline constexpr Decl kPopupServerList = Text("pbsincllst").Server()
    .Meaning("the provider's pop-up list, kept for the browser helper object");
inline constexpr Decl kCompressionRatios = Text("cmprratio").Server()
    .Meaning("compression ratio per image quality level (name=ratio pairs joined with ;), for the speed shown");
inline constexpr Decl kHelpUrl = Text("helpurl")
    .Meaning("the provider's help page (menu Help)");
inline constexpr Decl kSpeedUrl = Text("spdurl")
    .Meaning("the provider's speed page, opened from the menu");
inline constexpr Decl kReferralUrl = Text("rfrdurl")
    .Meaning("the provider's referral page, opened from the menu");
inline constexpr Decl kImageHelpUrl = Text("hlpimgurl")
    .Meaning("the help page on image quality, opened from the settings");
inline constexpr Decl kExclusionHelpUrl = Text("hlpexclurl")
    .Meaning("the help page on excluded sites, opened from the settings");
inline constexpr Decl kPopupHelpUrl = Text("pbhlpurl")
    .Meaning("the help page on the pop-up blocker");
inline constexpr Decl kPsHelpUrl = Text("pshlpurl")
    .Meaning("the provider's PS help page");
inline constexpr Decl kPatUrl = Text("paturl")
    .Meaning("the provider's PAT page, opened from the menu");
inline constexpr Decl kPopupServerState = Int("pbsrvsts").Server()
    .Meaning("the provider's pop-up blocker state, kept for the browser helper object");
inline constexpr Decl kAdBlock = Bool("adblk").Default(1).Server()
    .Meaning("the provider offers the ad blocker");
inline constexpr Decl kDefaultMailAccel = Bool("defenablepopsmtpaccel").Server()
    .Meaning("e-mail acceleration is on for a user who has not chosen");
inline constexpr Decl kServerAllowsMinToolbar = Bool("serverallowmintb").Default(1).Server()
    .Meaning("the provider lets the user close the floating toolbar");
inline constexpr Decl kServerMailAccel = Bool("servpopsmtpaccel").Default(1).Server()
    .Meaning("the provider allows e-mail acceleration");
inline constexpr Decl kPopupOn = Bool("pbsts").Default(1).Saved()
    .Meaning("the pop-up blocker's switch for the machine; it blocks only with the user's switch on too");
inline constexpr Decl kHelperLogLevel = Int("k4bhologlevel").Default(8)
    .Meaning("the log level of the browser helper object");

// The client cache: sizes in bytes, times in seconds.
inline constexpr Decl kCacheLowWatermark = Wide("cachelowwatermark").Default(10485760).AtLeast(10000000).Server()
    .Meaning("the size, in bytes, the cache collector brings the client cache down to (at least 10 MB)");
inline constexpr Decl kCacheHighWatermark = Wide("cachehighwatermark").Default(20971520).Server()
    .Meaning("the client cache's size, in bytes, at which its collector starts removing (10 MB above the low)");
inline constexpr Decl kCacheMaxAge = Wide("cachemaxage").Default(86400).Range(3600, 86440).OutsideToLow().Server()
    .Meaning("seconds a response stays in the client cache (1 to 24 hours)");
inline constexpr Decl kCacheMaxLifeIncEntry =
    Int("cachemaxlifeincentry").Default(120).Range(120, 3600).OutsideToLow().Server()
    .Meaning("seconds a partly cached response may wait for the rest of its body");
inline constexpr Decl kCacheAgeAtFirstHit =
    Int("cacheageatfirsthit").Default(120).Range(120, 3600).OutsideToLow().Server()
    .Meaning("seconds a cached response may wait for its first use before it is collected");
inline constexpr Decl kCacheMaxReqToServ = Int("cachemaxreqtoserv").Default(100).Range(1, 250).Server()
    .Meaning("times a cached response is served before it is removed");
inline constexpr Decl kCacheGcInterval = Wide("cachegcinterval").Default(300).AtLeast(300).Server()
    .Meaning("seconds between the cache collector's runs (at least 300)");
inline constexpr Decl kClockDialContentLifetime = Wide("clockdial_content_lifetime").Default(86400).Server()
    .Meaning("how long pages cached in a clock-dial session or while offline stay usable");

// Machine-wide, but changed while the program runs (the e-mail interceptor's
// install and removal): the store holds them only as the last exit left them.
inline constexpr Decl kMailAccelRemoved = Bool("removedpopsmtpaccel").Missing(1).Saved().UserOwn()
    .Meaning("the e-mail interceptor is removed, so e-mail cannot be accelerated");
inline constexpr Decl kMailInterceptorFailed = Bool("lspregfailure").Saved().UserOwn()
    .Meaning("the e-mail interceptor failed to register");

// The user's own settings.
inline constexpr Decl kImageQuality = Int("k4imagequality").Initial(-1).Range(0, 5).User()
    .Meaning("the image quality the user chose, 0 (smallest) to 5 (the original)");
inline constexpr Decl kVideoAccel = Int("k4videoaccel").Default(1).Range(0, 2).OutsideToDefault().User()
    .Meaning("the video level the user chose, 0 to 2");
inline constexpr Decl kAudioAccel = Int("k4audioaccel").Default(1).Range(0, 2).OutsideToDefault().User()
    .Meaning("the audio level the user chose, 0 to 2");
inline constexpr Decl kUserExclusions = List("uexclulst").User()
    .Meaning("sites the user excludes from acceleration");
inline constexpr Decl kToolbarX = Int("k4toolbarx").Default(-1).User()
    .Meaning("where the user left the floating toolbar: x (-1: not placed yet)");
inline constexpr Decl kToolbarY = Int("k4toolbary").Default(-1).User()
    .Meaning("where the user left the floating toolbar: y (-1: not placed yet)");
inline constexpr Decl kToolbarAdjusted = Bool("k4toolbaradjusted").User()
    .Meaning("the toolbar's kept place has had the one-time move right that older places get");
inline constexpr Decl kMinToolbarUser = Bool("mintb_user").User()
    .Meaning("the user closed the floating toolbar");
inline constexpr Decl kUserMailAccel = Int("userpopsmtpaccel").Initial(-1).User()
    .Meaning("the user's e-mail acceleration choice (1: on)");
inline constexpr Decl kBriskUserEnabled = Bool("brisk_userenabled").Default(1).User()
    .Meaning("the user's Brisk acceleration switch");
// The pop-up and ad blocker of the browser helper object.
inline constexpr Decl kPopupUserList = Text("pbuincllst").User()
    .Meaning("the user's pop-up list, kept for the browser helper object");
inline constexpr Decl kPopupPolicy = Bool("pbplysts").Default(1).User()
    .Meaning("a pop-up blocker switch of the browser helper object (its policy)");
inline constexpr Decl kPopupCursor = Bool("pbcrsrsts").Default(1).User()
    .Meaning("a pop-up blocker switch of the browser helper object (its cursor)");
inline constexpr Decl kPopupUserOn = Bool("pbusts").Default(1).User()
    .Meaning("the user's pop-up blocker switch");
inline constexpr Decl kHelperDisabled = Bool("bhoDisabled").User()
    .Meaning("the browser helper object is turned off for this user");
inline constexpr Decl kShowIEWarning = Bool("bShowIEWarning").Default(1).User()
    .Meaning("the warning about the Internet Explorer version may be shown again");
inline constexpr Decl kIEWarningCount = Int("iewarningcount").User()
    .Meaning("how often the warning about the Internet Explorer version was shown");
inline constexpr Decl kAdBlockUserSelection = Bool("adblk_userselection").User()
    .Meaning("the user's ad blocker choice");

// Worked out or kept by the program, saved per user: the ad-block state (from the
// ad-block switches, for the helper object) and the Brisk state.
inline constexpr Decl kAdBlockState = Int("adblksts").Default(2).Range(0, 3).Saved().PerUser()
    .Meaning("the ad blocker's state for the helper object: 2 when offered, plus 1 when chosen; 3 is on");
inline constexpr Decl kBriskState = Int("brisksts").Default(3).Saved().PerUser()
    .Meaning("Brisk acceleration's state from the provider's and the user's switches; 3 is on");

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

constexpr bool EverySettingSaysWhatItMeans() {
    for (const Decl* decl : kAll)
        if (*decl->meaning == '\0') return false;
    return true;
}
static_assert(EverySettingSaysWhatItMeans(), "a setting in ACC_SETTINGS has no .Meaning(...)");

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
