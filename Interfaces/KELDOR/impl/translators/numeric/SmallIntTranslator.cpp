// The SMALLINT translator: construction and the shared integer outputs.
#include "Interfaces/KELDOR/impl/translators/numeric/SmallIntTranslator.hpp"

namespace KELDOR::Conversion {

// Builds the translator for a signed two-byte integer column or parameter. Both constructors pass
// their arguments on to GenericTranslator and open a TranslatorCall naming themselves only after
// that base is built, so a throwing base leaves no such entry. One macro supplies the output
// methods.
SmallIntTranslator::SmallIntTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata, ConnectionItem& citem)
    : GenericTranslator(index, metadata, citem) {
    TranslatorCall call(citem, "SmallIntTranslator::SmallIntTranslator(ResultSetMetaData)");
}

SmallIntTranslator::SmallIntTranslator(unsigned index, unsigned outputindex, const Communication::Protocol::ParameterMetaData& metadata,
                 ConnectionItem& citem)
    : GenericTranslator(index, outputindex, metadata, citem) {
    TranslatorCall call(citem, "SmallIntTranslator::SmallIntTranslator(ParameterMetaData)");
}

SmallIntTranslator::~SmallIntTranslator() = default;

KELDOR_DEFINE_INTEGER_TRANSLATOR_OUTPUTS(SmallIntTranslator)

} // namespace KELDOR::Conversion
