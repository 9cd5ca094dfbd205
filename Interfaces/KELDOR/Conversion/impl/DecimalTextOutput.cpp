// DECIMAL values as text: fixed notation with the column's scale, or the
// free form of a floating decimal (also used for digit arrays).
#include <cstring>

#include "Interfaces/KELDOR/Conversion/DecimalOutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/OutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/ValueMetaData.hpp"
#include "Encoding/Decimal.hpp"
#include "Encoding/DecimalText.hpp"

namespace KELDOR::Conversion {

namespace {

using HostValue = DataConversion::HostValue;
using Options = DataConversion::ConversionOptions;

// Writes characters as code units of W bytes, the character in byte `low`.
template <class T>
struct UnitWriter {
    unsigned char* out;
    int low;
    void put(int64_t index, char c) const {
        unsigned char* unit = out + index * static_cast<int64_t>(sizeof(T));
        std::memset(unit, 0, sizeof(T));
        unit[low] = static_cast<unsigned char>(c);
    }
};

// Fixed notation with exactly S fraction digits (no rounding).
template <class T>
KELDOR_Retcode fixedNotation(const Decimal& value, HostValue& host, const Options& options, int low) {
    const int64_t precision = options.valueMetaData->length;
    const int64_t S = options.valueMetaData->fraction;
    const DecimalDigits p(value);
    if (p.integerDigits > precision) {
        char text[Decimal::SIMPLE_STRING_SIZE];
        value.toSimpleString(text);
        KELDOR_CONVERSION_FAIL(NUMERIC_OVERFLOW, text);
    }
    const bool zero = p.count == 0;
    const int64_t sign = (!zero && p.negative) ? 1 : 0;
    const int64_t integerDigits = zero ? 1 : (p.integerDigits > 0 ? p.integerDigits : 1);
    const int64_t N = sign + integerDigits + (S > 0 ? S + 1 : 0);
    // The i-th character of the text.
    auto charAt = [&](int64_t i) -> char {
        if (i < sign) return '-';
        i -= sign;
        if (i < integerDigits) {
            if (zero || p.integerDigits <= 0) return '0';
            return i < p.count ? static_cast<char>('0' + p.digit[i]) : '0';
        }
        i -= integerDigits;
        if (i == 0) return '.';
        const int64_t j = i - 1 + p.integerDigits;
        return (!zero && j >= 0 && j < p.count) ? static_cast<char>('0' + p.digit[j]) : '0';
    };
    const int64_t C = host.length / static_cast<int64_t>(sizeof(T));
    const int64_t U = options.terminateString ? C - 1 : C;
    const UnitWriter<T> w{static_cast<unsigned char*>(host.data), low};
    *host.indicator = N * static_cast<int64_t>(sizeof(T));
    const int64_t cleared = C < N + 1 ? C : N + 1;
    for (int64_t i = 0; i < cleared; ++i) w.put(i, '\0');
    const int64_t written = U <= 0 ? 0 : (N < U ? N : U);
    for (int64_t i = 0; i < written; ++i) w.put(i, charAt(i));
    const bool fractionCut = S > 0 && !zero && p.count - p.integerDigits > S;
    return (U < N || fractionCut) ? KELDOR_DATA_TRUNC : KELDOR_OK;
}

// The free form of a floating decimal.
template <class T>
KELDOR_Retcode freeForm(const Decimal& value, HostValue& host, const Options& options, int low) {
    const int64_t C = host.length / static_cast<int64_t>(sizeof(T));
    const UnitWriter<T> w{static_cast<unsigned char*>(host.data), low};
    const bool T_ = options.terminateString;
    const DecimalDigits p(value);
    if (p.count == 0) {
        *host.indicator = sizeof(T);
        for (int64_t i = 0; i < (C < 2 ? C : 2); ++i) w.put(i, '\0');
        if (C >= 2 || (C == 1 && !T_)) {
            w.put(0, '0');
            return KELDOR_OK;
        }
        return KELDOR_DATA_TRUNC;
    }
    char text[DECIMAL_FREE_TEXT_SIZE];
    const int64_t N = static_cast<int64_t>(decimalFreeText(p, text));
    *host.indicator = N * static_cast<int64_t>(sizeof(T));
    if (T_) {
        if (N < C) {
            for (int64_t i = 0; i < N; ++i) w.put(i, text[i]);
            w.put(N, '\0');
            return KELDOR_OK;
        }
        if (C >= 1) {
            for (int64_t i = 0; i < C - 1; ++i) w.put(i, text[i]);
            w.put(C - 1, '\0');
        }
        return KELDOR_DATA_TRUNC;
    }
    const int64_t written = N <= C ? N : (C > 0 ? C : 0);
    for (int64_t i = 0; i < written; ++i) w.put(i, text[i]);
    return N <= C ? KELDOR_OK : KELDOR_DATA_TRUNC;
}

} // namespace

template <class T>
KELDOR_Retcode translateToString(const unsigned char* data, HostValue& host, const Options& options,
                                 long long leastSignificantByteIndex) {
    const int low = static_cast<int>(leastSignificantByteIndex);
    const ValueMetaData* meta = options.valueMetaData;
    const bool floating = !meta || meta->fraction == ValueMetaData::FloatingFraction;
    if (options.decimalDigitArray) {
        const Decimal value = decimalDigitArrayToDecimalFloat(data, meta->length, meta->getFraction(false));
        return freeForm<T>(value, host, options, low);
    }
    const Decimal value(data);
    // The infinity pattern has no digits to write: its coefficient field
    // is empty and would read as zero.
    if (value.isInfinity()) KELDOR_CONVERSION_FAIL(NUMERIC_OVERFLOW, "inf");
    return floating ? freeForm<T>(value, host, options, low) : fixedNotation<T>(value, host, options, low);
}

template KELDOR_Retcode translateToString<uint8_t>(const unsigned char*, HostValue&, const Options&, long long);
template KELDOR_Retcode translateToString<uint16_t>(const unsigned char*, HostValue&, const Options&, long long);
template KELDOR_Retcode translateToString<uint32_t>(const unsigned char*, HostValue&, const Options&, long long);

} // namespace KELDOR::Conversion
