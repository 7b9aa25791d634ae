// The accelerator manager's states, the one transition rule both modes follow
// and the moves each mode makes under it; a mode supplies only what it does on
// entering each state (ManagerMode::Enter). Portable.
#pragma once

#include <cstdint>
#include <cstring>

enum AcceleratorState : int32_t {
    // Turned off by the user (or by the server for concurrent use): the engine
    // is stopped (plain) or its tunnel closed (dialer), the browsers go direct.
    AS_ServiceDisabled = 0,
    // The user turned it on: the engine connects (plain), or the tunnel opens
    // and the manager moves on to connected (dialer).
    AS_ServiceEnabled = 1,
    // The component turned it on after a log-in (plain): the engine connects.
    AS_ExternalEnabled = 2,
    // The server accepted the log-in: the browsers point at the program.
    AS_Authenticated = 3,
    // The tunnel is up (plain); the line is up and the engine has the log-in (dialer).
    AS_Connected = 4,
    // The tunnel (plain) or the line (dialer) is down; the start's first state.
    AS_Disconnected = 5,
    // The service cannot be had for now (no usable connection, the log-in refused,
    // every server failed): the component tries again later.
    AS_Unavailable = 6,
    // The program is ending: final.
    AS_Shutdown = 7,
    // Entered by neither mode: it has no entry actions.
    AS_ForceDisplayUI = 8,
    // The dialer is dialing (the dialer's mode only).
    AS_Connecting = 9,
    AS_StateCount
};

// The manager's two modes: the plain one, and the dialer's (Solvane mode).
enum class ModeKind { Plain, Dialer };

// The transition rule: how the manager moves into a state, in both modes:
// - the shutdown is final: no move leaves it, and the browsers are not pointed
//   at the program again (the engine's or the dialer's messages still queued
//   when it began must not point them at the stopped engine); the refused move
//   is not logged;
// - the move is logged, with the mode's prefix (and its text for a move
//   without a reason);
// - the plain mode enters the current state again, running its entry actions
//   again; the dialer's mode stays and reports success;
// - a state outside the list is refused;
// - the entry actions run with the new state set; the time in the states is
//   accounted; the outcome is logged.
struct TransitionRules {
    const char* prefix;
    const char* noReason;
    bool entersCurrentAgain;
};

inline const TransitionRules& RulesOf(ModeKind mode) {
    static const TransitionRules kRules[] = {
        {"", "", true},                           // the plain mode
        {"solvane - ", "unknown reason", false},  // the dialer's mode
    };
    return kRules[mode == ModeKind::Plain ? 0 : 1];
}

inline bool LeavesShutdown(int32_t from, int32_t to) { return from == AS_Shutdown && to != AS_Shutdown; }
// Nor are the browsers pointed at the program once the shutdown began: they keep
// (or have back) the user's own settings, whatever message comes after it.
inline bool BrowsersMayPointHere(int32_t state) { return state != AS_Shutdown; }
inline bool IsState(int32_t state) { return state >= 0 && state < AS_StateCount; }

// The moves the modes make under the rule, each by what makes it (its reason as
// the log writes it). The rule lets the manager move from any state but the
// shutdown, and most moves are made from whatever state the manager is in (their
// handlers do not look at it): a move names the state it leaves only where its
// code does (kAnyState otherwise). The tests check every move they see against
// this list.
enum MoveModes : uint8_t { kPlainMove = 1, kDialerMove = 2, kBothModes = 3 };
const int32_t kAnyState = -1;

struct ManagerMove {
    uint8_t modes;
    int32_t from;
    int32_t to;
    const char* reason;
};

inline constexpr ManagerMove kManagerMoves[] = {
    // Both modes: the start, the user, the component's thread, the engine.
    {kBothModes, kAnyState, AS_Disconnected, "startup sequence "},
    {kBothModes, kAnyState, AS_ServiceEnabled, "User enabled accelerator"},
    {kBothModes, kAnyState, AS_ServiceEnabled, "SAA mode - user tries to turn accel ON"},
    {kBothModes, kAnyState, AS_Unavailable, "SAA mode - user tries to turn accel ON but connection not valid"},
    {kBothModes, kAnyState, AS_ServiceDisabled, "User disabled accelerator"},
    {kBothModes, kAnyState, AS_Unavailable, "externally disabled"},
    {kBothModes, kAnyState, AS_Shutdown, "shutdown requested"},
    {kBothModes, kAnyState, AS_Unavailable, "tried to externally enable but not valid connection"},
    {kBothModes, kAnyState, AS_Disconnected, "upstream proxy not responding"},
    {kBothModes, kAnyState, AS_ServiceDisabled, "concurrent usage"},
    {kBothModes, kAnyState, AS_Disconnected, "may be a normal shutdown or unknown packet"},
    {kBothModes, kAnyState, AS_Authenticated, "got authenticated signal from core"},
    {kBothModes, kAnyState, AS_Unavailable, "All QZ servers tried"},
    // The plain mode: the component's enable, the engine's connection, the
    // entry of the disconnected state.
    {kPlainMove, kAnyState, AS_ServiceEnabled, "tried to externally enable with auto connect set"},
    {kPlainMove, kAnyState, AS_ExternalEnabled, "externally enabled - normal startup sequence"},
    {kPlainMove, kAnyState, AS_Connected, "got connection established signal from core"},
    {kPlainMove, AS_Disconnected, AS_Unavailable, "DWL Invalid Auth"},
    {kPlainMove, AS_Disconnected, AS_Unavailable,
     "Connection is not valid/dns not reachable - hence no need trying to failover"},
    // The dialer's mode: the dialer's events, the user's enable, the component's
    // log-in, the engine's errors.
    {kDialerMove, kAnyState, AS_Connecting, "Ras connection started"},
    {kDialerMove, kAnyState, AS_Connected, " Ras connection established"},
    {kDialerMove, kAnyState, AS_Disconnected, "Ras connection failed"},
    {kDialerMove, kAnyState, AS_Disconnected, "Ras connection about to Disconnect"},
    {kDialerMove, AS_ServiceEnabled, AS_Connected, "user enabled Accelerator"},
    {kDialerMove, kAnyState, AS_Connected, "Auth transaction successfull"},
    {kDialerMove, kAnyState, AS_Unavailable, "Invalid Auth from core"},
    {kDialerMove, kAnyState, AS_Unavailable,
     "connection not valid, so going to unavailabe instead of trying next server"},
};

// The listed move of the mode from one state to another for the reason; null when none is.
inline const ManagerMove* FindMove(ModeKind mode, int32_t from, int32_t to, const char* reason) {
    const uint8_t bit = mode == ModeKind::Plain ? kPlainMove : kDialerMove;
    for (const ManagerMove& move : kManagerMoves)
        if ((move.modes & bit) && (move.from == kAnyState || move.from == from) && move.to == to &&
            std::strcmp(move.reason, reason) == 0)
            return &move;
    return nullptr;
}
