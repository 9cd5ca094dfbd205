// The common base of the numeric and character translators: native,
// decimal, decimal-float, OMS and text inputs written in the wire type of
// the host value's own kind, and the packed-decimal output writer.
#pragma once

#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

namespace KELDOR::Conversion {

// Adds no data to Translator. Never instantiated on its own (traceReadData
// stays abstract); same ownership and thread rules as Translator.
class GenericTranslator : public Translator {
public:
    // For a result set column; index is the position that the error messages report.
    GenericTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata,
                      ConnectionItem& citem);
    // For a statement parameter, which has an output position besides its index.
    GenericTranslator(unsigned index, unsigned outputindex, const Communication::Protocol::ParameterMetaData& metadata,
                      ConnectionItem& citem);
    ~GenericTranslator() override;

    // Runs the derived translator's decimal output with precision 15 and scale 0. The caller's
    // datalength is passed on unchanged, so it should be a real buffer size:
    // translateDecimalOutputData prefers a descriptor found there to the fixed one.
    KELDOR_Retcode translateOmsTimestampOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                               KELDOR_Length* lengthindicator, ConnectionItem& citem) override;
    // Same path with precision 15 and scale 3, for an 8-byte packed number.
    KELDOR_Retcode translateOmsPacked_8_3_Output(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                                 KELDOR_Length* lengthindicator, ConnectionItem& citem) override;
    // Same path with precision 29 and scale 3, for a 15-byte packed number.
    KELDOR_Retcode translateOmsPacked_15_3_Output(const unsigned char* readdata, char* data,
                                                  KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                  ConnectionItem& citem) override;

    // Like the other text inputs, this sends the characters as STRING and leaves it to the
    // receiver to interpret them; no number is parsed here. force7bit has no effect in this
    // implementation.
    KELDOR_Retcode translateAsciiInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                       KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                       bool force7bit) override;
    // The UCS2 and UCS4 inputs share one template with the ASCII and UTF-8 ones and differ in byte
    // order and unit size, so a change to length or white space handling reaches all six.
    KELDOR_Retcode translateUCS2BEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                        KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                        bool terminate) override;
    KELDOR_Retcode translateUCS2LEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                        KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                        bool terminate) override;
    KELDOR_Retcode translateUCS4LEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                        KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                        bool terminate) override;
    KELDOR_Retcode translateUCS4BEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                        KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                        bool terminate) override;
    // Leading white space is skipped up to the first character that doesn't decode; that character
    // stays in the text passed on.
    KELDOR_Retcode translateUTF8Input(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                      KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                      bool terminate) override;

    using Translator::translateInput;
    // The integer overloads up to 32 bits go as BIGINT whatever the SQL type of the parameter is,
    // since the wire type follows the host value.
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const signed char& value,
                                  WriteLOB* writelob) override;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const short& value,
                                  WriteLOB* writelob) override;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const int& value,
                                  WriteLOB* writelob) override;
    // Goes as BIGINT except for INT64_MAX, which goes as DECIMAL through addLargeInteger.
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const std::int64_t& value,
                                  WriteLOB* writelob) override;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char& value,
                                  WriteLOB* writelob) override;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned short& value,
                                  WriteLOB* writelob) override;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned int& value,
                                  WriteLOB* writelob) override;
    // Goes as BIGINT up to 2^63 - 2 and as DECIMAL above that, so the wire type can change from
    // one value to the next.
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const std::uint64_t& value,
                                  WriteLOB* writelob) override;
    // Sent as an 8-byte DOUBLE, without a conversion to the parameter's own type.
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const double& value,
                                  WriteLOB* writelob) override;
    // Sent as a 4-byte REAL, without going through double.
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const float& value,
                                  WriteLOB* writelob) override;
    // The scale argument is used for the conversion to DECIMAL. The call fails with a conversion
    // error when the part's m_fieldsize is not 0 or the structure can't be converted.
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const SQL_NUMERIC_STRUCT& value,
                                  unsigned int scale, WriteLOB* writelob) override;

    // lengthindicator must not be null and must hold a descriptor with precision not below scale;
    // datalength must cover (precision + 2) / 2 bytes. Each broken rule has its own error, and
    // none of them adds a field.
    KELDOR_Retcode translateDecimalInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                         KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                         WriteLOB* writelob) override;
    // Takes densely packed values of 8 or 16 bytes. The length comes from the indicator or, when
    // that is null, from datalength. NaN and infinity are refused.
    KELDOR_Retcode translateIBMDecFloatInput(ParametersPart& datapart, ConnectionItem& citem,
                                             const KELDOR_DecFloat* data, KELDOR_Length* lengthindicator,
                                             KELDOR_Length datalength, WriteLOB* writelob) override;
    // The same rules for values in the binary integer encoding.
    KELDOR_Retcode translateIntelDecFloatInput(ParametersPart& datapart, ConnectionItem& citem,
                                               const KELDOR_DecFloat* data, KELDOR_Length* lengthindicator,
                                               KELDOR_Length datalength, WriteLOB* writelob) override;
    // Ignores the caller's indicator and length and reads 8 bytes through translateDecimalInput,
    // so data must point to that many.
    KELDOR_Retcode translateOmsPacked_8_3_Input(ParametersPart& datapart, ConnectionItem& citem,
                                                const unsigned char* data, KELDOR_Length* lengthindicator,
                                                KELDOR_Length datalength, WriteLOB* writelob) override;
    // As above, but reads 15 bytes with precision 29 and scale 3.
    KELDOR_Retcode translateOmsPacked_15_3_Input(ParametersPart& datapart, ConnectionItem& citem,
                                                 const unsigned char* data, KELDOR_Length* lengthindicator,
                                                 KELDOR_Length datalength, WriteLOB* writelob) override;
    // Reads 8 bytes as a whole number of up to 15 digits and adds it as DECIMAL, not as a
    // timestamp type.
    KELDOR_Retcode translateOmsTimestampInput(ParametersPart& datapart, ConnectionItem& citem,
                                              const unsigned char* data, KELDOR_Length* lengthindicator,
                                              KELDOR_Length datalength, WriteLOB* writelob) override;

    // Writes digits (values 0-9, most significant first; the value is
    // 0.d1d2...dn x 10^exponent) as a packed decimal into the host buffer
    // described by datalength or the length indicator: 0, 2 when fraction
    // digits were dropped, 3 on overflow (buffer untouched), 1 on a bad
    // descriptor.
    KELDOR_Retcode translateDecimalOutputData(const unsigned char* digits, int digitcount, int exponent,
                                              bool negative, char* data, KELDOR_Length datalength,
                                              KELDOR_Length* lengthindicator, ConnectionItem& citem);

private:
    // The fixed DECIMAL field of a 16-byte decimal value.
    KELDOR_Retcode addDecimalField(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* decimal16,
                                   int hosttype);
    // The DECIMAL form of an integer of 2^63-1 or more.
    KELDOR_Retcode addLargeInteger(ParametersPart& datapart, ConnectionItem& citem, std::uint64_t value,
                                   int hosttype);
};

// True when the low 32 bits of a length word hold a decimal descriptor
// (0x4000PPSS); precision and scale then go to the out-arguments.
bool isDecimalDescriptor(KELDOR_Length word, int& precision, int& scale);

} // namespace KELDOR::Conversion
