// Values of wire type BIGINT (eight signed bytes behind the indicator byte).
#pragma once

#include "Interfaces/KELDOR/impl/translators/numeric/IntegerOutput.hpp"

namespace KELDOR::Conversion {

// The translator of one BIGINT column or parameter: every numeric, text,
// packed and decimal floating-point output; inputs are the generic ones.
// Stateless after construction; see Translator for ownership and threads.
class BigIntTranslator : public GenericTranslator {
public:
    struct Traits {
        using Wire = std::int64_t;
        static constexpr int precision = 19;
        static constexpr bool descriptorFromIndicatorOnly = false;
    };

    BigIntTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata, ConnectionItem& citem);
    BigIntTranslator(unsigned index, unsigned outputindex, const Communication::Protocol::ParameterMetaData& metadata,
          ConnectionItem& citem);
    ~BigIntTranslator() override;

    KELDOR_INTEGER_TRANSLATOR_OUTPUTS
};

} // namespace KELDOR::Conversion
