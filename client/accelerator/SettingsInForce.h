// The settings in force, as the accelerator manager carries them: the record in
// force into the user interface's copy and back, applied settings and what they
// change in the running engine, the Brisk and pop-up blocker states worked out
// from the record, the e-mail interceptor's switch, and the readings the user
// interface asks for. Runs on the accelerator thread. Portable.
#pragma once

#include <cstdint>

#include "client/accelerator/Accelerator.h"
#include "client/accelerator/ManagerLinks.h"
#include "client/accelerator/ManagerSession.h"
#include "client/accelerator/UsageCounters.h"
#include "client/params/RecordInForce.h"

// Modes of SetEmailAcceleration.
enum EmailAccelerationMode : int32_t {
    EAM_Uninstall = -1,
    EAM_TurnOff = 0,
    EAM_Install = 1,
    EAM_TurnOn = 2,
};

class SettingsInForce {
public:
    SettingsInForce(RecordInForce& record, IncomingParams& pending, ManagerUi& ui, Accelerator& engine,
                    MailInterceptor& mail, ProxySwitch& proxy, UsageCounters& counters, const SessionState& session);
    SettingsInForce(const SettingsInForce&) = delete;
    SettingsInForce& operator=(const SettingsInForce&) = delete;

    // ---- the user interface's copy
    // The whole record, the toolbar's placement with it: the UI's start, or a record
    // that replaces the current one.
    void CopyParamsToUi();
    // All but the toolbar's placement, which is the UI's own once it has started.
    void RefreshUiSettings();
    // The user's own settings as the user interface holds them, into the record:
    // what the user set there (the settings dialog, the toolbar's place, closed or
    // shown again) is the user's choice.
    void SyncParams();
    void SetCompressionRatio(int32_t quality);

    // ---- the engine
    // The picture quality the engine asks for now.
    uint32_t EngineImageQuality() const;
    // Whether the engine runs with Brisk now: the record's switches and clock dial.
    bool EngineBrisk() const;
    // Brisk is on only because clock dial needs it.
    bool BriskForClockDial() const;
    // The user interface's settings into the record, and what changed to the engine.
    void ApplySettings();
    // The states that follow from the record, and the record's settings to an
    // initialised engine (Brisk and the media only where they changed since the
    // values given: the engine's Brisk as EngineBrisk gave it, the record's media).
    void ApplyToEngine(bool oldBrisk, int32_t oldVideo, int32_t oldAudio);
    // Internet Explorer's media settings as last read, for the engine's start.
    BriskOptions& MediaOptions() { return m_briskOptions; }

    // ---- Brisk and the pop-up blocker
    // From the user's and the server's switches (FeatureStatus.h).
    int32_t GetBriskStatus() const;
    int32_t GetPopupBlockerStatus() const;
    void ApplyBriskEnabled();
    void ApplyBriskOptions();
    bool ClearBriskCache();

    // ---- the e-mail interceptor
    // The user's switch (the tray menu, the settings dialog): its outcome is the user's choice.
    bool SetEmailAcceleration(int32_t mode) { return SwitchEmail(mode, RecordInForce::Whose::User); }
    // The switch to the mode in force at the start: the program's.
    bool StartEmailAcceleration(int32_t mode) { return SwitchEmail(mode, RecordInForce::Whose::Program); }
    // Settles an install that outlived its wait: the record follows what it came to.
    void OnMailInstallEnded();
    bool IsEmailAccelerationOn() const;
    // The engine's HTTP thread restarts, when it runs (enabled), so that it opens or
    // closes its POP3 and SMTP listeners.
    bool ApplyEmailAcceleration(bool enabled);

    // ---- readings
    bool IsNotBrandMatch() const;
    bool IsBrandMatch() const;
    bool IsMinToolbarAllowed() const;
    int32_t GetUiQuality() const;
    bool IsPopupBlockerOn() const;

private:
    bool SwitchEmail(int32_t mode, RecordInForce::Whose whose);
    // The record after an install (EAM_Install) or a switch-on (EAM_TurnOn) that
    // succeeded (or goes on) or failed.
    void TakeMailInstall(AcceleratorParams& p, int32_t mode, bool ok);

    RecordInForce& m_record;
    IncomingParams& m_pending;
    ManagerUi& m_ui;
    Accelerator& m_engine;
    MailInterceptor& m_mail;
    ProxySwitch& m_proxy;
    UsageCounters& m_counters;
    const SessionState& m_session;
    BriskOptions m_briskOptions;
    // The mode of an e-mail interceptor install still running (EAM_Install or
    // EAM_TurnOn); EAM_TurnOff when none is.
    int32_t m_mailInstallMode = EAM_TurnOff;
    // Who asked for it.
    RecordInForce::Whose m_mailInstallWhose = RecordInForce::Whose::Program;
};
