// The string translator's outputs of a text value into integers, ODBC date,
// time and numeric structures and packed decimals: the value's text (as
// the class reads it) is cut of white space, copied into a 64-byte stack
// buffer and converted there with the C library in the "C" locale or the
// decimal routines.
#include "Interfaces/KELDOR/impl/translators/character/StringTranslator.hpp"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

#include "Interfaces/KELDOR/impl/translators/datetime/ConversionUtils.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"
#include "Encoding/CLocaleSpace.hpp"
#include "Encoding/SQLNumeric.hpp"
#include "ubx/impl/c_locale.hpp"

namespace KELDOR::Conversion {

namespace {

// Narrower than the C library's white space: vertical tab and form feed are not cut. strtoll and
// strtoull still skip them in front of a number, but behind one they make it invalid.
bool isCut(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The C library's conversions of this thread run in the "C" locale, so
// that the application's locale cannot change what a column reads as.
using ubxc::impl::CLocaleScope;

// unsigned short is left out because integerOutput reads it as a signed number and tests its range
// afterwards.
template <class T>
constexpr bool convertsUnsigned() {
    return std::is_unsigned_v<T> && !std::is_same_v<T, unsigned short>;
}

} // namespace

// Gives the conversions a terminated string, which the row's text is not. On Refused the callers
// return without setting an error of their own; on TooLong the buffer is not written, so its
// content must not be used.
StringTranslator::CutText StringTranslator::cutText(const unsigned char* readdata, char (&buffer)[64],
                                                    ConnectionItem& citem, int hosttype) {
    ValueText value;
    if (!valueText(readdata, value, citem, hosttype)) return CutText::Refused;
    const unsigned char* p = value.begin;
    const unsigned char* end = value.end;
    while (p < end && isCut(*p)) ++p;
    while (end > p && isCut(end[-1])) --end;
    // Tested after the cut, so a short number padded with many blanks still fits. Up to 63
    // characters pass, which leaves one byte for the terminator.
    if (end - p >= KELDOR_Length(sizeof buffer)) return CutText::TooLong;
    if (end > p) std::memcpy(buffer, p, std::size_t(end - p));
    buffer[end - p] = '\0';
    return CutText::Done;
}

// Converts in the widest type of the library and narrows afterwards, so a value too large for T is
// seen as such and not silently wrapped. `data` and the indicator are written only on success.
template <class T>
KELDOR_Retcode StringTranslator::integerOutput(const unsigned char* readdata, T& data,
                                               KELDOR_Length* lengthindicator, ConnectionItem& citem, int hosttype) {
    char text[64];
    auto invalid = [&] {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_NUMERIC_VALUE_ISS, int(index()),
                                       sqltype_tostr(datatype), hosttype_tostr(hosttype));
        return KELDOR_NOT_OK;
    };
    // Quotes `text` in the message, so it may be called only after cutText has filled the buffer.
    auto overflow = [&] {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_NUMERIC_OVERFLOW_ISSS, int(index()), sqltype_tostr(datatype),
                                       hosttype_tostr(hosttype), text);
        return KELDOR_NOT_OK;
    };
    const CutText cut = cutText(readdata, text, citem, hosttype);
    if (cut == CutText::Refused) return KELDOR_NOT_OK;
    if (cut == CutText::TooLong) return invalid();
    // An empty or all-blank value skips the conversion and reads as 0.
    T value = 0;
    if (text[0] != '\0') {
        CLocaleScope cLocale;
        char* endp = nullptr;
        // The library sets errno on failure but never clears it, so an older error would otherwise
        // be taken for this one.
        errno = 0;
        bool outside = false;
        if constexpr (convertsUnsigned<T>()) {
            const unsigned long long v = std::strtoull(text, &endp, 10);
            // The library negates "-n" modulo 2^64; a negative number is
            // out of every unsigned range instead.
            const char* sign = text;
            while (isCLocaleSpace(static_cast<unsigned char>(*sign))) ++sign;
            // For unsigned char, "300" fails the first test as 300 > 255. For a 64-bit T, "-5"
            // arrives as 2^64-5, which no maximum can catch, so the sign decides. "-0" stays valid
            // because v is 0.
            outside = v > std::numeric_limits<T>::max() || (*sign == '-' && v != 0);
            value = static_cast<T>(v);
        } else if constexpr (std::is_same_v<T, unsigned short>) {
            // The signed conversion keeps "-5" negative, so the plain range test finds it without
            // a look at the sign.
            const long long v = std::strtoll(text, &endp, 10);
            outside = v < 0 || v > 65535;
            value = static_cast<T>(v);
        } else {
            const long long v = std::strtoll(text, &endp, 10);
            outside = v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max();
            value = static_cast<T>(v);
        }
        // The order decides which error is reported. Range comes before leftover text, so "300x"
        // into a signed char is an overflow, while "12x" and "1.5" are invalid numbers because the
        // conversion stops early. "abc" stops at its first character and is invalid too.
        if (errno == ERANGE) return overflow();
        if (errno != 0) return invalid();
        if (outside) return overflow();
        if (*endp != '\0') return invalid();
    }
    data = value;
    if (lengthindicator != nullptr) *lengthindicator = sizeof(T);
    return KELDOR_OK;
}

// `Trace` is given apart from `Type` because the traced name can differ, as with "char" for signed
// char. The host type goes to the reading of the value and into the error texts.
#define KELDOR_STRING_INTEGER_OUTPUT(Type, Trace, HostType)                                                            \
    KELDOR_Retcode StringTranslator::translateOutput(const unsigned char* readdata, Type& data,                        \
                                                     KELDOR_Length* lengthindicator, ConnectionItem& citem) {          \
        TranslatorCall call(citem, "StringTranslator::translateOutput(" Trace ")");                                   \
        return call.result(integerOutput(readdata, data, lengthindicator, citem, HostType));                           \
    }
KELDOR_STRING_INTEGER_OUTPUT(signed char, "char", KELDOR_HOSTTYPE_INT1)
KELDOR_STRING_INTEGER_OUTPUT(unsigned char, "unsigned char", KELDOR_HOSTTYPE_UINT1)
KELDOR_STRING_INTEGER_OUTPUT(short, "short", KELDOR_HOSTTYPE_INT2)
KELDOR_STRING_INTEGER_OUTPUT(unsigned short, "unsigned short", KELDOR_HOSTTYPE_UINT2)
KELDOR_STRING_INTEGER_OUTPUT(int, "int", KELDOR_HOSTTYPE_INT4)
KELDOR_STRING_INTEGER_OUTPUT(unsigned int, "unsigned int", KELDOR_HOSTTYPE_UINT4)
KELDOR_STRING_INTEGER_OUTPUT(std::int64_t, "int64_t", KELDOR_HOSTTYPE_INT8)
KELDOR_STRING_INTEGER_OUTPUT(std::uint64_t, "uint64_t", KELDOR_HOSTTYPE_UINT8)
#undef KELDOR_STRING_INTEGER_OUTPUT

KELDOR_Retcode StringTranslator::translateOutput(const unsigned char* readdata, tagDATE_STRUCT& data,
                                                 KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    TranslatorCall call(citem, "StringTranslator::translateOutput(SQL_DATE_STRUCT)");
    char text[64];
    const CutText cut = cutText(readdata, text, citem, KELDOR_HOSTTYPE_ODBCDATE);
    if (cut == CutText::Refused) return call.result(KELDOR_NOT_OK);
    // A text that is too long is reported as an illegal date, without being scanned.
    bool valid = cut == CutText::Done;
    if (valid) {
        CLocaleScope cLocale;
        // Signed, so that a minus sign read as part of a number is caught before the cast to
        // unsigned short: "2024--5-01" gives month -5, which the test below refuses. Starting at 0
        // makes an incomplete scan store zeros.
        short month = 0, day = 0;
        // Text after the third number is not looked at, so "2024-03-05 10:11:12" yields its date.
        // The structure is filled before the checks, and after an error its content must not be
        // relied on.
        valid = std::sscanf(text, "%4hd-%2hd-%2hd", &data.year, &month, &day) == 3;
        data.month = static_cast<unsigned short>(month);
        data.day = static_cast<unsigned short>(day);
        valid = valid && month > 0 && day > 0 && date_valid(data);
    }
    if (!valid) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_ILLEGAL_DATE_VALUE_I, int(index()));
        return call.result(KELDOR_NOT_OK);
    }
    // Three two-byte fields make 6 bytes.
    if (lengthindicator != nullptr) *lengthindicator = 6;
    return call.result(KELDOR_OK);
}

KELDOR_Retcode StringTranslator::translateOutput(const unsigned char* readdata, tagSQL_TIME_STRUCT& data,
                                                 KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    TranslatorCall call(citem, "StringTranslator::translateOutput(SQL_TIME_STRUCT)");
    char text[64];
    const CutText cut = cutText(readdata, text, citem, KELDOR_HOSTTYPE_ODBCTIME);
    if (cut == CutText::Refused) return call.result(KELDOR_NOT_OK);
    bool valid = cut == CutText::Done;
    if (valid) {
        CLocaleScope cLocale;
        // Signed for the same reason as month and day above: -1 would turn into 65535 in the
        // structure. Zero is a proper value here, so the test below is `>= 0` and not `> 0`.
        short hour = 0, minute = 0, second = 0;
        // As with dates, what follows the third number is ignored: "10:11:12.5" yields 10:11:12.
        valid = std::sscanf(text, "%2hd:%2hd:%2hd", &hour, &minute, &second) == 3;
        data.hour = static_cast<unsigned short>(hour);
        data.minute = static_cast<unsigned short>(minute);
        data.second = static_cast<unsigned short>(second);
        valid = valid && hour >= 0 && minute >= 0 && second >= 0 && time_valid(data);
    }
    if (!valid) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_ILLEGAL_TIME_VALUE_I, int(index()));
        return call.result(KELDOR_NOT_OK);
    }
    if (lengthindicator != nullptr) *lengthindicator = 6;
    return call.result(KELDOR_OK);
}

KELDOR_Retcode StringTranslator::translateOutput(const unsigned char* readdata, SQL_NUMERIC_STRUCT& data,
                                                 KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    TranslatorCall call(citem, "StringTranslator::translateOutput(SQL_NUMERIC_STRUCT)");
    char text[64];
    auto invalid = [&] {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_NUMERIC_VALUE_ISS, int(index()),
                                       sqltype_tostr(datatype), hosttype_tostr(KELDOR_HOSTTYPE_ODBCNUMERIC));
        return call.result(KELDOR_NOT_OK);
    };
    const CutText cut = cutText(readdata, text, citem, KELDOR_HOSTTYPE_ODBCNUMERIC);
    if (cut == CutText::Refused) return call.result(KELDOR_NOT_OK);
    if (cut == CutText::TooLong) return invalid();
    // Empty text gives the number zero; the sign is set to 1 because ODBC uses 1 for positive and
    // 0 for negative.
    if (text[0] == '\0') {
        std::memset(&data, 0, sizeof data);
        data.sign = 1;
    } else {
        const KELDOR_Retcode rc = SQLNumeric::asciiStringToNumeric(data, text);
        // Overflow is kept apart because its message quotes the text; any other failure counts as
        // an invalid number.
        if (rc == KELDOR_OVERFLOW) {
            errorOf(citem).setRuntimeError(citem, KELDOR_ERR_NUMERIC_OVERFLOW_ISSS, int(index()),
                                           sqltype_tostr(datatype), hosttype_tostr(KELDOR_HOSTTYPE_ODBCNUMERIC), text);
            return call.result(KELDOR_NOT_OK);
        }
        if (rc != KELDOR_OK) return invalid();
    }
    // The size of the structure's content: one byte each for precision, scale and sign, and 16 for
    // the value.
    if (lengthindicator != nullptr) *lengthindicator = 19;
    return call.result(KELDOR_OK);
}

// Splits the text into significant digits and a decimal exponent, read as 0.d1d2d3... times ten to
// the exponent. "-012.50" gives the digits 1, 2, 5, 0, exponent 2 and negative; "0.0050" gives 5,
// 0 and exponent -2. Characters are compared directly, so no locale scope is needed.
KELDOR_Retcode StringTranslator::translateDecimalOutput(const unsigned char* readdata, char* data,
                                                        KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                        ConnectionItem& citem) {
    TranslatorCall call(citem, "StringTranslator::translateDecimalOutput");
    char text[64];
    auto invalid = [&] {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_NUMERIC_VALUE_ISS, int(index()),
                                       sqltype_tostr(datatype), hosttype_tostr(KELDOR_HOSTTYPE_DECIMAL));
        return call.result(KELDOR_NOT_OK);
    };
    const CutText cut = cutText(readdata, text, citem, KELDOR_HOSTTYPE_DECIMAL);
    if (cut == CutText::Refused) return call.result(KELDOR_NOT_OK);
    if (cut == CutText::TooLong) return invalid();
    // As large as the text buffer, which holds at most 63 characters, so the digits cannot overrun
    // it.
    unsigned char digits[64];
    int count = 0;
    int exponent = 0;
    int leadingFractionZeros = 0;
    bool negative = false;
    bool fraction = false;
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = *p;
        // A sign counts only as the very first character; later it falls through to the invalid
        // case.
        if (p == text && (c == '-' || c == '+')) {
            negative = c == '-';
        } else if (c == '.' && !fraction) {
            fraction = true;
        } else if (c >= '0' && c <= '9') {
            // Leading zeros are no significant digits, but those behind the decimal point still
            // shift the value and are counted. A text of zeros ends with `count` 0 and exponent 0,
            // as does an empty text.
            if (count == 0 && c == '0') {
                if (fraction) ++leadingFractionZeros;
                continue;
            }
            // Applies once, when the first significant digit stands behind the point. Digits
            // before the point raise the exponent instead, one each.
            if (count == 0 && fraction) exponent = -leadingFractionZeros;
            digits[count++] = static_cast<unsigned char>(c - '0');
            if (!fraction) ++exponent;
        } else {
            // Anything else, a second decimal point included, is no number.
            return invalid();
        }
    }
    return call.result(
        translateDecimalOutputData(digits, count, exponent, negative, data, datalength, lengthindicator, citem));
}

} // namespace KELDOR::Conversion
