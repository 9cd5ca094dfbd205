// What a narrow output stream receives for wide text: UTF-8 for every
// Unicode character, and a visible escape for a value that is none.
#pragma once

#include <cstddef>

#include "ubx/string.hpp"

namespace ubxc::impl {

// The output for one wide character. A Unicode character (U+0000 to
// U+10FFFF without the surrogate halves) gives its UTF-8 bytes, which are
// written unformatted. A surrogate half gives the escape of its 16 bits
// ("@D8 00@" for 0xD800); any other value the escape of its four bytes
// ("@7F FF FF FF@"); an escape is written character by character with
// formatted insertion (escape set).
struct WideOutputPiece {
    char text[16];
    unsigned length;
    bool escape;
};

WideOutputPiece wideOutputPiece(wchar_t c);

// Appends the output of n wide characters to out.
void appendWideAsUtf8(basic_string<char>& out, const wchar_t* s, size_t n);

}  // namespace ubxc::impl
