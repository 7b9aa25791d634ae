// Values that go between two tags of the XML records the program builds, and
// back. Portable: no <windows.h>.
#pragma once

#include <cstdint>
#include <string>

// Makes a value safe to stand between two tags: a text holding any of & < > ' "
// is wrapped in one CDATA section, with every "]]>" inside it split across two
// sections so the value cannot end the section early; any other text is copied
// as it is; a null text gives "No Data". The result is a new heap text in *out
// (the caller releases it with free()); the return value is its length.
// Out of memory: *out is null and the result 0.
uint32_t XmlEscapeValue(const char* text, char** out);

// The text an element's raw value stands for: CDATA sections give their contents
// as they are, the five predefined entities and character references (&#N; and
// &#xN;, written as UTF-8) are decoded outside them; anything else is kept.
std::string XmlUnescapeValue(const char* value, uint32_t length);
