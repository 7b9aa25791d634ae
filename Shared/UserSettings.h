// The user's settings as the user interface shows and edits them: the client's
// record derives from this, and the user interface keeps one, so both read the
// same fields under the same names. Declared with the other settings. Portable.
#pragma once

#include "Shared/SettingDecls.h"

struct UserSettings {
    ACC_SETTINGS(ACC_SETTING_NONE, ACC_SETTING_NONE, ACC_SETTING_FIELD)
};

// Takes the settings the user changes (those declared the user's own) from one
// set into another; the server's switches shown beside them stay.
inline void TakeUsersOwn(const UserSettings& from, UserSettings& into) {
#define ACC_TAKE_OWN(name, field, ...) \
    if (Setting::name.Has(Setting::kUserOwn)) into.field = from.field;
    ACC_SETTINGS(ACC_SETTING_NONE, ACC_SETTING_NONE, ACC_TAKE_OWN)
#undef ACC_TAKE_OWN
}
