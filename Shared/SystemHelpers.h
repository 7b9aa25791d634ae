// Small wrappers over user-interface, resource and RAS calls. Nothing throws.
#pragma once

#include <windows.h>
#include <string>

// String id of the module (LoadStringA into 512 characters); empty when missing.
std::string LoadResourceString(HMODULE module, UINT id);

int ShowMessageBoxEx(HWND owner, const char* text, const char* caption, UINT style, WORD languageId);

// The device name of a phone-book entry whose device type is "modem", copied into the
// buffer (zeroed first; it must hold 129 characters); its length, else 0.
// "rasapi32.dll" is loaded for the call and freed again.
DWORD GetModemDeviceName(const char* entryName, char* buffer, DWORD size);
