// The text of an error message: the resource library's message with the
// error's argument put in place of its "%s". Portable.
#pragma once

#include <string>

namespace Ui {

// Longest error text kept (the message buffer holds one more for its end).
constexpr size_t kErrorTextMax = 2047;

// The message with the first "%s" replaced by the argument and "%%" made "%";
// any other conversion stays as written, so outside text never acts as a format.
// Cut to kErrorTextMax characters.
std::string FormatErrorText(const std::string& message, const std::string& argument);

}  // namespace Ui
