// The DATE translators: 4-byte values read through the TIMESTAMP readings,
// the date text forms and the date text inputs.
#include "Interfaces/KELDOR/impl/DateTranslator.hpp"

#include "Interfaces/KELDOR/impl/DateTimeWire.hpp"
#include "Interfaces/KELDOR/impl/NumericTranslatorSupport.hpp"

namespace KELDOR::Conversion {

namespace TC = Communication::Protocol;

// Handles DATE values on top of the TIMESTAMP translator. The three struct outputs pass the source
// bytes, the target struct and the length indicator to one shared four-byte reader and return its
// code, while the text outputs and inputs are generated by macros with the date form. Methods open
// a TranslatorCall on the item first, and those written out here with a return value hand it back
// through that call. EvalTypeDateTranslator derives from this class and adds its own constructors
// and trace method.
DateTranslator::DateTranslator(unsigned index, const TC::ResultSetMetaData& metadata, ConnectionItem& citem)
    : TimestampTranslator(index, metadata, citem) {
    TranslatorCall call(citem, "DateTranslator::DateTranslator(ResultSetMetaData)");
}

DateTranslator::DateTranslator(unsigned index, unsigned outputindex, const TC::ParameterMetaData& metadata,
                               ConnectionItem& citem)
    : TimestampTranslator(index, outputindex, metadata, citem) {
    TranslatorCall call(citem, "DateTranslator::DateTranslator(ParameterMetaData)");
}

DateTranslator::~DateTranslator() = default;

bool DateTranslator::isNull(const unsigned char* data, ConnectionItem& citem) {
    TranslatorCall call(citem, "DateTranslator::isNull");
    // Null is marked by a clear DateFlag in the second byte; the other bits and bytes are not
    // looked at. The data must therefore hold at least two bytes, even for a null value.
    return call.result((data[1] & DateTimeWire::DateFlag) == 0);
}

KELDOR_Retcode DateTranslator::translateOutput(const unsigned char* readdata, tagDATE_STRUCT& data,
                                               KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    TranslatorCall call(citem, "DateTranslator::translateOutput(SQL_DATE_STRUCT)");
    return call.result(readFourByteValue(readdata, 0, data, lengthindicator, citem));
}

// A time target is not refused at this level: the outcome for a date source is whatever
// readFourByteValue returns.
KELDOR_Retcode DateTranslator::translateOutput(const unsigned char* readdata, tagSQL_TIME_STRUCT& data,
                                               KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    TranslatorCall call(citem, "DateTranslator::translateOutput(SQL_TIME_STRUCT)");
    return call.result(readFourByteValue(readdata, 0, data, lengthindicator, citem));
}

KELDOR_Retcode DateTranslator::translateOutput(const unsigned char* readdata, tagSQL_TIMESTAMP_STRUCT& data,
                                               KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    TranslatorCall call(citem, "DateTranslator::translateOutput(SQL_TIMESTAMP_STRUCT)");
    return call.result(readFourByteValue(readdata, 0, data, lengthindicator, citem));
}

// These two macros supply the text methods of the class, so a change to their bodies belongs in
// the macro and reaches its other users too.
KELDOR_DEFINE_DATETIME_TEXT_OUTPUTS(DateTranslator, TextForm::Date)
KELDOR_DEFINE_DATETIME_TEXT_INPUTS(DateTranslator, TextForm::Date)

void DateTranslator::traceReadData(const unsigned char* readdata, ConnectionItem& citem) {
    TranslatorCall call(citem, "DateTranslator::traceReadData");
    // The pointer carries no length, so the count must match the four-byte value; a larger one
    // would read into whatever follows.
    NumericSupport::traceSourceData(citem, readdata, 4);
}

// The base constructor's call has already ended when the one in this body opens, so the two follow
// each other and do not nest.
EvalTypeDateTranslator::EvalTypeDateTranslator(unsigned index, const TC::ResultSetMetaData& metadata,
                                               ConnectionItem& citem)
    : DateTranslator(index, metadata, citem) {
    TranslatorCall call(citem, "EvalTypeDateTranslator::EvalTypeDateTranslator(ResultSetMetaData)");
}

EvalTypeDateTranslator::EvalTypeDateTranslator(unsigned index, unsigned outputindex,
                                               const TC::ParameterMetaData& metadata, ConnectionItem& citem)
    : DateTranslator(index, outputindex, metadata, citem) {
    TranslatorCall call(citem, "EvalTypeDateTranslator::EvalTypeDateTranslator(ParameterMetaData)");
}

EvalTypeDateTranslator::~EvalTypeDateTranslator() = default;

// Differs from the base version only in the name given to the call; a change to the traced size
// has to be made in both.
void EvalTypeDateTranslator::traceReadData(const unsigned char* readdata, ConnectionItem& citem) {
    TranslatorCall call(citem, "EvalTypeDateTranslator::traceReadData");
    NumericSupport::traceSourceData(citem, readdata, 4);
}

} // namespace KELDOR::Conversion
