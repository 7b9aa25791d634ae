// The accelerator manager: the controller of the client side. It takes what
// reaches the accelerator thread, one channel each: the engine's (and the
// e-mail interceptor's) events, the accelerator component's requests and the
// user interface's; and carries each out through its core (ManagerCore: the
// states and what both modes share) and its mode (ManagerMode: the plain one
// here, the dialer's in solvane/). Everything runs on the accelerator thread,
// but for the readings the statistics thread takes. Portable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/accelerator/HelpPages.h"
#include "client/accelerator/ManagerChannels.h"
#include "client/accelerator/ManagerCore.h"
#include "ui/Request.h"

// Reasons of WM_DWL_DISCONNECTED that the manager tells apart.
enum DisconnectReason : uint32_t {
    DR_UpstreamProxy = 18,
    DR_ConcurrentUsage = 22,
};

// Makes the manager's mode over its core.
using ManagerModeMaker = std::function<std::unique_ptr<ManagerMode>(ManagerCore& core)>;

class AcceleratorManager : public ManagerChannels {
public:
    // record: the record in force, the manager's own on its thread; pending: the
    // record a log-in handed over, adopted by the next enable that goes ahead.
    // Without a mode maker the manager works in the plain mode.
    AcceleratorManager(const ManagerLinks& links, RecordInForce& record, IncomingParams& pending,
                       const ManagerModeMaker& makeMode = nullptr);
    ~AcceleratorManager() override;
    AcceleratorManager(const AcceleratorManager&) = delete;
    AcceleratorManager& operator=(const AcceleratorManager&) = delete;

    ManagerCore& Core() { return m_core; }
    ManagerMode& Mode() { return *m_mode; }

    // ---- the channels
    // What the engine or the e-mail interceptor reported.
    void OnEngineEvent(const EngineEvent& event) override;
    // What the accelerator component's threads asked (value: a start-up error's row).
    void OnThreadRequest(ThreadRequest request, int32_t value) override;
    // A request of the user interface; the answer where the command has one.
    int HandleRequest(const Ui::Request& request);

    // ---- what the user and the component ask for
    void UserEnable();
    void UserDisable();
    // reEnable: the component enables again (the reconnect timer, the line back).
    void ExternalEnable(bool reEnable);
    void ExternalDisable();
    void ExternalShutdown();
    void ReShowLastError();
    void ReportStartUpError(int32_t row);
    // The settings dialog's settings into the record, the engine and the browsers.
    void ApplySettings();
    void ResetPopupCount();
    void SetLocalSessionId(const std::string& id);

    // ---- byte tracking and page reports (relayed by the tray window)
    void OnBrandNotice();
    void OnPageNotExcluded();
    void OnPageExcluded();
    void OnPageReport();
    uint32_t GetToolbarFlag() const { return m_toolbarFlag; }

private:
    void OnDisconnected(uint32_t reason);
    void OnShuttingDown();
    void OnConnecting(uint32_t networkAddress);

    ManagerCore m_core;
    HelpPages m_pages;
    std::unique_ptr<ManagerMode> m_mode;
    uint32_t m_toolbarFlag = 1;
};
