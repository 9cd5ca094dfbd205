// Values of wire type REAL (four bytes, IEEE binary32, no indicator byte; all bits set is NULL).
#pragma once

#include "Interfaces/KELDOR/impl/translators/numeric/FloatingOutput.hpp"

namespace KELDOR::Conversion {

// The translator of one REAL column or parameter: every numeric, text,
// packed and decimal floating-point output, and text inputs sent as
// STRING values; native inputs are the generic ones. Stateless after
// construction; see Translator for ownership and threads.
class RealTranslator : public GenericTranslator {
public:
    struct Traits {
        using Wire = float;
        static constexpr const char* textFormat = "%G";
        static constexpr int packedDigits = 7;  // the "%e" text
    };

    RealTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata, ConnectionItem& citem);
    RealTranslator(unsigned index, unsigned outputindex, const Communication::Protocol::ParameterMetaData& metadata,
          ConnectionItem& citem);
    ~RealTranslator() override;

    KELDOR_FLOATING_OUTPUT_DECLARATIONS

private:
    // The ASCII text converted into a UCS-2 or UCS-4 host buffer.
    KELDOR_Retcode wideText(const unsigned char* readdata, int hosttype, char* data, KELDOR_Length datalength,
                            KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem);
};

} // namespace KELDOR::Conversion
