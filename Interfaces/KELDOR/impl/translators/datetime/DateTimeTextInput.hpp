// Steps that every date and time text input shares: the code unit width and
// host type of an encoding, trailing blanks, and the all-digit test that
// picks the compact forms.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/impl/translators/CharacterParameter.hpp"
#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTextInput.hpp"
#include "Encoding/char_encoding.hpp"

namespace KELDOR::Conversion::DateTimeTextInput {

using NumericTextInput::hostTypeOf;
using NumericTextInput::unitOf;

// The byte length without trailing blanks (U+0020 in the encoding).
template <int N>
KELDOR_Length withoutTrailingBlanks(const unsigned char* data, KELDOR_Length length) {
    if constexpr (N == 2 || N == 3) return ucs2_padlength(data, length, ' ', N == 3);
    if constexpr (N == 8 || N == 9) return ucs4_padlength(data, length, ' ', N == 9);
    while (length > 0 && data[length - 1] == ' ') --length;
    return length;
}

// Counts the characters when every one is a digit (or there is none);
// false at the first other character, a malformed UTF-8 sequence included.
template <int N>
bool allDigits(support::UC::char_iterator<N> it, unsigned& count) {
    count = 0;
    for (const support::UC::char_iterator<N> end = it.end(); it != end; ++it, ++count) {
        const std::uint32_t c = *it;
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The byte length of host text in encoding N in whole code units without
// trailing blanks; a terminator is looked for within 2^31-1 bytes at most.
// False for an invalid length indicator or a missing terminator.
template <int N>
bool trimmedTextLength(const unsigned char* data, const KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                       bool terminate, KELDOR_Length& length) {
    if (!NumericTextInput::hostTextLength(data, lengthindicator, datalength, terminate, unitOf<N>(), length)) {
        return false;
    }
    length -= length % unitOf<N>();
    length = withoutTrailingBlanks<N>(data, length);
    return true;
}

} // namespace KELDOR::Conversion::DateTimeTextInput
