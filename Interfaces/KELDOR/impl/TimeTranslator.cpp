// The TIME translators: 4-byte values read through the TIMESTAMP readings,
// the time text forms and the time text inputs.
#include "Interfaces/KELDOR/impl/TimeTranslator.hpp"

#include "Interfaces/KELDOR/impl/DateTimeWire.hpp"
#include "Interfaces/KELDOR/impl/NumericTranslatorSupport.hpp"

namespace KELDOR::Conversion {

namespace TC = Communication::Protocol;

// Reads TIME values by passing their 4 wire bytes to a shared reading routine, and gets its text
// conversions from macros set to the time form. Construction is left to the TIMESTAMP translator,
// whose remaining conversions stay in force. The EvalType class adds only its own constructors and
// trace method, so both classes convert values identically. Each method opens a TranslatorCall
// under its own name, and those with a return code pass it through call.result.
TimeTranslator::TimeTranslator(unsigned index, const TC::ResultSetMetaData& metadata, ConnectionItem& citem)
    : TimestampTranslator(index, metadata, citem) {
    TranslatorCall call(citem, "TimeTranslator::TimeTranslator(ResultSetMetaData)");
}

TimeTranslator::TimeTranslator(unsigned index, unsigned outputindex, const TC::ParameterMetaData& metadata,
                               ConnectionItem& citem)
    : TimestampTranslator(index, outputindex, metadata, citem) {
    TranslatorCall call(citem, "TimeTranslator::TimeTranslator(ParameterMetaData)");
}

TimeTranslator::~TimeTranslator() = default;

// Only the first byte is looked at, so data must point to at least one readable byte. A first byte
// of 0x8C has bit 7 set and is a value; 0x0C has it clear and is NULL.
bool TimeTranslator::isNull(const unsigned char* data, ConnectionItem& citem) {
    TranslatorCall call(citem, "TimeTranslator::isNull");
    return call.result((data[0] & DateTimeWire::TimeFlag) == 0);
}

// The three structure outputs differ only in the type of data, which selects the matching reading.
// The length 4 is fixed here because a TIME value has that size on the wire, whatever structure it
// is read into.
KELDOR_Retcode TimeTranslator::translateOutput(const unsigned char* readdata, tagDATE_STRUCT& data,
                                               KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    TranslatorCall call(citem, "TimeTranslator::translateOutput(SQL_DATE_STRUCT)");
    return call.result(readFourByteValue(readdata, 4, data, lengthindicator, citem));
}

KELDOR_Retcode TimeTranslator::translateOutput(const unsigned char* readdata, tagSQL_TIME_STRUCT& data,
                                               KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    TranslatorCall call(citem, "TimeTranslator::translateOutput(SQL_TIME_STRUCT)");
    return call.result(readFourByteValue(readdata, 4, data, lengthindicator, citem));
}

KELDOR_Retcode TimeTranslator::translateOutput(const unsigned char* readdata, tagSQL_TIMESTAMP_STRUCT& data,
                                               KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    TranslatorCall call(citem, "TimeTranslator::translateOutput(SQL_TIMESTAMP_STRUCT)");
    return call.result(readFourByteValue(readdata, 4, data, lengthindicator, citem));
}

// These two macros define the text methods that the class declares through its own pair of macros;
// the two pairs have to stay in step, or the class and its definitions no longer match.
KELDOR_DEFINE_DATETIME_TEXT_OUTPUTS(TimeTranslator, TextForm::Time)
KELDOR_DEFINE_DATETIME_TEXT_INPUTS(TimeTranslator, TextForm::Time)

void TimeTranslator::traceReadData(const unsigned char* readdata, ConnectionItem& citem) {
    TranslatorCall call(citem, "TimeTranslator::traceReadData");
    NumericSupport::traceSourceData(citem, readdata, 4);
}

// The base constructors run first, so the TimeTranslator constructor opens and closes its own
// trace call before this one starts.
EvalTypeTimeTranslator::EvalTypeTimeTranslator(unsigned index, const TC::ResultSetMetaData& metadata,
                                               ConnectionItem& citem)
    : TimeTranslator(index, metadata, citem) {
    TranslatorCall call(citem, "EvalTypeTimeTranslator::EvalTypeTimeTranslator(ResultSetMetaData)");
}

EvalTypeTimeTranslator::EvalTypeTimeTranslator(unsigned index, unsigned outputindex,
                                               const TC::ParameterMetaData& metadata, ConnectionItem& citem)
    : TimeTranslator(index, outputindex, metadata, citem) {
    TranslatorCall call(citem, "EvalTypeTimeTranslator::EvalTypeTimeTranslator(ParameterMetaData)");
}

EvalTypeTimeTranslator::~EvalTypeTimeTranslator() = default;

// Dumps the same 4 bytes as the base method; the override exists so that the call carries this
// class's name.
void EvalTypeTimeTranslator::traceReadData(const unsigned char* readdata, ConnectionItem& citem) {
    TranslatorCall call(citem, "EvalTypeTimeTranslator::traceReadData");
    NumericSupport::traceSourceData(citem, readdata, 4);
}

} // namespace KELDOR::Conversion
