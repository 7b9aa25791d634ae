/*
 * Decides whether the browsers' proxy settings may stand, applies them and takes them back, with
 * m_applied recording whether there is anything to undo. SetProxySettings goes through its
 * conditions before it looks at m_applied, so calling it again after the log-in data or connection
 * changed can also withdraw settings applied earlier. Withdraw and DisableProxySettings both leave
 * the flag false, which lets a later call apply them anew.
 */
#include "client/solvane/DialerProxy.h"

#include <cstdlib>

#include "client/accelerator/ScopeLog.h"
#include "client/hooks/ClientLog.h"
#include "client/params/PropertyKeys.h"
#include "framework/ConnectionState.h"
#include "framework/PropertyNames.h"

// The user id must be read first, since the names of the other two properties are built from it;
// an empty value counts as missing.
bool HasValidAuthData(SolvaneComponent& component) {
    std::string user, servers, token;
    return component.GetString(PropertyKey::kUserId, user) && !user.empty() &&
           component.GetString(PerUserPropertyName(PropertyKey::kServers, user).c_str(), servers) &&
           !servers.empty() &&
           component.GetString(PerUserPropertyName(PropertyKey::kAuthToken, user).c_str(), token) && !token.empty();
}

void DialerProxy::Withdraw(const char* line) {
    if (m_applied) DisableProxySettings();
    ClientLog(line);
    m_applied = false;
}

// Undone in the reverse order of SetProxySettings: the connection's copy, then the LAN's.
bool DialerProxy::DisableProxySettings() {
    // Nothing applied counts as success, so repeated calls are harmless.
    if (!m_applied) return true;
    const std::string& connection = m.Record()->m_Connection;
    const bool lan = !m.Component().IsSAAMode();
    bool ok = true;
    // Without a dial-up connection the LAN's copy was the connection's as well.
    if (!lan || !connection.empty()) ok = m.Proxy().DisableBrowserProxy();
    // The call stands left of ok, so it runs even when the step before it failed; the result is
    // true only if each step made succeeded.
    if (lan) ok = m.Proxy().DisableLanProxy() && ok;
    ok = m.Proxy().RemoveImageContextMenu() && ok;
    m_applied = false;
    return ok;
}

bool DialerProxy::SetProxySettings(bool force) {
    ScopeLog log("enable proxy");
    if (!HasValidAuthData(m_component)) {
        Withdraw("solvane - probably not an accel user or first time login, do not set proxy settings");
        return false;
    }
    const bool disconnected = m.GetState() == AS_Disconnected;
    // force lifts this condition alone: the LAN and dial-on-demand checks below still apply.
    if (disconnected && m.Component().IsConnectionValid() && !force) {
        Withdraw("solvane - disconnected state and have valid connection, do not set proxy settings");
        return false;
    }
    if (disconnected) {
        std::string type;
        const int32_t connType = m_component.GetString(PropertyKey::kConnectionType, type)
                                     ? std::atoi(type.c_str())
                                     : int32_t(kNotConnected);
        if (connType == int32_t(kConnectedLan)) {
            Withdraw("solvane - disconnected state and lan connection type, do not set proxy settings");
            return false;
        }
        if (!m.Session().dialOnDemand) {
            Withdraw("solvane - disconnected state and dod disabled, do not set proxy settings");
            return false;
        }
    }
    if (m_applied) return true;
    // The LAN first: where the system keeps one set of values for every connection
    // (as Wine does), its copy is then still the user's own, and it is put back last.
    const ManagerCore::Pointing pointing = m.PointBrowsers(!m.Component().IsSAAMode());
    if (pointing == ManagerCore::Pointing::Refused) return false;
    // Unlike a refusal, a failure is also recorded as an error; after either, m_applied stays
    // false and the next call tries again.
    if (pointing == ManagerCore::Pointing::Failed) {
        m.SetUiError(kK4BrowserProxyFailed);
        m.RecordError(kK4BrowserProxyFailed, nullptr);
        return false;
    }
    ClientLog("enabled", " proxy settings");
    m_applied = true;
    return true;
}
