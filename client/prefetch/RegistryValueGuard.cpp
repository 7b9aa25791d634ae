/*
 * Swaps one registry value while a guard object lives and lets the old value survive a process
 * that dies in between. Apply reads the current value, stores a copy under the pending key and
 * only then writes the new one; Restore, which the destructor also calls, writes the old value
 * back and then drops the copy. RestorePending needs no guard object and cannot tell a live
 * guard's copy from one left by a crash, so it belongs where no guard holds a value.
 */
#include "client/prefetch/RegistryValueGuard.h"

#include <vector>

// RestorePending finds its copies by these names, so a value guarded without a row here would not
// come back after a crash.
const GuardedBrowserValue kGuardedBrowserValues[2] = {
    {"Check_Associations", HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Internet Explorer\\Main", REG_SZ, "no", 0},
    {"NoSplash", HKEY_LOCAL_MACHINE, "SOFTWARE\\Policies\\Microsoft\\Internet Explorer\\Infodelivery\\Restrictions",
     REG_DWORD, nullptr, 1},
};

namespace {

// The pending copy is stored with the value's own type, under the value's name.
bool StorePending(const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, RegistryValueGuard::kPendingKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    bool ok = RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

void DropPending(const char* name) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, RegistryValueGuard::kPendingKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    RegDeleteValueA(key, name);
    RegCloseKey(key);
}

}  // namespace

RegistryValueGuard::RegistryValueGuard(const char* valueName, const char* newText)
    : m_valueName(valueName), m_newText(newText), m_type(REG_SZ) {}

RegistryValueGuard::RegistryValueGuard(const char* valueName, DWORD newValue)
    : m_valueName(valueName), m_newValue(newValue), m_type(REG_DWORD) {}

RegistryValueGuard::~RegistryValueGuard() { Restore(); }

// A missing value or one of another type fails, and Apply then changes nothing. Restore therefore
// never has to delete a value that did not exist before.
bool RegistryValueGuard::ReadCurrent(std::string& text, DWORD& value) const {
    DWORD type = 0, size = 0;
    if (m_type == REG_DWORD) {
        size = sizeof value;
        return RegQueryValueExA(m_key, m_valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                   ERROR_SUCCESS &&
               type == REG_DWORD && size == sizeof value;
    }
    if (RegQueryValueExA(m_key, m_valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) {
        return false;
    }
    // A REG_SZ may be stored without its null. The extra zero byte ends it: "no" stored as 2 bytes
    // gets a buffer of 3.
    std::vector<char> buffer(size + 1, '\0');
    if (RegQueryValueExA(m_key, m_valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
        ERROR_SUCCESS) {
        return false;
    }
    text.assign(buffer.data());
    return true;
}

bool RegistryValueGuard::Write(const std::string& text, DWORD value) const {
    if (m_type == REG_DWORD) {
        return RegSetValueExA(m_key, m_valueName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                              sizeof value) == ERROR_SUCCESS;
    }
    return RegSetValueExA(m_key, m_valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

void RegistryValueGuard::Apply(HKEY hive, const char* path) {
    // An open key means Apply has already run. A second pass would read the session's value and
    // take it for the user's.
    if (m_key || RegOpenKeyExA(hive, path, 0, KEY_ALL_ACCESS, &m_key) != ERROR_SUCCESS) return;
    if (!ReadCurrent(m_oldText, m_oldValue)) return;
    if (m_type == REG_DWORD ? m_oldValue == m_newValue : m_oldText == m_newText) return;
    // The user's value is safe under our key before it is replaced.
    bool kept = m_type == REG_DWORD ? StorePending(m_valueName.c_str(), REG_DWORD, &m_oldValue, sizeof m_oldValue)
                                    : StorePending(m_valueName.c_str(), REG_SZ, m_oldText.c_str(),
                                                   static_cast<DWORD>(m_oldText.size() + 1));
    if (!kept) return;
    m_changed = Write(m_newText, m_newValue);
    // The registry still holds the user's value here, so a copy left behind would only overwrite
    // later changes at the next start.
    if (!m_changed) DropPending(m_valueName.c_str());
}

void RegistryValueGuard::Restore() {
    // If writing back fails the copy stays, and RestorePending can try again.
    if (m_changed && Write(m_oldText, m_oldValue)) DropPending(m_valueName.c_str());
    m_changed = false;
    if (m_key) RegCloseKey(m_key);
    m_key = nullptr;
}

void RegistryValueGuard::RestorePending() {
    HKEY pending;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kPendingKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &pending) != ERROR_SUCCESS) {
        return;
    }
    for (const GuardedBrowserValue& guarded : kGuardedBrowserValues) {
        BYTE data[1024] = {};
        // The last byte is held back as a terminator. A copy longer than 1023 bytes fails the
        // query and stays pending.
        DWORD size = sizeof data - 1, type = 0;
        if (RegQueryValueExA(pending, guarded.name, nullptr, &type, data, &size) != ERROR_SUCCESS) continue;
        if (type == guarded.type && (type == REG_SZ || size == sizeof(DWORD)) &&
            RegSetKeyValueA(guarded.hive, guarded.path, guarded.name, type, data, size) != ERROR_SUCCESS) {
            continue;  // kept for the next start
        }
        RegDeleteValueA(pending, guarded.name);
    }
    RegCloseKey(pending);
}
