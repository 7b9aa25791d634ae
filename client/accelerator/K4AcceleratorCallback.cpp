/*
 * Turns the engine's three version numbers into two text properties, then announces the
 * component's start whether or not they could be stored.
 */
#include "client/accelerator/K4AcceleratorCallback.h"

#include <string>

#include "client/component/K4Component.h"
#include "framework/IPropertiesManager.h"

void K4AcceleratorCallback::OnVersion(uint32_t major, uint32_t minor, uint32_t build) {
    if (m_properties) {
        const std::string version = std::to_string(major) + "." + std::to_string(minor);
        // Major 5, minor 2 and build 117 are stored as "5.2" and "117".
        m_properties->PutString(m_self, "qzappver", version.c_str());
        m_properties->PutString(m_self, "qzbldnum", std::to_string(build).c_str());
    }
    (void)m_component;  // the start is announced through the component's own link
    CK4Component::AnnounceStarted();
}
