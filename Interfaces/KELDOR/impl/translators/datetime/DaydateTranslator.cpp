// The DAYDATE translator: the day number read as a calendar date into ODBC
// structures and text, and dates, timestamps and text sent as day numbers.
#include <cstdio>
#include <cstring>

#include "Interfaces/KELDOR/impl/translators/datetime/CompactDateTime.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/ConversionUtils.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeTranslatorSupport.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeText.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeTextInput.hpp"
#include "Interfaces/KELDOR/Conversion/DayNumber.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/IntegerDateTimeTranslators.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTranslatorSupport.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"

namespace KELDOR::Conversion {

namespace {

using DateTimeSupport::checkCompactRoom;
using DateTimeSupport::refuse;
using support::UC::char_iterator;
using namespace DateTimeTextInput;

// Two day numbers are reserved and stand for no ordinary date. 3652062 is one more than the day
// number of 9999-12-31, so real dates up to the year 9999 stay below it. isNull treats both values
// as NULL, while isEmptyDateTimeString picks out only the 0.
constexpr int NullWireDay = 3652062;
constexpr int EmptyWireDay = 0;

int wireDay(const unsigned char* readdata) {
    // The copy lets the value sit at an unaligned address in the row data. The four bytes are
    // taken in host byte order with no swap, and the caller must provide all four.
    std::int32_t w;
    std::memcpy(&w, readdata, 4);
    return w;
}

} // namespace

// The result is true for the empty day 0 as well as for the NULL day, so a caller that has to tell
// the two apart also needs isEmptyDateTimeString.
bool DaydateTranslator::isNull(const unsigned char* data, ConnectionItem& citem) {
    TranslatorCall call(citem, "DaydateTranslator::isNull");
    const int w = wireDay(data);
    return call.result(w == NullWireDay || w == EmptyWireDay);
}

bool DaydateTranslator::isEmptyDateTimeString(const unsigned char* readdata, ConnectionItem& citem, int& type) {
    TranslatorCall call(citem, "DaydateTranslator::isEmptyDateTimeString");
    // Set on every call, whether or not the value turns out to be the empty day.
    type = 4;
    return call.result(wireDay(readdata) == EmptyWireDay);
}

KELDOR_Retcode DaydateTranslator::translateOutput(const unsigned char* readdata, tagSQL_TIMESTAMP_STRUCT& data,
                                                  KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    TranslatorCall call(citem, "DaydateTranslator::translateOutput(SQL_TIMESTAMP_STRUCT)");
    // The range test has to come before dateOfWireDay, so that only readable day numbers are
    // converted. A refusal returns before `data` or `lengthindicator` is written, so both keep
    // their old contents.
    if (!DayNumber::isReadableWireDay(wireDay(readdata)))
        return call.result(refuse(citem, KELDOR_ERR_ILLEGAL_DATE_VALUE_I, index()));
    const DayNumber::CalendarDate d = DayNumber::dateOfWireDay(wireDay(readdata));
    // A day number carries no time, so hour, minute, second and fraction are zero and the result
    // is midnight of that date.
    data = SQL_TIMESTAMP_STRUCT{static_cast<short>(d.year), static_cast<unsigned short>(d.month),
                                static_cast<unsigned short>(d.day), 0, 0, 0, 0};
    // The indicator is optional; textOutput passes null here because it reports the length of its
    // text, not of this structure.
    if (lengthindicator != nullptr) *lengthindicator = sizeof(tagSQL_TIMESTAMP_STRUCT);
    return call.result(KELDOR_OK);
}

KELDOR_Retcode DaydateTranslator::translateOutput(const unsigned char* readdata, tagDATE_STRUCT& data,
                                                  KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    TranslatorCall call(citem, "DaydateTranslator::translateOutput(SQL_DATE_STRUCT)");
    if (!DayNumber::isReadableWireDay(wireDay(readdata)))
        return call.result(refuse(citem, KELDOR_ERR_ILLEGAL_DATE_VALUE_I, index()));
    const DayNumber::CalendarDate d = DayNumber::dateOfWireDay(wireDay(readdata));
    data = tagDATE_STRUCT{static_cast<short>(d.year), static_cast<unsigned short>(d.month),
                          static_cast<unsigned short>(d.day)};
    if (lengthindicator != nullptr) *lengthindicator = sizeof(tagDATE_STRUCT);
    return call.result(KELDOR_OK);
}

// Both text forms start from the timestamp reading, so a day number refused there is refused here
// with the same error. The form argument is ignored: m_quibtimeformat alone chooses between
// compact and ISO text.
KELDOR_Retcode DaydateTranslator::textOutput(TextForm, const unsigned char* readdata, char* data, unsigned unit,
                                             bool littleendian, KELDOR_Length datalength,
                                             KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem) {
    SQL_TIMESTAMP_STRUCT v{};
    if (const KELDOR_Retcode rc = translateOutput(readdata, v, nullptr, citem); rc != KELDOR_OK) return rc;
    char text[DateTimeText::Capacity];
    std::size_t n = 0;
    if (m_quibtimeformat) {
        // Room for the 8 characters of YYYYMMDD is checked before anything is written. The check
        // receives neither the buffer nor the length indicator, so a refusal leaves both as they
        // were. The ISO branch has no such check and leaves the buffer length to writeUnitText.
        if (const KELDOR_Retcode room =
                checkCompactRoom(citem, index(), datatype, 8, unit, littleendian, datalength, terminate);
            room != KELDOR_OK)
            return room;
        n = DateTimeText::compactDate(v, text);
    } else if (v.year != 0 || v.month != 0 || v.day != 0) {
        // 2024-05-17 gives 10 characters here and 8 (20240517) in the compact branch. If all three
        // date fields are zero, `n` stays 0 and an empty text is written.
        n = DateTimeText::isoDate(v, text);
    }
    return NumericSupport::writeUnitText(text, n, unit, littleendian, data, datalength, lengthindicator, terminate);
}

KELDOR_DEFINE_DATETIME_TEXT_OUTPUTS(DaydateTranslator, TextForm::Date)

KELDOR_Retcode DaydateTranslator::translateUTF8Output(const unsigned char* readdata, char* data,
                                                      KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                      bool terminate, ConnectionItem& citem) {
    TranslatorCall call(citem, "DaydateTranslator::translateUTF8Output");
    // The date text consists of digits and hyphens, whose ASCII bytes are also their UTF-8
    // encoding, so the ASCII output serves unchanged.
    return call.result(
        translateAsciiOutput(readdata, data, datalength, lengthindicator, terminate, false, citem, nullptr));
}

// ---- input -------------------------------------------------------------------

KELDOR_Retcode DaydateTranslator::translateInput(ParametersPart& datapart, ConnectionItem& citem,
                                                 const tagDATE_STRUCT& value, WriteLOB*) {
    TranslatorCall call(citem, "DaydateTranslator::translateInput(SQL_DATE_STRUCT)");
    // Within the sendable range, so that every date sent reads back as
    // itself and none reaches the NULL value (10000-01-01).
    if (!sendableDate_valid(value)) {
        return call.result(refuse(citem, KELDOR_ERR_ILLEGAL_DATE_VALUE_I, index()));
    }
    return call.result(
        addIntegerParameter(datapart, citem, DayNumber::wireDayOf(value.year, value.month, value.day)));
}

KELDOR_Retcode DaydateTranslator::translateInput(ParametersPart& datapart, ConnectionItem& citem,
                                                 const tagSQL_TIMESTAMP_STRUCT& value, WriteLOB*) {
    TranslatorCall call(citem, "DaydateTranslator::translateInput(SQL_TIMESTAMP_STRUCT)");
    // The time the type drops is judged as well, as every other type judges
    // a timestamp structure whole: 24:00:00 would be the next day.
    if (!sendableTimestamp_valid(value)) return call.result(refuse(citem, KELDOR_ERR_ILLEGAL_DATE_VALUE_I, index()));
    // The time is dropped, not rounded: 2024-05-17 23:59:59 sends the same day number as
    // 2024-05-17 00:00:00. The date overload checks the date once more and adds the parameter.
    return call.result(translateInput(datapart, citem, tagDATE_STRUCT{value.year, value.month, value.day}, nullptr));
}

KELDOR_DEFINE_DATETIME_TEXT_INPUTS(DaydateTranslator, TextForm::Date)

template <int N>
KELDOR_Retcode DaydateTranslator::textInput(TextForm, ParametersPart& datapart, ConnectionItem& citem,
                                            const unsigned char* data, const KELDOR_Length* lengthindicator,
                                            KELDOR_Length datalength, bool terminate) {
    KELDOR_Length length = 0;
    // A false result means that no usable length could be worked out from the indicator and buffer
    // length, which is reported as an indicator error and not as a bad date.
    if (!trimmedTextLength<N>(data, lengthindicator, datalength, terminate, length)) {
        return refuse(citem, KELDOR_ERR_INVALID_LENGTHINDICATOR_I, index());
    }
    // Text with nothing left after trimming is refused as an illegal date; it is sent neither as
    // NULL nor as the empty day.
    if (length == 0) return refuse(citem, KELDOR_ERR_ILLEGAL_DATE_VALUE_I, index());
    const char_iterator<N> text(data, std::size_t(length));
    unsigned count = 0;
    // Digits alone select the compact form, anything else the ISO parser. "20240517" has a count
    // of 8 and goes on; "2024051" has 7 and is refused at once, without being tried as ISO text.
    if (allDigits(text, count)) {
        if (count != 8) return refuse(citem, KELDOR_ERR_ILLEGAL_DATE_VALUE_I, index());
        // The compact form does not become a day number here: readQuibDate supplies the type code,
        // bytes and size that are sent, or the error code to report.
        const CompactValue value = readQuibDate(text);
        TranslatorCall call(citem, "Translator::addQuibDateParameter");
        if (!value.accepted) return call.result(refuse(citem, value.error, index()));
        return call.result(
            addFixedField(datapart, citem, value.typecode, value.bytes, value.size, hostTypeOf<N>()));
    }
    // Checked in the sendable range, as the structure input checks its
    // dates: "1500-02-29" is a Julian leap day.
    tagDATE_STRUCT date;
    if (!parse_sendableDate(date, text, text.end())) return refuse(citem, KELDOR_ERR_ILLEGAL_DATE_VALUE_I, index());
    // ISO text joins the structure input here, so "2024-05-17" and the equivalent date structure
    // send the same day number.
    return translateInput(datapart, citem, date, nullptr);
}

} // namespace KELDOR::Conversion
