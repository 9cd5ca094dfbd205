// The decimal digits of the C locale, for the parsers that must not follow
// the current locale.
#pragma once

namespace ubxc::impl {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace ubxc::impl
