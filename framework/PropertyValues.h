// How the property store turns its text values into typed ones and back. Every
// value is kept as text; the typed reads and writes of the store (and of any
// stand-in for it) go through these. Portable.
#pragma once

#include <cstdint>
#include <string>

// An integer property: leading blanks, an optional sign, the leading digits; the
// rest is ignored. Saturates at the range of int64_t.
int64_t ParsePropertyInteger(const char* text);
// An int property: the integer reading held to the range of int32_t.
int32_t PropertyInt32(int64_t read);
// An unsigned property: every value an unsigned write leaves reads back unchanged;
// negative readings keep their two's-complement form down to INT32_MIN.
uint32_t PropertyUInt32(int64_t read);
// A floating property: strtod's reading of the text (0 when it has no number).
double ParsePropertyDouble(const char* text);

// The text kept for an integer value: its decimal digits.
std::string IntegerPropertyText(int64_t value);
// The text kept for a floating value: "%g".
std::string DoublePropertyText(double value);
