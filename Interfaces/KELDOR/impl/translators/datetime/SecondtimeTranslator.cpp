// The SECONDTIME translator: seconds since midnight plus one read into
// ODBC structures and HH:MM:SS or HHMMSS text, and times sent as that count.
#include <cstring>

#include "Interfaces/KELDOR/impl/translators/datetime/ConversionUtils.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeText.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeTextInput.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeTranslatorSupport.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/IntegerDateTimeTranslators.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTranslatorSupport.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"

namespace KELDOR::Conversion {

namespace {

using support::UC::char_iterator;
using namespace DateTimeTextInput;
using DateTimeSupport::checkCompactRoom;

// Converts between ODBC time values or text and a 4-byte integer that counts seconds from
// midnight, shifted by one so that 0 stays free for the empty value. On output, the time structure
// reading does the range check and the splitting, and the timestamp structure and text outputs
// build on it. On input, text and timestamp structures are reduced to a time structure, whose
// translateInput validates it and adds the integer. The outputs refuse the NULL and empty markers,
// so isNull has to be asked before them.
constexpr int NullWireTime = 86402;
constexpr int EmptyWireTime = 0;
constexpr int FirstWireTime = 1;
constexpr int LastWireTime = 86401;

// Copies the bytes instead of casting the pointer, so readdata need not be aligned for an int32.
// The value is taken in the host's byte order.
int wireTime(const unsigned char* readdata) {
    std::int32_t v;
    std::memcpy(&v, readdata, 4);
    return v;
}

KELDOR_Retcode illegalTime(ConnectionItem& citem, unsigned index) {
    errorOf(citem).setRuntimeError(citem, KELDOR_ERR_ILLEGAL_TIME_VALUE_I, int(index));
    return KELDOR_NOT_OK;
}

} // namespace

// Both 86402 and the empty value 0 count as NULL; midnight is not affected, since 00:00:00 is 1 on
// the wire.
bool SecondtimeTranslator::isNull(const unsigned char* data, ConnectionItem& citem) {
    TranslatorCall call(citem, "SecondtimeTranslator::isNull");
    const int v = wireTime(data);
    return call.result(v == NullWireTime || v == EmptyWireTime);
}

// Sets type to 3 whatever the result, so the return value alone tells whether the field is empty.
// A field that is empty here also satisfies isNull.
bool SecondtimeTranslator::isEmptyDateTimeString(const unsigned char* readdata, ConnectionItem& citem, int& type) {
    TranslatorCall call(citem, "SecondtimeTranslator::isEmptyDateTimeString");
    type = 3;
    return call.result(wireTime(readdata) == EmptyWireTime);
}

KELDOR_Retcode SecondtimeTranslator::translateOutput(const unsigned char* readdata, tagSQL_TIME_STRUCT& data,
                                                     KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    TranslatorCall call(citem, "SecondtimeTranslator::translateOutput(SQL_TIME_STRUCT)");
    // Only 1 (00:00:00) to 86401 (24:00:00) denote a time of day.
    const int v = wireTime(readdata);
    // The NULL marker 86402 and the empty 0 fail here too, and data and the length indicator are
    // then left untouched.
    if (v < FirstWireTime || v > LastWireTime) return call.result(illegalTime(citem, index()));
    // Undoes the shift by one: 45297 gives s = 45296, thus 12:34:56. The hour is not reduced
    // modulo 24, so 86401 comes out as 24:00:00.
    const int s = v - 1;
    data = tagSQL_TIME_STRUCT{static_cast<unsigned short>(s / 3600), static_cast<unsigned short>(s / 60 % 60),
                              static_cast<unsigned short>(s % 60)};
    if (lengthindicator != nullptr) *lengthindicator = sizeof(tagSQL_TIME_STRUCT);
    return call.result(KELDOR_OK);
}

KELDOR_Retcode SecondtimeTranslator::translateOutput(const unsigned char* readdata, tagSQL_TIMESTAMP_STRUCT& data,
                                                     KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    TranslatorCall call(citem, "SecondtimeTranslator::translateOutput(SQL_TIMESTAMP_STRUCT)");
    tagSQL_TIME_STRUCT t{};
    // Passes no length indicator, because the inner call would store the size of the time
    // structure; the size of the timestamp structure is set below once the value has been
    // accepted.
    if (const KELDOR_Retcode rc = translateOutput(readdata, t, nullptr, citem); rc != KELDOR_OK) return call.result(rc);
    data = tagSQL_TIMESTAMP_STRUCT{0, 0, 0, t.hour, t.minute, t.second, 0};
    if (lengthindicator != nullptr) *lengthindicator = sizeof(tagSQL_TIMESTAMP_STRUCT);
    return call.result(KELDOR_OK);
}

// Reads through the time structure so that text gets the same range check, then picks HHMMSS or
// HH:MM:SS by m_quibtimeformat. The form argument is ignored.
KELDOR_Retcode SecondtimeTranslator::textOutput(TextForm, const unsigned char* readdata, char* data, unsigned unit,
                                                bool littleendian, KELDOR_Length datalength,
                                                KELDOR_Length* lengthindicator, bool terminate,
                                                ConnectionItem& citem) {
    tagSQL_TIME_STRUCT t{};
    if (const KELDOR_Retcode rc = translateOutput(readdata, t, nullptr, citem); rc != KELDOR_OK) return rc;
    const SQL_TIMESTAMP_STRUCT v{0, 0, 0, t.hour, t.minute, t.second, 0};
    char text[DateTimeText::Capacity];
    std::size_t n = 0;
    if (m_quibtimeformat) {
        // The compact form needs room for its six characters, and a refusal returns before any
        // text is produced. The ISO form goes to writeUnitText without this check.
        if (const KELDOR_Retcode room =
                checkCompactRoom(citem, index(), datatype, 6, unit, littleendian, datalength, terminate);
            room != KELDOR_OK)
            return room;
        n = DateTimeText::compactTime(v, text);
    } else {
        n = DateTimeText::isoTime(v, text);
    }
    return NumericSupport::writeUnitText(text, n, unit, littleendian, data, datalength, lengthindicator, terminate);
}

KELDOR_DEFINE_DATETIME_TEXT_OUTPUTS(SecondtimeTranslator, TextForm::Time)

KELDOR_Retcode SecondtimeTranslator::translateUTF8Output(const unsigned char* readdata, char* data,
                                                         KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                         bool terminate, ConnectionItem& citem) {
    TranslatorCall call(citem, "SecondtimeTranslator::translateUTF8Output");
    return call.result(
        translateAsciiOutput(readdata, data, datalength, lengthindicator, terminate, false, citem, nullptr));
}

// ---- input -------------------------------------------------------------------

KELDOR_Retcode SecondtimeTranslator::translateInput(ParametersPart& datapart, ConnectionItem& citem,
                                                    const tagSQL_TIME_STRUCT& value, WriteLOB*) {
    TranslatorCall call(citem, "SecondtimeTranslator::translateInput(SQL_TIME_STRUCT)");
    // An unchecked structure would roll into the next day or onto the NULL
    // marker (24:00:01 is 86402); 23:59:60 would read back as 24:00:00.
    if (!sendableSecondtime_valid(value)) return call.result(illegalTime(citem, index()));
    // The shift by one keeps midnight apart from the empty value 0: 00:00:00 gives 1, and 23:59:59
    // gives 82800 + 3540 + 59 + 1 = 86400.
    const int v = 3600 * value.hour + 60 * value.minute + value.second + 1;
    return call.result(addIntegerParameter(datapart, citem, v));
}

KELDOR_Retcode SecondtimeTranslator::translateInput(ParametersPart& datapart, ConnectionItem& citem,
                                                    const tagSQL_TIMESTAMP_STRUCT& value, WriteLOB*) {
    TranslatorCall call(citem, "SecondtimeTranslator::translateInput(SQL_TIMESTAMP_STRUCT)");
    // The date the type drops is judged as well, as every other type judges
    // a timestamp structure whole.
    if (!sendableInstant_valid(value)) return call.result(illegalTime(citem, index()));
    // Hands on just the time of day, which the time overload validates again; a fraction that
    // passed the check above is dropped.
    return call.result(
        translateInput(datapart, citem, tagSQL_TIME_STRUCT{value.hour, value.minute, value.second}, nullptr));
}

KELDOR_DEFINE_DATETIME_TEXT_INPUTS(SecondtimeTranslator, TextForm::Time)

template <int N>
KELDOR_Retcode SecondtimeTranslator::textInput(TextForm, ParametersPart& datapart, ConnectionItem& citem,
                                               const unsigned char* data, const KELDOR_Length* lengthindicator,
                                               KELDOR_Length datalength, bool terminate) {
    KELDOR_Length length = 0;
    // A length that cannot be settled is reported as a bad length indicator, apart from the
    // illegal time error for text that cannot be parsed.
    if (!trimmedTextLength<N>(data, lengthindicator, datalength, terminate, length)) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_LENGTHINDICATOR_I, int(index()));
        return KELDOR_NOT_OK;
    }
    const char_iterator<N> text(data, std::size_t(length));
    tagSQL_TIME_STRUCT time;
    // Text of length 0 is refused rather than sent as the empty value 0.
    if (length == 0 || !parse_sendableSecondtime(time, text, text.end())) return illegalTime(citem, index());
    return translateInput(datapart, citem, time, nullptr);
}

} // namespace KELDOR::Conversion
