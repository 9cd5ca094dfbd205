// SMALLINT and INT values into host variables.
#include "Interfaces/KELDOR/Conversion/IntegerOutputConverter.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>

#include "Grundix/StringFunctions.hpp"
#include "Interfaces/KELDOR/Conversion/GenericOutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/OutputConverter.hpp"
#include "Encoding/Decimal.hpp"

namespace KELDOR::Conversion {

namespace {

using HostValue = DataConversion::HostValue;

// Converts SMALLINT and INT database values into host variables. The nullable form starts with a
// marker byte and the bare form starts with the value; both end in convert, which widens to
// int64_t and switches on the host type. Integer targets are range checked by storeInRange,
// decimal forms are left to the generic writers, and the remaining text types receive the plain
// decimal digits. The template parameter P is the precision given to ODBC numerics.
template <class Target>
KELDOR_Retcode storeInRange(int64_t v, HostValue& host) {
    // For unsigned targets the minimum is 0, so negative values fail here. The size test skips the
    // upper check for 8-byte targets: the uint64_t maximum cast to int64_t would be -1, and every
    // nonnegative value would then look too large. For a one-byte target, 200 fits uint8_t but
    // overflows int8_t.
    if (v < static_cast<int64_t>(std::numeric_limits<Target>::min()) ||
        (sizeof(Target) < 8 && v > static_cast<int64_t>(std::numeric_limits<Target>::max()))) {
        char text[32];
        Grundix::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
        KELDOR_CONVERSION_FAIL(NUMERIC_OVERFLOW, text);
    }
    storeValue(host.data, static_cast<Target>(v));
    *host.indicator = sizeof(Target);
    return KELDOR_OK;
}

} // namespace

template <class Source, int P>
bool IntegralOutputConverter<Source, P>::supports(KELDOR_HostType h) {
    return textWidth(h) != 0 || isNumericHostType(h);
}

template <class Source, int P>
KELDOR_Retcode IntegralOutputConverter<Source, P>::convertDatabaseToHostValue(KELDOR_HostType h,
                                                                              const DataConversion::DatabaseValue& value,
                                                                              HostValue& host, const Options& options) {
    // A zero marker byte means NULL, and the host data is left alone. Otherwise the value starts
    // one byte further on.
    if (value.data[0] == 0) {
        *host.indicator = -1;
        return KELDOR_OK;
    }
    return convert(h, value.data + 1, host, options);
}

template <class Source, int P>
KELDOR_Retcode IntegralOutputConverter<Source, P>::convertBareValue(KELDOR_HostType h,
                                                                    const DataConversion::DatabaseValue& value,
                                                                    HostValue& host, const Options& options) {
    return convert(h, value.data, host, options);
}

template <class Source, int P>
KELDOR_Retcode IntegralOutputConverter<Source, P>::convert(KELDOR_HostType h, const unsigned char* data,
                                                           HostValue& host, const Options& options) {
    // Widening first means that negating the smallest INT for the packed form gives 2147483648
    // without overflow.
    const int64_t v = readValue<Source>(data);
    switch (h) {
    case KELDOR_HOSTTYPE_INT1: return storeInRange<int8_t>(v, host);
    case KELDOR_HOSTTYPE_UINT1: return storeInRange<uint8_t>(v, host);
    case KELDOR_HOSTTYPE_INT2: return storeInRange<int16_t>(v, host);
    case KELDOR_HOSTTYPE_UINT2: return storeInRange<uint16_t>(v, host);
    case KELDOR_HOSTTYPE_INT4: return storeInRange<int32_t>(v, host);
    case KELDOR_HOSTTYPE_UINT4: return storeInRange<uint32_t>(v, host);
    case KELDOR_HOSTTYPE_INT8: return storeInRange<int64_t>(v, host);
    case KELDOR_HOSTTYPE_UINT8: return storeInRange<uint64_t>(v, host);
    case KELDOR_HOSTTYPE_FLOAT:
        // A float holds 24 significant bits, so a large INT may be rounded, 16777217 to 16777216,
        // and still returns KELDOR_OK. A double holds every INT exactly.
        storeValue(host.data, static_cast<float>(v));
        *host.indicator = 4;
        return KELDOR_OK;
    case KELDOR_HOSTTYPE_DOUBLE:
        storeValue(host.data, static_cast<double>(v));
        *host.indicator = 8;
        return KELDOR_OK;
    // P is 5 for SMALLINT and 10 for INT, enough for 32767 and 2147483647.
    case KELDOR_HOSTTYPE_ODBCNUMERIC: return writeSqlNumeric(decimalOfInteger(v), P, 0, host);
    case KELDOR_HOSTTYPE_DECFLOAT_IBM: return writeDecimalFloat(decimalOfInteger(v), true, host);
    case KELDOR_HOSTTYPE_DECFLOAT_INTEL: return writeDecimalFloat(decimalOfInteger(v), false, host);
    case KELDOR_HOSTTYPE_DECIMAL: {
        unsigned char digits[20];
        unsigned long n = 0;
        char text[24];
        const std::size_t len = Grundix::snprintf(text, sizeof text, "%llu",
                                                  static_cast<unsigned long long>(v < 0 ? -v : v));
        // Zero leaves no digits and a point position of 0. Counted as one digit, it would overflow
        // a format whose scale equals its precision, where no integer digit fits.
        if (v != 0)
            for (std::size_t i = 0; i < len; ++i) digits[n++] = static_cast<unsigned char>(text[i] - '0');
        // An integer has all its digits before the point, so the count is also the point position:
        // -1234 gives 1, 2, 3, 4 with position 4 and the sign passed apart.
        return writePackedDecimal(digits, n, static_cast<int>(n), v < 0, host, true);
    }
    default: {
        if (textWidth(h) == 0) KELDOR_CONVERSION_FAIL(CONVERSION_NOT_SUPPORTED);
        // The "%d" text: an optional "-" and the digits (std::to_chars
        // writes exactly that, without the cost of a format).
        char text[32];
        // Both source types fit an int. std::to_chars writes no terminator, so the length comes
        // from the end pointer.
        const auto end = std::to_chars(text, text + sizeof text, static_cast<int>(v)).ptr;
        return deliverAsciiText(text, static_cast<std::size_t>(end - text), h, host, options);
    }
    }
}

template class IntegralOutputConverter<int16_t, 5>;
template class IntegralOutputConverter<int32_t, 10>;

} // namespace KELDOR::Conversion
