// The dialer's events in the dialer's mode, and the log-in data they and the
// mode's enable share. It calls the manager's core directly (ModeHost) and the
// dialer's proxy rules, answers the dialer through DialerLink, moves the dialer
// session the mode keeps and hands the clock-dial session its steps.
//
// Threads: every event runs on the accelerator thread, whole, in the order it
// came (nothing it calls waits: ClockDialSession.h).
#pragma once

#include <cstdint>
#include <string>

#include "client/accelerator/ManagerCore.h"
#include "client/solvane/ClockDialSession.h"
#include "client/solvane/DialerSession.h"
#include "client/solvane/SolvaneEvents.h"
#include "client/solvane/SolvaneLinks.h"

class SolvaneController : public SolvaneAcceleratorEvents {
public:
    SolvaneController(ModeHost& host, DialerBrowsers& browsers, DialerSession& session, ClockDialSession& clockDial,
                      const SolvaneLinks& links);
    SolvaneController(const SolvaneController&) = delete;
    SolvaneController& operator=(const SolvaneController&) = delete;

    // SolvaneAcceleratorEvents
    void OnDialRequest() override;
    void OnRasStarted() override;
    void OnRasUser() override;
    void OnRasDisconnect() override;
    void OnRasFailed() override;
    void OnRasClock() override;
    void OnClockDialComplete() override;
    void OnDodOn() override;
    void OnDodOff() override;
    void OnClockDialOn() override;
    void OnClockDialOff() override;
    void OnISPshutDownRequest() override;
    void OnUsernameAndPassword() override;
    void OnHijackMessage(uintptr_t wParam, intptr_t lParam) override;
    void OnLANStarted() override;
    void OnNewToken() override;
    void OnClockDialTimeout() override;

    // ---- the log-in data
    // The token and servers of the record in force, kept for its user.
    void SaveAuthData();
    // The first AUTH result was applied (the manager's external enable).
    void SetInitialAuthDone() { m_initialAuthDone = true; }
    bool IsInitialAuthDone() const { return m_initialAuthDone; }

private:
    ModeHost& m_host;
    DialerBrowsers& m_browsers;
    DialerSession& m_session;
    ClockDialSession& m_clockDial;
    SolvaneComponent& m_component;
    DialerLink& m_dialer;

    bool m_initialAuthDone = false;
};
