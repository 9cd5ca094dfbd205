// Values of wire type DECIMAL (16 bytes, a decimal128 in binary-integer
// encoding; NULL when bits 124 to 126 are all set).
#pragma once

#include "Interfaces/KELDOR/impl/translators/numeric/FloatingOutput.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/IntegerOutput.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTextInput.hpp"

namespace KELDOR::Conversion {

// The translator of one DECIMAL column or parameter: every numeric, text,
// packed and decimal floating-point output through the decimal value type,
// and text inputs sent as STRING values with the decimal separator made a
// point. Stateless after construction; see Translator for ownership and
// threads.
class DecimalTranslator : public GenericTranslator {
public:
    // A result column keeps '.'; a parameter the connection's separator.
    DecimalTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata,
                      ConnectionItem& citem);
    DecimalTranslator(unsigned index, unsigned outputindex, const Communication::Protocol::ParameterMetaData& metadata,
                      ConnectionItem& citem);
    ~DecimalTranslator() override;

    KELDOR_INTEGER_TRANSLATOR_OUTPUTS
    KELDOR_TEXT_INPUT_DECLARATIONS

    // The character that the text inputs send as '.'.
    char decimalSeparator() const { return m_decimalseparator; }

private:
    char m_decimalseparator;

    template <class Target>
    KELDOR_Retcode toNumber(const unsigned char* readdata, Target& data, KELDOR_Length* lengthindicator,
                            ConnectionItem& citem, int hosttype);
    KELDOR_Retcode wideText(const unsigned char* readdata, int hosttype, char* data, KELDOR_Length datalength,
                            KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem);
    KELDOR_Retcode valueOverflow(ConnectionItem& citem, int hosttype, const Decimal& value);
};

} // namespace KELDOR::Conversion
