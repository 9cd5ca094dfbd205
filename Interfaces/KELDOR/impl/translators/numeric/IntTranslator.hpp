// Values of wire type INTEGER (four signed bytes behind the indicator byte),
// and the INTEGER parameter inputs of a host int and of text.
#pragma once

#include "Interfaces/KELDOR/impl/translators/numeric/IntegerOutput.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTextInput.hpp"

namespace KELDOR::Conversion {

// The translator of one INTEGER column or parameter; the factory also gives
// it input-only TINYINT and SMALLINT parameters (it always reads four
// bytes). Stateless after construction; see Translator for ownership and
// threads.
class IntTranslator : public GenericTranslator {
public:
    struct Traits {
        using Wire = std::int32_t;
        static constexpr int precision = 10;
        static constexpr bool descriptorFromIndicatorOnly = false;
    };

    IntTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata, ConnectionItem& citem);
    IntTranslator(unsigned index, unsigned outputindex, const Communication::Protocol::ParameterMetaData& metadata,
                  ConnectionItem& citem);
    ~IntTranslator() override;

    KELDOR_INTEGER_TRANSLATOR_OUTPUTS

    // Text goes to the server as a STRING value, less leading white space,
    // with the connection's decimal separator sent as '.'.
    KELDOR_TEXT_INPUT_DECLARATIONS
    using GenericTranslator::translateInput;
    // A host int goes out as an INTEGER field, whatever the parameter's type.
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const int& value,
                                  WriteLOB* writelob) override;
};

} // namespace KELDOR::Conversion
