// The client's settings record, filled from the property store by the accelerator
// component and carried by the accelerator thread, the managers and the engine facade.
// The stored settings' fields are declared with the settings; the rest (the parsed
// and worked-out values) are written here.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Shared/SettingDecls.h"
#include "Shared/UserSettings.h"
#include "client/utils/K4Lists.h"

// A set of the settings table's rows, by their place in it (SettingRows).
using SettingRowSet = std::bitset<192>;

struct AcceleratorParams : UserSettings {
    // The declared settings' fields beyond the user's.
    ACC_SETTINGS(ACC_SETTING_FIELD, ACC_SETTING_NONE, ACC_SETTING_NONE)

    std::vector<ProxyAddress> m_ProxyAddresses;  // m_ServerList parsed
    std::map<int, double> m_CompressionRatios;   // "cmprratio" by position
    int32_t m_BrandMatch = 0;
    int32_t m_ReservedFlag = 1;
    int32_t m_UiQuality = 0;
    // The user's own settings for which the collector found nothing stored: their
    // values are only defaults.
    SettingRowSet m_NotStored;
};
