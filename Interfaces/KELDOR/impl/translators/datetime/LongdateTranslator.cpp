// The LONGDATE and SECONDDATE translators: a 64-bit count of wire units
// (100-nanosecond ticks or seconds) since 0001-01-01, plus one, read into
// ODBC structures, text and integers and built from them.
#include <cstdio>
#include <cstring>
#include <limits>

#include "Interfaces/KELDOR/impl/translators/datetime/CompactDateTime.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/ConversionUtils.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeTranslatorSupport.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeText.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeTextInput.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeWire.hpp"
#include "Interfaces/KELDOR/Conversion/DayNumber.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/IntegerDateTimeTranslators.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTranslatorSupport.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/PackedTimestampInput.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"

namespace KELDOR::Conversion {

namespace {

using DateTimeSupport::refuse;
using support::UC::char_iterator;
using namespace DateTimeTextInput;
namespace TC = Communication::Protocol;

// The 64-bit type matters: 3652061 * 86400 is about 3.2e11, past the range of int, so an int
// constant would overflow in nullValue before the units are multiplied in.
constexpr std::int64_t SecondsPerDay = 86400;

// Reads the eight bytes as a signed 64-bit integer in the host's byte order. memcpy is used
// because readdata is a plain byte pointer that need not be aligned for an int64_t, which a cast
// and dereference would require.
std::int64_t wireValue(const unsigned char* readdata) {
    std::int64_t v;
    std::memcpy(&v, readdata, 8);
    return v;
}

// The NULL value: the first instant of 10000-01-01.
std::int64_t nullValue(std::int64_t unitsPerSecond) { return 3652061 * SecondsPerDay * unitsPerSecond + 1; }

// Splits a wire value into calendar and clock fields through DayNumber::instantOf. The readers
// below test isReadableInstant first, since nothing here checks the range. The casts are needed
// because brace initialization rejects narrowing conversions.
SQL_TIMESTAMP_STRUCT timestampOf(std::int64_t v, std::int64_t unitsPerSecond) {
    const DayNumber::Instant at = DayNumber::instantOf(v, unitsPerSecond);
    return SQL_TIMESTAMP_STRUCT{static_cast<short>(at.date.year),   static_cast<unsigned short>(at.date.month),
                                static_cast<unsigned short>(at.date.day), static_cast<unsigned short>(at.hour),
                                static_cast<unsigned short>(at.minute),   static_cast<unsigned short>(at.second),
                                at.fraction};
}

// The wire value into T when it lies within T's range.
template <class T>
KELDOR_Retcode integerOutput(const Translator& t, ConnectionItem& citem, const unsigned char* readdata, T& data,
                             KELDOR_Length* lengthindicator, int hosttype) {
    const std::int64_t v = wireValue(readdata);
    // A value that does not fit is reported as an overflow instead of being cut down, and then
    // neither data nor lengthindicator is written. For example, 200 fits unsigned char but not
    // signed char, whose maximum is 127.
    bool fits;
    if constexpr (std::numeric_limits<T>::is_signed) {
        // The limits are widened to 64 bits, so the comparison takes place in the type of v. For T
        // = int64_t both tests hold for every value.
        fits = v >= std::int64_t(std::numeric_limits<T>::min()) && v <= std::int64_t(std::numeric_limits<T>::max());
    } else {
        // The sign has to be tested first: -1 converted to uint64_t becomes the largest unsigned
        // value and would pass as a uint64_t. The maximum is compared as unsigned because that of
        // uint64_t does not fit in an int64_t.
        fits = v >= 0 && std::uint64_t(v) <= std::uint64_t(std::numeric_limits<T>::max());
    }
    if (!fits) {
        // The longest int64_t text is the minimum value with 20 characters including its sign, so
        // 32 bytes hold it with the terminator.
        char text[32];
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
        return NumericSupport::overflow(t, citem, hosttype, text);
    }
    data = static_cast<T>(v);
    if (lengthindicator != nullptr) *lengthindicator = sizeof(T);
    return KELDOR_OK;
}

} // namespace

// ---- NULL and empty ------------------------------------------------------------

bool LongdateTranslator::isNull(const unsigned char* data, ConnectionItem& citem) {
    // Two wire values count as NULL: 0, which lies below the smallest real count of 1, and the
    // first instant of year 10000. With 10,000,000 units per second the latter is
    // 3155380704000000001. Since 0 is also what isEmptyDateTimeString looks for, an empty value
    // satisfies both tests.
    TranslatorCall call(citem, "LongdateTranslator::isNull");
    const std::int64_t v = wireValue(data);
    return call.result(v == 0 || v == nullValue(unitsPerSecond()));
}

// Tells the empty value, wire value 0, from the other NULL value, which gives false here. type is
// set whatever the answer, so a caller can't take a changed type as a sign of emptiness.
bool LongdateTranslator::isEmptyDateTimeString(const unsigned char* readdata, ConnectionItem& citem, int& type) {
    TranslatorCall call(citem, "LongdateTranslator::isEmptyDateTimeString");
    type = 1;
    return call.result(wireValue(readdata) == 0);
}

// Same test as for LONGDATE but with one unit per second, which makes the upper NULL value
// 315538070401.
bool SeconddateTranslator::isNull(const unsigned char* data, ConnectionItem& citem) {
    TranslatorCall call(citem, "SeconddateTranslator::isNull");
    const std::int64_t v = wireValue(data);
    return call.result(v == 0 || v == nullValue(1));
}

bool SeconddateTranslator::isEmptyDateTimeString(const unsigned char* readdata, ConnectionItem& citem, int& type) {
    TranslatorCall call(citem, "SeconddateTranslator::isEmptyDateTimeString");
    // SECONDDATE reports 2 where LONGDATE reports 1; this too is written even when the result is
    // false.
    type = 2;
    return call.result(wireValue(readdata) == 0);
}

// ---- integers ------------------------------------------------------------------

#define KELDOR_LONGDATE_INTEGER(T, Name, Host)                                                                        \
    KELDOR_Retcode LongdateTranslator::translateOutput(const unsigned char* readdata, T& data,                       \
                                                       KELDOR_Length* lengthindicator, ConnectionItem& citem) {       \
        TranslatorCall call(citem, "LongdateTranslator::translateOutput(" Name ")");                                 \
        return call.result(integerOutput(*this, citem, readdata, data, lengthindicator, Host));                      \
    }                                                                                                                 \
    KELDOR_Retcode LongdateTranslator::translateInput(ParametersPart& datapart, ConnectionItem& citem,              \
                                                      const T& value, WriteLOB*) {                                    \
        TranslatorCall call(citem, "LongdateTranslator::translateInput(" Name ")");                                  \
        return call.result(addBigIntegerParameter(datapart, citem, static_cast<std::int64_t>(value)));               \
    }

// Each line defines an output and an input method for one C integer type. The integer is the raw
// wire count, not a date such as 20240131: 1 stands for 0001-01-01 00:00:00. Output goes through
// the range check of integerOutput, while input is converted to 64 bits and handed to
// addBigIntegerParameter unscaled. The host type given here serves the overflow report on output
// only.
KELDOR_LONGDATE_INTEGER(signed char, "signed char", KELDOR_HOSTTYPE_INT1)
KELDOR_LONGDATE_INTEGER(short, "short", KELDOR_HOSTTYPE_INT2)
KELDOR_LONGDATE_INTEGER(int, "int", KELDOR_HOSTTYPE_INT4)
KELDOR_LONGDATE_INTEGER(std::int64_t, "int64_t", KELDOR_HOSTTYPE_INT8)
KELDOR_LONGDATE_INTEGER(unsigned char, "unsigned char", KELDOR_HOSTTYPE_UINT1)
KELDOR_LONGDATE_INTEGER(unsigned short, "unsigned short", KELDOR_HOSTTYPE_UINT2)
KELDOR_LONGDATE_INTEGER(unsigned int, "unsigned int", KELDOR_HOSTTYPE_UINT4)
KELDOR_LONGDATE_INTEGER(std::uint64_t, "uint64_t", KELDOR_HOSTTYPE_UINT8)

KELDOR_Retcode LongdateTranslator::addBigIntegerParameter(ParametersPart& datapart, ConnectionItem& citem,
                                                          std::int64_t value) {
    TranslatorCall call(citem, "LongdateTranslator::addBigIntegerParameter");
    if (auto* s = call.arguments()) *s << "value" << "=" << static_cast<long long>(value) << ubxc::endl;
    unsigned char bytes[8];
    // Writes the low byte first whatever the host's byte order: 258 (0x0102) becomes 02 01
    // followed by six zero bytes. The cast to unsigned makes the shift bring in zeros instead of
    // copies of the sign bit.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(value) >> (8 * i));
    // The field carries the translator's own datatype, so one routine serves each type built on
    // this class. The host type is INT8 for all callers, including the narrower integers and the
    // timestamp structure, because by now the value is a 64-bit count.
    return call.result(
        addFixedField(datapart, citem, static_cast<unsigned char>(datatype), bytes, 8, KELDOR_HOSTTYPE_INT8));
}

// ---- structures ----------------------------------------------------------------

KELDOR_Retcode LongdateTranslator::translateOutput(const unsigned char* readdata, tagSQL_TIMESTAMP_STRUCT& data,
                                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    TranslatorCall call(citem, "LongdateTranslator::translateOutput(SQL_TIMESTAMP_STRUCT)");
    // The range is tested before the value is split into fields. On refusal the caller's structure
    // and length indicator keep their old contents. The date and time outputs below follow the
    // same order.
    if (!DayNumber::isReadableInstant(wireValue(readdata), unitsPerSecond()))
        return call.result(refuse(citem, KELDOR_ERR_ILLEGAL_TIMESTAMP_VALUE_I, index()));
    data = timestampOf(wireValue(readdata), unitsPerSecond());
    if (lengthindicator != nullptr) *lengthindicator = sizeof(tagSQL_TIMESTAMP_STRUCT);
    return call.result(KELDOR_OK);
}

KELDOR_Retcode LongdateTranslator::translateOutput(const unsigned char* readdata, tagDATE_STRUCT& data,
                                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    TranslatorCall call(citem, "LongdateTranslator::translateOutput(SQL_DATE_STRUCT)");
    if (!DayNumber::isReadableInstant(wireValue(readdata), unitsPerSecond()))
        return call.result(refuse(citem, KELDOR_ERR_ILLEGAL_TIMESTAMP_VALUE_I, index()));
    // Goes through the full timestamp and keeps only the date fields. The time of day is dropped,
    // not rounded, so 23:59:59 stays on its own day.
    const SQL_TIMESTAMP_STRUCT ts = timestampOf(wireValue(readdata), unitsPerSecond());
    data = tagDATE_STRUCT{ts.year, ts.month, ts.day};
    if (lengthindicator != nullptr) *lengthindicator = sizeof(tagDATE_STRUCT);
    return call.result(KELDOR_OK);
}

KELDOR_Retcode LongdateTranslator::translateOutput(const unsigned char* readdata, tagSQL_TIME_STRUCT& data,
                                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    TranslatorCall call(citem, "LongdateTranslator::translateOutput(SQL_TIME_STRUCT)");
    if (!DayNumber::isReadableInstant(wireValue(readdata), unitsPerSecond()))
        return call.result(refuse(citem, KELDOR_ERR_ILLEGAL_TIMESTAMP_VALUE_I, index()));
    // Keeps hour, minute and second. The fraction is lost because the ODBC time structure has no
    // field for it, and the date is dropped without any check that it has a particular value.
    const SQL_TIMESTAMP_STRUCT ts = timestampOf(wireValue(readdata), unitsPerSecond());
    data = tagSQL_TIME_STRUCT{ts.hour, ts.minute, ts.second};
    if (lengthindicator != nullptr) *lengthindicator = sizeof(tagSQL_TIME_STRUCT);
    return call.result(KELDOR_OK);
}

KELDOR_Retcode LongdateTranslator::translateInput(ParametersPart& datapart, ConnectionItem& citem,
                                                  const tagSQL_TIMESTAMP_STRUCT& value, WriteLOB*) {
    TranslatorCall call(citem, "LongdateTranslator::translateInput(SQL_TIMESTAMP_STRUCT)");
    // Within the sendable range, so that no field rolls into the next unit
    // (but 24:00:00, the next midnight), year 0 does not turn into a
    // negative value and no value reaches the NULL value (10000-01-01).
    if (!sendableInstant_valid(value)) {
        return call.result(refuse(citem, KELDOR_ERR_ILLEGAL_TIMESTAMP_VALUE_I, index()));
    }
    // The scale comes from unitsPerSecond, so the same arithmetic yields ticks or whole seconds.
    // It must divide 1000000000 evenly for the fraction step below to be exact.
    const std::int64_t perSecond = unitsPerSecond();
    // wireDayOf numbers 0001-01-01 as day 1, and the subtraction turns that into the zero-based
    // count of days that the multiplication needs.
    const std::int64_t day = DayNumber::wireDayOf(value.year, value.month, value.day) - 1;
    // An hour of 24 with zero minutes and seconds adds a full 86400 here and so lands on the next
    // midnight without special handling.
    const std::int64_t seconds = day * SecondsPerDay + 3600 * value.hour + 60 * value.minute + value.second;
    // The fraction is in nanoseconds and is cut down to wire units: divided by 100 at 10,000,000
    // units per second, by 1000000000 at one, which drops it entirely. The final 1 keeps 0 free
    // for the empty value. Example: 0001-01-02 00:00:01.5 gives day 1 and 86401 seconds, hence
    // 864015000001 in ticks or 86402 in seconds.
    const std::int64_t v = seconds * perSecond + value.fraction / (1000000000 / perSecond) + 1;
    return call.result(addBigIntegerParameter(datapart, citem, v));
}

KELDOR_Retcode LongdateTranslator::translateInput(ParametersPart& datapart, ConnectionItem& citem,
                                                  const tagDATE_STRUCT& value, WriteLOB*) {
    TranslatorCall call(citem, "LongdateTranslator::translateInput(SQL_DATE_STRUCT)");
    // A bare date is not widened to a timestamp. It is sent as a four-byte field under the DATE
    // type code in place of the translator's datatype, and a bad value is reported with the date
    // error, not the timestamp one.
    if (!sendableDate_valid(value)) return call.result(refuse(citem, KELDOR_ERR_ILLEGAL_DATE_VALUE_I, index()));
    unsigned char bytes[4];
    DateTimeWire::putDate(bytes, value.year, value.month, value.day);
    return call.result(addFixedField(datapart, citem, TC::TypeCode_DATE, bytes, 4, KELDOR_HOSTTYPE_ODBCDATE));
}

KELDOR_Retcode LongdateTranslator::translateInput(ParametersPart& datapart, ConnectionItem& citem,
                                                  const tagSQL_TIME_STRUCT& value, WriteLOB*) {
    TranslatorCall call(citem, "LongdateTranslator::translateInput(SQL_TIME_STRUCT)");
    if (!sendableTime_valid(value)) return call.result(refuse(citem, KELDOR_ERR_ILLEGAL_TIME_VALUE_I, index()));
    unsigned char bytes[4];
    // putTime takes seconds and milliseconds as one number, so the second is scaled: 59 becomes
    // 59000. The structure has no fraction, so the milliseconds part is zero. The field goes out
    // under the TIME type code.
    DateTimeWire::putTime(bytes, value.hour, value.minute, value.second * 1000u);
    return call.result(addFixedField(datapart, citem, TC::TypeCode_TIME, bytes, 4, KELDOR_HOSTTYPE_ODBCTIME));
}

KELDOR_Retcode LongdateTranslator::translateDecimalInput(ParametersPart& datapart, ConnectionItem& citem,
                                                         const unsigned char* data, KELDOR_Length* lengthindicator,
                                                         KELDOR_Length datalength, WriteLOB*) {
    TranslatorCall call(citem, "LongdateTranslator::translateDecimalInput");
    // Packed decimals are accepted only if the translator was set up for them. Otherwise the host
    // type is refused before data or the length indicator is looked at.
    if (!m_acceptdecimals) {
        return call.result(refuseInput(citem, KELDOR_HOSTTYPE_DECIMAL, "LongdateTranslator::translateDecimalInput"));
    }
    CompactValue value;
    // The helper is given the connection item and fills value with type code, bytes and size. When
    // it fails, nothing is added to the part and only the failure code is passed up from here.
    if (!packedTimestampValue(*this, citem, data, lengthindicator, datalength, value)) return call.result(KELDOR_NOT_OK);
    // A second trace scope inside the first, under the name of the write step. The return code
    // passes through the inner scope and then the outer one, so both see it.
    TranslatorCall write(citem, "Translator::addQuibDateParameter");
    return call.result(write.result(
        addFixedField(datapart, citem, value.typecode, value.bytes, value.size, KELDOR_HOSTTYPE_DECIMAL)));
}

// ---- text output ---------------------------------------------------------------

namespace {
// snprintf's contract over a text formatted on the stack: as much as fits
// with a terminator, the full length returned.
KELDOR_Length copyFormatted(const char* text, std::size_t n, char* str, std::size_t strsize) {
    // With a size of zero, str is not touched, and strsize - 1 cannot wrap around to a huge count.
    // Example: a 19-character text into 11 bytes copies 10 characters and a terminator and returns
    // 19, so a result of strsize or more tells the caller that the text was cut.
    if (strsize > 0) {
        const std::size_t copied = n < strsize - 1 ? n : strsize - 1;
        std::memcpy(str, text, copied);
        str[copied] = 0;
    }
    return KELDOR_Length(n);
}
} // namespace

// "%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.9d", formatted on the stack (a value
// before 0001-01-01 takes the year's sign).
KELDOR_Length LongdateTranslator::formatTimestamp(char* str, std::size_t strsize, const SQL_TIMESTAMP_STRUCT& ts) {
    char text[DateTimeText::Capacity];
    // text is passed as a pointer, and isoTimestamp fills the buffer while the arguments are
    // evaluated. The content is therefore complete before copyFormatted runs, in whichever order
    // the arguments are taken.
    return copyFormatted(text, DateTimeText::isoTimestamp(ts, text), str, strsize);
}

// "%.4d-%.2d-%.2d %.2d:%.2d:%.2d".
KELDOR_Length SeconddateTranslator::formatTimestamp(char* str, std::size_t strsize, const SQL_TIMESTAMP_STRUCT& ts) {
    // Date and time are written one after the other into the same buffer, so it has room for two
    // formatted pieces. n is the running length: 10 for a four-digit year, 11 after the blank, 19
    // after the time.
    char text[2 * DateTimeText::Capacity];
    std::size_t n = DateTimeText::isoDate(ts, text);
    text[n++] = ' ';
    n += DateTimeText::isoTime(ts, text + n);
    return copyFormatted(text, n, str, strsize);
}

// Produces the text for all character widths: the value is read as a timestamp, formatted as
// single-byte characters in a local buffer, and widened to the target unit by writeUnitText. unit
// is the size of one character in bytes, and datalength is the size of the caller's buffer in
// bytes.
KELDOR_Retcode LongdateTranslator::textOutput(TextForm, const unsigned char* readdata, char* data, unsigned unit,
                                              bool littleendian, KELDOR_Length datalength,
                                              KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem) {
    SQL_TIMESTAMP_STRUCT v{};
    // No length indicator is passed, as the structure output would store the size of the structure
    // in it. writeUnitText receives the caller's indicator instead. An unreadable value returns
    // here with the caller's buffer unchanged.
    if (const KELDOR_Retcode rc = translateOutput(readdata, v, nullptr, citem); rc != KELDOR_OK) return rc;
    const KELDOR_Length u = unit;
    char text[64];
    std::size_t n = 0;
    if (!m_quibtimeformat) {
        // The type's own ISO form (SECONDDATE's has no fraction), the same
        // text in every encoding.
        const KELDOR_Length full = formatTimestamp(text, sizeof text, v);
        // formatTimestamp returns the full length even when the text was cut, so n is limited to
        // the 63 characters that text can hold before its terminator.
        n = std::size_t(full < KELDOR_Length(sizeof text) ? full : KELDOR_Length(sizeof text) - 1);
    } else if (datalength == 8 * u) {
        n = DateTimeText::compactDate(v, text);
    } else if (datalength == 14 * u) {
        n = DateTimeText::compactDateTime(v, text);
    } else if (datalength == 6 * u) {
        n = DateTimeText::compactTime(v, text);
    } else {
        n = DateTimeText::compactTimestamp(v, text);
    }
    return NumericSupport::writeUnitText(text, n, unit, littleendian, data, datalength, lengthindicator, terminate);
}

KELDOR_DEFINE_DATETIME_TEXT_OUTPUTS(LongdateTranslator, TextForm::Timestamp)

KELDOR_Retcode LongdateTranslator::translateUTF8Output(const unsigned char* readdata, char* data,
                                                       KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                       bool terminate, ConnectionItem& citem) {
    // Digits, signs, separators and the blank take the same single byte in UTF-8 as in ASCII, so
    // the ASCII output serves unchanged.
    TranslatorCall call(citem, "LongdateTranslator::translateUTF8Output");
    return call.result(
        translateAsciiOutput(readdata, data, datalength, lengthindicator, terminate, false, citem, nullptr));
}

// ---- text input ----------------------------------------------------------------

// UTF-8 text is examined byte by byte, as ASCII.
KELDOR_Retcode LongdateTranslator::translateUTF8Input(ParametersPart& datapart, ConnectionItem& citem,
                                                      const unsigned char* data, KELDOR_Length* lengthindicator,
                                                      KELDOR_Length datalength, bool terminate) {
    TranslatorCall call(citem, "LongdateTranslator::translateUTF8Input");
    return call.result(translateAsciiInput(datapart, citem, data, lengthindicator, datalength, terminate, false));
}

KELDOR_Retcode LongdateTranslator::translateCESU8Input(ParametersPart& datapart, ConnectionItem& citem,
                                                       const unsigned char* data, KELDOR_Length* lengthindicator,
                                                       KELDOR_Length datalength, bool terminate) {
    // The characters of a date or time are encoded in CESU-8 as in ASCII, so this takes the same
    // path as UTF-8.
    TranslatorCall call(citem, "LongdateTranslator::translateCESU8Input");
    return call.result(translateAsciiInput(datapart, citem, data, lengthindicator, datalength, terminate, false));
}

KELDOR_Retcode LongdateTranslator::translateAsciiInput(ParametersPart& datapart, ConnectionItem& citem,
                                                       const unsigned char* data, KELDOR_Length* lengthindicator,
                                                       KELDOR_Length datalength, bool terminate, bool) {
    TranslatorCall call(citem, "LongdateTranslator::translateAsciiInput");
    // The last bool parameter is not used, so it makes no difference which value the UTF-8 and
    // CESU-8 inputs pass for it.
    return call.result(textInput<1>(TextForm::Timestamp, datapart, citem, data, lengthindicator, datalength,
                                    terminate));
}

// The number selects the encoding for char_iterator and is not a character width: 2 and 3 are both
// two-byte forms, 8 and 9 both four-byte forms. In each pair the lower number is big endian, so
// the two four-byte lines stand in the opposite order to the two-byte ones.
KELDOR_DATETIME_TEXT_INPUT(LongdateTranslator, translateUCS2BEInput, 2, TextForm::Timestamp)
KELDOR_DATETIME_TEXT_INPUT(LongdateTranslator, translateUCS2LEInput, 3, TextForm::Timestamp)
KELDOR_DATETIME_TEXT_INPUT(LongdateTranslator, translateUCS4LEInput, 9, TextForm::Timestamp)
KELDOR_DATETIME_TEXT_INPUT(LongdateTranslator, translateUCS4BEInput, 8, TextForm::Timestamp)

template <int N>
KELDOR_Retcode LongdateTranslator::textInput(TextForm, ParametersPart& datapart, ConnectionItem& citem,
                                             const unsigned char* data, const KELDOR_Length* lengthindicator,
                                             KELDOR_Length datalength, bool terminate) {
    // Text input runs in three steps: find the length, try the compact all-digit form, then parse
    // as a written timestamp. A length that can't be determined is refused as a bad length
    // indicator before any character is read.
    KELDOR_Length length = 0;
    if (!trimmedTextLength<N>(data, lengthindicator, datalength, terminate, length)) {
        return refuse(citem, KELDOR_ERR_INVALID_LENGTHINDICATOR_I, index());
    }
    const char_iterator<N> text(data, std::size_t(length));
    // Compact: all digits (or nothing), in every encoding.
    unsigned count = 0;
    const bool compact = allDigits(text, count);
    if (compact) {
        // The digit count alone decides the reading: 123456 is a time and 20240131 a date. Every
        // other count, including 0 for empty text, goes to the timestamp reader, which accepts or
        // refuses it through value.accepted.
        const CompactValue value = count == 6   ? readQuibTime(text)
                                   : count == 8 ? readQuibDate(text)
                                                : readQuibTimestamp(text);
        // The trace name follows the digit count as well; dates and timestamps share one name.
        TranslatorCall call(citem, count == 6 ? "Translator::addQuibTimeParameter" : "Translator::addQuibDateParameter");
        if (!value.accepted) return call.result(refuse(citem, value.error, index()));
        // Type code and size come from the reader, so a compact time or date is sent as its own
        // type and not as a 64-bit count. The host type is that of the text encoding.
        return call.result(addFixedField(datapart, citem, value.typecode, value.bytes, value.size, hostTypeOf<N>()));
    }
    // Checked in the sendable range, as the structure input checks its
    // timestamps.
    SQL_TIMESTAMP_STRUCT ts;
    // ts is uninitialized until the parser has filled it, so it may be used only after success.
    if (!parse_sendableInstant(ts, text, text.end())) {
        return refuse(citem, KELDOR_ERR_ILLEGAL_TIMESTAMP_VALUE_I, index());
    }
    // From here the text is treated like a bound timestamp structure: translateInput scales it to
    // the type's units and sends it as a 64-bit value. Such a field therefore carries host type
    // INT8, unlike the compact branch.
    return translateInput(datapart, citem, ts, nullptr);
}

} // namespace KELDOR::Conversion
