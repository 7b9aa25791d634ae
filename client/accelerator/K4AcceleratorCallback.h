// What the accelerator thread tells the component once the engine is there:
// the engine's version, stored as properties, after which the component
// announces that it has started.
#pragma once

#include <cstdint>

class CK4Component;
class IPropertiesManager;
struct ComponentEntry;

class AcceleratorDataCallback {
public:
    virtual void OnVersion(uint32_t major, uint32_t minor, uint32_t build) = 0;
    virtual ~AcceleratorDataCallback() = default;
};

class K4AcceleratorCallback : public AcceleratorDataCallback {
public:
    // properties may be null: the version is then not stored.
    K4AcceleratorCallback(ComponentEntry* self, IPropertiesManager* properties, CK4Component* component)
        : m_self(self), m_properties(properties), m_component(component) {}
    // "qzappver" = "major.minor", "qzbldnum" = the build; then the component's start.
    void OnVersion(uint32_t major, uint32_t minor, uint32_t build) override;

private:
    ComponentEntry* m_self;
    IPropertiesManager* m_properties;
    CK4Component* m_component;
};
