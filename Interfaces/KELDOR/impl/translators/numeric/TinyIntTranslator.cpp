// The TINYINT translator: construction and the shared integer outputs.
#include "Interfaces/KELDOR/impl/translators/numeric/TinyIntTranslator.hpp"

namespace KELDOR::Conversion {

// Builds the translator for an unsigned one-byte integer column or parameter. Column and parameter
// metadata take separate constructors, the latter with an extra output index, and the base class
// consumes all of it before the TranslatorCall opens. The output methods come from one macro.
TinyIntTranslator::TinyIntTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata, ConnectionItem& citem)
    : GenericTranslator(index, metadata, citem) {
    TranslatorCall call(citem, "TinyIntTranslator::TinyIntTranslator(ResultSetMetaData)");
}

TinyIntTranslator::TinyIntTranslator(unsigned index, unsigned outputindex, const Communication::Protocol::ParameterMetaData& metadata,
                 ConnectionItem& citem)
    : GenericTranslator(index, outputindex, metadata, citem) {
    TranslatorCall call(citem, "TinyIntTranslator::TinyIntTranslator(ParameterMetaData)");
}

TinyIntTranslator::~TinyIntTranslator() = default;

KELDOR_DEFINE_INTEGER_TRANSLATOR_OUTPUTS(TinyIntTranslator)

} // namespace KELDOR::Conversion
