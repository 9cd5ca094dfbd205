// The digits of decimal values and their fixed and free text forms.
#include "Encoding/DecimalText.hpp"

#include <cstdio>

namespace KELDOR {

namespace {

// Beyond this many places the free form switches to exponent notation.
constexpr int MAX_PLAIN_PLACES = 64;

} // namespace

// Copies the digits first, since integerDigits builds on their count: 12345 with exponent -2 gives
// 3. For a zero the count is 0 and integerDigits is just the exponent, so users of the struct test
// count first.
DecimalDigits::DecimalDigits(const Decimal& value) {
    count = value.getDigits(digit);
    exponent = value.getExponent();
    integerDigits = count + exponent;
    negative = value.isNegative();
}

// digitsOf fills digit while count is being initialized. integerDigits then reads count, which
// relies on count being declared before it in the struct.
DecimalDigits::DecimalDigits(unsigned __int128 magnitude, int magnitudeExponent, bool negativeSign)
    : count(Decimal::digitsOf(static_cast<std::uint64_t>(magnitude >> 64), static_cast<std::uint64_t>(magnitude),
                              digit)),
      exponent(magnitudeExponent), integerDigits(count + magnitudeExponent), negative(negativeSign) {}

std::size_t decimalFreeText(const DecimalDigits& d, char (&text)[DECIMAL_FREE_TEXT_SIZE]) {
    std::size_t n = 0;
    if (d.count == 0) {
        text[n++] = '0';
        text[n] = '\0';
        return n;
    }
    if (d.negative) text[n++] = '-';
    const int h = d.integerDigits;
    auto digits = [&](int from, int to) {
        for (int i = from; i < to; ++i) text[n++] = static_cast<char>('0' + d.digit[i]);
    };
    // snprintf writes the terminator too, so the branches that end with this suffix return without
    // adding one.
    auto exponentSuffix = [&](int e) {
        n += static_cast<std::size_t>(std::snprintf(text + n, DECIMAL_FREE_TEXT_SIZE - n, "E%d", e));
    };
    if (h <= 0) {
        text[n++] = '0';
        text[n++] = '.';
        // Counts all fraction places, the digits included: 12E-72 has 72 places and h = -70, and
        // comes out as "0.12E-70".
        if (-d.exponent > MAX_PLAIN_PLACES) {
            digits(0, d.count);
            exponentSuffix(h);
            return n;
        }
        // 123E-5 has h = -2, so two zeros precede the digits: "0.00123".
        for (int i = 0; i < -h; ++i) text[n++] = '0';
        digits(0, d.count);
    } else if (h < d.count) {
        digits(0, h);
        text[n++] = '.';
        digits(h, d.count);
    } else if (h > MAX_PLAIN_PLACES) {
        // Moving the point behind the first digit lowers the exponent by one from h: 12E69 has h =
        // 71 and gives "1.2E70".
        digits(0, 1);
        text[n++] = '.';
        digits(1, d.count);
        exponentSuffix(h - 1);
        return n;
    } else {
        digits(0, d.count);
        for (int i = d.count; i < h; ++i) text[n++] = '0';
    }
    text[n] = '\0';
    return n;
}

DecimalFixedText decimalFixedText(const DecimalDigits& d, int scale, char* text, std::int64_t room) {
    const bool zero = d.count == 0;
    const std::int64_t h = zero ? 0 : d.integerDigits;
    const bool negative = d.negative && !zero;
    const std::int64_t integerLength = h > 1 ? h : 1;
    // Worked out from the digits and the scale alone, so a short room still reports the full
    // length: -12.345 at scale 2 is "-12.34", length 6, with fractionCut set. The cut is judged by
    // the exponent, so 1.500 at scale 2 reports one as well.
    const DecimalFixedText form{(negative ? 1 : 0) + integerLength + (scale > 0 ? scale + 1 : 0),
                                !zero && -static_cast<std::int64_t>(d.exponent) > scale};
    std::int64_t n = 0;
    auto put = [&](char c) { text[n++] = c; };
    auto digitAt = [&](std::int64_t index) {
        return index >= 0 && index < d.count ? static_cast<char>('0' + d.digit[index]) : '0';
    };
    if (negative && n < room) put('-');
    // Each write is guarded by room, which also ends the loop early for a value with thousands of
    // integer digits.
    for (std::int64_t i = 0; i < integerLength && n < room; ++i) put(h <= 0 ? '0' : digitAt(i));
    if (scale > 0 && n < room) put('.');
    // Fraction place k holds digit h + k: zeros while that is before the
    // first digit or after the last.
    for (std::int64_t k = 0; k < scale && n < room; ++k) put(digitAt(h + k));
    return form;
}

} // namespace KELDOR
