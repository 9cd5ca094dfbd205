// The DOUBLE translator: construction, its float and double outputs and the
// shared floating-point outputs and text inputs.
#include "Interfaces/KELDOR/impl/translators/numeric/DoubleTranslator.hpp"

namespace KELDOR::Conversion {

// Turns DOUBLE wire values into host floats and doubles, and leaves the other outputs and the text
// inputs to a shared macro. Each output opens a TranslatorCall first and hands its return code
// back through call.result. The float path can fail or report truncation, while the double path
// copies the bytes as they are.
DoubleTranslator::DoubleTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata, ConnectionItem& citem)
    : GenericTranslator(index, metadata, citem) {
    TranslatorCall call(citem, "DoubleTranslator::DoubleTranslator(ResultSetMetaData)");
}

DoubleTranslator::DoubleTranslator(unsigned index, unsigned outputindex, const Communication::Protocol::ParameterMetaData& metadata,
                 ConnectionItem& citem)
    : GenericTranslator(index, outputindex, metadata, citem) {
    TranslatorCall call(citem, "DoubleTranslator::DoubleTranslator(ParameterMetaData)");
}

DoubleTranslator::~DoubleTranslator() = default;

KELDOR_Retcode DoubleTranslator::translateOutput(const unsigned char* readdata, float& data,
                                                 KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    TranslatorCall call(citem, "DoubleTranslator::translateOutput(float)");
    // The value is narrowed with a range check, so this output can return an overflow or
    // KELDOR_DATA_TRUNC as well as KELDOR_OK.
    return call.result(
        FloatingOutput::doubleToFloat(*this, citem, FloatingOutput::read<Traits>(readdata), data, lengthindicator));
}

KELDOR_Retcode DoubleTranslator::translateOutput(const unsigned char* readdata, double& data,
                                                 KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    TranslatorCall call(citem, "DoubleTranslator::translateOutput(double)");
    // Wire and host format are the same eight bytes, so NaN, infinities and negative zero arrive
    // unchanged.
    std::memcpy(&data, readdata, sizeof data);
    if (lengthindicator != nullptr) *lengthindicator = sizeof(double);
    return call.result(KELDOR_OK);
}

KELDOR_DEFINE_FLOATING_TRANSLATOR_OUTPUTS(DoubleTranslator)

} // namespace KELDOR::Conversion
