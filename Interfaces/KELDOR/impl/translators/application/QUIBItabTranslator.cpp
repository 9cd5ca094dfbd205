// The QUIB_ITAB parameter translator: nothing of its own but the empty data
// trace; the field comes from the base's internal-table input.
#include "Interfaces/KELDOR/impl/translators/application/QUIBItabTranslator.hpp"

#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"

namespace KELDOR::Conversion {

QUIBItabTranslator::QUIBItabTranslator(unsigned index, unsigned outputindex,
                                       const Communication::Protocol::ParameterMetaData& metadata,
                                       ConnectionItem& citem)
    : Translator(index, outputindex, metadata, citem) {
    TranslatorCall call(citem, "QUIBItabTranslator::QUIBItabTranslator(ParameterMetaData)");
}

QUIBItabTranslator::~QUIBItabTranslator() = default;

// The rows travel by fast data access; there is no value to print.
void QUIBItabTranslator::traceReadData(const unsigned char*, ConnectionItem&) {}

} // namespace KELDOR::Conversion
