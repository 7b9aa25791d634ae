#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "framework/RComEventQ.h"
#include "framework/RComObject.h"

namespace {

class IK4Like : public IObject {};
class IPropertiesManager : public IObject {
public:
    virtual int Which() = 0;
};
class ITransactionManager : public IObject {
public:
    virtual int Which() = 0;
};

// A component in the shape of the built-ins: its own queue, events queued as tasks.
class CTestComponent : public IComponent, public IRComEventQCallback {
public:
    uint32_t Initialize(IExec*, ComponentEntry* self) override {
        m_entry = self;
        m_queue = new RComEventQ(static_cast<IRComEventQCallback*>(this),
                                 RComEventQTask::Create([this](RComEventQTask* t) {
                                     m_queueThread = GetCurrentThreadId();
                                     RComEventQTask::Release(t, 1);
                                 }),
                                 static_cast<IRComEventQCallback*>(this), RComEventQTask::Create([this](RComEventQTask* t) {
                                     m_stopped = true;
                                     RComEventQTask::Release(t, 1);
                                 }));
        if (!m_queue->Start()) return 1;
        m_entry->state = kEntryStarted;
        return 0;
    }
    uint8_t Shutdown(uint32_t) override {
        if (m_queue) m_queue->StopAndDelete();
        m_queue = nullptr;
        return 1;
    }
    uint32_t OnEvent(RComEvent* event) override {
        if (event->id != kEventComponentStarted && event->id != kEventAuthFailed) return 0;
        if (event->id == kEventComponentStarted && !event->sender) return 0;   // the handler needs the name
        RComEventQTask* task = RComEventQTask::Create(
            [this](RComEventQTask* t) {
                std::string seen = std::to_string(t->event.id) + ":" + (t->text ? t->text : "") + ":" +
                                   std::to_string(t->event.value);
                m_seen.push_back(seen + (GetCurrentThreadId() == m_queueThread ? "" : " (wrong thread)"));
                RComEventQTask::Release(t, 1);
            },
            event->id == kEventComponentStarted ? event->sender->name : nullptr, event);
        m_queue->PostToCallback(this, task);
        return 0;
    }
    ComponentEntry* GetEntry() override { return m_entry; }
    void Invoke(void* arg) override { RComEventQTask::Run(arg); }

    ComponentEntry* m_entry = nullptr;
    RComEventQ* m_queue = nullptr;
    std::atomic<DWORD> m_queueThread{0};
    std::atomic<bool> m_stopped{false};
    std::vector<std::string> m_seen;
};

// Component interface first in the object, the other interface first in the map.
class CTestPropertiesManager : public CTestComponent, public IPropertiesManager {
public:
    int Which() override { return 1; }
    RCOM_BEGIN_INTERFACE_MAP(CTestPropertiesManager)
    RCOM_INTERFACE_ENTRY(IPropertiesManager)
    RCOM_INTERFACE_ENTRY(IComponent)
    RCOM_END_INTERFACE_MAP()
};

class CTestTransactionManager : public ITransactionManager, public CTestComponent {
public:
    int Which() override { return 2; }
    RCOM_BEGIN_INTERFACE_MAP(CTestTransactionManager)
    RCOM_INTERFACE_ENTRY(ITransactionManager)
    RCOM_INTERFACE_ENTRY(IComponent)
    RCOM_END_INTERFACE_MAP()
};

class CTestK4 : public IK4Like, public CTestComponent {
public:
    RCOM_BEGIN_INTERFACE_MAP(CTestK4)
    RCOM_INTERFACE_ENTRY(IK4Like)
    RCOM_INTERFACE_ENTRY(IComponent)
    RCOM_END_INTERFACE_MAP()
};

// Counts AddRef on each interface part.
class CCounting : public IPropertiesManager, public IComponent {
public:
    uint32_t QueryInterface(const char* name, void** out) override {
        return CRComObjectRootBase::InternalQueryInterface(this, GetInterfaceMap(), name, out);
    }
    void AddRef() override { ++addRefs; }
    void Release() override {}
    int Which() override { return 3; }
    uint32_t Initialize(IExec*, ComponentEntry*) override { return 0; }
    uint8_t Shutdown(uint32_t) override { return 1; }
    uint32_t OnEvent(RComEvent*) override { return 0; }
    ComponentEntry* GetEntry() override { return nullptr; }
    int addRefs = 0;
    RCOM_BEGIN_INTERFACE_MAP(CCounting)
    RCOM_INTERFACE_ENTRY(IPropertiesManager)
    RCOM_INTERFACE_ENTRY(IComponent)
    RCOM_END_INTERFACE_MAP()
};

}  // namespace

TEST(ObjectModel, ObjectAnswersTheFirstMapEntry) {
    IComponent* pm = GetBuiltInComponent<CTestPropertiesManager>();
    auto* pmObject = static_cast<CTestPropertiesManager*>(pm);
    void* out = nullptr;
    ASSERT_EQ(pm->QueryInterface("IObject", &out), kRComOk);
    EXPECT_EQ(out, static_cast<IPropertiesManager*>(pmObject));
    EXPECT_EQ(static_cast<IPropertiesManager*>(out)->Which(), 1);
    ASSERT_EQ(pm->QueryInterface("IComponent", &out), kRComOk);
    EXPECT_EQ(out, static_cast<IComponent*>(pmObject));
    // Its component part is first in the object, so the properties part is not at 0.
    EXPECT_NE(CTestPropertiesManager::GetInterfaceMap()[0].offset, 0u);
    EXPECT_EQ(CTestPropertiesManager::GetInterfaceMap()[1].offset, 0u);
    EXPECT_EQ(CTestPropertiesManager::GetInterfaceMap()[2].interfaceName, nullptr);

    IComponent* tm = GetBuiltInComponent<CTestTransactionManager>();
    ASSERT_EQ(tm->QueryInterface("IObject", &out), kRComOk);
    EXPECT_EQ(static_cast<ITransactionManager*>(out)->Which(), 2);
    // Any interface part answers for the whole object.
    IObject* viaPart = static_cast<ITransactionManager*>(out);
    ASSERT_EQ(viaPart->QueryInterface("IComponent", &out), kRComOk);
    EXPECT_EQ(out, tm);
}

TEST(ObjectModel, NamesCompareExactly) {
    IComponent* pm = GetBuiltInComponent<CTestPropertiesManager>();
    void* out = &out;
    for (const char* name : {"iobject", "IObject ", "ipropertiesmanager", "IK4Like", "", "IRComEventQCallback"}) {
        out = &out;
        EXPECT_EQ(pm->QueryInterface(name, &out), kRComNoInterface) << name;
        EXPECT_EQ(out, nullptr) << name;
    }
    EXPECT_EQ(pm->QueryInterface("IObject", nullptr), kRComNullPointer);
    EXPECT_EQ(pm->QueryInterface(nullptr, &out), kRComNoInterface);
}

TEST(ObjectModel, LookupAddRefsTheFoundPart) {
    CCounting object;
    void* out = nullptr;
    EXPECT_EQ(object.QueryInterface("IComponent", &out), kRComOk);
    EXPECT_EQ(out, static_cast<IComponent*>(&object));
    EXPECT_EQ(object.QueryInterface("IPropertiesManager", &out), kRComOk);
    EXPECT_EQ(out, static_cast<IPropertiesManager*>(&object));
    EXPECT_EQ(object.QueryInterface("ITransactionManager", &out), kRComNoInterface);
    EXPECT_EQ(object.addRefs, 2);
}

TEST(ObjectModel, BuiltInComponentsByName) {
    EXPECT_EQ(GetComponent("RCOM_pm"), nullptr);   // not registered yet
    EXPECT_TRUE(RegisterBuiltInComponent("RCOM_pm", &GetBuiltInComponent<CTestPropertiesManager>));
    EXPECT_TRUE(RegisterBuiltInComponent("RCOM_tm", &GetBuiltInComponent<CTestTransactionManager>));
    EXPECT_FALSE(RegisterBuiltInComponent("RCOM_xx", &GetBuiltInComponent<CTestK4>));
    EXPECT_FALSE(RegisterBuiltInComponent(nullptr, &GetBuiltInComponent<CTestK4>));
    static ComponentRegistrar k4("RCOM_k4", &GetBuiltInComponent<CTestK4>);

    const char* order[] = {"RCOM_log", "RCOM_pm", "RCOM_tm", "RCOM_k4"};
    for (int i = 0; i < kBuiltInComponentCount; ++i) EXPECT_STREQ(BuiltInComponents()[i].name, order[i]);

    IComponent* pm = GetComponent("RCOM_pm");
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(GetComponent("RCOM_pm"), pm);   // one object
    pm->Release();
    pm->Release();
    EXPECT_EQ(GetComponent("RCOM_pm"), pm);
    void* out = nullptr;
    EXPECT_EQ(pm->QueryInterface("IPropertiesManager", &out), kRComOk);   // still alive
    EXPECT_NE(GetComponent("RCOM_k4"), nullptr);
    EXPECT_NE(GetComponent("RCOM_k4"), pm);
    for (const char* name : {"RCOM_PM", "RCOM_pm ", "RCOM_xx", "", "RCOM_log"}) EXPECT_EQ(GetComponent(name), nullptr) << name;
    EXPECT_EQ(GetComponent(nullptr), nullptr);

    // The executable exports it by name.
    typedef IComponent* (*GetComponentFn)(const char*);
    auto exported = reinterpret_cast<GetComponentFn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(nullptr), "GetComponent")));
    ASSERT_NE(exported, nullptr);
    EXPECT_EQ(exported("RCOM_tm"), GetComponent("RCOM_tm"));
}

TEST(ObjectModel, ComponentQueuesEventsForItsOwnThread) {
    CRComObjectNoRef<CTestK4> k4;
    ComponentEntry self{};
    ComponentEntry sender{};
    strcpy(sender.name, "RCOM_tm");
    ASSERT_EQ(k4.Initialize(nullptr, &self), 0u);
    EXPECT_EQ(k4.GetEntry(), &self);
    EXPECT_EQ(self.state, kEntryStarted);

    RComEvent started{&sender, kEventComponentStarted, 0, 0};
    RComEvent anonymous{nullptr, kEventComponentStarted, 0, 0};
    RComEvent failed{&sender, kEventAuthFailed, 0, 607};
    RComEvent other{&sender, kEventDialUpLost, 0, 0};
    for (RComEvent* e : {&started, &anonymous, &other, &failed}) EXPECT_EQ(k4.OnEvent(e), 0u);
    strcpy(sender.name, "changed");   // the task holds its own copy of the name
    EXPECT_EQ(k4.Shutdown(0), 1);
    EXPECT_TRUE(k4.m_stopped.load());
    EXPECT_NE(k4.m_queueThread.load(), GetCurrentThreadId());
    EXPECT_EQ(k4.m_seen, (std::vector<std::string>{"6:RCOM_tm:0", "401::607"}));
}

TEST(RComEvent, ParamHoldsAPointer) {
    static const char text[] = "DISPLAY";
    RComEvent e{nullptr, kEventServerCommands, reinterpret_cast<uintptr_t>(text), 0};
    EXPECT_STREQ(reinterpret_cast<const char*>(e.param), "DISPLAY");
}
