// The framework's component object model: objects whose interfaces are found by
// name string, the components built on it, and the built-in component table.
// No reference counting: AddRef and Release do nothing for the built-in
// components and the executive; every built-in component is one process-wide
// object from its first request to process exit.
#pragma once

#include <cstdint>
#include <type_traits>

#include "Shared/Sync/Lockable.h"
#include "framework/RComEvent.h"

class IExec;   // the executive's services to components

// Results of the framework's calls.
enum RComResult : uint32_t {
    kRComOk = 0,
    kRComNotStarted = 2,     // component missing or not started
    kRComNoInterface = 3,
    kRComNullPointer = 4,
};

class IObject {
public:
    virtual ~IObject() = default;
    // 0 and *out set when the object answers the interface name (case-sensitive),
    // 3 with *out null when it does not, 4 when out is null. "IObject" answers the
    // object's first interface.
    virtual uint32_t QueryInterface(const char* name, void** out) = 0;
    virtual void AddRef() = 0;
    virtual void Release() = 0;
};

// The contract of every component.
class IComponent : public IObject {
public:
    // Keeps the executive and the component's own entry, creates and starts its queue.
    // 0 success, 1 failure.
    virtual uint32_t Initialize(IExec* exec, ComponentEntry* self) = 0;
    // Stops the queue; 1 when the component is released at once, anything else when
    // its release is still pending.
    virtual uint8_t Shutdown(uint32_t arg) = 0;
    // Runs on the broadcaster's thread: queues the work and returns 0 at once.
    virtual uint32_t OnEvent(RComEvent* event) = 0;
    virtual ComponentEntry* GetEntry() = 0;
};

// One row of a class's interface map: the interface's name and the distance of its
// part from the start of the object. A map ends with a row whose name is null.
struct InterfaceMapEntry {
    const char* interfaceName;
    uint32_t offset;
};

// Where the Interface part of a Class object starts, counted from the object's start.
template <class Class, class Interface>
uint32_t RComInterfaceOffset() {
    static_assert(std::is_base_of<IObject, Interface>::value, "map entries are framework interfaces");
    static_assert(std::is_base_of<Interface, Class>::value, "the class implements the interface");
    // The usual base-offset probe: a made-up address converted, never dereferenced.
    const uintptr_t probe = 0x10000;
    return uint32_t(reinterpret_cast<uintptr_t>(static_cast<Interface*>(reinterpret_cast<Class*>(probe))) - probe);
}

// Inside a component class:
//     RCOM_BEGIN_INTERFACE_MAP(CMyComponent)
//         RCOM_INTERFACE_ENTRY(IMine)
//         RCOM_INTERFACE_ENTRY(IComponent)
//     RCOM_END_INTERFACE_MAP()
#define RCOM_BEGIN_INTERFACE_MAP(Class)                         \
    static const InterfaceMapEntry* GetInterfaceMap() {         \
        typedef Class RComMapClass;                             \
        static const InterfaceMapEntry map[] = {
#define RCOM_INTERFACE_ENTRY(Interface) {#Interface, RComInterfaceOffset<RComMapClass, Interface>()},
#define RCOM_END_INTERFACE_MAP() \
    {nullptr, 0}                 \
    }                            \
    ;                            \
    return map;                  \
    }

class CRComObjectRootBase {
public:
    // The lookup behind every QueryInterface: 4 for a null out; else *out is cleared,
    // "IObject" answers the map's first row, any other name is compared exactly with
    // each row in order; on a match *out = object + offset, AddRef is called on it and
    // the result is 0; no match gives 3.
    static uint32_t InternalQueryInterface(void* object, const InterfaceMapEntry* map, const char* name, void** out);
};

// The lock model of classes that need an object lock.
struct CRComThreadSafeModel {
    typedef Sync::CriticalSection CriticalSection;
};

// A base without virtual operations that supplies an object lock.
template <class ThreadModel>
class CRComObjectRootT : public CRComObjectRootBase {
public:
    void Lock() { m_objectLock.Lock(); }
    void Unlock() { m_objectLock.Unlock(); }
    Sync::Lockable& ObjectLock() { return m_objectLock; }

private:
    typename ThreadModel::CriticalSection m_objectLock;
};

// Turns a component class (with an interface map) into an object: QueryInterface over
// its map, AddRef and Release that do nothing.
template <class T>
class CRComObjectNoRef final : public T {
public:
    uint32_t QueryInterface(const char* name, void** out) override {
        return CRComObjectRootBase::InternalQueryInterface(static_cast<T*>(this), T::GetInterfaceMap(), name, out);
    }
    void AddRef() override {}
    void Release() override {}
};

// The get function of a built-in component: the one object of T, made on the first
// call and destroyed at process exit; the result is its IComponent part.
template <class T>
IComponent* GetBuiltInComponent() {
    static CRComObjectNoRef<T> object;
    object.AddRef();
    return static_cast<IComponent*>(&object);
}

// One built-in component: its name and its get function.
struct ComponentRegistration {
    char name[16];
    IComponent* (*get)();
};

// The four built-in components "RCOM_log", "RCOM_pm", "RCOM_tm" and "RCOM_k4", in that order.
// A record's get function is null until the component registers it.
ComponentRegistration* BuiltInComponents();
const int kBuiltInComponentCount = 4;

// Fills the get function of the registration with that name; false for any other name.
bool RegisterBuiltInComponent(const char* name, IComponent* (*get)());

// For a static initialiser in the component's own source file:
//     static ComponentRegistrar registrar("RCOM_pm", &Get_RCOM_pm_Component);
// (the file must be linked in: refer to it from the program, as a static library
// drops object files nothing refers to).
struct ComponentRegistrar {
    ComponentRegistrar(const char* name, IComponent* (*get)()) { RegisterBuiltInComponent(name, get); }
};

// Export of the executable: the built-in component registered under that exact name,
// or null.
extern "C"
#if defined(_WIN32)
    __declspec(dllexport)
#endif
        IComponent* GetComponent(const char* name);
