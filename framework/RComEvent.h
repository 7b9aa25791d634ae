// The broadcast event record and the ids of the events the program sends or
// handles, and the executive's record of one component.
#pragma once

#include <cstdint>

// The executive's record of one loaded component; it is also the component's
// identity in every framework call. Allocated zero-filled by the executive.
struct ComponentEntry {
    char module[32];     // module file name as the load list writes it
    char name[32];       // component name
    char version[32];
    int32_t state;       // ComponentState
    void* moduleHandle;  // HMODULE of the loaded module
};

enum ComponentState : int32_t {
    kEntryNotLoaded = 0,
    kEntryLoaded = 1,          // by the executive
    kEntryReleased = 2,        // by the executive
    kEntryReadyToShutDown = 3, // by the component, before it sends event 7
    kEntryStarted = 4,         // by the component, before it sends event 6
    kEntryReleasePending = 6,  // by the executive
};

// A component's own state changes. Its answer to the shutdown request and its start
// can come from two threads (the request's broadcaster, the thread still starting it):
// a start that ends after the answer must not undo it, or the executive waits out its
// bound for an answer it had and names the component as silent.

// Ready to shut down; false when it already was (its event 7 is sent once).
inline bool MarkEntryReadyToShutDown(ComponentEntry* entry) {
    return __atomic_exchange_n(&entry->state, int32_t(kEntryReadyToShutDown), __ATOMIC_SEQ_CST) !=
           kEntryReadyToShutDown;
}

// Started, unless it has answered the shutdown request or the executive released it.
inline void MarkEntryStarted(ComponentEntry* entry) {
    int32_t seen = __atomic_load_n(&entry->state, __ATOMIC_SEQ_CST);
    while (seen != kEntryReadyToShutDown && seen != kEntryReleased && seen != kEntryReleasePending &&
           !__atomic_compare_exchange_n(&entry->state, &seen, int32_t(kEntryStarted), false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST)) {
    }
}

// A broadcast event. The properties manager puts its number into value, the
// transaction manager and the accelerator component into param. param is as wide
// as a pointer: event 301 carries the address of a text in it.
struct RComEvent {
    ComponentEntry* sender;   // the kernel's own entry for the executive's events
    uint32_t id;
    uintptr_t param;
    uint32_t value;
};

enum RComEventId : uint32_t {
    kEventReleaseSender = 2,
    kEventShutdownWithCode = 3,      // value: the exit code
    kEventShutdownRequest = 5,
    kEventComponentStarted = 6,
    kEventReadyToShutDown = 7,
    kEventConnectedDialUp = 202,
    kEventConnectedLan = 203,
    kEventConnectionReset = 207,
    kEventDialUpRestored = 210,
    kEventDialUpLost = 211,
    kEventServerCommands = 301,      // param: the "srvrcmds" text of a transaction reply
    kEventAuthSucceeded = 400,       // value: the AUTH result
    kEventAuthFailed = 401,          // value: the AUTH result
    kEventAcceleratorError = 10001,  // param: the error
    kEventAcceleratorAuthenticated = 10002,
    kEventAcceleratorDisabled = 10003,
    kEventRenewAuth = 10004,
};
