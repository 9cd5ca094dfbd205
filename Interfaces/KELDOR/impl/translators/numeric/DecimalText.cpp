// Floating and fixed text forms of DECIMAL values.
#include "Interfaces/KELDOR/impl/translators/numeric/DecimalText.hpp"

#include <cstdio>
#include <cstring>

namespace KELDOR::Conversion::DecimalText {
namespace {

// Beyond this many places the floating form switches to exponent notation.
constexpr int MAX_PLAIN_PLACES = 64;

} // namespace

Digits::Digits(const Decimal& value) {
    count = value.getDigits(digit);
    exponent = value.getExponent();
    integerDigits = count + exponent;
    negative = value.isNegative();
}

std::size_t floatingForm(const Digits& d, char (&text)[FLOATING_TEXT_SIZE]) {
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
    if (h <= 0) {
        text[n++] = '0';
        text[n++] = '.';
        if (-d.exponent > MAX_PLAIN_PLACES) {
            digits(0, d.count);
            n += static_cast<std::size_t>(std::snprintf(text + n, FLOATING_TEXT_SIZE - n, "E%d", h));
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
        n += static_cast<std::size_t>(std::snprintf(text + n, FLOATING_TEXT_SIZE - n, "E%d", h - 1));
        return n;
    } else {
        digits(0, d.count);
        for (int i = d.count; i < h; ++i) text[n++] = '0';
    }
    text[n] = '\0';
    return n;
}

KELDOR_Retcode writeFixedForm(const Digits& d, int scale, char* data, KELDOR_Length datalength,
                              KELDOR_Length* lengthindicator, bool terminate) {
    const bool zero = d.count == 0;
    const int h = zero ? 0 : d.integerDigits;
    const bool negative = d.negative && !zero;
    const long long integerLength = h > 1 ? h : 1;
    const long long fullLength = (negative ? 1 : 0) + integerLength + (scale > 0 ? scale + 1 : 0);
    if (lengthindicator != nullptr) *lengthindicator = fullLength;
    const long long usable = datalength - (terminate ? 1 : 0) > 0 ? datalength - (terminate ? 1 : 0) : 0;
    const std::size_t room = static_cast<std::size_t>(usable < fullLength ? usable : fullLength);
    std::size_t length = 0;
    auto put = [&](char c) {
        if (length < room) data[length] = c;
        ++length;
    };
    if (negative) put('-');
    if (h <= 0) {
        put('0');
    } else {
        for (int i = 0; i < h && length < room; ++i) put(i < d.count ? static_cast<char>('0' + d.digit[i]) : '0');
    }
    if (scale > 0 && length < room) {
        put('.');
        for (int k = 0; k < scale && length < room; ++k) {
            // Fraction place k holds digit index h + k (leading zeros while negative).
            const int index = h + k;
            put(index >= 0 && index < d.count ? static_cast<char>('0' + d.digit[index]) : '0');
        }
    }
    if (terminate && datalength >= 1) data[room] = '\0';
    const bool fractionDropped = !zero && -d.exponent > scale;
    return static_cast<long long>(room) < fullLength || fractionDropped ? KELDOR_DATA_TRUNC : KELDOR_OK;
}

} // namespace KELDOR::Conversion::DecimalText
