// Values of wire type DOUBLE (eight bytes, IEEE binary64, no indicator byte; all bits set is NULL).
#pragma once

#include "Interfaces/KELDOR/impl/translators/numeric/FloatingOutput.hpp"

namespace KELDOR::Conversion {

// The translator of one DOUBLE column or parameter: every numeric, text,
// packed and decimal floating-point output, and text inputs sent as
// STRING values; native inputs are the generic ones. Stateless after
// construction; see Translator for ownership and threads.
class DoubleTranslator : public GenericTranslator {
public:
    struct Traits {
        using Wire = double;
        static constexpr const char* textFormat = "%.15G";
        static constexpr int packedDigits = 17;  // the "%16.16e" text
    };

    DoubleTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata, ConnectionItem& citem);
    DoubleTranslator(unsigned index, unsigned outputindex, const Communication::Protocol::ParameterMetaData& metadata,
          ConnectionItem& citem);
    ~DoubleTranslator() override;

    KELDOR_FLOATING_OUTPUT_DECLARATIONS

private:
    // The ASCII text converted into a UCS-2 or UCS-4 host buffer.
    KELDOR_Retcode wideText(const unsigned char* readdata, int hosttype, char* data, KELDOR_Length datalength,
                            KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem);
};

} // namespace KELDOR::Conversion
