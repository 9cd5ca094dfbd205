// Values of wire type SMALLINT (two signed bytes behind the indicator byte).
#pragma once

#include "Interfaces/KELDOR/impl/translators/numeric/IntegerOutput.hpp"

namespace KELDOR::Conversion {

// The translator of one SMALLINT column or parameter: every numeric, text,
// packed and decimal floating-point output; inputs are the generic ones.
// Stateless after construction; see Translator for ownership and threads.
class SmallIntTranslator : public GenericTranslator {
public:
    struct Traits {
        using Wire = std::int16_t;
        static constexpr int precision = 5;
        static constexpr bool descriptorFromIndicatorOnly = false;
    };

    SmallIntTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata, ConnectionItem& citem);
    SmallIntTranslator(unsigned index, unsigned outputindex, const Communication::Protocol::ParameterMetaData& metadata,
          ConnectionItem& citem);
    ~SmallIntTranslator() override;

    KELDOR_INTEGER_TRANSLATOR_OUTPUTS
};

} // namespace KELDOR::Conversion
