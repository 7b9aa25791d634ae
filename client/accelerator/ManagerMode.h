// What a mode of the accelerator manager supplies where the plain mode and the
// dialer's mode differ. Its entry actions of the states (the moves themselves
// follow the one rule, ManagerStates.h), the engine's start, where its browsers'
// proxy stands and how its log brackets the engine's events; and its operations.
#pragma once

#include <cstdint>

#include "client/accelerator/EngineEvents.h"
#include "client/accelerator/ManagerStates.h"
#include "client/errors/K4Error.h"

// What the manager does its mode's way when it acts.
class ModeOperations {
public:
    virtual ~ModeOperations() = default;
    // The component's enable after a log-in (reEnable: with automatic connection).
    virtual void ExternalEnable(bool reEnable) = 0;
    // Connects the engine to the current server; true when it took it.
    virtual bool Enable() = 0;
    // Takes the proxy back and stops or closes the engine's session.
    virtual bool Disable() = 0;
    // An error row the engine reported: the mode hands it to the core's handling
    // (ManagerCore::ReportError) in its turn.
    virtual void ReportError(K4Error error) = 0;
    // Dial on demand belongs to the dialer's mode; the answer of applying the proxy.
    virtual bool EnableDialOnDemand() = 0;
    // The engine reports the log-in good.
    virtual void OnAuthenticated() = 0;
};

// Where the modes' handling of the engine's errors and their failover along the
// server list differ; the steps both take are the core's (ManagerCore::ReportError
// and FailoverToNextServer), as the moves are the transition rule's.
class ModeErrorSteps {
public:
    virtual ~ModeErrorSteps() = default;
    // Brisk turned off while it was not in use is kept as the last error, not
    // reported; what the mode does besides.
    virtual void BriskOffKept() = 0;
    // The mode's handling of the error before it is reported: Report, or
    // Unreported (the error ends there), or Others (not one of the mode's rows:
    // Brisk's troubles are looked at).
    enum class Row { Report, Unreported, Others };
    virtual Row TakeRow(K4Error error) = 0;
    // True when Brisk's switch-off, reported, is logged and shown to the user.
    virtual bool ShowsBriskOff() = 0;
    // The engine leaves the failed server before the next one is enabled.
    virtual void LeaveServer() = 0;
    // Every server failed and the manager moved to unavailable: the mode's steps
    // after that; true when they succeeded.
    virtual bool AllServersFailed() = 0;
};

class ManagerMode {
public:
    virtual ~ManagerMode() = default;
    // Which mode's part of the transition rule and of the list of moves is its.
    virtual ModeKind Kind() const = 0;
    // The entry actions of the state (the manager's state is set already); true when they succeeded.
    virtual bool Enter(int32_t state) = 0;
    // Initialises the engine from the record in force.
    virtual K4Error InitCore() = 0;
    // True when the mode points the LAN settings at the program as well as a
    // named dial-up connection: their bypass list is then kept in step too.
    virtual bool UsesLanProxy() const = 0;
    // The engine reports the tunnel up.
    virtual void OnConnected() = 0;
    // The events only the dialer's mode hears (EngineEvents.h: the Dialer's): the
    // engine's requests of the dialer, the end of a clock-dial session's prefetch engine.
    virtual void OnDialerEvent(EngineEvent::Kind kind) = 0;
    // The name the mode's log brackets an engine event with; null for none.
    virtual const char* EventScope(EngineEvent::Kind kind) const = 0;
    virtual ModeOperations& Operations() = 0;
    virtual ModeErrorSteps& ErrorSteps() = 0;
};
