// A component that only takes part in start and shutdown, in place of one that
// is not built yet: once its queue runs it is started (event 6); events 3 and 5
// make it ready to shut down (event 7) at once. One class per Id, since each
// built-in component is the one object of its class.
#pragma once

#include "framework/IExec.h"
#include "framework/RComEventQ.h"

class CStandInComponentBase : public CRComObjectRootT<CRComThreadSafeModel>,
                              public IComponent,
                              public IRComEventQCallback {
public:
    RCOM_BEGIN_INTERFACE_MAP(CStandInComponentBase)
        RCOM_INTERFACE_ENTRY(IComponent)
    RCOM_END_INTERFACE_MAP()

    uint32_t Initialize(IExec* exec, ComponentEntry* self) override;
    uint8_t Shutdown(uint32_t arg) override;
    uint32_t OnEvent(RComEvent* event) override;
    ComponentEntry* GetEntry() override { return m_entry; }
    void Invoke(void* arg) override;

private:
    void Broadcast(uint32_t id);

    IExec* m_exec = nullptr;
    ComponentEntry* m_entry = nullptr;
    RComEventQ* m_queue = nullptr;
};

template <int Id>
class CStandInComponent : public CStandInComponentBase {};
