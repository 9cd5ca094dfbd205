// The INTEGER translator: construction, the shared integer outputs and the
// INTEGER parameter inputs.
#include "Interfaces/KELDOR/impl/translators/numeric/IntTranslator.hpp"

namespace KELDOR::Conversion {

// Builds the INTEGER translator for a result column or a parameter and sends a host int as an
// integer parameter. The output and text input operations come from two macros; the output ones
// read the wire value through the class's Traits and pass it to the shared IntegerOutput
// functions.
IntTranslator::IntTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata,
                             ConnectionItem& citem)
    : GenericTranslator(index, metadata, citem) {
    TranslatorCall call(citem, "IntTranslator::IntTranslator(ResultSetMetaData)");
}

IntTranslator::IntTranslator(unsigned index, unsigned outputindex,
                             const Communication::Protocol::ParameterMetaData& metadata, ConnectionItem& citem)
    : GenericTranslator(index, outputindex, metadata, citem) {
    TranslatorCall call(citem, "IntTranslator::IntTranslator(ParameterMetaData)");
}

IntTranslator::~IntTranslator() = default;

// Needs Traits in the class: its Wire type makes each conversion read four bytes after the
// indicator byte.
KELDOR_DEFINE_INTEGER_TRANSLATOR_OUTPUTS(IntTranslator)

// The separator is the connection's, read afresh on every call.
KELDOR_DEFINE_NUMERIC_TEXT_INPUTS(IntTranslator, NumericTextInput::connectionSeparator(citem),
                                  NumericTextInput::LeadingSpace::CLocale)

KELDOR_Retcode IntTranslator::translateInput(ParametersPart& datapart, ConnectionItem& citem, const int& value,
                                             WriteLOB*) {
    TranslatorCall call(citem, "IntTranslator::translateInput(int)");
    // No range test is made here, even when the parameter is a TINYINT or SMALLINT.
    return call.result(addIntegerParameter(datapart, citem, value));
}

} // namespace KELDOR::Conversion
