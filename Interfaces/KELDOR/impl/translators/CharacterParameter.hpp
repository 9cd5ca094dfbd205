// Byte lengths of UCS-2 and UCS-4 text without trailing pad characters.
// Translator::addCharacterData<N> (declared with the translator) is
// instantiated for the encodings 1, 2, 3, 4, 8 and 9.
#pragma once

#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

namespace KELDOR::Conversion {

// The byte length of the text (rounded down to whole units) without its
// trailing units of `padchar` (the other bytes of the unit zero).
KELDOR_Length ucs2_padlength(const unsigned char* data, KELDOR_Length length, unsigned char padchar,
                             bool littleendian);
KELDOR_Length ucs4_padlength(const unsigned char* data, KELDOR_Length length, unsigned char padchar,
                             bool littleendian);

} // namespace KELDOR::Conversion
