// Text of character values parsed by the C library into numbers, and by
// fixed patterns into ODBC dates, times and timestamps.
#include "Interfaces/KELDOR/Conversion/StringNumericOutput.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Interfaces/KELDOR/Conversion/GenericOutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/OutputConverter.hpp"
#include "Encoding/CLocaleSpace.hpp"
#include "Encoding/Decimal.hpp"
#include "Encoding/NumericStruct.hpp"
#include "Encoding/SQLNumeric.hpp"
#include "ubx/impl/c_locale.hpp"

namespace KELDOR::Conversion::StringNumericOutput {

namespace {

// The longest text taken, without its terminator (numbers with a packed
// decimal target take up to 512 characters).
constexpr std::size_t TextLimit = 63;
constexpr std::size_t PackedTextLimit = 512;
// Beyond this exponent no packed decimal can hold the value; below its
// negative no digit of the value reaches any packed decimal's scale. An
// exponent is counted only to one past it.
constexpr int MaxExponent = 9999;

struct Text {
    char bytes[PackedTextLimit + 1];
    bool empty() const { return bytes[0] == 0; }
};

bool isTrimmed(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value without surrounding blanks, tabs, CR and LF, as a C string;
// false when it is longer than `limit`.
bool prepare(const unsigned char* data, int64_t length, Text& text, std::size_t limit) {
    const unsigned char* begin = data;
    const unsigned char* end = data + length;
    while (begin < end && isTrimmed(*begin)) ++begin;
    while (end > begin && isTrimmed(end[-1])) --end;
    if (std::size_t(end - begin) > limit) return false;
    if (end > begin) std::memcpy(text.bytes, begin, std::size_t(end - begin));
    text.bytes[end - begin] = 0;
    return true;
}

struct OdbcDate {
    std::int16_t year;
    std::uint16_t month, day;
};
struct OdbcTime {
    std::uint16_t hour, minute, second;
};
struct OdbcTimestamp {
    std::int16_t year;
    std::uint16_t month, day, hour, minute, second;
    std::uint32_t fraction;
};
static_assert(sizeof(OdbcDate) == 6 && sizeof(OdbcTime) == 6 && sizeof(OdbcTimestamp) == 16);

template <class T>
KELDOR_Retcode deliver(DataConversion::HostValue& host, const T& value) {
    storeValue(host.data, value);
    *host.indicator = sizeof(T);
    return KELDOR_OK;
}

// Integers: strtol or strtoul, base 10, then the host type's range.
template <class T>
KELDOR_Retcode toInteger(const Text& text, DataConversion::HostValue& host) {
    if (text.empty()) return deliver(host, T(0));
    constexpr bool wideUnsigned = !std::numeric_limits<T>::is_signed && sizeof(T) >= 4;
    // strtoul would wrap a negative text into a large number; it skips the
    // C locale's white space (vertical tab and form feed are not trimmed)
    // before the sign.
    if constexpr (wideUnsigned) {
        const char* sign = text.bytes;
        while (isCLocaleSpace(static_cast<unsigned char>(*sign))) ++sign;
        if (*sign == '-') KELDOR_CONVERSION_FAIL(NUMERIC_OVERFLOW, text.bytes);
    }
    char* end = nullptr;
    errno = 0;
    long long signedValue = 0;
    unsigned long long unsignedValue = 0;
    if constexpr (wideUnsigned) unsignedValue = std::strtoull(text.bytes, &end, 10);
    else signedValue = std::strtoll(text.bytes, &end, 10);
    if (errno == ERANGE) KELDOR_CONVERSION_FAIL(NUMERIC_OVERFLOW, text.bytes);
    if (errno != 0) KELDOR_CONVERSION_FAIL(INVALID_NUMERIC_VALUE);
    if constexpr (wideUnsigned) {
        if (unsignedValue > std::numeric_limits<T>::max()) KELDOR_CONVERSION_FAIL(NUMERIC_OVERFLOW, text.bytes);
    } else if constexpr (std::numeric_limits<T>::is_signed) {
        if (signedValue < std::numeric_limits<T>::min() || signedValue > std::numeric_limits<T>::max())
            KELDOR_CONVERSION_FAIL(NUMERIC_OVERFLOW, text.bytes);
    } else {
        // As an unsigned number: every negative text but "-0" overflows.
        if (static_cast<unsigned long long>(signedValue) > std::numeric_limits<T>::max())
            KELDOR_CONVERSION_FAIL(NUMERIC_OVERFLOW, text.bytes);
    }
    if (*end != 0) KELDOR_CONVERSION_FAIL(INVALID_NUMERIC_VALUE);
    return deliver(host, wideUnsigned ? static_cast<T>(unsignedValue) : static_cast<T>(signedValue));
}

template <class T>
KELDOR_Retcode toFloating(const Text& text, DataConversion::HostValue& host) {
    if (text.empty()) return deliver(host, T(0));
    char* end = nullptr;
    errno = 0;
    T value;
    {
        // "." is the decimal point of the text, whatever the application's
        // locale says.
        const ubxc::impl::CLocaleScope cLocale;
        if constexpr (sizeof(T) == 4) value = std::strtof(text.bytes, &end);
        else value = std::strtod(text.bytes, &end);
    }
    if (errno == ERANGE) KELDOR_CONVERSION_FAIL(NUMERIC_OVERFLOW, text.bytes);
    if (errno != 0 || *end != 0) KELDOR_CONVERSION_FAIL(INVALID_NUMERIC_VALUE);
    return deliver(host, value);
}

KELDOR_Retcode toSqlNumeric(const Text& text, DataConversion::HostValue& host) {
    SQL_NUMERIC_STRUCT number{};
    if (text.empty()) {
        number.precision = 38;
        number.sign = 1;
        return deliver(host, number);
    }
    const KELDOR_Retcode rc = SQLNumeric::asciiStringToNumeric(number, text.bytes);
    if (rc == KELDOR_OVERFLOW) KELDOR_CONVERSION_FAIL(NUMERIC_OVERFLOW, text.bytes);
    if (rc != KELDOR_OK) KELDOR_CONVERSION_FAIL(INVALID_NUMERIC_VALUE);
    return deliver(host, number);
}

// Decimal floating point: the decimal value of the text, as decimal64 or
// decimal128 by the buffer's length; a length that holds neither is a wrong
// output buffer length here (the numeric sources call it an unsupported
// decimal floating-point length).
KELDOR_Retcode toDecimalFloat(const Text& text, bool densely, DataConversion::HostValue& host) {
    Decimal value;
    const KELDOR_Retcode rc = value.fromString(text.bytes);
    if (rc == KELDOR_OVERFLOW) KELDOR_CONVERSION_FAIL(NUMERIC_OVERFLOW, text.bytes);
    if (rc != KELDOR_OK) KELDOR_CONVERSION_FAIL(INVALID_NUMERIC_VALUE);
    if (host.length != 8 && host.length < 16) KELDOR_CONVERSION_FAIL(INVALID_OUTPUT_BUFFER_LENGTH);
    return writeDecimalFloat(value, densely, host, text.bytes);
}

// Packed decimal: the text scanned into its sign, significant digits (all
// of them: the target's precision and scale decide which it keeps) and the
// position of the point. A text without any digit and an exponent marker
// without digits are refused rather than read as another number; digits
// behind an exponent beyond any packed decimal overflow, and one below any
// makes them a zero cut from its digits.
KELDOR_Retcode toPackedDecimal(const Text& text, DataConversion::HostValue& host) {
    unsigned char digits[PackedTextLimit];
    unsigned count = 0;
    int position = 0;  // places of the point to the right of the first significant digit
    bool negative = false, point = false, exponentMarker = false, exponentNegative = false;
    bool anyDigit = false, anyExponentDigit = false;
    int exponent = 0;
    for (const char* p = text.bytes; *p != 0; ++p) {
        const char c = *p;
        if (p == text.bytes && (c == '-' || c == '+')) {
            negative = c == '-';
        } else if (c == '.') {
            if (point || exponentMarker) KELDOR_CONVERSION_FAIL(INVALID_NUMERIC_VALUE);
            point = true;
        } else if (c == 'e' || c == 'E') {
            if (exponentMarker || !anyDigit) KELDOR_CONVERSION_FAIL(INVALID_NUMERIC_VALUE);
            exponentMarker = true;
            if (p[1] == '-' || p[1] == '+') exponentNegative = *++p == '-';
        } else if (c >= '0' && c <= '9') {
            if (exponentMarker) {
                anyExponentDigit = true;
                exponent = std::min(exponent * 10 + (c - '0'), MaxExponent + 1);
            } else if (c == '0' && count == 0) {
                anyDigit = true;
                if (point) --position;
            } else {
                anyDigit = true;
                digits[count++] = static_cast<unsigned char>(c - '0');
                if (!point) ++position;
            }
        } else {
            KELDOR_CONVERSION_FAIL(INVALID_NUMERIC_VALUE);
        }
    }
    if (!anyDigit || (exponentMarker && !anyExponentDigit)) KELDOR_CONVERSION_FAIL(INVALID_NUMERIC_VALUE);
    if (count == 0) position = 0;
    else if (!exponentNegative && exponent > MaxExponent) KELDOR_CONVERSION_FAIL(NUMERIC_OVERFLOW, text.bytes);
    else position += exponentNegative ? -exponent : exponent;
    return writePackedDecimal(digits, count, position, negative, host, true);
}

bool isLeapYear(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

bool validDate(const OdbcDate& d) {
    static constexpr int length[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d.year < 0 || d.month < 1 || d.month > 12 || d.day < 1) return false;
    return d.day <= length[d.month - 1] + (d.month == 2 && isLeapYear(d.year) ? 1 : 0);
}

bool validTime(const OdbcTime& t, bool endOfDay) {
    if (t.hour <= 23 && t.minute <= 59 && t.second <= 59) return true;
    if (t.hour == 23 && t.minute == 59 && t.second == 60) return true;
    return endOfDay && t.hour == 24 && t.minute == 0 && t.second == 0;
}

KELDOR_Retcode toDate(const Text& text, DataConversion::HostValue& host) {
    short y, m, d;
    if (std::sscanf(text.bytes, "%4hd-%2hd-%2hd", &y, &m, &d) != 3) KELDOR_CONVERSION_FAIL(ILLEGAL_DATE_VALUE);
    const OdbcDate date{y, static_cast<std::uint16_t>(m), static_cast<std::uint16_t>(d)};
    if (m < 0 || d < 0 || !validDate(date)) KELDOR_CONVERSION_FAIL(ILLEGAL_DATE_VALUE);
    return deliver(host, date);
}

KELDOR_Retcode toTime(const Text& text, DataConversion::HostValue& host) {
    short h, m, s;
    if (std::sscanf(text.bytes, "%2hd:%2hd:%2hd", &h, &m, &s) != 3) KELDOR_CONVERSION_FAIL(ILLEGAL_TIME_VALUE);
    const OdbcTime time{static_cast<std::uint16_t>(h), static_cast<std::uint16_t>(m), static_cast<std::uint16_t>(s)};
    if (!validTime(time, true)) KELDOR_CONVERSION_FAIL(ILLEGAL_TIME_VALUE);
    return deliver(host, time);
}

KELDOR_Retcode toTimestamp(Text& text, DataConversion::HostValue& host) {
    std::uint32_t fraction = 0;
    if (char* point = std::strchr(text.bytes, '.')) {
        *point = 0;
        const char* digits = point + 1;
        const std::size_t n = std::strlen(digits);
        // More than nine fraction characters would scale by a negative
        // power of ten: no such nanosecond value exists.
        if (n > 9) KELDOR_CONVERSION_FAIL(ILLEGAL_TIMESTAMP_VALUE);
        if (n > 0) {
            char* end = nullptr;
            errno = 0;
            const long value = std::strtol(digits, &end, 10);
            if (errno != 0 || *end != 0 || value < 0 || value > 999999999)
                KELDOR_CONVERSION_FAIL(ILLEGAL_TIMESTAMP_VALUE);
            fraction = static_cast<std::uint32_t>(value);
            for (std::size_t i = n; i < 9; ++i) fraction *= 10;
        }
    }
    short y, mo, d, h, mi, s;
    if (std::sscanf(text.bytes, "%4hd-%2hd-%2hd %2hd:%2hd:%2hd", &y, &mo, &d, &h, &mi, &s) != 6)
        KELDOR_CONVERSION_FAIL(ILLEGAL_TIMESTAMP_VALUE);
    const OdbcDate date{y, static_cast<std::uint16_t>(mo), static_cast<std::uint16_t>(d)};
    const OdbcTime time{static_cast<std::uint16_t>(h), static_cast<std::uint16_t>(mi), static_cast<std::uint16_t>(s)};
    if (mo < 0 || d < 0 || !validDate(date) || !validTime(time, false)) KELDOR_CONVERSION_FAIL(ILLEGAL_TIMESTAMP_VALUE);
    return deliver(host, OdbcTimestamp{date.year, date.month, date.day, time.hour, time.minute, time.second, fraction});
}

} // namespace

bool handles(KELDOR_HostType h) {
    switch (h) {
    case KELDOR_HOSTTYPE_INT1:
    case KELDOR_HOSTTYPE_UINT1:
    case KELDOR_HOSTTYPE_INT2:
    case KELDOR_HOSTTYPE_UINT2:
    case KELDOR_HOSTTYPE_INT4:
    case KELDOR_HOSTTYPE_UINT4:
    case KELDOR_HOSTTYPE_INT8:
    case KELDOR_HOSTTYPE_UINT8:
    case KELDOR_HOSTTYPE_FLOAT:
    case KELDOR_HOSTTYPE_DOUBLE:
    case KELDOR_HOSTTYPE_ODBCNUMERIC:
    case KELDOR_HOSTTYPE_ODBCDATE:
    case KELDOR_HOSTTYPE_ODBCTIME:
    case KELDOR_HOSTTYPE_ODBCTIMESTAMP:
    case KELDOR_HOSTTYPE_DECIMAL:
    case KELDOR_HOSTTYPE_DECFLOAT_IBM:
    case KELDOR_HOSTTYPE_DECFLOAT_INTEL: return true;
    default: return false;
    }
}

KELDOR_Retcode convert(KELDOR_HostType h, const unsigned char* data, int64_t length, DataConversion::HostValue& host,
                       const DataConversion::ConversionOptions&) {
    Text text;
    if (h == KELDOR_HOSTTYPE_DECIMAL) {
        // The host variable's descriptor is checked before the text.
        long long precision = 0, scale = 0, outputlength = 0;
        GenericOutputConverter::checkIndicatorAndLength(host.length, host.indicator, precision, scale, outputlength);
        if (!prepare(data, length, text, PackedTextLimit)) KELDOR_CONVERSION_FAIL(INVALID_NUMERIC_VALUE);
        return toPackedDecimal(text, host);
    }
    if (!prepare(data, length, text, TextLimit)) {
        switch (h) {
        case KELDOR_HOSTTYPE_ODBCDATE: KELDOR_CONVERSION_FAIL(ILLEGAL_DATE_VALUE);
        case KELDOR_HOSTTYPE_ODBCTIME: KELDOR_CONVERSION_FAIL(ILLEGAL_TIME_VALUE);
        case KELDOR_HOSTTYPE_ODBCTIMESTAMP: KELDOR_CONVERSION_FAIL(ILLEGAL_TIMESTAMP_VALUE);
        default: KELDOR_CONVERSION_FAIL(INVALID_NUMERIC_VALUE);
        }
    }
    switch (h) {
    case KELDOR_HOSTTYPE_INT1: return toInteger<std::int8_t>(text, host);
    case KELDOR_HOSTTYPE_UINT1: return toInteger<std::uint8_t>(text, host);
    case KELDOR_HOSTTYPE_INT2: return toInteger<std::int16_t>(text, host);
    case KELDOR_HOSTTYPE_UINT2: return toInteger<std::uint16_t>(text, host);
    case KELDOR_HOSTTYPE_INT4: return toInteger<std::int32_t>(text, host);
    case KELDOR_HOSTTYPE_UINT4: return toInteger<std::uint32_t>(text, host);
    case KELDOR_HOSTTYPE_INT8: return toInteger<std::int64_t>(text, host);
    case KELDOR_HOSTTYPE_UINT8: return toInteger<std::uint64_t>(text, host);
    case KELDOR_HOSTTYPE_FLOAT: return toFloating<float>(text, host);
    case KELDOR_HOSTTYPE_DOUBLE: return toFloating<double>(text, host);
    case KELDOR_HOSTTYPE_ODBCNUMERIC: return toSqlNumeric(text, host);
    case KELDOR_HOSTTYPE_ODBCDATE: return toDate(text, host);
    case KELDOR_HOSTTYPE_ODBCTIME: return toTime(text, host);
    case KELDOR_HOSTTYPE_ODBCTIMESTAMP: return toTimestamp(text, host);
    case KELDOR_HOSTTYPE_DECFLOAT_IBM: return toDecimalFloat(text, true, host);
    case KELDOR_HOSTTYPE_DECFLOAT_INTEL: return toDecimalFloat(text, false, host);
    default: KELDOR_CONVERSION_FAIL(CONVERSION_NOT_SUPPORTED);
    }
}

} // namespace KELDOR::Conversion::StringNumericOutput
