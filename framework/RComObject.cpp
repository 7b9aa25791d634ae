/*
 * Answers interface lookups by name and keeps the table of built-in components. A lookup walks the
 * class's interface map and turns the matching row's offset into a pointer to that part of the
 * object. RegisterBuiltInComponent fills a table row's get function, which GetComponent later
 * calls to obtain the component; both go through BuiltInComponents.
 */
#include "framework/RComObject.h"

#include <cstring>

uint32_t CRComObjectRootBase::InternalQueryInterface(void* object, const InterfaceMapEntry* map, const char* name,
                                                      void** out) {
    if (!out) return kRComNullPointer;
    *out = nullptr;
    if (!object || !map || !name || !map[0].interfaceName) return kRComNoInterface;
    const InterfaceMapEntry* found = nullptr;
    if (strcmp(name, "IObject") == 0) {
        found = &map[0];
    } else {
        for (const InterfaceMapEntry* e = map; e->interfaceName; ++e) {
            if (strcmp(name, e->interfaceName) == 0) {
                found = e;
                break;
            }
        }
    }
    if (!found) return kRComNoInterface;
    // Each interface has its own part of the object: with an offset of 8, the caller gets object +
    // 8, not the object's start.
    void* part = static_cast<char*>(object) + found->offset;
    static_cast<IObject*>(part)->AddRef();
    *out = part;
    return kRComOk;
}

ComponentRegistration* BuiltInComponents() {
    // A local static is built on the first call, so registrars in other source files can use it
    // whatever order the static initialisers run in.
    static ComponentRegistration table[kBuiltInComponentCount] = {
        {"RCOM_log", nullptr}, {"RCOM_pm", nullptr}, {"RCOM_tm", nullptr}, {"RCOM_k4", nullptr}};
    return table;
}

bool RegisterBuiltInComponent(const char* name, IComponent* (*get)()) {
    if (!name) return false;
    ComponentRegistration* table = BuiltInComponents();
    for (int i = 0; i < kBuiltInComponentCount; ++i) {
        if (strcmp(table[i].name, name) == 0) {
            // Registering the same name again replaces the earlier function.
            table[i].get = get;
            return true;
        }
    }
    return false;
}

extern "C" IComponent* GetComponent(const char* name) {
    if (!name) return nullptr;
    ComponentRegistration* table = BuiltInComponents();
    for (int i = 0; i < kBuiltInComponentCount; ++i) {
        if (strcmp(table[i].name, name) == 0) return table[i].get ? table[i].get() : nullptr;
    }
    return nullptr;
}
