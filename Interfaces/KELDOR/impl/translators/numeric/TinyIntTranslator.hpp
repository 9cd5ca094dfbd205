// Values of wire type TINYINT (one unsigned byte behind the indicator byte).
#pragma once

#include "Interfaces/KELDOR/impl/translators/numeric/IntegerOutput.hpp"

namespace KELDOR::Conversion {

// The translator of one TINYINT column or parameter: every numeric, text,
// packed and decimal floating-point output; inputs are the generic ones.
// Stateless after construction; see Translator for ownership and threads.
class TinyIntTranslator : public GenericTranslator {
public:
    struct Traits {
        using Wire = std::uint8_t;
        static constexpr int precision = 3;
        static constexpr bool descriptorFromIndicatorOnly = true;
    };

    TinyIntTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata, ConnectionItem& citem);
    TinyIntTranslator(unsigned index, unsigned outputindex, const Communication::Protocol::ParameterMetaData& metadata,
          ConnectionItem& citem);
    ~TinyIntTranslator() override;

    KELDOR_INTEGER_TRANSLATOR_OUTPUTS
};

} // namespace KELDOR::Conversion
