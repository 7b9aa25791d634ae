// Fills a text of the resource library that holds %s and %d places: each place
// takes the next argument in order ("%%" is a percent sign, a place without an
// argument stays as it is). The arguments may be outside text; nothing is
// interpreted as a printf format. Portable.
#pragma once

#include <initializer_list>
#include <string>

namespace Ui {

std::string FillFormat(const std::string& format, std::initializer_list<std::string> args);

}  // namespace Ui
