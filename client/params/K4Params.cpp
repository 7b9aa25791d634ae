// The accelerator component's parameter collectors and writer: one table of the
// record's settings (property, field, how it is read, the default of each
// collector, whether it is saved) that one loop collects, one saves and one
// formats into the log line.
#include <cstdio>
#include <cstring>

#include "Shared/UrlForLog.h"
#include "client/component/K4Component.h"
#include "client/params/AcceleratorParams.h"
#include "client/params/PropertyKeys.h"
#include "framework/ConnectionState.h"
#include "framework/IPropertiesManager.h"
#include "framework/PropertyNames.h"
#include "resources/appres_ids.h"

namespace {

namespace K = PropertyKey;

const int32_t kMaxImageQuality = 5;
const int32_t kSaaMinImageQuality = 2;
const char kDefaultDatabase[] = "dwl.db";

// The three collectors: the dialer's mode (at start-up and after every log-in),
// the plain mode's start-up (the user's own settings) and the plain mode's after
// a log-in (the server's and the machine's settings).
enum Collector { kDialer, kStartUp, kAfterLogIn, kCollectors };

// Whose key a setting is: the machine's, the user's (the key with the user's
// suffix), or the log-in's (the user's in the dialer's mode and when saved, the
// plain key after a plain log-in).
enum class Scope : uint8_t { Machine, User, LogIn };

// How a property is read into its field.
enum class Kind : uint8_t {
    Text,         // text
    Int,          // 32-bit integer
    Bool,         // 0 or 1 in a 32-bit field
    Wide,         // 64-bit integer
    Flag,         // 0 or 1 in a byte
    Choice,       // 0 to 2; any other stored value gives the default
    FileName,     // a bare file name; anything else gives the default
    Sites,        // a list split at ";", a blank first entry dropped
    UserSites,    // a list split at ";"
    JoinedSites,  // as Sites, joined again with ";"
    Servers,      // the server list as stored, and parsed into the addresses
    Ratios,       // "name=ratio" pairs by position
    Resource,     // text; missing gives the resource string of the default
    Connection,   // the connection's name, left empty on a LAN
};

// What a collector does with a setting: skips it, reads it over the field as it
// stands, or sets the default first.
enum class Rule : uint8_t { Skip, Keep, Reset };

struct Default {
    Rule rule;
    int64_t number;
    const char* text;
};
constexpr Default kSkip{Rule::Skip, 0, nullptr};
constexpr Default kKeep{Rule::Keep, 0, nullptr};
constexpr Default To(int64_t number) { return {Rule::Reset, number, nullptr}; }
constexpr Default ToText(const char* text) { return {Rule::Reset, 0, text}; }

// Further properties of a setting.
enum Flags : uint8_t {
    kSaved = 1,                  // written back at shutdown
    kZeroMissingDialer = 2,      // a stored 0 counts as missing in the dialer's collector
    kZeroMissingPlain = 4,       // ... and in the plain one after a log-in
    kStoredBack = 8,             // the value found is stored back under the user's key
    kFollowsServerDefault = 16,  // missing, it is 1 when the server's default choice is 1, else 0
    kBoolWriterAsIs = 32,        // saved through the boolean writer as it is (0 to 3)
};

// The record's field of a setting: one of the member pointers is set.
struct Field {
    std::string AcceleratorParams::*text = nullptr;
    int32_t AcceleratorParams::*number = nullptr;
    int64_t AcceleratorParams::*wide = nullptr;
    uint8_t AcceleratorParams::*byte = nullptr;
    std::vector<std::string> AcceleratorParams::*list = nullptr;
    constexpr Field(std::string AcceleratorParams::*f) : text(f) {}
    constexpr Field(int32_t AcceleratorParams::*f) : number(f) {}
    constexpr Field(int64_t AcceleratorParams::*f) : wide(f) {}
    constexpr Field(uint8_t AcceleratorParams::*f) : byte(f) {}
    constexpr Field(std::vector<std::string> AcceleratorParams::*f) : list(f) {}
    constexpr Field(std::nullptr_t) {}
};

// How a setting shows in the parameter log line (a URL without its query).
enum class LogAs : uint8_t { None, Value, Url, WithPort, Servers };

struct Setting {
    const char* key;
    Field field;
    Kind kind;
    Scope scope;
    Default collect[kCollectors];  // the dialer's, the plain start-up's, the plain after-log-in's
    // The plain start-up's value when no user is known (for the user's settings it reads).
    int64_t withoutUser;
    uint8_t flags;
    // A machine-wide property that stands in for the user's when the user has none.
    const char* machineDefault;
    const char* logLabel;
    LogAs logAs;
};

using P = AcceleratorParams;

// The record's settings. Where the collectors' defaults differ, they differ on
// purpose: the plain collector after a log-in leaves the engine's connection
// figures at 0 where the dialer's mode has its own defaults. The order is the
// log line's and the save order.
const Setting kSettings[] = {
    // key, field, kind, scope, {dialer, start-up, after log-in}, without a user, flags, machine default, log
    {K::kUserId, &P::m_UserName, Kind::Text, Scope::Machine, {kKeep, ToText(""), kKeep}, 0, 0, nullptr,
     "UserName", LogAs::Value},
    {K::kConnectionName, &P::m_Connection, Kind::Connection, Scope::Machine, {ToText(""), kSkip, ToText("")}, 0, 0,
     nullptr, "Connection", LogAs::Value},
    {K::kLocalAddress, &P::m_LocalAddress, Kind::Text, Scope::Machine, {ToText("127.0.0.1"), kSkip, ToText("127.0.0.1")},
     0, 0, nullptr, "LocalAddress", LogAs::WithPort},
    {K::kLocalPort, &P::m_LocalPort, Kind::Int, Scope::Machine, {To(7900), kSkip, To(7900)}, 0, 0, nullptr,
     nullptr, LogAs::None},
    {K::kAuthToken, &P::m_AuthToken, Kind::Text, Scope::LogIn, {ToText(""), kSkip, kKeep}, 0, kSaved, nullptr,
     nullptr, LogAs::None},
    {K::kServers, &P::m_ServerList, Kind::Servers, Scope::LogIn, {ToText(""), kSkip, kKeep}, 0, kSaved, nullptr,
     "ProxyAddress", LogAs::Servers},
    {K::kPassword, &P::m_Password, Kind::Text, Scope::LogIn, {ToText(""), kSkip, kKeep}, 0, kSaved, nullptr, nullptr,
     LogAs::None},
    {K::kPacFile, &P::m_PacFileAddress, Kind::Text, Scope::Machine, {ToText(""), kSkip, ToText("")}, 0, 0, nullptr,
     "PacFileAddress", LogAs::Url},
    {K::kDatabaseFile, &P::m_DatabaseFileName, Kind::FileName, Scope::Machine,
     {ToText(kDefaultDatabase), kSkip, ToText(kDefaultDatabase)}, 0, 0, nullptr, "DatabaseFileName", LogAs::Value},
    {K::kDatabaseSize, &P::m_DatabaseSize, Kind::Int, Scope::Machine, {To(8192), kSkip, To(8192)}, 0,
     kZeroMissingPlain, nullptr, "DatabaseSize", LogAs::Value},
    {K::kMaxConnectRetries, &P::m_MaxConnectionRetries, Kind::Int, Scope::Machine, {To(3), kSkip, To(0)}, 0, 0,
     nullptr, "MaxConnectionRetries", LogAs::Value},
    {K::kAuthTimeout, &P::m_AuthenticationTimeout, Kind::Int, Scope::Machine, {To(15), kSkip, To(0)}, 0, 0,
     nullptr, "AuthenticationTimeout", LogAs::Value},
    {K::kBriskServerEnabled, &P::m_BriskServerEnabled, Kind::Bool, Scope::Machine, {To(1), kSkip, To(1)}, 0, 0,
     nullptr, "SrvEnabledBrisk", LogAs::Value},
    {K::kDialOnDemand, &P::m_Dod, Kind::Flag, Scope::Machine, {To(1), kSkip, To(1)}, 0, 0, nullptr, "dod",
     LogAs::Value},
    {K::kClockDial, &P::m_ClockDial, Kind::Flag, Scope::Machine, {To(1), kSkip, To(1)}, 0, 0, nullptr,
     "clockdial", LogAs::Value},

    {K::kBrowserHttp11, &P::m_BrowserHttp11, Kind::Bool, Scope::Machine, {To(0), kSkip, To(0)}, 0, 0, nullptr,
     nullptr, LogAs::None},
    {K::kBrowserProxyHttp11, &P::m_BrowserProxyHttp11, Kind::Bool, Scope::Machine, {To(0), kSkip, To(0)}, 0, 0,
     nullptr, nullptr, LogAs::None},
    {K::kBrowserMaxCon10, &P::m_BrowserMaxCon10, Kind::Int, Scope::Machine, {To(8), kSkip, To(8)}, 0,
     kZeroMissingDialer | kZeroMissingPlain, nullptr, nullptr, LogAs::None},
    {K::kBrowserMaxCon11, &P::m_BrowserMaxCon11, Kind::Int, Scope::Machine, {To(8), kSkip, To(8)}, 0,
     kZeroMissingDialer | kZeroMissingPlain, nullptr, nullptr, LogAs::None},
    {K::kExclusions, &P::m_ExclusionList, Kind::Sites, Scope::Machine, {ToText(""), kSkip, ToText("")}, 0, 0, nullptr,
     nullptr, LogAs::None},
    {K::kRatePeriod, &P::m_MaxClConPerd, Kind::Int, Scope::Machine, {To(4), kSkip, To(0)}, 0, 0, nullptr,
     nullptr, LogAs::None},
    {K::kRateLimit, &P::m_MaxClConPerPerd, Kind::Int, Scope::Machine, {To(200), kSkip, To(0)}, 0, 0, nullptr,
     nullptr, LogAs::None},
    {K::kRequestTimeout, &P::m_RequestTimeout, Kind::Int, Scope::Machine, {To(30), kSkip, To(0)}, 0, 0,
     nullptr, nullptr, LogAs::None},
    {K::kPopupServerList, &P::m_PbSInclLst, Kind::JoinedSites, Scope::Machine, {kKeep, kSkip, kKeep}, 0, 0, nullptr,
     nullptr, LogAs::None},
    {K::kCompressionRatios, nullptr, Kind::Ratios, Scope::Machine, {ToText(""), kSkip, ToText("")}, 0, 0, nullptr,
     nullptr, LogAs::None},
    {K::kHelpUrl, &P::m_HelpUrl, Kind::Text, Scope::Machine, {ToText(""), ToText(""), ToText("")}, 0, 0, nullptr,
     nullptr, LogAs::None},
    {K::kSpeedUrl, &P::m_SpdUrl, Kind::Text, Scope::Machine, {ToText(""), kSkip, ToText("")}, 0, 0, nullptr, nullptr,
     LogAs::None},
    {K::kReferralUrl, &P::m_RfrdUrl, Kind::Text, Scope::Machine, {ToText(""), kSkip, ToText("")}, 0, 0, nullptr,
     nullptr, LogAs::None},
    {K::kImageHelpUrl, &P::m_HlpImgUrl, Kind::Text, Scope::Machine, {ToText(""), kSkip, ToText("")}, 0, 0, nullptr,
     nullptr, LogAs::None},
    {K::kExclusionHelpUrl, &P::m_HlpExclUrl, Kind::Text, Scope::Machine, {ToText(""), kSkip, ToText("")}, 0, 0, nullptr,
     nullptr, LogAs::None},
    {K::kPopupHelpUrl, &P::m_PbHlpUrl, Kind::Text, Scope::Machine, {ToText(""), kSkip, ToText("")}, 0, 0, nullptr,
     nullptr, LogAs::None},
    {K::kPsHelpUrl, &P::m_PsHlpUrl, Kind::Text, Scope::Machine, {ToText(""), kSkip, ToText("")}, 0, 0, nullptr,
     nullptr, LogAs::None},
    {K::kPatUrl, &P::m_PatUrl, Kind::Resource, Scope::Machine,
     {To(IDS_DEFAULT_PAT_URL), To(IDS_DEFAULT_PAT_URL), To(IDS_DEFAULT_PAT_URL)}, 0, 0, nullptr, nullptr,
     LogAs::None},
    {K::kPopupServerState, &P::m_PbSrvSts, Kind::Int, Scope::Machine, {To(0), kSkip, To(0)}, 0, 0, nullptr,
     nullptr, LogAs::None},
    {K::kAdBlock, &P::m_AdBlk, Kind::Bool, Scope::Machine, {To(1), kSkip, To(1)}, 0, 0, nullptr, nullptr,
     LogAs::None},
    {K::kDefaultMailAccel, &P::m_DefEnablePopSmtpAccel, Kind::Bool, Scope::Machine, {To(0), kSkip, To(0)}, 0, 0,
     nullptr, nullptr, LogAs::None},
    {K::kCacheLowWatermark, &P::m_CacheLowWatermark, Kind::Wide, Scope::Machine,
     {To(10485760), kSkip, To(10485760)}, 0, 0, nullptr, nullptr, LogAs::None},
    {K::kCacheHighWatermark, &P::m_CacheHighWatermark, Kind::Wide, Scope::Machine,
     {To(20971520), kSkip, To(20971520)}, 0, 0, nullptr, nullptr, LogAs::None},
    {K::kCacheMaxAge, &P::m_CacheMaxAge, Kind::Wide, Scope::Machine, {To(86400), kSkip, To(86400)}, 0, 0,
     nullptr, nullptr, LogAs::None},
    {K::kCacheMaxLifeIncEntry, &P::m_CacheMaxLifeIncEntry, Kind::Int, Scope::Machine, {To(120), kSkip, To(120)},
     0, 0, nullptr, nullptr, LogAs::None},
    {K::kCacheAgeAtFirstHit, &P::m_CacheAgeAtFirstHit, Kind::Int, Scope::Machine, {To(120), kSkip, To(120)}, 0,
     0, nullptr, nullptr, LogAs::None},
    {K::kCacheMaxReqToServ, &P::m_CacheMaxReqToServ, Kind::Int, Scope::Machine, {To(100), kSkip, To(100)}, 0,
     0, nullptr, nullptr, LogAs::None},
    {K::kCacheGcInterval, &P::m_CacheGcInterval, Kind::Wide, Scope::Machine, {To(300), kSkip, To(300)}, 0, 0,
     nullptr, nullptr, LogAs::None},
    {K::kClockDialContentLifetime, &P::m_ClockDialContentLifetime, Kind::Wide, Scope::Machine,
     {To(86400), kSkip, kSkip}, 0, 0, nullptr, nullptr, LogAs::None},
    {K::kServerAllowsMinToolbar, &P::m_ServerAllowMinTb, Kind::Bool, Scope::Machine, {To(1), kSkip, To(1)}, 0,
     0, nullptr, nullptr, LogAs::None},
    {K::kServerMailAccel, &P::m_ServPopSmtpAccel, Kind::Bool, Scope::Machine, {To(1), kSkip, To(1)}, 0, 0,
     nullptr, nullptr, LogAs::None},
    {K::kMailAccelRemoved, &P::m_RemovedPopSmtpAccel, Kind::Bool, Scope::Machine, {To(1), kSkip, To(1)}, 0,
     kSaved, nullptr, nullptr, LogAs::None},
    {K::kPopupOn, &P::m_PbSts, Kind::Bool, Scope::Machine, {To(1), kSkip, To(1)}, 0, kSaved, nullptr, nullptr,
     LogAs::None},
    {K::kHelperLogLevel, &P::m_BhoLogLevel, Kind::Int, Scope::Machine, {To(8), kSkip, To(8)}, 0,
     kZeroMissingPlain, nullptr, nullptr, LogAs::None},
    {K::kMailInterceptorFailed, &P::m_LspRegFailure, Kind::Bool, Scope::Machine, {To(0), kSkip, To(0)}, 0,
     kSaved, nullptr, nullptr, LogAs::None},
    {K::kSelectTimeout, &P::m_CxSelectTimeout, Kind::Int, Scope::Machine, {To(5), kSkip, To(5)}, 0, 0, nullptr,
     nullptr, LogAs::None},
    {K::kEngineLogLevel, &P::m_LogSeverityLevel, Kind::Int, Scope::Machine, {To(-1), kSkip, To(-1)}, 0, 0,
     nullptr, nullptr, LogAs::None},

    // The user's own settings.
    // The image quality's defaults depend on the mode and the first run (below).
    {K::kImageQuality, &P::m_ImageQuality, Kind::Int, Scope::User, {kSkip, kSkip, kSkip}, 0, kSaved, nullptr,
     nullptr, LogAs::None},
    {K::kVideoAccel, &P::m_VideoAccel, Kind::Choice, Scope::User, {To(1), kSkip, kSkip}, 0, kSaved, nullptr,
     nullptr, LogAs::None},
    {K::kAudioAccel, &P::m_AudioAccel, Kind::Choice, Scope::User, {To(1), kSkip, kSkip}, 0, kSaved, nullptr,
     nullptr, LogAs::None},
    {K::kUserExclusions, &P::m_UserExclusionList, Kind::UserSites, Scope::User, {ToText(""), ToText(""), kSkip}, 0,
     kSaved, nullptr, nullptr, LogAs::None},
    {K::kToolbarX, &P::m_ToolbarX, Kind::Int, Scope::User, {To(-1), To(-1), kSkip}, 0, kSaved,
     K::kDefaultToolbarX, nullptr, LogAs::None},
    {K::kToolbarY, &P::m_ToolbarY, Kind::Int, Scope::User, {To(-1), To(-1), kSkip}, 0, kSaved,
     K::kDefaultToolbarY, nullptr, LogAs::None},
    {K::kToolbarAdjusted, &P::m_ToolbarAdjusted, Kind::Bool, Scope::User, {To(0), To(0), kSkip}, 0, kSaved,
     nullptr, nullptr, LogAs::None},
    {K::kPopupUserList, &P::m_PbUInclLst, Kind::Text, Scope::User, {kKeep, kKeep, kSkip}, 0, kSaved, nullptr, nullptr,
     LogAs::None},
    {K::kPopupPolicy, &P::m_PbPlySts, Kind::Bool, Scope::User, {To(1), To(1), kSkip}, 1, kSaved, nullptr,
     nullptr, LogAs::None},
    {K::kPopupCursor, &P::m_PbCrsrSts, Kind::Bool, Scope::User, {To(1), To(1), kSkip}, 1, kSaved, nullptr,
     nullptr, LogAs::None},
    {K::kPopupUserOn, &P::m_PbUSts, Kind::Bool, Scope::User, {To(1), To(1), kSkip}, 1, kSaved, nullptr, nullptr,
     LogAs::None},
    {K::kHelperDisabled, &P::m_BhoDisabled, Kind::Bool, Scope::User, {To(0), To(0), kSkip}, 0,
     kSaved | kStoredBack, K::kHelperDisabled, nullptr, LogAs::None},
    {K::kShowIEWarning, &P::m_ShowIEWarning, Kind::Bool, Scope::User, {To(1), To(1), kSkip}, 1, kSaved,
     nullptr, nullptr, LogAs::None},
    {K::kIEWarningCount, &P::m_IEWarningCount, Kind::Int, Scope::User, {To(0), To(0), kSkip}, 0, kSaved,
     nullptr, nullptr, LogAs::None},
    {K::kAdBlockUserSelection, &P::m_AdBlkUserSelection, Kind::Bool, Scope::User, {To(0), To(0), kSkip}, 0,
     kSaved, nullptr, nullptr, LogAs::None},
    {K::kAdBlockState, &P::m_AdBlkSts, Kind::Int, Scope::User, {kSkip, kSkip, kSkip}, 0, kSaved | kBoolWriterAsIs,
     nullptr, nullptr, LogAs::None},
    {K::kUserMailAccel, &P::m_UserPopSmtpAccel, Kind::Int, Scope::User, {kKeep, kKeep, kSkip}, -999,
     kSaved | kFollowsServerDefault, nullptr, nullptr, LogAs::None},
    {K::kBriskUserEnabled, &P::m_BriskUserEnabled, Kind::Bool, Scope::User, {To(1), To(1), kSkip}, 0, kSaved,
     nullptr, nullptr, LogAs::None},
    {K::kBriskState, &P::m_BriskSts, Kind::Int, Scope::User, {kSkip, kSkip, kSkip}, 0, kSaved, nullptr, nullptr,
     LogAs::None},
    {K::kMinToolbarUser, &P::m_MinTbUser, Kind::Bool, Scope::User, {To(0), To(0), kSkip}, 0, kSaved, nullptr,
     nullptr, LogAs::None},
};

// Typed reads and writes of the store. A read that finds nothing leaves its output alone.
class Store {
public:
    Store(IPropertiesManager* pm, std::string suffix) : m_pm(pm), m_suffix(std::move(suffix)) {}

    std::string Key(const char* name, bool perUser) const { return perUser ? name + m_suffix : std::string(name); }
    bool Text(const std::string& key, std::string& out) {
        char* value = nullptr;
        if (!m_pm->GetString(Self(), key.c_str(), &value) || !value) return false;
        out = value;
        m_pm->Free(Self(), value);
        return true;
    }
    bool Int(const std::string& key, int32_t& out) { return m_pm->GetInt(Self(), key.c_str(), &out) != 0; }
    bool Bool(const std::string& key, int32_t& out) { return m_pm->GetBool(Self(), key.c_str(), &out) != 0; }
    bool Wide(const std::string& key, int64_t& out) { return m_pm->GetInt64(Self(), key.c_str(), &out) != 0; }
    void PutText(const std::string& key, const std::string& value) {
        m_pm->PutString(Self(), key.c_str(), value.c_str());
    }
    void PutInt(const std::string& key, int32_t value) { m_pm->PutInt(Self(), key.c_str(), value); }
    void PutBool(const std::string& key, int32_t value) { m_pm->PutBool(Self(), key.c_str(), value); }
    bool Has(const std::string& key) {
        std::string ignored;
        return Text(key, ignored);
    }

private:
    static ComponentEntry* Self() { return CK4Component::OwnEntry(); }
    IPropertiesManager* m_pm;
    std::string m_suffix;
};

int32_t Clamp(int32_t value, int32_t low, int32_t high) { return value < low ? low : value > high ? high : value; }

bool IsBareName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/:") == std::string::npos;
}

bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

std::vector<std::string> SiteList(const std::string& text, bool dropBlankFirst) {
    std::vector<std::string> list = K4Utils::SplitList(text.c_str(), ';');
    if (dropBlankFirst && !list.empty() && IsBlank(list.front())) list.erase(list.begin());
    return list;
}

// The key a setting is read under by this collector.
std::string ReadKey(const Setting& s, Collector collector, Store& store) {
    const bool perUser = s.scope == Scope::User || (s.scope == Scope::LogIn && collector == kDialer);
    return store.Key(s.key, perUser);
}

// Sets the default into the field.
void Put(const Setting& s, P& p, const Default& d) {
    const Field& f = s.field;
    if (f.text) p.*f.text = s.kind == Kind::Resource ? CK4Component::LoadResourceString(UINT(d.number)) : d.text ? d.text : "";
    if (f.number) p.*f.number = int32_t(d.number);
    if (f.wide) p.*f.wide = d.number;
    if (f.byte) p.*f.byte = uint8_t(d.number);
    if (f.list) (p.*f.list).clear();
    if (s.kind == Kind::Servers) p.m_ProxyAddresses.clear();
    if (s.kind == Kind::Ratios) p.m_CompressionRatios.clear();
}

// Reads one stored value of the setting over its field; false when it is missing.
bool Read(const Setting& s, P& p, Store& store, const std::string& key, const Default& d, bool zeroMissing) {
    const Field& f = s.field;
    std::string text;
    switch (s.kind) {
    case Kind::Int:
    case Kind::Bool:
    case Kind::Choice: {
        int32_t value = p.*f.number;
        if (!(s.kind == Kind::Bool ? store.Bool(key, value) : store.Int(key, value))) return false;
        if (zeroMissing && value == 0) return false;
        if (s.kind == Kind::Choice && (value < 0 || value > 2)) value = int32_t(d.number);
        p.*f.number = value;
        return true;
    }
    case Kind::Wide: return store.Wide(key, p.*f.wide);
    case Kind::Flag: {
        int32_t value = p.*f.byte;
        if (!store.Bool(key, value)) return false;
        p.*f.byte = uint8_t(value);
        return true;
    }
    case Kind::Connection: {
        int32_t type = 0;
        store.Int(K::kConnectionType, type);
        return type != int32_t(kConnectedLan) && store.Text(key, p.*f.text);
    }
    default: break;
    }
    if (!store.Text(key, text)) return false;
    switch (s.kind) {
    case Kind::FileName: p.*f.text = IsBareName(text) ? text : d.text; break;
    case Kind::Sites: p.*f.list = SiteList(text, true); break;
    case Kind::UserSites: p.*f.list = SiteList(text, false); break;
    case Kind::JoinedSites:
        (p.*f.text).clear();
        K4Utils::JoinList(p.*f.text, SiteList(text, true), ";");
        break;
    case Kind::Servers:
        p.*f.text = text;
        K4Utils::ParseServerList(text.c_str(), p.m_ProxyAddresses);
        break;
    case Kind::Ratios: K4Utils::ParseIndexedValues(text.c_str(), ";", p.m_CompressionRatios, '='); break;
    default: p.*f.text = text; break;
    }
    return true;
}

// The one collecting loop: each setting the collector reads, in the table's order.
void CollectSettings(P& p, Store& store, Collector collector, bool withUser) {
    const uint8_t zeroFlag = collector == kDialer ? kZeroMissingDialer : kZeroMissingPlain;
    for (const Setting& s : kSettings) {
        const Default& d = s.collect[collector];
        if (d.rule == Rule::Skip || (s.scope != Scope::Machine && collector != kAfterLogIn && !withUser)) continue;
        if (d.rule == Rule::Reset) Put(s, p, d);
        if (s.flags & kFollowsServerDefault) p.*s.field.number = p.m_DefEnablePopSmtpAccel == 1 ? 1 : 0;
        if (s.kind == Kind::Ratios && collector == kAfterLogIn) {
            std::string ratios;
            if (store.Text(s.key, ratios)) K4LogLine(("Compression Ratio = " + ratios).c_str());
        }
        if (s.machineDefault) Read(s, p, store, s.machineDefault, d, false);
        Read(s, p, store, ReadKey(s, collector, store), d, (s.flags & zeroFlag) != 0);
        if (s.flags & kStoredBack) store.PutBool(store.Key(s.key, true), p.*s.field.number);
    }
}

// The plain start-up's values for the user's settings when no user is known.
void SetWithoutUser(P& p) {
    for (const Setting& s : kSettings) {
        if (s.scope != Scope::User || s.collect[kStartUp].rule == Rule::Skip) continue;
        if (s.field.number) p.*s.field.number = int32_t(s.withoutUser);
        if (s.field.text) (p.*s.field.text).clear();
        if (s.field.list) (p.*s.field.list).clear();
    }
}

void ReadBrand(Store& store, P& p) {
    std::string type, version;
    if (store.Text(K::kClientType, type) && store.Text(K::kClientVersion, version))
        p.m_BrandMatch = version.substr(0, 14) == "5" && type == "PX" ? 1 : 0;
}

int32_t AdBlockState(int32_t adBlock, int32_t selected) {
    const int32_t chosen = selected ? 1 : 0;
    return adBlock ? 2 + chosen : chosen;
}

// The image quality the user has not chosen: the default, at least 2 in SAA mode.
int32_t DefaultImageQuality(Store& store, int32_t fallback) {
    int32_t quality = fallback;
    store.Int(K::kDefaultImageQuality, quality);
    if (CK4Component::IsSAAMode() && quality < kSaaMinImageQuality) quality = kSaaMinImageQuality;
    return quality;
}

// A quality not taken from the store comes from the defaults; every one lies in 0 to 5.
void SettleImageQuality(Store& store, P& p) {
    if (p.m_ImageQuality < 0) p.m_ImageQuality = DefaultImageQuality(store, 0);
    p.m_ImageQuality = Clamp(p.m_ImageQuality, 0, kMaxImageQuality);
}

std::string StoredUser(IPropertiesManager* pm) {
    std::string user;
    Store(pm, "").Text(K::kUserId, user);
    return user;
}

}  // namespace

bool CK4Component::IsSAAMode() {
    IPropertiesManager* pm = GetPropertiesManager();
    if (!pm) {
        Log("IsSAAMode:: could not get the handle to PM");
        return false;
    }
    int32_t allowLan = 0, type = int32_t(kConnectedDialUp);
    pm->GetBool(OwnEntry(), K::kLanModeAllowed, &allowLan);
    pm->GetInt(OwnEntry(), K::kConnectionType, &type);
    return allowLan != 0 && type == int32_t(kConnectedLan);
}

std::string CK4Component::FormatParamsLine(const AcceleratorParams& p) {
    std::string line = "AcceleratorThread params = ";
    const char* separator = "";
    for (const Setting& s : kSettings) {
        if (s.logAs == LogAs::None) continue;
        if (s.logAs == LogAs::Servers) {
            for (size_t i = 0; i < p.m_ProxyAddresses.size(); ++i)
                line += ", " + std::string(s.logLabel) + "(" + std::to_string(i) + "):" + p.m_ProxyAddresses[i].host +
                        ":" + std::to_string(p.m_ProxyAddresses[i].port);
            continue;
        }
        line += separator + std::string(s.logLabel) + ":";
        separator = ", ";
        const Field& f = s.field;
        if (f.text) line += s.logAs == LogAs::Url ? UrlForLog(p.*f.text) : p.*f.text;
        if (f.number) line += std::to_string(uint32_t(p.*f.number));
        if (f.byte) line += std::to_string(unsigned(p.*f.byte));
        if (s.logAs == LogAs::WithPort) line += ":" + std::to_string(uint32_t(p.m_LocalPort));
    }
    return line;
}

int CK4Component::CollectSolvaneParams(AcceleratorParams& p) {
    IPropertiesManager* pm = GetPropertiesManager();
    if (!pm) return 0;
    const std::string user = StoredUser(pm);
    const bool hasUser = !user.empty();
    Store store(pm, UserPropertySuffix(user));
    CollectSettings(p, store, kDialer, hasUser);
    ReadBrand(store, p);
    if (!hasUser) {
        Log("does not have a valid username, so could not collect the user specific params");
        // The engine starts before the dialer names a user: it takes the default quality.
        if (p.m_ImageQuality < 0) SettleImageQuality(store, p);
    } else {
        if (!store.Int(store.Key(K::kImageQuality, true), p.m_ImageQuality))
            p.m_ImageQuality = DefaultImageQuality(store, 0);
        p.m_ImageQuality = Clamp(p.m_ImageQuality, 0, kMaxImageQuality);
        p.m_AdBlkSts = AdBlockState(p.m_AdBlk, p.m_AdBlkUserSelection);
        if (!store.Has(store.Key(K::kNotFirstTime, true))) {
            store.PutBool(store.Key(K::kNotFirstTime, true), 1);
            p.m_Password.clear();
            store.Text(K::kPassword, p.m_Password);
        }
    }
    Log(FormatParamsLine(p).c_str());
    UpdateIECacheMode();
    return 1;
}

int CK4Component::CollectUserParams(AcceleratorParams& p) {
    IPropertiesManager* pm = GetPropertiesManager();
    if (!pm) return 0;
    const std::string user = StoredUser(pm);
    Store store(pm, UserPropertySuffix(user));
    const bool hasUser = !user.empty();
    if (!hasUser) SetWithoutUser(p);
    CollectSettings(p, store, kStartUp, hasUser);
    if (hasUser) {
        store.Int(store.Key(K::kImageQuality, true), p.m_ImageQuality);
        // The start-up takes the server list as the last log-in left it, without keeping its text.
        std::string servers;
        p.m_ProxyAddresses.clear();
        if (store.Text(K::kServers, servers)) K4Utils::ParseServerList(servers.c_str(), p.m_ProxyAddresses);
    }
    ReadBrand(store, p);
    SettleImageQuality(store, p);
    if (!store.Has(store.Key(K::kNotFirstTime, true))) p.m_PbCrsrSts = p.m_PbUSts = p.m_PbPlySts = p.m_PbSts = 1;
    UpdateIECacheMode();
    return 1;
}

int CK4Component::CollectParams(AcceleratorParams& p) {
    IPropertiesManager* pm = GetPropertiesManager();
    if (!pm) return 0;
    Store store(pm, UserPropertySuffix(StoredUser(pm)));
    CollectSettings(p, store, kAfterLogIn, true);
    int32_t selected = 0;
    store.Bool(store.Key(K::kAdBlockUserSelection, true), selected);
    p.m_AdBlkSts = AdBlockState(p.m_AdBlk, selected);
    Log(FormatParamsLine(p).c_str());
    if (!store.Has(store.Key(K::kNotFirstTime, true))) {
        store.PutBool(store.Key(K::kNotFirstTime, true), 1);
        p.m_ImageQuality = Clamp(DefaultImageQuality(store, 2), 0, kMaxImageQuality);
        store.Int(K::kDefaultToolbarX, p.m_ToolbarX);
        store.Int(K::kDefaultToolbarY, p.m_ToolbarY);
    }
    UpdateIECacheMode();
    return 1;
}

// The one saving loop: every saved setting, under the user's key unless the
// machine's. Lists are joined with ";"; booleans are written as 0 or 1, but for
// the ad-block state, whose 0 to 3 go through the boolean writer as they are.
int CK4Component::SaveUserParams(const AcceleratorParams& p) {
    IPropertiesManager* pm = GetPropertiesManager();
    if (!pm) return 0;
    Store store(pm, UserPropertySuffix(p.m_UserName));
    for (const Setting& s : kSettings) {
        if (!(s.flags & kSaved)) continue;
        const std::string key = store.Key(s.key, s.scope != Scope::Machine);
        const Field& f = s.field;
        if (f.text) {
            store.PutText(key, p.*f.text);
        } else if (f.list) {
            std::string joined;
            K4Utils::JoinList(joined, p.*f.list, ";");
            store.PutText(key, joined);
        } else if (s.flags & kBoolWriterAsIs) {
            store.PutBool(key, p.*f.number);
        } else if (s.kind == Kind::Bool) {
            store.PutBool(key, p.*f.number ? 1 : 0);
        } else if (f.number) {
            store.PutInt(key, p.*f.number);
        }
    }
    return 1;
}
