// The AUTH transaction's request as the transaction manager sends it, and the
// entry of the log-in's call table that builds it.
#pragma once

#include <cstdint>

#include "client/auth/AuthRequest.h"
#include "framework/TransHelper.h"

class AUTH_Helper : public Trans_Helper {
public:
    // Sets *status to kAuthRequestReady only when the whole request was formatted;
    // otherwise the request text stays empty.
    AUTH_Helper(int32_t k4authcntr, const char* password, int64_t usrnum, const char* globalid,
                const char* genmchid, int64_t mchid, const char* k4aver, const char* k4atype, const char* rblookup,
                const char* exclulst, const char* appVer, const char* qzbldnum, const char* qzips, int32_t pbusts,
                const char* mdmname, const char* conmode, const char* sessiontype, const char* user_homepage_url,
                const char* user_computer_time, const char* osversion, const char* ieversion, const char* ffversion,
                const char* defbrowser, int32_t* status);

    // A request only when it is ready to send (deleted by the caller); else null.
    static Trans_Helper* Create(const AuthRequestValues& values);
};

// Puts AUTH_Helper::Create into the log-in's call table, keeping its other entries.
void InstallAuthRequestBuilder();
