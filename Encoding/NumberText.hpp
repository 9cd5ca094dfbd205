// Scanning of plain number text (integer digits, an optional point and
// fraction digits), shared by the decimal parser and the ODBC numeric
// parser, which differ in their digit limit and in what may follow.
#pragma once

#include <cstddef>

#include "Encoding/ClientRetcode.hpp"

namespace KELDOR::NumberText {

struct Digits {
    const char* integer = nullptr;
    std::size_t integerCount = 0;
    const char* fraction = nullptr;
    std::size_t fractionKept = 0;  // trailing zeros and digits beyond the limit left out
    const char* rest = nullptr;    // the first character after the digits
};

// Skips the C-locale white space.
const char* skipSpace(const char* text);

// Scans `text` (after sign and leading zeros). With a point, the characters
// before the first point must be digits; fraction digits beyond `maxDigits`
// digits in all are cut off, not rounded. KELDOR_OVERFLOW for more than
// `maxDigits` integer digits, KELDOR_NOT_OK for a non-digit before the point.
KELDOR_Retcode scan(const char* text, std::size_t maxDigits, Digits& digits);

// Whether the scanned number holds a digit: `zerosSkipped` tells whether
// the caller skipped leading zeros before it. A point alone is no number.
bool holdsDigit(const Digits& digits, bool zerosSkipped);

// The integer digits followed by the kept fraction digits.
unsigned __int128 coefficient(const Digits& digits);

} // namespace KELDOR::NumberText
