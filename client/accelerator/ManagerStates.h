// The accelerator manager's states and the one table of moves between them
// that both modes follow; a mode supplies only what it does on entering each
// state (ManagerMode::Enter). Portable.
#pragma once

#include <cstdint>

enum AcceleratorState : int32_t {
    AS_ServiceDisabled = 0,
    AS_ServiceEnabled = 1,
    AS_ExternalEnabled = 2,
    AS_Authenticated = 3,
    AS_Connected = 4,
    AS_Disconnected = 5,
    AS_Unavailable = 6,
    AS_Shutdown = 7,
    AS_ForceDisplayUI = 8,
    AS_Connecting = 9,
    AS_StateCount
};

// The manager's two modes: the plain one, and the dialer's (Solvane mode).
enum class ModeKind { Plain, Dialer };

// How the table moves the manager into a state, in both modes:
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
