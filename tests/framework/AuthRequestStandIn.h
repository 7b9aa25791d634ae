// A minimal AUTH request for the framework's log-in tests, in place of the
// accelerator client's: the values the properties manager collected, as XML.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/AuthClient.h"
#include "framework/TransHelper.h"

namespace FrameworkTest {

class AuthRequestStandIn : public Trans_Helper {
public:
    explicit AuthRequestStandIn(const AuthRequestValues& v) {
        SetCode("AUTH");
        auto text = [](const char* s) { return std::string(s ? s : "No Data"); };
        std::string xml = "<?xml version=\"1.0\" ?><requests><usrnum>" + std::to_string(v.usrnum) +
                          "</usrnum><globalid>" + text(v.globalid) +
                          "</globalid><request transcode=\"AUTH\" id=\"0\"><header/><body len=\"1\"><data index=\"0\">"
                          "<k4authcntr>" + std::to_string(v.k4authcntr) + "</k4authcntr><usrpwd>" + text(v.password) +
                          "</usrpwd><genmchid>" + text(v.genmchid) + "</genmchid><mdmname><![CDATA[" +
                          std::string(v.mdmname ? v.mdmname : "") + "]]></mdmname><conmode>" + text(v.conmode) +
                          "</conmode><user_homepage_url>" + text(v.homepage) +
                          "</user_homepage_url></data></body></request></requests>\r\n";
        TakeRequest(_strdup(xml.c_str()));
    }
    static Trans_Helper* Create(const AuthRequestValues& values) {
        return values.password ? new AuthRequestStandIn(values) : nullptr;
    }
    // Fills the table with the stand-in request and no Solvane mode.
    static void Install() {
        AuthClientServices services = {};
        services.CreateAuthRequest = &Create;
        SetAuthClientServices(services);
    }
};

}  // namespace FrameworkTest
