// The browsers' proxy as the accelerator manager keeps it: the excluded sites
// (the server's and the user's, the user's also for their sub-domains), the
// browsers pointed at the program's local proxy for the connection in use, and
// their own settings put back. Runs on the accelerator thread. Portable.
#pragma once

#include <list>
#include <string>

#include "client/accelerator/Accelerator.h"
#include "client/accelerator/ManagerLinks.h"
#include "client/params/RecordInForce.h"

class ManagerBrowsers {
public:
    ManagerBrowsers(RecordInForce& record, ProxySwitch& proxy, Accelerator& engine, ManagerComponent& component,
                    const ManagerSystemCalls& system);
    ManagerBrowsers(const ManagerBrowsers&) = delete;
    ManagerBrowsers& operator=(const ManagerBrowsers&) = delete;

    // The server's list, the user's entries, then each user entry again for its sub-domains.
    std::list<std::string> GetExclusionList() const;
    // The browsers hear the excluded sites again; withLan: the LAN settings as well
    // as a named dial-up connection's.
    void UpdateExclusions(bool withLan);
    // Hands the proxy switch our proxy's address and values, for the connection in use.
    void Prepare();
    // The browsers of the connection in use pointed at the program; false when the switch failed.
    bool PointAtProgram();
    bool AddImageMenu();
    // The browsers' proxy and the image menu taken back (the connection's settings).
    bool PutBack();
    // True from a successful switch of the browsers to the local proxy until their
    // own settings are put back.
    bool PointedHere() const { return m_pointed; }

private:
    RecordInForce& m_record;
    ProxySwitch& m_proxy;
    Accelerator& m_engine;
    ManagerComponent& m_component;
    const ManagerSystemCalls& m_system;
    bool m_pointed = false;
};
