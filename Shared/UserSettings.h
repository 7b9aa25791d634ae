// The user's settings as the user interface shows and edits them: the client's
// record derives from this, and the user interface keeps one, so both read the
// same fields under the same names. Declared with the other settings. Portable.
#pragma once

#include "Shared/SettingDecls.h"

struct UserSettings {
    ACC_SETTINGS(ACC_SETTING_NONE, ACC_SETTING_NONE, ACC_SETTING_FIELD)
};
