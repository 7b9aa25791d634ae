/*
 * Fills one fixed XML template with a login's values and reports whether the result may be sent.
 * BuildAuthRequest supplies the buffer and FormatAuthRequest escapes the texts, prints them into
 * it and returns a status, so the caller gets either the whole request or an empty string. The
 * Firefox extension version does not come with the other values: it is read from a mutex-guarded
 * global while the request is formatted, so it must be set earlier to appear.
 */
#include "client/auth/AuthRequest.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Shared/Xml/XmlEscape.h"

namespace {

const char kNoData[] = "No Data";

// The placeholders are filled by position from the snprintf call in FormatAuthRequest, so a tag
// added, dropped or moved here needs the same change in that argument list.
const char kFormat[] =
    "<?xml version=\"1.0\" ?><requests><usrnum>%" PRId64 "</usrnum><globalid>%s</globalid>"
    "<request transcode=\"%s\" id=\"0\"><header/><body len=\"1\"><data index=\"0\">"
    "<k4authcntr>%d</k4authcntr><k4aver>%s</k4aver><k4atype>%s</k4atype><usrpwd>%s</usrpwd>"
    "<rblookup>%s</rblookup><exclulst>%s</exclulst><genmchid>%s</genmchid><mchid>%" PRId64 "</mchid>"
    "<appVer>%s</appVer><qzbldnum>%s</qzbldnum><qzips>%s</qzips><pbusts>%d</pbusts>"
    "<mdmname><![CDATA[%s]]></mdmname><conmode>%s</conmode><sessiontype>%s</sessiontype>"
    "<user_homepage_url>%s</user_homepage_url><user_computer_time>%s</user_computer_time>"
    "<osversion>%s</osversion><ieversion>%s</ieversion><ffversion>%s</ffversion>"
    "<defbrowser>%s</defbrowser><ffextversion>%s</ffextversion></data></body></request></requests>\r\n";

std::mutex g_extensionLock;
std::string g_extensionVersion;

// A value as it stands between two tags; the replacement when it is null.
std::string Element(const char* value, const char* replacement) {
    // The escaped text comes back in a buffer this function owns and must free once it is copied;
    // a buffer left null gives an empty text.
    char* escaped = nullptr;
    uint32_t length = XmlEscapeValue(value ? value : replacement, &escaped);
    std::string text = escaped ? std::string(escaped, length) : std::string();
    std::free(escaped);
    return text;
}

// A value inside a CDATA section: every "]]>" split across two sections.
std::string CDataContent(const char* value) {
    std::string text = value ? value : "";
    // The search resumes 15 characters on, the length of the replacement, because the replacement
    // itself holds a "]]>" that would otherwise be found and split without end. "a]]>b" becomes
    // "a]]]]><![CDATA[>b".
    for (size_t at = text.find("]]>"); at != std::string::npos; at = text.find("]]>", at + 15))
        text.replace(at, 3, "]]]]><![CDATA[>");
    return text;
}

}  // namespace

AuthRequestStatus FormatAuthRequest(const AuthRequestValues& v, char* buffer, size_t size) {
    // A null password is refused while an empty one passes. The buffer is left untouched on this
    // return.
    if (!buffer || size == 0 || !v.password) return kAuthRequestNoPassword;
    std::memset(buffer, 0, size);
    const std::string globalid = Element(v.globalid, kNoData), k4aver = Element(v.k4aver, kNoData),
                      k4atype = Element(v.k4atype, kNoData), password = Element(v.password, ""),
                      rblookup = Element(v.rblookup, kNoData), exclulst = Element(v.exclulst, kNoData),
                      genmchid = Element(v.genmchid, ""), appVer = Element(v.appVer, kNoData),
                      qzbldnum = Element(v.qzbldnum, kNoData), qzips = Element(v.qzips, kNoData),
                      mdmname = CDataContent(v.mdmname), conmode = Element(v.conmode, ""),
                      sessiontype = Element(v.sessiontype, ""), homepage = Element(v.homepage, ""),
                      time = Element(v.computerTime, ""), osversion = Element(v.osversion, ""),
                      ieversion = Element(v.ieversion, ""), ffversion = Element(v.ffversion, ""),
                      defbrowser = Element(v.defbrowser, ""),
                      extension = Element(GetFirefoxExtensionVersion().c_str(), "");
    // snprintf returns the length the whole text needs, terminator excluded: with 4096 bytes, 4095
    // characters fit and 4096 do not.
    int written = std::snprintf(
        buffer, size, kFormat, v.usrnum, globalid.c_str(), "AUTH", int(v.k4authcntr), k4aver.c_str(), k4atype.c_str(),
        password.c_str(), rblookup.c_str(), exclulst.c_str(), genmchid.c_str(), v.mchid, appVer.c_str(),
        qzbldnum.c_str(), qzips.c_str(), int(v.pbusts), mdmname.c_str(), conmode.c_str(), sessiontype.c_str(),
        homepage.c_str(), time.c_str(), osversion.c_str(), ieversion.c_str(), ffversion.c_str(), defbrowser.c_str(),
        extension.c_str());
    buffer[size - 1] = '\0';
    // A text that did not fit whole is never sent cut short.
    if (written < 1 || size_t(written) >= size) {
        // Wipes the partial text, which may already hold the password.
        std::memset(buffer, 0, size);
        return kAuthRequestTooLong;
    }
    return kAuthRequestReady;
}

std::string BuildAuthRequest(const AuthRequestValues& values, AuthRequestStatus* status) {
    std::string buffer(kAuthRequestBufferSize, '\0');
    AuthRequestStatus result = FormatAuthRequest(values, &buffer[0], buffer.size());
    if (status) *status = result;
    if (result != kAuthRequestReady) return std::string();
    // Cuts off the zero padding, so that size() is the request's length and not 4096.
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

std::string GetFirefoxExtensionVersion() {
    // The copy is made under the lock, so a version set later by another thread does not change
    // the text returned.
    std::lock_guard<std::mutex> hold(g_extensionLock);
    return g_extensionVersion;
}

void SetFirefoxExtensionVersion(const char* version) {
    std::lock_guard<std::mutex> hold(g_extensionLock);
    g_extensionVersion = version ? version : "";
}
