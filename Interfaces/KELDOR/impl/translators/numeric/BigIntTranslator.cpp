// The BIGINT translator: construction and the shared integer outputs.
#include "Interfaces/KELDOR/impl/translators/numeric/BigIntTranslator.hpp"

namespace KELDOR::Conversion {

// Builds BIGINT translators for a result column or a parameter by handing the description to
// GenericTranslator, which does the setup; the output methods come from a macro that takes the
// class name.
BigIntTranslator::BigIntTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata, ConnectionItem& citem)
    : GenericTranslator(index, metadata, citem) {
    TranslatorCall call(citem, "BigIntTranslator::BigIntTranslator(ResultSetMetaData)");
}

BigIntTranslator::BigIntTranslator(unsigned index, unsigned outputindex, const Communication::Protocol::ParameterMetaData& metadata,
                 ConnectionItem& citem)
    : GenericTranslator(index, outputindex, metadata, citem) {
    TranslatorCall call(citem, "BigIntTranslator::BigIntTranslator(ParameterMetaData)");
}

BigIntTranslator::~BigIntTranslator() = default;

// Defines the methods that KELDOR_INTEGER_TRANSLATOR_OUTPUTS declares in the class body, so the
// two must stay in step.
KELDOR_DEFINE_INTEGER_TRANSLATOR_OUTPUTS(BigIntTranslator)

} // namespace KELDOR::Conversion
