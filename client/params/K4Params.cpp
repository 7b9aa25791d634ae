// The accelerator component's parameter collectors and writer.
#include <cstdio>
#include <cstring>

#include "Shared/UrlForLog.h"
#include "client/component/K4Component.h"
#include "client/params/AcceleratorParams.h"
#include "framework/IPropertiesManager.h"
#include "framework/PropertyNames.h"
#include "resources/appres_ids.h"

namespace {

const int32_t kConnectionLan = 203;
const int32_t kMaxImageQuality = 5;
const int32_t kSaaMinImageQuality = 2;
const int32_t kNoUserPopSmtpAccel = -999;
const char kDefaultDatabase[] = "dwl.db";

// Typed reads and writes of one property, plain or per user. A read that finds
// nothing leaves its output alone.
class Properties {
public:
    Properties(IPropertiesManager* pm, std::string suffix) : m_pm(pm), m_suffix(std::move(suffix)) {}

    std::string Key(const char* name, bool perUser) const { return perUser ? name + m_suffix : std::string(name); }
    bool Text(const char* name, std::string& out, bool perUser = false) {
        char* value = nullptr;
        if (!m_pm->GetString(Self(), Key(name, perUser).c_str(), &value) || !value) return false;
        out = value;
        m_pm->Free(Self(), value);
        return true;
    }
    bool Int(const char* name, int32_t& out, bool perUser = false) {
        return m_pm->GetInt(Self(), Key(name, perUser).c_str(), &out) != 0;
    }
    bool Bool(const char* name, int32_t& out, bool perUser = false) {
        return m_pm->GetBool(Self(), Key(name, perUser).c_str(), &out) != 0;
    }
    bool Int64(const char* name, int64_t& out) { return m_pm->GetInt64(Self(), name, &out) != 0; }
    bool Byte(const char* name, uint8_t& out) {
        int32_t value = out;
        if (!Bool(name, value)) return false;
        out = uint8_t(value);
        return true;
    }
    void PutText(const char* name, const std::string& value, bool perUser = false) {
        m_pm->PutString(Self(), Key(name, perUser).c_str(), value.c_str());
    }
    void PutInt(const char* name, int32_t value, bool perUser = false) {
        m_pm->PutInt(Self(), Key(name, perUser).c_str(), value);
    }
    void PutBool(const char* name, int32_t value, bool perUser = false) {
        m_pm->PutBool(Self(), Key(name, perUser).c_str(), value);
    }
    bool Has(const char* name, bool perUser) {
        std::string ignored;
        return Text(name, ignored, perUser);
    }

private:
    static ComponentEntry* Self() { return CK4Component::OwnEntry(); }
    IPropertiesManager* m_pm;
    std::string m_suffix;
};

int32_t Clamp(int32_t value, int32_t low, int32_t high) { return value < low ? low : value > high ? high : value; }

// A stored 0 counts as missing.
int32_t PositiveOr(Properties& props, const char* name, int32_t fallback) {
    int32_t value = fallback;
    props.Int(name, value);
    return value == 0 ? fallback : value;
}

// The object store lives in the data folder: only a bare file name is taken.
std::string BareFileNameOr(const std::string& name, const char* fallback) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("\\/:") != std::string::npos)
        return fallback;
    return name;
}

std::vector<std::string> SplitKeepingOrder(const std::string& text) {
    return K4Utils::SplitList(text.c_str(), ';');
}

bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// A list property split at ";" with a blank first entry dropped.
std::vector<std::string> SiteList(const std::string& text) {
    std::vector<std::string> list = SplitKeepingOrder(text);
    if (!list.empty() && IsBlank(list.front())) list.erase(list.begin());
    return list;
}

void ReadServerList(Properties& props, AcceleratorParams& p, bool perUser) {
    std::string servers;
    if (!props.Text("qzips", servers, perUser)) return;
    p.m_ServerList = servers;
    K4Utils::ParseServerList(servers.c_str(), p.m_ProxyAddresses);
}

void ReadCompressionRatios(Properties& props, AcceleratorParams& p, bool logIt) {
    std::string ratios;
    p.m_CompressionRatios.clear();
    if (!props.Text("cmprratio", ratios)) return;
    if (logIt) K4LogLine(("Compression Ratio = " + ratios).c_str());
    K4Utils::ParseIndexedValues(ratios.c_str(), ";", p.m_CompressionRatios, '=');
}

void ReadServerPopupList(Properties& props, AcceleratorParams& p) {
    std::string list;
    if (!props.Text("pbsincllst", list)) return;
    p.m_PbSInclLst.clear();
    K4Utils::JoinList(p.m_PbSInclLst, SiteList(list), ";");
}

void ReadBrand(Properties& props, AcceleratorParams& p) {
    std::string type, version;
    if (props.Text("k4atype", type) && props.Text("cver", version)) {
        p.m_BrandMatch = version.substr(0, 14) == "5" && type == "PX" ? 1 : 0;
    }
}

void ComputeAdBlockState(AcceleratorParams& p) {
    int32_t selected = p.m_AdBlkUserSelection ? 1 : 0;
    p.m_AdBlkSts = p.m_AdBlk ? 2 + selected : selected;
}

void ReadCacheLimits(Properties& props, AcceleratorParams& p) {
    p.m_CacheLowWatermark = 10485760;
    p.m_CacheHighWatermark = 20971520;
    p.m_CacheMaxAge = 86400;
    p.m_CacheMaxLifeIncEntry = 120;
    p.m_CacheAgeAtFirstHit = 120;
    p.m_CacheMaxReqToServ = 100;
    p.m_CacheGcInterval = 300;
    props.Int64("cachelowwatermark", p.m_CacheLowWatermark);
    props.Int64("cachehighwatermark", p.m_CacheHighWatermark);
    props.Int64("cachemaxage", p.m_CacheMaxAge);
    props.Int("cachemaxlifeincentry", p.m_CacheMaxLifeIncEntry);
    props.Int("cacheageatfirsthit", p.m_CacheAgeAtFirstHit);
    props.Int("cachemaxreqtoserv", p.m_CacheMaxReqToServ);
    props.Int64("cachegcinterval", p.m_CacheGcInterval);
}

// The texts every collector reads the same way.
void ReadHelpPages(Properties& props, AcceleratorParams& p) {
    const struct {
        const char* name;
        std::string AcceleratorParams::*field;
    } pages[] = {
        {"helpurl", &AcceleratorParams::m_HelpUrl},       {"spdurl", &AcceleratorParams::m_SpdUrl},
        {"rfrdurl", &AcceleratorParams::m_RfrdUrl},       {"hlpimgurl", &AcceleratorParams::m_HlpImgUrl},
        {"hlpexclurl", &AcceleratorParams::m_HlpExclUrl}, {"pbhlpurl", &AcceleratorParams::m_PbHlpUrl},
        {"pshlpurl", &AcceleratorParams::m_PsHlpUrl},
    };
    for (const auto& page : pages) {
        (p.*page.field).clear();
        props.Text(page.name, p.*page.field);
    }
}

void ReadPatUrl(Properties& props, AcceleratorParams& p) {
    if (!props.Text("paturl", p.m_PatUrl)) p.m_PatUrl = CK4Component::LoadResourceString(IDS_DEFAULT_PAT_URL);
}

// The connection name, left empty on a LAN.
void ReadConnection(Properties& props, AcceleratorParams& p, int32_t connectionTypeDefault) {
    int32_t type = connectionTypeDefault;
    props.Int("conntype", type);
    p.m_Connection.clear();
    if (type != kConnectionLan) props.Text("dunname", p.m_Connection);
}

// The user's own settings, read per user with the table's defaults.
void ReadUserSettings(Properties& props, AcceleratorParams& p) {
    p.m_UserExclusionList.clear();
    std::string userSites;
    if (props.Text("uexclulst", userSites, true)) p.m_UserExclusionList = SplitKeepingOrder(userSites);
    p.m_ToolbarAdjusted = 0;
    props.Bool("k4toolbaradjusted", p.m_ToolbarAdjusted, true);
    p.m_ToolbarX = -1;
    p.m_ToolbarY = -1;
    props.Int("k4deftoolbarx", p.m_ToolbarX);
    props.Int("k4deftoolbary", p.m_ToolbarY);
    props.Int("k4toolbarx", p.m_ToolbarX, true);
    props.Int("k4toolbary", p.m_ToolbarY, true);
    props.Text("pbuincllst", p.m_PbUInclLst, true);
    p.m_PbPlySts = p.m_PbCrsrSts = p.m_PbUSts = 1;
    props.Bool("pbplysts", p.m_PbPlySts, true);
    props.Bool("pbcrsrsts", p.m_PbCrsrSts, true);
    props.Bool("pbusts", p.m_PbUSts, true);
    p.m_BhoDisabled = 0;
    props.Bool("bhoDisabled", p.m_BhoDisabled);
    props.Bool("bhoDisabled", p.m_BhoDisabled, true);
    props.PutBool("bhoDisabled", p.m_BhoDisabled, true);
    p.m_ShowIEWarning = 1;
    p.m_IEWarningCount = 0;
    props.Bool("bShowIEWarning", p.m_ShowIEWarning, true);
    props.Int("iewarningcount", p.m_IEWarningCount, true);
    p.m_AdBlkUserSelection = 0;
    props.Bool("adblk_userselection", p.m_AdBlkUserSelection, true);
    p.m_UserPopSmtpAccel = p.m_DefEnablePopSmtpAccel == 1 ? 1 : 0;
    props.Int("userpopsmtpaccel", p.m_UserPopSmtpAccel, true);
    p.m_BriskUserEnabled = 1;
    props.Bool("brisk_userenabled", p.m_BriskUserEnabled, true);
    p.m_MinTbUser = 0;
    props.Bool("mintb_user", p.m_MinTbUser, true);
}

int32_t AccelChoice(Properties& props, const char* name) {
    int32_t value = 1;
    props.Int(name, value, true);
    return value >= 0 && value <= 2 ? value : 1;
}

// The image quality the user has not chosen: the default, at least 2 in SAA mode.
int32_t DefaultImageQuality(Properties& props, int32_t fallback) {
    int32_t quality = fallback;
    props.Int("k4defimagequality", quality);
    if (CK4Component::IsSAAMode() && quality < kSaaMinImageQuality) quality = kSaaMinImageQuality;
    return quality;
}

// The local proxy's address and port, the browser's connection settings, the
// server's excluded sites and the object store's file name.
void ReadLocalProxy(Properties& props, AcceleratorParams& p) {
    p.m_LocalAddress = "127.0.0.1";
    props.Text("k4lcladdress", p.m_LocalAddress);
    p.m_LocalPort = 7900;
    props.Int("lclport", p.m_LocalPort);
    p.m_PacFileAddress.clear();
    props.Text("pac", p.m_PacFileAddress);
    p.m_BrowserHttp11 = 0;
    p.m_BrowserProxyHttp11 = 0;
    props.Bool("k4browserhttp11", p.m_BrowserHttp11);
    props.Bool("k4browserproxyhttp11", p.m_BrowserProxyHttp11);
    p.m_BrowserMaxCon10 = PositiveOr(props, "k4browsermaxcon10", 8);
    p.m_BrowserMaxCon11 = PositiveOr(props, "k4browsermaxcon11", 8);
    std::string sites;
    p.m_ExclusionList.clear();
    if (props.Text("exclulst", sites)) p.m_ExclusionList = SiteList(sites);
    std::string database;
    props.Text("k4dbfilename", database);
    p.m_DatabaseFileName = BareFileNameOr(database, kDefaultDatabase);
}

// The engine's select time-out, log level and the dial-on-demand and clock-dial switches.
void ReadEngineSwitches(Properties& props, AcceleratorParams& p) {
    p.m_CxSelectTimeout = 5;
    p.m_LogSeverityLevel = -1;
    p.m_Dod = 1;
    p.m_ClockDial = 1;
    props.Int("cxselecttimeout", p.m_CxSelectTimeout);
    props.Int("k4logseveritylevel", p.m_LogSeverityLevel);
    props.Byte("dod", p.m_Dod);
    props.Byte("clockdial", p.m_ClockDial);
}

}  // namespace

bool CK4Component::IsSAAMode() {
    IPropertiesManager* pm = GetPropertiesManager();
    if (!pm) {
        Log("IsSAAMode:: could not get the handle to PM");
        return false;
    }
    int32_t allowLan = 0, type = 202;
    pm->GetBool(OwnEntry(), "k4allowlanmode", &allowLan);
    pm->GetInt(OwnEntry(), "conntype", &type);
    return allowLan != 0 && type == kConnectionLan;
}

std::string CK4Component::FormatParamsLine(const AcceleratorParams& p) {
    std::string line = "AcceleratorThread params = UserName:" + p.m_UserName + ", Connection:" + p.m_Connection +
                       ", LocalAddress:" + p.m_LocalAddress + ":" + std::to_string(uint32_t(p.m_LocalPort));
    for (size_t i = 0; i < p.m_ProxyAddresses.size(); ++i) {
        line += ", ProxyAddress(" + std::to_string(i) + "):" + p.m_ProxyAddresses[i].host + ":" +
                std::to_string(p.m_ProxyAddresses[i].port);
    }
    line += ", PacFileAddress:" + UrlForLog(p.m_PacFileAddress) + ", DatabaseFileName:" + p.m_DatabaseFileName +
            ", DatabaseSize:" + std::to_string(uint32_t(p.m_DatabaseSize)) +
            ", MaxConnectionRetries:" + std::to_string(uint32_t(p.m_MaxConnectionRetries)) +
            ", AuthenticationTimeout:" + std::to_string(uint32_t(p.m_AuthenticationTimeout)) +
            ", SrvEnabledBrisk:" + std::to_string(uint32_t(p.m_BriskServerEnabled)) +
            ", dod:" + std::to_string(unsigned(p.m_Dod)) + ", clockdial:" + std::to_string(unsigned(p.m_ClockDial));
    return line;
}

int CK4Component::CollectSolvaneParams(AcceleratorParams& p) {
    IPropertiesManager* pm = GetPropertiesManager();
    if (!pm) return 0;
    std::string user;
    Properties machine(pm, "");
    bool hasUser = machine.Text("usrid", user) && !user.empty();
    Properties props(pm, UserPropertySuffix(user));

    // Server and machine part.
    ReadConnection(props, p, 0);
    ReadLocalProxy(props, p);
    p.m_DatabaseSize = 8192;
    props.Int("k4dbsize", p.m_DatabaseSize);
    p.m_MaxConnectionRetries = 3;
    p.m_AuthenticationTimeout = 15;
    p.m_MaxClConPerd = 4;
    p.m_MaxClConPerPerd = 200;
    p.m_RequestTimeout = 30;
    props.Int("k4maxconretry", p.m_MaxConnectionRetries);
    props.Int("k4authtimeout", p.m_AuthenticationTimeout);
    props.Int("k4maxclconperd", p.m_MaxClConPerd);
    props.Int("k4maxclconperperd", p.m_MaxClConPerPerd);
    props.Int("k4requesttimeout", p.m_RequestTimeout);
    ReadServerPopupList(props, p);
    ReadCompressionRatios(props, p, false);
    ReadHelpPages(props, p);
    ReadPatUrl(props, p);
    p.m_PbSrvSts = 0;
    props.Int("pbsrvsts", p.m_PbSrvSts);
    p.m_AdBlk = 1;
    props.Bool("adblk", p.m_AdBlk);
    p.m_DefEnablePopSmtpAccel = 0;
    props.Bool("defenablepopsmtpaccel", p.m_DefEnablePopSmtpAccel);
    p.m_BriskServerEnabled = 1;
    props.Bool("brisk_serverenabled", p.m_BriskServerEnabled);
    ReadCacheLimits(props, p);
    p.m_ClockDialContentLifetime = 86400;
    props.Int64("clockdial_content_lifetime", p.m_ClockDialContentLifetime);
    p.m_ServerAllowMinTb = 1;
    p.m_ServPopSmtpAccel = 1;
    p.m_RemovedPopSmtpAccel = 1;
    p.m_PbSts = 1;
    p.m_BhoLogLevel = 8;
    p.m_LspRegFailure = 0;
    props.Bool("serverallowmintb", p.m_ServerAllowMinTb);
    props.Bool("servpopsmtpaccel", p.m_ServPopSmtpAccel);
    props.Bool("removedpopsmtpaccel", p.m_RemovedPopSmtpAccel);
    props.Bool("pbsts", p.m_PbSts);
    props.Int("k4bhologlevel", p.m_BhoLogLevel);
    props.Bool("lspregfailure", p.m_LspRegFailure);
    ReadBrand(props, p);
    ReadEngineSwitches(props, p);

    if (!hasUser) {
        Log("does not have a valid username, so could not collect the user specific params");
        // The engine starts before the dialer names a user: it takes the default quality.
        if (p.m_ImageQuality < 0) p.m_ImageQuality = Clamp(DefaultImageQuality(props, 0), 0, kMaxImageQuality);
    } else {
        p.m_UserName = user;
        p.m_AuthToken.clear();
        p.m_Password.clear();
        props.Text("authtoken", p.m_AuthToken, true);
        props.Text("usrpwd", p.m_Password, true);
        p.m_ProxyAddresses.clear();
        p.m_ServerList.clear();
        ReadServerList(props, p, true);
        p.m_ImageQuality = -1;
        if (!props.Int("k4imagequality", p.m_ImageQuality, true)) p.m_ImageQuality = DefaultImageQuality(props, 0);
        p.m_ImageQuality = Clamp(p.m_ImageQuality, 0, kMaxImageQuality);
        p.m_VideoAccel = AccelChoice(props, "k4videoaccel");
        p.m_AudioAccel = AccelChoice(props, "k4audioaccel");
        ReadUserSettings(props, p);
        ComputeAdBlockState(p);
        if (!props.Has("k4notfirsttime", true)) {
            props.PutBool("k4notfirsttime", 1, true);
            p.m_Password.clear();
            props.Text("usrpwd", p.m_Password);
        }
    }
    Log(FormatParamsLine(p).c_str());
    UpdateIECacheMode();
    return 1;
}

int CK4Component::CollectUserParams(AcceleratorParams& p) {
    IPropertiesManager* pm = GetPropertiesManager();
    if (!pm) return 0;
    Properties machine(pm, "");
    p.m_UserName.clear();
    machine.Text("usrid", p.m_UserName);
    Properties props(pm, UserPropertySuffix(p.m_UserName));
    if (!p.m_UserName.empty()) {
        p.m_ProxyAddresses.clear();
        std::string servers;
        if (props.Text("qzips", servers)) K4Utils::ParseServerList(servers.c_str(), p.m_ProxyAddresses);
        props.Int("k4imagequality", p.m_ImageQuality, true);
        ReadUserSettings(props, p);
    } else {
        p.m_UserExclusionList.clear();
        p.m_PbUInclLst.clear();
        p.m_PbCrsrSts = p.m_PbPlySts = p.m_PbUSts = p.m_ShowIEWarning = 1;
        p.m_UserPopSmtpAccel = kNoUserPopSmtpAccel;
        p.m_ToolbarX = p.m_ToolbarY = p.m_ToolbarAdjusted = 0;
        p.m_MinTbUser = p.m_AdBlkUserSelection = p.m_BriskUserEnabled = 0;
        p.m_BhoDisabled = p.m_IEWarningCount = 0;
    }
    p.m_HelpUrl.clear();
    props.Text("helpurl", p.m_HelpUrl);
    ReadPatUrl(props, p);
    ReadBrand(props, p);
    if (p.m_ImageQuality < 0) p.m_ImageQuality = DefaultImageQuality(props, 0);
    p.m_ImageQuality = Clamp(p.m_ImageQuality, 0, kMaxImageQuality);
    if (!props.Has("k4notfirsttime", true)) p.m_PbCrsrSts = p.m_PbUSts = p.m_PbPlySts = p.m_PbSts = 1;
    UpdateIECacheMode();
    return 1;
}

int CK4Component::CollectParams(AcceleratorParams& p) {
    IPropertiesManager* pm = GetPropertiesManager();
    if (!pm) return 0;
    std::string user;
    Properties machine(pm, "");
    machine.Text("usrid", user);
    Properties props(pm, UserPropertySuffix(user));

    props.Text("usrid", p.m_UserName);
    props.Text("authtoken", p.m_AuthToken);
    ReadServerList(props, p, false);
    props.Text("usrpwd", p.m_Password);
    ReadLocalProxy(props, p);
    ReadConnection(props, p, 0);
    p.m_DatabaseSize = PositiveOr(props, "k4dbsize", 8192);
    p.m_MaxConnectionRetries = p.m_AuthenticationTimeout = p.m_MaxClConPerd = p.m_MaxClConPerPerd =
        p.m_RequestTimeout = 0;
    props.Int("k4maxconretry", p.m_MaxConnectionRetries);
    props.Int("k4authtimeout", p.m_AuthenticationTimeout);
    props.Int("k4maxclconperd", p.m_MaxClConPerd);
    props.Int("k4maxclconperperd", p.m_MaxClConPerPerd);
    props.Int("k4requesttimeout", p.m_RequestTimeout);
    ReadHelpPages(props, p);
    ReadServerPopupList(props, p);
    ReadCompressionRatios(props, p, true);
    p.m_PbSrvSts = 0;
    props.Int("pbsrvsts", p.m_PbSrvSts);
    ReadPatUrl(props, p);
    p.m_AdBlk = 1;
    props.Bool("adblk", p.m_AdBlk);
    p.m_BriskServerEnabled = 1;
    props.Bool("brisk_serverenabled", p.m_BriskServerEnabled);
    ReadCacheLimits(props, p);
    p.m_ServerAllowMinTb = 1;
    p.m_ServPopSmtpAccel = 1;
    props.Bool("serverallowmintb", p.m_ServerAllowMinTb);
    props.Bool("servpopsmtpaccel", p.m_ServPopSmtpAccel);
    int32_t selected = 0;
    props.Bool("adblk_userselection", selected, true);
    p.m_AdBlkSts = p.m_AdBlk ? 2 + (selected ? 1 : 0) : (selected ? 1 : 0);
    p.m_DefEnablePopSmtpAccel = 0;
    p.m_RemovedPopSmtpAccel = 1;
    p.m_PbSts = 1;
    p.m_LspRegFailure = 0;
    props.Bool("defenablepopsmtpaccel", p.m_DefEnablePopSmtpAccel);
    props.Bool("removedpopsmtpaccel", p.m_RemovedPopSmtpAccel);
    props.Bool("pbsts", p.m_PbSts);
    p.m_BhoLogLevel = PositiveOr(props, "k4bhologlevel", 8);
    props.Bool("lspregfailure", p.m_LspRegFailure);
    ReadEngineSwitches(props, p);
    Log(FormatParamsLine(p).c_str());

    if (!props.Has("k4notfirsttime", true)) {
        props.PutBool("k4notfirsttime", 1, true);
        p.m_ImageQuality = Clamp(DefaultImageQuality(props, 2), 0, kMaxImageQuality);
        props.Int("k4deftoolbarx", p.m_ToolbarX);
        props.Int("k4deftoolbary", p.m_ToolbarY);
    }
    UpdateIECacheMode();
    return 1;
}

int CK4Component::SaveUserParams(const AcceleratorParams& p) {
    IPropertiesManager* pm = GetPropertiesManager();
    if (!pm) return 0;
    Properties props(pm, UserPropertySuffix(p.m_UserName));
    props.PutText("authtoken", p.m_AuthToken, true);
    props.PutText("qzips", p.m_ServerList, true);
    props.PutText("usrpwd", p.m_Password, true);
    props.PutInt("k4imagequality", p.m_ImageQuality, true);
    props.PutInt("k4videoaccel", p.m_VideoAccel, true);
    props.PutInt("k4audioaccel", p.m_AudioAccel, true);
    std::string userSites;
    K4Utils::JoinList(userSites, p.m_UserExclusionList, ";");
    props.PutText("uexclulst", userSites, true);
    props.PutInt("k4toolbarx", p.m_ToolbarX, true);
    props.PutInt("k4toolbary", p.m_ToolbarY, true);
    props.PutBool("k4toolbaradjusted", p.m_ToolbarAdjusted ? 1 : 0, true);
    props.PutText("pbuincllst", p.m_PbUInclLst, true);
    props.PutBool("pbplysts", p.m_PbPlySts ? 1 : 0, true);
    props.PutBool("pbcrsrsts", p.m_PbCrsrSts ? 1 : 0, true);
    props.PutBool("pbusts", p.m_PbUSts ? 1 : 0, true);
    props.PutBool("bhoDisabled", p.m_BhoDisabled ? 1 : 0, true);
    props.PutBool("bShowIEWarning", p.m_ShowIEWarning ? 1 : 0, true);
    props.PutBool("pbsts", p.m_PbSts ? 1 : 0);
    props.PutInt("iewarningcount", p.m_IEWarningCount, true);
    props.PutInt("userpopsmtpaccel", p.m_UserPopSmtpAccel, true);
    props.PutBool("adblk_userselection", p.m_AdBlkUserSelection ? 1 : 0, true);
    props.PutBool("adblksts", p.m_AdBlkSts, true);
    props.PutBool("removedpopsmtpaccel", p.m_RemovedPopSmtpAccel ? 1 : 0);
    props.PutBool("lspregfailure", p.m_LspRegFailure ? 1 : 0);
    props.PutBool("brisk_userenabled", p.m_BriskUserEnabled ? 1 : 0, true);
    props.PutInt("brisksts", p.m_BriskSts, true);
    props.PutBool("mintb_user", p.m_MinTbUser ? 1 : 0, true);
    return 1;
}
