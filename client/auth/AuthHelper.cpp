/*
 * Turns the log-in's values into a formatted AUTH request. Create passes them to the constructor,
 * which formats them into a buffer handed to the base class and reports through status; Create
 * then returns the object or deletes it. InstallAuthRequestBuilder makes Create reachable from the
 * log-in's call table.
 */
#include "client/auth/AuthHelper.h"

#include <cstdlib>

#include "framework/AuthClient.h"

AUTH_Helper::AUTH_Helper(int32_t k4authcntr, const char* password, int64_t usrnum, const char* globalid,
                         const char* genmchid, int64_t mchid, const char* k4aver, const char* k4atype,
                         const char* rblookup, const char* exclulst, const char* appVer, const char* qzbldnum,
                         const char* qzips, int32_t pbusts, const char* mdmname, const char* conmode,
                         const char* sessiontype, const char* user_homepage_url, const char* user_computer_time,
                         const char* osversion, const char* ieversion, const char* ffversion, const char* defbrowser,
                         int32_t* status) {
    *status = kAuthRequestTooLong;
    SetCode("AUTH");
    // Zeroed, so the request reads as empty text until it is formatted.
    char* buffer = static_cast<char*>(std::calloc(1, kAuthRequestBufferSize));
    // Handed over before the checks, even when null, so the early return has nothing to free.
    TakeRequest(buffer);
    // A failed allocation and a null password end with the same status.
    if (!buffer || !password) {
        *status = kAuthRequestNoPassword;
        return;
    }
    AuthRequestValues v;
    v.k4authcntr = k4authcntr;
    v.password = password;
    v.usrnum = usrnum;
    v.globalid = globalid;
    v.genmchid = genmchid;
    v.mchid = mchid;
    v.k4aver = k4aver;
    v.k4atype = k4atype;
    v.rblookup = rblookup;
    v.exclulst = exclulst;
    v.appVer = appVer;
    v.qzbldnum = qzbldnum;
    v.qzips = qzips;
    v.pbusts = pbusts;
    v.mdmname = mdmname;
    v.conmode = conmode;
    v.sessiontype = sessiontype;
    v.homepage = user_homepage_url;
    v.computerTime = user_computer_time;
    v.osversion = osversion;
    v.ieversion = ieversion;
    v.ffversion = ffversion;
    v.defbrowser = defbrowser;
    *status = FormatAuthRequest(v, buffer, kAuthRequestBufferSize);
}

Trans_Helper* AUTH_Helper::Create(const AuthRequestValues& v) {
    int32_t status = 0;
    // Arguments match by position and most are strings, so a swapped pair would compile and send
    // values under the wrong names.
    auto* request = new AUTH_Helper(v.k4authcntr, v.password, v.usrnum, v.globalid, v.genmchid, v.mchid, v.k4aver,
                                    v.k4atype, v.rblookup, v.exclulst, v.appVer, v.qzbldnum, v.qzips, v.pbusts,
                                    v.mdmname, v.conmode, v.sessiontype, v.homepage, v.computerTime, v.osversion,
                                    v.ieversion, v.ffversion, v.defbrowser, &status);
    // Any other status ends in null, so the caller does not learn the reason.
    if (status == kAuthRequestReady) return request;
    delete request;
    return nullptr;
}

void InstallAuthRequestBuilder() {
    // The current table is fetched first because the whole table is set back; starting from an
    // empty one would lose the other entries.
    AuthClientServices services = GetAuthClientServices();
    services.CreateAuthRequest = &AUTH_Helper::Create;
    SetAuthClientServices(services);
}
