// Decimal text to binary floating point without the C library's locale.
//
// The grammar: an optional "+" or "-" (no leading blanks), digits with at
// most one ".", and an optional exponent: "e" or "E", an optional sign (a
// blank counts as "+"), and digits; an "e" without digits is ignored.
// Reading stops at the first character that does not fit; words for
// infinity or not-a-number and hexadecimal forms read as 0. A text without
// any non-zero digit gives +0.0. Every other text gives the correctly
// rounded value of the result type (to nearest, ties to even): infinity
// beyond the largest finite value, zero or a subnormal below the smallest
// normal one. None of the readers reports where the number ended.
#pragma once

namespace ubxc {

double strtod(const char* text);
float strtof(const char* text);
long double strtold(const char* text);

}  // namespace ubxc
