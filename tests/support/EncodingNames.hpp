// Short names of the text encodings that tests pass with their texts
// (using keldor::test::Ascii), one definition for every test.
#pragma once

#include "Interfaces/KELDOR/public/KELDOR_StringEncodingType.hpp"

namespace keldor::test {

inline constexpr auto Ascii = KELDOR_StringEncodingType::Ascii;
inline constexpr auto UTF8 = KELDOR_StringEncodingType::UTF8;

}  // namespace keldor::test
