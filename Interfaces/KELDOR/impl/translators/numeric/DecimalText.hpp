// Text forms of a DECIMAL value for the text outputs: the floating form of
// a column without fixed scale and the fixed form with exactly s fraction
// digits of a DECIMAL(p, s) column.
#pragma once

#include <cstddef>

#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Encoding/ClientRetcode.hpp"
#include "Encoding/Decimal.hpp"

namespace KELDOR::Conversion::DecimalText {

// The value's digits d1...dn, its sign and h = n + exponent, the number of
// digits before the point.
struct Digits {
    unsigned char digit[40];
    int count;
    int exponent;
    int integerDigits;  // h
    bool negative;

    explicit Digits(const Decimal& value);
};

// Room for the floating form: sign, "0.", 64 zeros, 35 digits or the
// exponent form.
constexpr std::size_t FLOATING_TEXT_SIZE = 104;

// The floating form ("0", "-0.00123", "1.5", "1.E70", "0.123E-70");
// returns its length.
std::size_t floatingForm(const Digits& digits, char (&text)[FLOATING_TEXT_SIZE]);

// The fixed form with `scale` fraction digits, written straight into the
// host buffer: the length indicator gets the full length; with `terminate`
// at most datalength - 1 characters and a NUL. KELDOR_DATA_TRUNC when the
// buffer was short or fraction digits of the value were dropped. The
// caller has tested the precision.
KELDOR_Retcode writeFixedForm(const Digits& digits, int scale, char* data, KELDOR_Length datalength,
                              KELDOR_Length* lengthindicator, bool terminate);

} // namespace KELDOR::Conversion::DecimalText
