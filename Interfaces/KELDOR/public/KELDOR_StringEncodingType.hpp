// The numbering of text encodings that the client's interfaces use. The
// encoding support library's char_encoding uses the same numbers, so a value
// of one is a value of the other.
#pragma once

struct KELDOR_StringEncodingType {
    enum Encoding {
        Unknown = 0,
        Ascii = 1,
        UCS2 = 2,  // big-endian
        UCS2BE = 2,
        UCS2Swapped = 3,  // little-endian
        UCS2LE = 3,
        UTF8 = 4,
        CESU8 = 5,
        UTF16BE = 6,
        UTF16LE = 7,
        UCS4BE = 8,
        UCS4LE = 9,
    };
};
