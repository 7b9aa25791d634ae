// Property names. The property file writes a name as an element's tag, so only
// letters, digits and "_" read back as the same name; the store takes no other.
// A per-user setting is kept under its base name, "_" and the user id, whose
// letters, digits and "_" stay as they are (so stores of such ids still read)
// and whose other bytes each become "_" and two hexadecimal digits. Portable.
#pragma once

#include <string>

// Non-empty, letters, digits and "_" only, no longer than the file's reader takes.
bool IsPropertyName(const char* name);
// The user id as it stands in a property name.
std::string EncodeUserIdForName(const std::string& user);
// "_" and the encoded user id: what follows a base name for that user.
std::string UserPropertySuffix(const std::string& user);
// The base name, "_" and the encoded user id.
std::string PerUserPropertyName(const char* base, const std::string& user);
// A name as read from the property file: one that earlier versions wrote with the
// user id as it stood becomes the name the store keeps that user's setting under.
std::string StoredPropertyName(const std::string& name);
