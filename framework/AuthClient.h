// What the log-in needs of the accelerator client, as a call table the client
// fills: the AUTH request itself, whether the accelerator runs in Solvane mode,
// and its browser extension. Until it is filled no request is built, so no log-in
// is sent.
#pragma once

#include <cstdint>

class Trans_Helper;

// The values the properties manager collects for the AUTH request; null texts
// are absent values.
struct AuthRequestValues {
    int32_t k4authcntr = 1;  // already counted up for this request
    const char* password = nullptr;
    int64_t usrnum = 0;
    const char* globalid = nullptr;
    const char* genmchid = nullptr;
    int64_t mchid = 0;
    const char* k4aver = nullptr;
    const char* k4atype = nullptr;
    const char* rblookup = nullptr;
    const char* exclulst = nullptr;
    const char* appVer = nullptr;
    const char* qzbldnum = nullptr;
    const char* qzips = nullptr;
    int32_t pbusts = 1;
    const char* mdmname = nullptr;
    const char* conmode = nullptr;
    const char* sessiontype = nullptr;
    const char* homepage = nullptr;
    const char* computerTime = nullptr;
    const char* osversion = nullptr;
    const char* ieversion = nullptr;
    const char* ffversion = nullptr;
    const char* defbrowser = nullptr;
};

struct AuthClientServices {
    // A request only when it was built whole (deleted by the caller); else null.
    Trans_Helper* (*CreateAuthRequest)(const AuthRequestValues& values);
    bool (*IsSolvaneMode)();
    // Finds the browser extension's files before a log-in.
    void (*LocateBrowserExtension)();
    // The extension's highest supported browser version from the AUTH reply.
    void (*SetExtensionMaxVersion)(const char* version);
};

// The process's table (entries may be null); the client sets it before the log-in.
const AuthClientServices& GetAuthClientServices();
void SetAuthClientServices(const AuthClientServices& services);
