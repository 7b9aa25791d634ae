// What the accelerator thread owns while its message loop runs: the accelerator
// window, the facade over the engine, the accelerator manager, the browsers'
// proxy switch, and the user interface with its tray window. Made and destroyed
// on the accelerator thread.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "client/params/RecordInForce.h"

class AcceleratorManager;
class CK4Component;

class AcceleratorSession {
public:
    // current: the record in force, this thread's own; pending: a log-in's
    // record on its way in.
    AcceleratorSession(HINSTANCE instance, HMODULE resources, RecordInForce& current, IncomingParams& pending,
                       CK4Component* component);
    ~AcceleratorSession();
    AcceleratorSession(const AcceleratorSession&) = delete;
    AcceleratorSession& operator=(const AcceleratorSession&) = delete;

    // The manager's start-up state.
    void Start();
    HWND GetAcceleratorWindow() const;
    AcceleratorManager* GetManager() const;
    const uint32_t* GetEngineVersion();
    // True when the user interface consumed the message.
    bool PreTranslateMessage(MSG* msg);
    // The manager's live settings into the thread's current record, published.
    void SyncParams();
    // The debug log's session id, for the about dialog.
    void SetLocalSessionId(const std::string& id);

    struct Parts;

private:
    std::unique_ptr<Parts> m_parts;
};
