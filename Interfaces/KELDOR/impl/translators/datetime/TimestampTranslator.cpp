// The TIMESTAMP translator and the text, structure and decimal steps that
// the DATE and TIME translators share with it.
#include "Interfaces/KELDOR/impl/translators/datetime/TimestampTranslator.hpp"

#include <cstdio>

#include "Interfaces/KELDOR/impl/translators/CharacterParameter.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/ConversionUtils.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeTranslatorSupport.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeText.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeTextInput.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeWire.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTextInput.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTranslatorSupport.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/PackedTimestampInput.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"
#include "Encoding/Decimal.hpp"

namespace KELDOR::Conversion {
namespace {

using DateTimeSupport::acceptDecimalsOf;
using DateTimeSupport::checkCompactRoom;
using DateTimeSupport::refuse;
using support::UC::char_iterator;
namespace TC = Communication::Protocol;
using namespace DateTimeTextInput;

// Reads timestamp values into ODBC structures and text, and turns structures, packed decimals and
// text into the fixed-size fields sent for parameters. Text output gets its value through the
// timestamp structure output, then formats it by the requested form and the compact-format setting
// taken from the connection at construction. Text input splits in two: digit strings are read
// directly into wire fields and added by addCompactValue, while other text is parsed into a
// structure and joins the matching structure input, which validates and encodes it. A refused
// value records an error with the parameter index and adds no field.
bool quibTimeFormatOf(const ConnectionItem& citem) {
    const Connection* c = citem.getConnection();
    return c != nullptr && c->isQuibTimeFormat();
}

// Callers may pass fewer values than there are parameters; the rest go to snprintf as surplus
// arguments, which it ignores. The format therefore has to take its conversions in parameter
// order: six ints first, then the unsigned g.
void traceValue(TranslatorCall& call, const char* format, int a, int b, int c, int d = 0, int e = 0, int f = 0,
                unsigned g = 0) {
    if (auto* s = call.arguments()) {
        char text[96];
        std::snprintf(text, sizeof text, format, a, b, c, d, e, f, g);
        *s << "value" << "=" << text << ubxc::endl;
    }
}

} // namespace

// Both settings are looked up once here, so the conversions need not go back to the connection for
// them. An item without a connection gets the ISO forms, as quibTimeFormatOf then returns false.
TimestampTranslator::TimestampTranslator(unsigned index, const TC::ResultSetMetaData& metadata,
                                         ConnectionItem& citem)
    : Translator(index, metadata, citem),
      m_quibtimeformat(quibTimeFormatOf(citem)),
      m_acceptdecimals(acceptDecimalsOf(citem)) {
    TranslatorCall call(citem, "TimestampTranslator::TimestampTranslator(ResultSetMetaData)");
}

TimestampTranslator::TimestampTranslator(unsigned index, unsigned outputindex, const TC::ParameterMetaData& metadata,
                                         ConnectionItem& citem)
    : Translator(index, outputindex, metadata, citem),
      m_quibtimeformat(quibTimeFormatOf(citem)),
      m_acceptdecimals(acceptDecimalsOf(citem)) {
    TranslatorCall call(citem, "TimestampTranslator::TimestampTranslator(ParameterMetaData)");
}

TimestampTranslator::~TimestampTranslator() = default;

// ---- output --------------------------------------------------------------

bool TimestampTranslator::isNull(const unsigned char* data, ConnectionItem& citem) {
    TranslatorCall call(citem, "TimestampTranslator::isNull");
    return call.result(DateTimeWire::isNullTimestamp(data));
}

// Reports KELDOR_OK for whatever readTimestamp yields, with no range check here, so a caller
// learns of NULL through isNull and not through the return code.
KELDOR_Retcode TimestampTranslator::translateOutput(const unsigned char* readdata, tagSQL_TIMESTAMP_STRUCT& data,
                                                    KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    TranslatorCall call(citem, "TimestampTranslator::translateOutput(SQL_TIMESTAMP_STRUCT)");
    data = DateTimeWire::readTimestamp(readdata);
    if (lengthindicator != nullptr) *lengthindicator = sizeof(tagSQL_TIMESTAMP_STRUCT);
    return call.result(KELDOR_OK);
}

// Decodes the whole timestamp and keeps the date; a time of day other than midnight is dropped
// without a different return code.
KELDOR_Retcode TimestampTranslator::translateOutput(const unsigned char* readdata, tagDATE_STRUCT& data,
                                                    KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    TranslatorCall call(citem, "TimestampTranslator::translateOutput(SQL_DATE_STRUCT)");
    const SQL_TIMESTAMP_STRUCT v = DateTimeWire::readTimestamp(readdata);
    data = tagDATE_STRUCT{v.year, v.month, v.day};
    if (lengthindicator != nullptr) *lengthindicator = sizeof(tagDATE_STRUCT);
    return call.result(KELDOR_OK);
}

KELDOR_Retcode TimestampTranslator::translateOutput(const unsigned char* readdata, tagSQL_TIME_STRUCT& data,
                                                    KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    TranslatorCall call(citem, "TimestampTranslator::translateOutput(SQL_TIME_STRUCT)");
    const SQL_TIMESTAMP_STRUCT v = DateTimeWire::readTimestamp(readdata);
    data = tagSQL_TIME_STRUCT{v.hour, v.minute, v.second};
    if (lengthindicator != nullptr) *lengthindicator = sizeof(tagSQL_TIME_STRUCT);
    return call.result(KELDOR_OK);
}

KELDOR_DEFINE_DATETIME_TEXT_OUTPUTS(TimestampTranslator, TextForm::Timestamp)

KELDOR_Retcode TimestampTranslator::translateUTF8Output(const unsigned char* readdata, char* data,
                                                        KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                        bool terminate, ConnectionItem& citem) {
    TranslatorCall call(citem, "TimestampTranslator::translateUTF8Output");
    return call.result(translateAsciiOutput(readdata, data, datalength, lengthindicator, terminate, false, citem,
                                            nullptr));
}

// Formats into a local buffer first and leaves the code unit, byte order, terminator and length to
// writeUnitText. The form chooses the fields, and m_quibtimeformat chooses between the ISO text
// and the compact digits.
KELDOR_Retcode TimestampTranslator::textOutput(TextForm form, const unsigned char* readdata, char* data,
                                               unsigned unit, bool littleendian, KELDOR_Length datalength,
                                               KELDOR_Length* lengthindicator, bool terminate,
                                               ConnectionItem& citem) {
    // Through the object's own reading, so that the 4-byte DATE and TIME
    // values are read by their classes.
    SQL_TIMESTAMP_STRUCT v{};
    translateOutput(readdata, v, nullptr, citem);
    // datalength counts bytes, so the lengths compared below are scaled by the unit: with 2-byte
    // units a 28-byte buffer holds 14 characters and gets the date and time.
    const KELDOR_Length u = unit;
    char text[DateTimeText::Capacity];
    std::size_t n = 0;
    switch (form) {
    // With m_quibtimeformat set the matches are exact: a buffer of 9 or 15 units gets the full
    // compact timestamp, whether or not a terminator is wanted.
    case TextForm::Timestamp:
        // In the compact form the buffer's length picks the fields.
        if (!m_quibtimeformat) n = DateTimeText::isoTimestamp(v, text);
        else if (datalength == 8 * u) n = DateTimeText::compactDate(v, text);
        else if (datalength == 14 * u) n = DateTimeText::compactDateTime(v, text);
        else if (datalength == 6 * u) n = DateTimeText::compactTime(v, text);
        else n = DateTimeText::compactTimestamp(v, text);
        break;
    case TextForm::Date:
        if (!m_quibtimeformat) {
            n = DateTimeText::isoDate(v, text);
        } else {
            // Here the form fixes the fields, so the buffer's length cannot select a shorter text;
            // if the check for 8 characters refuses, its code goes back before any text is
            // produced.
            if (const KELDOR_Retcode room =
                    checkCompactRoom(citem, index(), datatype, 8, unit, littleendian, datalength, terminate);
                room != KELDOR_OK)
                return room;
            n = DateTimeText::compactDate(v, text);
        }
        break;
    case TextForm::Time:
        if (!m_quibtimeformat) {
            n = DateTimeText::isoTime(v, text);
        } else {
            if (const KELDOR_Retcode room =
                    checkCompactRoom(citem, index(), datatype, 6, unit, littleendian, datalength, terminate);
                room != KELDOR_OK)
                return room;
            n = DateTimeText::compactTime(v, text);
        }
        break;
    }
    return NumericSupport::writeUnitText(text, n, unit, littleendian, data, datalength, lengthindicator, terminate);
}

void TimestampTranslator::traceReadData(const unsigned char* readdata, ConnectionItem& citem) {
    TranslatorCall call(citem, "TimestampTranslator::traceReadData");
    // Covers both halves of the value, 4 bytes of date and 4 of time, so readdata must have 8
    // readable bytes.
    NumericSupport::traceSourceData(citem, readdata, 8);
}

// ---- structure inputs ----------------------------------------------------

KELDOR_Retcode TimestampTranslator::translateInput(ParametersPart& datapart, ConnectionItem& citem,
                                                   const tagDATE_STRUCT& value, WriteLOB*) {
    TranslatorCall call(citem, "TimestampTranslator::translateInput(SQL_DATE_STRUCT)");
    // Traced before validation, so that a refused value still shows up in the trace.
    traceValue(call, "%.04d-%.02d-%.02d", value.year, value.month, value.day);
    if (!sendableDate_valid(value)) return call.result(refuse(citem, KELDOR_ERR_ILLEGAL_DATE_VALUE_I, index()));
    unsigned char bytes[4];
    DateTimeWire::putDate(bytes, value.year, value.month, value.day);
    return call.result(addFixedField(datapart, citem, TC::TypeCode_DATE, bytes, 4, KELDOR_HOSTTYPE_ODBCDATE));
}

KELDOR_Retcode TimestampTranslator::translateInput(ParametersPart& datapart, ConnectionItem& citem,
                                                   const tagSQL_TIME_STRUCT& value, WriteLOB*) {
    TranslatorCall call(citem, "TimestampTranslator::translateInput(SQL_TIME_STRUCT)");
    traceValue(call, "%.02d:%.02d:%.02d", value.hour, value.minute, value.second);
    if (!sendableTime_valid(value)) return call.result(refuse(citem, KELDOR_ERR_ILLEGAL_TIME_VALUE_I, index()));
    unsigned char bytes[4];
    // The last argument is the milliseconds within the minute, not the seconds: second 59 becomes
    // 59000.
    DateTimeWire::putTime(bytes, value.hour, value.minute, value.second * 1000u);
    return call.result(addFixedField(datapart, citem, TC::TypeCode_TIME, bytes, 4, KELDOR_HOSTTYPE_ODBCTIME));
}

KELDOR_Retcode TimestampTranslator::translateInput(ParametersPart& datapart, ConnectionItem& citem,
                                                   const tagSQL_TIMESTAMP_STRUCT& value, WriteLOB*) {
    TranslatorCall call(citem, "TimestampTranslator::translateInput(SQL_TIMESTAMP_STRUCT)");
    traceValue(call, "%.04d-%.02d-%.02d %.02d:%.02d:%.02d.%.09u", value.year, value.month, value.day, value.hour,
               value.minute, value.second, value.fraction);
    // A fraction of a second or more would move the value into the next
    // second on the wire.
    if (!sendableTimestamp_valid(value)) {
        return call.result(refuse(citem, KELDOR_ERR_ILLEGAL_TIMESTAMP_VALUE_I, index()));
    }
    unsigned char bytes[8];
    DateTimeWire::putDate(bytes, value.year, value.month, value.day);
    // The fraction is in billionths of a second, and integer division cuts it to whole
    // milliseconds: second 59 with 999999999 gives 59000 + 999 = 59999, still within the minute,
    // where rounding up would give 60000. The time goes into bytes 4 to 7, behind the date.
    DateTimeWire::putTime(bytes + 4, value.hour, value.minute, value.second * 1000u + value.fraction / 1000000u);
    return call.result(
        addFixedField(datapart, citem, TC::TypeCode_TIMESTAMP, bytes, 8, KELDOR_HOSTTYPE_ODBCTIMESTAMP));
}

KELDOR_Retcode TimestampTranslator::translateDecimalInput(ParametersPart& datapart, ConnectionItem& citem,
                                                          const unsigned char* data, KELDOR_Length* lengthindicator,
                                                          KELDOR_Length datalength, WriteLOB*) {
    TranslatorCall call(citem, "TimestampTranslator::translateDecimalInput");
    // The setting is tested before the descriptor or the data is looked at, so with decimals off
    // even a corrupt descriptor gives the refusal of the host type.
    if (!m_acceptdecimals) {
        return call.result(refuseInput(citem, KELDOR_HOSTTYPE_DECIMAL, "TimestampTranslator::translateDecimalInput"));
    }
    CompactValue value;
    // packedTimestampValue has recorded its error already, so nothing more is set here; on success
    // the value is an accepted one and passes the test in addCompactValue.
    if (!packedTimestampValue(*this, citem, data, lengthindicator, datalength, value)) return call.result(KELDOR_NOT_OK);
    return call.result(addCompactValue(datapart, citem, KELDOR_HOSTTYPE_DECIMAL, value,
                                       "Translator::addQuibDateParameter"));
}

// ---- text inputs ---------------------------------------------------------

KELDOR_DEFINE_DATETIME_TEXT_INPUTS(TimestampTranslator, TextForm::Timestamp)

KELDOR_Retcode TimestampTranslator::addCompactValue(ParametersPart& datapart, ConnectionItem& citem, int hosttype,
                                                    const CompactValue& value, const char* scope) {
    TranslatorCall call(citem, scope);
    // A reader reports failure inside the value; its own error code is passed on in place of a
    // general one for the form.
    if (!value.accepted) return call.result(refuse(citem, value.error, index()));
    return call.result(addFixedField(datapart, citem, value.typecode, value.bytes, value.size, hosttype));
}

// Settles the length, then tries the digit forms by their count and falls back to the parser of
// the requested form. N selects the text encoding, and unitOf<N>() gives the bytes per code unit.
// A length that cannot be determined is a length indicator error; text that the parser rejects
// gives the illegal value error of the form.
template <int N>
KELDOR_Retcode TimestampTranslator::textInput(TextForm form, ParametersPart& datapart, ConnectionItem& citem,
                                              const unsigned char* data, const KELDOR_Length* lengthindicator,
                                              KELDOR_Length datalength, bool terminate) {
    // Length (a terminator is looked for within 2^31-1 bytes at most), whole
    // code units, no trailing blanks.
    KELDOR_Length length = 0;
    if (!NumericTextInput::hostTextLength(data, lengthindicator, datalength, terminate, unitOf<N>(), length)) {
        return refuse(citem, KELDOR_ERR_INVALID_LENGTHINDICATOR_I, index());
    }
    // Drops a partial code unit at the end: 17 bytes of 2-byte units become 16, so the iterator is
    // not given half a unit.
    length -= length % unitOf<N>();
    // Blanks have to go before the digit test: "20240131 " would otherwise not be digits only and
    // would miss the count of 8.
    length = withoutTrailingBlanks<N>(data, length);
    const char_iterator<N> text(data, std::size_t(length));

    const ErrorCode illegal = form == TextForm::Date   ? KELDOR_ERR_ILLEGAL_DATE_VALUE_I
                              : form == TextForm::Time ? KELDOR_ERR_ILLEGAL_TIME_VALUE_I
                                                       : KELDOR_ERR_ILLEGAL_TIMESTAMP_VALUE_I;
    // Digits only (or nothing): the compact forms, by their length.
    unsigned count = 0;
    // Empty text also gets in here, with a count of 0: it is refused for the date and time forms
    // and left to readQuibTimestamp for the timestamp form.
    if (allDigits(text, count)) {
        constexpr int host = hostTypeOf<N>();
        // Eight digits are read as a date for a timestamp too: "20240131" goes to readQuibDate
        // under both forms. Under the time form they fall through to the refusal below.
        if (count == 8 && form != TextForm::Time) {
            return addCompactValue(datapart, citem, host, readQuibDate(text), "Translator::addQuibDateParameter");
        }
        if (count == 6 && form != TextForm::Date) {
            return addCompactValue(datapart, citem, host, readQuibTime(text), "Translator::addQuibTimeParameter");
        }
        // The date and time forms have a single digit count each, so any other count ends here: 14
        // digits for a date are refused, not cut to the first 8.
        if (form != TextForm::Timestamp) return refuse(citem, illegal, index());
        return addCompactValue(datapart, citem, host, readQuibTimestamp(text), "Translator::addQuibDateParameter");
    }
    // Any other text: the free and quoted forms.
    const char_iterator<N> end = text.end();
    switch (form) {
    case TextForm::Date: {
        tagDATE_STRUCT date;
        if (!parse_sendableDate(date, text, end)) return refuse(citem, illegal, index());
        // Joining the structure input means that a date given as text is traced, checked and
        // encoded just as a bound structure is.
        return translateInput(datapart, citem, date, nullptr);
    }
    case TextForm::Time: {
        SQL_TIME_STRUCT time;
        if (!parse_sendableTime(time, text, end)) return refuse(citem, illegal, index());
        return translateInput(datapart, citem, time, nullptr);
    }
    // TextForm::Timestamp lands here; as the default it leaves no value of form that could run off
    // the end of the function without a return.
    default: {
        SQL_TIMESTAMP_STRUCT ts;
        if (!parse_sendableTimestamp(ts, text, end)) return refuse(citem, illegal, index());
        return translateInput(datapart, citem, ts, nullptr);
    }
    }
}

// The template's body is in this file, so code in other source files can link just against the
// instantiations listed here; a further value of N needs its own line.
#define KELDOR_INSTANTIATE_TEXT_INPUT(N)                                                                              \
    template KELDOR_Retcode TimestampTranslator::textInput<N>(TextForm, ParametersPart&, ConnectionItem&,           \
                                                              const unsigned char*, const KELDOR_Length*,            \
                                                              KELDOR_Length, bool);
KELDOR_INSTANTIATE_TEXT_INPUT(1)
KELDOR_INSTANTIATE_TEXT_INPUT(2)
KELDOR_INSTANTIATE_TEXT_INPUT(3)
KELDOR_INSTANTIATE_TEXT_INPUT(4)
KELDOR_INSTANTIATE_TEXT_INPUT(8)
KELDOR_INSTANTIATE_TEXT_INPUT(9)

} // namespace KELDOR::Conversion
