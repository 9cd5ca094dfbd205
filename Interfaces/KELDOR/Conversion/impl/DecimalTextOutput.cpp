// DECIMAL values as text: the fixed form with the column's scale, or the
// free form of a floating decimal and of a row-slot digit array.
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

// Writes characters as code units of sizeof(T) bytes, the character in
// byte `low`.
template <class T>
struct UnitWriter {
    unsigned char* out;
    int low;
    void put(int64_t index, char c) const {
        unsigned char* unit = out + index * static_cast<int64_t>(sizeof(T));
        std::memset(unit, 0, sizeof(T));
        unit[low] = static_cast<unsigned char>(c);
    }
    // Spreads the `count` characters at the start of the buffer into code
    // units, from the last one down so that none is overwritten unread.
    void widen(int64_t count) const {
        if constexpr (sizeof(T) > 1) {
            for (int64_t i = count - 1; i >= 0; --i) put(i, static_cast<char>(out[i]));
        }
    }
};

// The fixed form with exactly `scale` fraction digits (no rounding), as
// much of it as the buffer holds; its first characters are written as
// bytes and then spread into code units in place.
template <class T>
KELDOR_Retcode fixedForm(const DecimalDigits& digits, int scale, HostValue& host, const Options& options, int low) {
    const int64_t C = host.length / static_cast<int64_t>(sizeof(T));
    const int64_t U = options.terminateString ? C - 1 : C;
    const UnitWriter<T> w{static_cast<unsigned char*>(host.data), low};
    const DecimalFixedText form =
        decimalFixedText(digits, scale, static_cast<char*>(host.data), U > 0 ? U : 0);
    const int64_t N = form.length;
    const int64_t written = U <= 0 ? 0 : (N < U ? N : U);
    w.widen(written);
    *host.indicator = N * static_cast<int64_t>(sizeof(T));
    // The zero characters behind the text: its terminator, and one more
    // whenever the buffer has room.
    const int64_t cleared = C < N + 1 ? C : N + 1;
    for (int64_t i = written; i < cleared; ++i) w.put(i, '\0');
    return (U < N || form.fractionCut) ? KELDOR_DATA_TRUNC : KELDOR_OK;
}

// The free form of a floating decimal.
template <class T>
KELDOR_Retcode freeForm(const DecimalDigits& p, HostValue& host, const Options& options, int low) {
    const int64_t C = host.length / static_cast<int64_t>(sizeof(T));
    const UnitWriter<T> w{static_cast<unsigned char*>(host.data), low};
    const bool T_ = options.terminateString;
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
KELDOR_Retcode writeDecimalText(const DecimalDigits& digits, int scale, HostValue& host, const Options& options,
                                long long leastSignificantByteIndex) {
    const int low = static_cast<int>(leastSignificantByteIndex);
    return scale == ValueMetaData::FloatingFraction ? freeForm<T>(digits, host, options, low)
                                                    : fixedForm<T>(digits, scale, host, options, low);
}

template <class T>
KELDOR_Retcode translateToString(const unsigned char* data, HostValue& host, const Options& options,
                                 long long leastSignificantByteIndex) {
    const ValueMetaData* meta = options.valueMetaData;
    if (options.decimalDigitArray) {
        const DecimalDigitArray array = readDecimalDigitArray(data, meta->length, meta->getFraction(false));
        return writeDecimalText<T>(array.digits(), ValueMetaData::FloatingFraction, host, options,
                                   leastSignificantByteIndex);
    }
    const Decimal value(data);
    // The infinity pattern has no digits to write: its coefficient field
    // is empty and would read as zero.
    if (value.isInfinity()) KELDOR_CONVERSION_FAIL(NUMERIC_OVERFLOW, "inf");
    const int scale = meta ? meta->fraction : ValueMetaData::FloatingFraction;
    return writeDecimalText<T>(DecimalDigits(value), scale, host, options, leastSignificantByteIndex);
}

template KELDOR_Retcode translateToString<uint8_t>(const unsigned char*, HostValue&, const Options&, long long);
template KELDOR_Retcode translateToString<uint16_t>(const unsigned char*, HostValue&, const Options&, long long);
template KELDOR_Retcode translateToString<uint32_t>(const unsigned char*, HostValue&, const Options&, long long);
template KELDOR_Retcode writeDecimalText<uint32_t>(const DecimalDigits&, int, HostValue&, const Options&, long long);

} // namespace KELDOR::Conversion
