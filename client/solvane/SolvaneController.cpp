/*
 * Turns the dialer's messages into state transitions, engine settings, component calls and notices
 * back to the dialer. A connection normally passes through OnRasStarted to AS_Connecting and
 * OnRasUser to AS_Connected, while failure and hang-up lead to AS_Disconnected. Connection and
 * tunnel flags are written to the shared session and to the engine together, so the two must be
 * changed as a pair. Clock-dial work is handed to m_clockDial, and m_initialAuthDone decides
 * whether a log-in is renewed or still has to be announced.
 */
#include "client/solvane/SolvaneController.h"

#include "client/accelerator/ScopeLog.h"
#include "client/errors/K4Error.h"
#include "client/hooks/ClientLog.h"
#include "client/params/AcceleratorParams.h"
#include "client/params/PropertyKeys.h"
#include "framework/ConnectionState.h"
#include "framework/PropertyNames.h"

SolvaneController::SolvaneController(ModeHost& host, DialerBrowsers& browsers, DialerSession& session,
                                     ClockDialSession& clockDial, const SolvaneLinks& links)
    : m_host(host),
      m_browsers(browsers),
      m_session(session),
      m_clockDial(clockDial),
      m_component(links.component),
      m_dialer(links.dialer) {}

// ---- dialer events

void SolvaneController::OnDialRequest() {
    ScopeLog log("start dialing request");
    if (m_host.GetState() != AS_Disconnected) {
        ClientLog("solvane - not in disconnected state, so ignoring the request...");
        return;
    }
    // The dialer is asked to dial unless the component is both available and in SAA mode; an
    // unavailable component is not asked for its mode.
    if (m_component.IsAvailable() && m_component.IsSAAMode())
        ClientLog("Core requested to dial in SAA mode, do nothing...");
    else
        m_dialer.Send(kNoticeDodDial);
}

void SolvaneController::OnRasStarted() {
    ScopeLog log("Ras started");
    // The connection's name is taken over only once its type has been stored. An unreadable name
    // is recorded as empty, and the record is updated before the transition and the proxy step
    // below.
    if (m_component.IsAvailable() && m_component.PutInt(PropertyKey::kConnectionType, int32_t(kConnectedDialUp))) {
        std::string name;
        m_component.GetString(PropertyKey::kConnectionName, name);
        RecordInForce::Change(m_host.Record())->m_Connection = name;
    }
    m_host.Transition(AS_Connecting, "Ras connection started");
    m_browsers.SetProxySettings(false);
    // Sent last, and whatever the transition and the proxy settings answered.
    m_dialer.Send(kNoticeRasStartedAck);
}

void SolvaneController::OnRasUser() {
    ScopeLog log("Ras User");
    m_clockDial.Forget();
    // A failed measurement is only logged, and the connection is still marked as established.
    if (!m_host.MeasureConnectionSpeed())
        ClientLog("Connection Speed: Could not get dialup baud rate. Using default rate.");
    m_host.Transition(AS_Connected, " Ras connection established");
    if (m_component.IsAvailable()) {
        m_component.SetDialUpConnected();
        m_component.SetSessionType(false);
        m_component.AnnounceStarted();
    }
}

// Tells the component about the LAN and makes no state transition.
void SolvaneController::OnLANStarted() {
    ScopeLog log("LAN mode started");
    if (!m_component.IsAvailable()) return;
    m_component.SetLanConnected();
    m_component.SetSessionType(false);
    m_component.AnnounceStarted();
}

void SolvaneController::OnRasFailed() {
    ScopeLog log("Ras failed");
    // A failed dial leaves status 2, a hang-up in OnRasDisconnect leaves 0. It is set before the
    // transition, so the entry to AS_Disconnected already finds it.
    m_session.connectionStatus = 2;
    m_host.Engine().SetConnectionStatus(2);
    m_host.Transition(AS_Disconnected, "Ras connection failed");
}

// The tunnel is closed and the connection marked down whatever state an
// earlier event left: the engine may report its lost tunnel first.
void SolvaneController::OnRasDisconnect() {
    ScopeLog log("Ras disconnect");
    m_clockDial.OnHangUp();
    m_session.closeTunnel = 1;
    m_host.Engine().SetCloseTunnel(true);
    m_session.connectionStatus = 0;
    m_host.Engine().SetConnectionStatus(0);
    // Only the transition is skipped when the state is already AS_Disconnected; the dialer gets
    // its notice either way.
    if (m_host.GetState() != AS_Disconnected) m_host.Transition(AS_Disconnected, "Ras connection about to Disconnect");
    m_dialer.Send(kNoticeRasDisconnected);
}

void SolvaneController::OnDodOn() {
    ScopeLog log("dod on");
    m_host.Session().dialOnDemand = true;
    m_host.Engine().SetDod(true);
}

void SolvaneController::OnDodOff() {
    ScopeLog log("dod off");
    m_host.Session().dialOnDemand = false;
    m_host.Engine().SetDod(false);
}

void SolvaneController::OnISPshutDownRequest() {
    m_component.DebugOutput("SolvaneAcceleratorManager::OnISPshutDownRequest() has been deprecated. Send a shutdown "
                            "to the SolvaneK4Executive window instead!");
}

void SolvaneController::OnHijackMessage(uintptr_t, intptr_t lParam) {
    ScopeLog log("SolvaneAcceleratorManager::OnHijackMessage");
    // Only a positive value counts: 1 sets the mark, 0 and -1 clear it.
    m_dialer.SetHijacked(int32_t(lParam) > 0);
}

void SolvaneController::OnUsernameAndPassword() {
    ScopeLog log("set username and password");
    std::string user, password;
    m_component.GetCredentials(user, password);
    const AcceleratorParams& p = *m_host.Record();
    // A change in either value is enough. The new pair is stored and the engine told of the user
    // before the host takes the credentials.
    if (user != p.m_UserName || password != p.m_Password) {
        m_component.StoreCredentials(user, password);
        m_host.Engine().SetUser(user);
        // A fresh record for the user named.
        ScopeLog collecting("get properties for new user");
        m_host.TakeCredentials(user, password);
    }
    // Applied even when the credentials are unchanged.
    m_browsers.SetProxySettings(false);
}

void SolvaneController::OnNewToken() {
    if (!m_component.IsAvailable()) return;
    // Before the first log-in is done there is nothing to renew, so the request is dropped with a
    // log line.
    if (m_initialAuthDone) {
        ClientLog("Cx requested for new token, so re-authenticating");
        m_component.ReAuth();
    } else {
        ClientLog("Cx requested for new token, but intial Auth is yet not done, so ignore the request");
    }
}

void SolvaneController::OnRasClock() {
    ScopeLog log("Ras clock");
    if (!m_component.IsAvailable()) {
        ClientLog("No K4 available to SolvaneAcceleratorManager::OnRasClock(). Prefetch session fails.");
        return;
    }
    // The session begins before the component hears of it, and not at all when the component is
    // unavailable.
    m_clockDial.Begin();
    m_component.SetDialUpConnected();
    m_component.SetSessionType(true);
    // With the first log-in done the component only renews it; otherwise it is told of the start,
    // as in OnRasUser, but with the session type set to true.
    if (m_initialAuthDone) {
        m_component.ReAuth();
        ClientLog("starting idle prefetch session");
    } else {
        m_component.AnnounceStarted();
        ClientLog("starting normal clockdial session");
    }
}

void SolvaneController::OnClockDialOn() {
    ScopeLog log("clockdial on");
    m_host.SetClockDial(true);
}

void SolvaneController::OnClockDialOff() {
    ScopeLog log("clockdial off");
    m_host.SetClockDial(false);
}

void SolvaneController::OnClockDialComplete() {
    ScopeLog log("clockdial complete");
    m_clockDial.OnDialerComplete();
}

void SolvaneController::OnClockDialTimeout() {
    ScopeLog log("clockdial session times out");
    m_clockDial.OnTimeout();
}

// ---- the log-in data

void SolvaneController::SaveAuthData() {
    // Token and server list are stored under names that include the user, so one user's data does
    // not replace another's. The answers of both writes are ignored, and SaveProperties is not
    // called here.
    const AcceleratorParams& p = *m_host.Record();
    m_component.PutString(PerUserPropertyName(PropertyKey::kAuthToken, p.m_UserName).c_str(), p.m_AuthToken);
    m_component.PutString(PerUserPropertyName(PropertyKey::kServers, p.m_UserName).c_str(), p.m_ServerList);
}

