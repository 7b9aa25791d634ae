// The accelerator component's parameter collectors and writer: one table binds
// each declared setting to its field of the record and says how each collector
// reads it; one loop collects, one saves and one formats the log line. Names,
// values, ranges and whether a setting is saved come from the declaration.
#include <cstdio>
#include <cstring>

#include "Shared/UrlForLog.h"
#include "client/component/K4Component.h"
#include "client/hooks/ClientLog.h"
#include "client/params/AcceleratorParams.h"
#include "client/params/PropertyKeys.h"
#include "client/params/SettingRows.h"
#include "framework/ConnectionState.h"
#include "framework/IPropertiesManager.h"
#include "framework/PropertyNames.h"

namespace {

namespace K = PropertyKey;

const int32_t kSaaMinImageQuality = 2;
const int32_t kFirstRunImageQuality = 2;

using P = AcceleratorParams;
using namespace SettingRows;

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
std::string ReadKey(const Row& s, Collector collector, Store& store) {
    const Scope scope = s.scope();
    const bool perUser = scope == Scope::User || (scope == Scope::LogIn && collector == kDialer);
    return store.Key(s.key(), perUser);
}

// The declared value a collector takes when the setting is not stored.
int64_t Missing(const Row& s, Collector collector) {
    return collector == kAfterLogIn ? s.decl.plain : s.decl.dialer;
}

// Sets the declared value into the field.
void Put(const Row& s, P& p, Collector collector) {
    const Field& f = s.field;
    const int64_t number = Missing(s, collector);
    if (f.text)
        p.*f.text = s.read.missingString ? CK4Component::LoadResourceString(UINT(s.read.missingString)) : s.decl.text;
    if (f.number) p.*f.number = int32_t(number);
    if (f.wide) p.*f.wide = number;
    if (f.byte) p.*f.byte = uint8_t(number);
    if (f.list) (p.*f.list).clear();
    if (s.read.reader == Reader::Servers) p.m_ProxyAddresses.clear();
    if (s.read.reader == Reader::Ratios) p.m_CompressionRatios.clear();
}

// Reads one stored value of the setting over its field; false when it is missing.
bool ReadStored(const Row& s, P& p, Store& store, const std::string& key, Collector collector, bool zeroMissing) {
    const Field& f = s.field;
    std::string text;
    const Reader reader = s.read.reader;
    switch (reader) {
    case Reader::Int:
    case Reader::Bool:
    case Reader::Choice: {
        int32_t value = p.*f.number;
        if (!(reader == Reader::Bool ? store.Bool(key, value) : store.Int(key, value))) return false;
        if (zeroMissing && value == 0) return false;
        if (reader == Reader::Choice) value = int32_t(s.decl.Held(value, Missing(s, collector)));
        p.*f.number = value;
        return true;
    }
    case Reader::Wide: return store.Wide(key, p.*f.wide);
    case Reader::Flag: {
        int32_t value = p.*f.byte;
        if (!store.Bool(key, value)) return false;
        p.*f.byte = uint8_t(value);
        return true;
    }
    case Reader::Connection: {
        int32_t type = 0;
        store.Int(K::kConnectionType, type);
        return type != int32_t(kConnectedLan) && store.Text(key, p.*f.text);
    }
    default: break;
    }
    if (!store.Text(key, text)) return false;
    switch (reader) {
    case Reader::FileName: p.*f.text = IsBareName(text) ? text : s.decl.text; break;
    case Reader::Sites: p.*f.list = SiteList(text, true); break;
    case Reader::List: p.*f.list = SiteList(text, false); break;
    case Reader::JoinedSites:
        (p.*f.text).clear();
        K4Utils::JoinList(p.*f.text, SiteList(text, true), ";");
        break;
    case Reader::Servers:
        p.*f.text = text;
        K4Utils::ParseServerList(text.c_str(), p.m_ProxyAddresses);
        break;
    case Reader::Ratios: K4Utils::ParseIndexedValues(text.c_str(), ";", p.m_CompressionRatios, '='); break;
    default: p.*f.text = text; break;
    }
    return true;
}

// The one collecting loop: each setting the collector reads, in the table's order.
// The user's own settings it reads note whether the store held them.
void CollectSettings(P& p, Store& store, Collector collector, bool withUser) {
    for (const Row& s : AllRows()) {
        const Reading& r = s.read;
        const Collector as = ReadAs(s, collector);
        const Rule rule = r.collect[as];
        if (rule == Rule::Skip || (s.scope() != Scope::Machine && as != kAfterLogIn && !withUser)) continue;
        if (rule == Rule::Reset) Put(s, p, as);
        if (r.followsServerDefault) p.*s.field.number = p.m_DefEnablePopSmtpAccel == 1 ? 1 : 0;
        if (r.reader == Reader::Ratios && as == kAfterLogIn) {
            std::string ratios;
            if (store.Text(s.key(), ratios)) ClientLog(("Compression Ratio = " + ratios).c_str());
        }
        const bool standIn = r.standIn && ReadStored(s, p, store, r.standIn, as, false);
        const bool found = ReadStored(s, p, store, ReadKey(s, as, store), as, r.zeroMissing[as]) || standIn;
        if (IsUsersOwn(s.decl)) p.m_NotStored.set(size_t(&s - kRows), !found);
        if (r.storedBack) store.PutBool(store.Key(s.key(), true), p.*s.field.number);
    }
}

// The plain start-up's values for the user's settings when no user is known.
void SetWithoutUser(P& p) {
    for (const Row& s : AllRows()) {
        if (s.scope() != Scope::User || s.read.collect[kStartUp] == Rule::Skip) continue;
        if (s.field.number) p.*s.field.number = int32_t(s.read.withoutUser);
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

// The one image-quality rule. The quality is the user's stored choice (read by
// the collectors that know the user); the plain start-up also keeps one already
// in the record. Without a choice it is the first run's value at the plain
// log-in of the user's first run (the provider's default, else 2), otherwise
// only the default (the provider's, else 0), at least 2 in SAA mode. Every
// quality is held to the declared range.
void SettleImageQuality(Store& store, P& p, Collector collector, bool hasUser, bool firstRun) {
    const Setting::Decl& decl = Setting::kImageQuality;
    int32_t quality = p.m_ImageQuality;
    bool chosen = false;
    if (hasUser) {
        chosen = store.Int(store.Key(decl.key, true), quality) || (collector == kStartUp && quality >= 0);
    } else {
        chosen = quality >= 0;
    }
    const bool firstRunValue = !chosen && firstRun && collector == kAfterLogIn;
    if (!chosen) {
        quality = firstRunValue ? kFirstRunImageQuality : int32_t(decl.dialer);
        store.Int(K::kDefaultImageQuality, quality);
        if (CK4Component::IsSAAMode() && quality < kSaaMinImageQuality) quality = kSaaMinImageQuality;
    }
    p.m_ImageQuality = int32_t(decl.Held(quality));
    // The first run's value is the user's setting from then on, as the exit saves it.
    if (hasUser) p.m_NotStored.set(RowOf(decl), !chosen && !firstRunValue);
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
        ClientLog("IsSAAMode:: could not get the handle to PM");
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
    for (const Row& s : AllRows()) {
        const Reading& r = s.read;
        if (r.logAs == LogAs::None) continue;
        if (r.logAs == LogAs::Servers) {
            for (size_t i = 0; i < p.m_ProxyAddresses.size(); ++i)
                line += ", " + std::string(r.logLabel) + "(" + std::to_string(i) + "):" + p.m_ProxyAddresses[i].host +
                        ":" + std::to_string(p.m_ProxyAddresses[i].port);
            continue;
        }
        line += separator + std::string(r.logLabel) + ":";
        separator = ", ";
        const Field& f = s.field;
        if (f.text) line += r.logAs == LogAs::Url ? UrlForLog(p.*f.text) : p.*f.text;
        if (f.number) line += std::to_string(uint32_t(p.*f.number));
        if (f.byte) line += std::to_string(unsigned(p.*f.byte));
        if (r.logAs == LogAs::WithPort) line += ":" + std::to_string(uint32_t(p.m_LocalPort));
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
    // The engine starts before the dialer names a user: it then takes the default quality.
    SettleImageQuality(store, p, kDialer, hasUser, false);
    if (!hasUser) {
        ClientLog("does not have a valid username, so could not collect the user specific params");
    } else {
        p.m_AdBlkSts = AdBlockState(p.m_AdBlk, p.m_AdBlkUserSelection);
        if (!store.Has(store.Key(K::kNotFirstTime, true))) {
            store.PutBool(store.Key(K::kNotFirstTime, true), 1);
            p.m_Password.clear();
            store.Text(K::kPassword, p.m_Password);
        }
    }
    ClientLog(FormatParamsLine(p).c_str());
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
        // The start-up takes the server list as the last log-in left it, without keeping its text.
        std::string servers;
        p.m_ProxyAddresses.clear();
        if (store.Text(K::kServers, servers)) K4Utils::ParseServerList(servers.c_str(), p.m_ProxyAddresses);
    }
    ReadBrand(store, p);
    SettleImageQuality(store, p, kStartUp, hasUser, false);
    if (!store.Has(store.Key(K::kNotFirstTime, true))) p.m_PbCrsrSts = p.m_PbUSts = p.m_PbPlySts = p.m_PbSts = 1;
    UpdateIECacheMode();
    return 1;
}

int CK4Component::CollectParams(AcceleratorParams& p) {
    IPropertiesManager* pm = GetPropertiesManager();
    if (!pm) return 0;
    Store store(pm, UserPropertySuffix(StoredUser(pm)));
    CollectSettings(p, store, kAfterLogIn, true);
    p.m_AdBlkSts = AdBlockState(p.m_AdBlk, p.m_AdBlkUserSelection);
    ClientLog(FormatParamsLine(p).c_str());
    // The toolbar's place on the user's first run is the provider's default, read with the user's settings.
    const bool firstRun = !store.Has(store.Key(K::kNotFirstTime, true));
    if (firstRun) store.PutBool(store.Key(K::kNotFirstTime, true), 1);
    SettleImageQuality(store, p, kAfterLogIn, true, firstRun);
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
    for (const Row& s : AllRows()) {
        if (!s.decl.Has(Setting::kSaved)) continue;
        const std::string key = store.Key(s.key(), s.decl.Has(Setting::kPerUser));
        const Field& f = s.field;
        if (f.text) {
            store.PutText(key, p.*f.text);
        } else if (f.list) {
            std::string joined;
            K4Utils::JoinList(joined, p.*f.list, ";");
            store.PutText(key, joined);
        } else if (s.read.savedAsIs) {
            store.PutBool(key, p.*f.number);
        } else if (s.decl.type == Setting::Type::Bool) {
            store.PutBool(key, p.*f.number ? 1 : 0);
        } else if (f.number) {
            store.PutInt(key, p.*f.number);
        }
    }
    return 1;
}
