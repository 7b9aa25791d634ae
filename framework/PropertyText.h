// The text of a property file, and the property elements of any XML text (the
// AUTH reply's data): one property per line, "<" name ">" value "</" name ">".
// Values are escaped on write and unescaped on read, line breaks included, so a
// value never reads back as more than itself. Portable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Each element of the text, its tag as the name, its value unescaped: the
// element's text (CDATA sections as they stand), or else its attribute v. Elements
// with neither give nothing.
void ForEachPropertyElement(const char* text, uint32_t length,
                            const std::function<void(const std::string& name, const std::string& value)>& take);

// Each line of a property file's text that can carry properties: split at LF or CR,
// up to the first zero byte (the writer's fill), without empty lines and "#" comments.
void ForEachPropertyLine(const char* text, size_t length, const std::function<void(const char* line, uint32_t length)>& take);

// One property's line, "\n" included.
std::string PropertyLine(const char* name, const char* value);
