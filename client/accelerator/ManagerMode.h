// How the accelerator manager behaves where the plain mode and the dialer's mode
// differ: the entry actions of the states, connecting and disconnecting the
// engine, starting it, the reaction to its errors and to its events, failover,
// and taking the browsers' proxy back. The manager holds one mode and gives it
// its shared machinery (AcceleratorManager's public operations).
#pragma once

#include <cstdint>
#include <functional>

#include "client/errors/K4Error.h"

// The engine's events as the manager receives them.
enum class EngineEvent { Connected, Authenticated, Disconnected, Activity, Error, RateExceeded, ShuttingDown,
                         Connecting, MailDestination, BriskEnabled };

class ManagerMode {
public:
    virtual ~ManagerMode() = default;
    // Enters the state and runs its entry actions; true when they succeeded.
    virtual bool Transition(int32_t state, const char* reason) = 0;
    // The component's enable after a log-in (reEnable: with automatic connection).
    virtual void ExternalEnable(bool reEnable) = 0;
    // Connects the engine to the current server; true when it took it.
    virtual bool Enable() = 0;
    // Takes the proxy back and stops or closes the engine's session.
    virtual bool Disable() = 0;
    // Initialises the engine from the record in force.
    virtual K4Error InitCore() = 0;
    // An error row the engine reported.
    virtual void ReportError(K4Error error) = 0;
    virtual bool FailoverToNextServer() = 0;
    virtual bool DisableProxySettings() = 0;
    // True when the mode points the LAN settings at the program as well as a
    // named dial-up connection: their bypass list is then kept in step too.
    virtual bool UsesLanProxy() const = 0;
    // Dial on demand belongs to the dialer's mode; the answer of applying the proxy.
    virtual bool EnableDialOnDemand() = 0;
    // An engine event: the mode runs the plain handling (value: the error row of
    // Error) or does it its own way.
    virtual void OnEngineEvent(EngineEvent event, uint32_t value, const std::function<void()>& plain) = 0;
};
