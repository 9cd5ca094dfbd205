#include "Encoding/DecimalText.hpp"

#include <cstdio>

namespace KELDOR {

namespace {

// Beyond this many places the free form switches to exponent notation.
constexpr int MAX_PLAIN_PLACES = 64;

} // namespace

DecimalDigits::DecimalDigits(const Decimal& value) {
    count = value.getDigits(digit);
    exponent = value.getExponent();
    integerDigits = count + exponent;
    negative = value.isNegative();
}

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
    auto exponentSuffix = [&](int e) {
        n += static_cast<std::size_t>(std::snprintf(text + n, DECIMAL_FREE_TEXT_SIZE - n, "E%d", e));
    };
    if (h <= 0) {
        text[n++] = '0';
        text[n++] = '.';
        if (-d.exponent > MAX_PLAIN_PLACES) {
            digits(0, d.count);
            exponentSuffix(h);
            return n;
        }
        for (int i = 0; i < -h; ++i) text[n++] = '0';
        digits(0, d.count);
    } else if (h < d.count) {
        digits(0, h);
        text[n++] = '.';
        digits(h, d.count);
    } else if (h > MAX_PLAIN_PLACES) {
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

} // namespace KELDOR
