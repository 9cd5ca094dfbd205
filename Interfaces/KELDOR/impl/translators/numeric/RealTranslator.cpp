// The REAL translator: construction, its float and double outputs and the
// shared floating-point outputs and text inputs.
#include "Interfaces/KELDOR/impl/translators/numeric/RealTranslator.hpp"

namespace KELDOR::Conversion {

// Turns the four wire bytes of a REAL into host values. The float and double outputs are written
// out here because they need no range check or rounding; the other outputs come from the shared
// floating-point macro, which works with the class's Traits.
RealTranslator::RealTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata, ConnectionItem& citem)
    : GenericTranslator(index, metadata, citem) {
    TranslatorCall call(citem, "RealTranslator::RealTranslator(ResultSetMetaData)");
}

RealTranslator::RealTranslator(unsigned index, unsigned outputindex, const Communication::Protocol::ParameterMetaData& metadata,
                 ConnectionItem& citem)
    : GenericTranslator(index, outputindex, metadata, citem) {
    TranslatorCall call(citem, "RealTranslator::RealTranslator(ParameterMetaData)");
}

RealTranslator::~RealTranslator() = default;

KELDOR_Retcode RealTranslator::translateOutput(const unsigned char* readdata, float& data,
                                               KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    TranslatorCall call(citem, "RealTranslator::translateOutput(float)");
    // Copied bytewise because readdata need not be aligned for a float. NULL is not tested here:
    // its all-ones pattern would arrive as a NaN, so callers check isNull first.
    std::memcpy(&data, readdata, sizeof data);  // NaN and infinities as they are
    if (lengthindicator != nullptr) *lengthindicator = sizeof(float);
    return call.result(KELDOR_OK);
}

KELDOR_Retcode RealTranslator::translateOutput(const unsigned char* readdata, double& data,
                                               KELDOR_Length* lengthindicator, ConnectionItem& citem) {
    TranslatorCall call(citem, "RealTranslator::translateOutput(double)");
    // Widening keeps the binary32 value and not its short decimal form: a REAL of 0.1 becomes
    // about 0.100000001490116 as a double.
    data = double(FloatingOutput::read<Traits>(readdata));  // exact
    if (lengthindicator != nullptr) *lengthindicator = sizeof(double);
    return call.result(KELDOR_OK);
}

KELDOR_DEFINE_FLOATING_TRANSLATOR_OUTPUTS(RealTranslator)

} // namespace KELDOR::Conversion
