// The white-space sets of numeric text: the characters that isspace
// accepts in the C locale (blank, tab, line feed, vertical tab, form feed,
// carriage return), whatever locale the application has set, and the
// narrower set of blank, tab and the two line ends.
#pragma once

namespace KELDOR {

// True for the code points 0x20 and 0x09 to 0x0D.
constexpr bool isCLocaleSpace(unsigned int codepoint) {
    return codepoint == 0x20 || (codepoint >= 0x09 && codepoint <= 0x0D);
}

// True for the code points 0x20, 0x09, 0x0A and 0x0D.
constexpr bool isBlankTabOrLineEnd(unsigned int codepoint) {
    return codepoint == 0x20 || codepoint == 0x09 || codepoint == 0x0A || codepoint == 0x0D;
}

} // namespace KELDOR
