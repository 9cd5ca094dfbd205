// Steps that the numeric translators share: their error reports, the text
// output rules, the packed-decimal target checks, the decimal
// floating-point outputs and the data trace of a read value.
#pragma once

#include <cstddef>

#include "Interfaces/KELDOR/impl/translators/GenericTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "Encoding/Decimal.hpp"

namespace KELDOR::Conversion::NumericSupport {

// -10811 with the translator's index and SQL type, the host type's name and
// `valuetext`; returns KELDOR_OVERFLOW.
KELDOR_Retcode overflow(const Translator& t, ConnectionItem& citem, int hosttype, const char* valuetext);
// The same with a target name given as text ("DECIMAL", "NUMERIC").
KELDOR_Retcode overflowNamed(const Translator& t, ConnectionItem& citem, const char* target, const char* valuetext);
// -10802; returns KELDOR_NOT_OK.
KELDOR_Retcode invalidValue(const Translator& t, ConnectionItem& citem, int hosttype);
// -10427 "from data type <SQL type> to <host type>"; returns KELDOR_NOT_OK.
KELDOR_Retcode conversionFailed(const Translator& t, ConnectionItem& citem, int hosttype);

// The ASCII text output rule: the length indicator gets n; with `terminate`
// at most datalength - 1 characters and a NUL, else at most datalength
// characters; KELDOR_DATA_TRUNC when characters were left out.
KELDOR_Retcode copyAsciiText(const char* text, std::size_t n, char* data, KELDOR_Length datalength,
                             KELDOR_Length* lengthindicator, bool terminate);

// Wide text written character by character (`unit` 2 or 4 bytes, the byte
// order by `littleendian`): nothing when the buffer is below one unit, else
// as many characters as fit before the optional terminator unit. The
// length indicator gets n * unit; KELDOR_DATA_TRUNC when cut. The text may
// be the start of `data` itself.
KELDOR_Retcode writeUnitText(const char* text, std::size_t n, unsigned unit, bool littleendian, char* data,
                             KELDOR_Length datalength, KELDOR_Length* lengthindicator, bool terminate);

// n ASCII characters converted into a UCS-2 or UCS-4 host buffer:
// KELDOR_OK, KELDOR_DATA_TRUNC when they did not fit (the length indicator
// gets `fullLength` characters in both cases), or -10427 naming `hosttype`
// when the buffer cannot even hold the terminator.
KELDOR_Retcode convertAsciiText(const Translator& t, ConnectionItem& citem, int hosttype, const char* text,
                                std::size_t n, std::size_t fullLength, char* data, KELDOR_Length datalength,
                                KELDOR_Length* lengthindicator, bool terminate);

// Steps 1 to 4 of every packed-decimal output: the DECIMAL descriptor from
// `datalength` or else from `*lengthindicator` (only from the indicator
// with `indicatorOnly`), with the precision and scale trace lines and the
// buffer length test for a descriptor in the indicator. KELDOR_OK or
// KELDOR_NOT_OK with the error raised.
KELDOR_Retcode checkPackedTarget(const Translator& t, ConnectionItem& citem, TranslatorCall& call,
                                 KELDOR_Length datalength, const KELDOR_Length* lengthindicator, bool indicatorOnly);

// The decimal floating-point outputs of a decimal value: 8 bytes decimal64
// (densely packed with `ibm`, else binary-integer), 16 bytes decimal128.
// -10428 for any other length; overflow of decimal64 names "DECFLOAT(IBM)"
// or "DECFLOAT(INTEL)". Rounding to decimal64's 16 digits is not reported
// (see Decimal::toDPD64).
KELDOR_Retcode writeDecFloat(const Translator& t, ConnectionItem& citem, const Decimal& value, bool ibm,
                             KELDOR_DecFloat* data, KELDOR_Length datalength, KELDOR_Length* lengthindicator);

// "SOURCE DATA: <hex>" on the data trace (flag 0x10) of the item.
void traceSourceData(ConnectionItem& citem, const void* bytes, std::size_t size);

} // namespace KELDOR::Conversion::NumericSupport

// The output overrides that every numeric translator has (all but the ODBC
// numeric one), inside its class body.
#define KELDOR_NUMERIC_OUTPUT_DECLARATIONS                                                                            \
    bool isNull(const unsigned char* data, ConnectionItem& citem) override;                                            \
    KELDOR_Retcode translateOutput(const unsigned char* readdata, signed char& data, KELDOR_Length* lengthindicator,   \
                                   ConnectionItem& citem) override;                                                    \
    KELDOR_Retcode translateOutput(const unsigned char* readdata, short& data, KELDOR_Length* lengthindicator,         \
                                   ConnectionItem& citem) override;                                                    \
    KELDOR_Retcode translateOutput(const unsigned char* readdata, int& data, KELDOR_Length* lengthindicator,           \
                                   ConnectionItem& citem) override;                                                    \
    KELDOR_Retcode translateOutput(const unsigned char* readdata, std::int64_t& data, KELDOR_Length* lengthindicator,  \
                                   ConnectionItem& citem) override;                                                    \
    KELDOR_Retcode translateOutput(const unsigned char* readdata, unsigned char& data,                                 \
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;                    \
    KELDOR_Retcode translateOutput(const unsigned char* readdata, unsigned short& data,                                \
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;                    \
    KELDOR_Retcode translateOutput(const unsigned char* readdata, unsigned int& data, KELDOR_Length* lengthindicator,  \
                                   ConnectionItem& citem) override;                                                    \
    KELDOR_Retcode translateOutput(const unsigned char* readdata, std::uint64_t& data,                                 \
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;                    \
    KELDOR_Retcode translateOutput(const unsigned char* readdata, float& data, KELDOR_Length* lengthindicator,         \
                                   ConnectionItem& citem) override;                                                    \
    KELDOR_Retcode translateOutput(const unsigned char* readdata, double& data, KELDOR_Length* lengthindicator,        \
                                   ConnectionItem& citem) override;                                                    \
    KELDOR_Retcode translateAsciiOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,           \
                                        KELDOR_Length* lengthindicator, bool terminate, bool force7bit,                \
                                        ConnectionItem& citem, unsigned int* mappedchars) override;                    \
    KELDOR_Retcode translateUCS2Output(const unsigned char* readdata, char* data, bool littleendian,                    \
                                       KELDOR_Length datalength, KELDOR_Length* lengthindicator, bool terminate,       \
                                       ConnectionItem& citem) override;                                                \
    KELDOR_Retcode translateUTF8Output(const unsigned char* readdata, char* data, KELDOR_Length datalength,            \
                                       KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem)          \
        override;                                                                                                      \
    KELDOR_Retcode translateUCS4LEOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,          \
                                         KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem)        \
        override;                                                                                                      \
    KELDOR_Retcode translateUCS4BEOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,          \
                                         KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem)        \
        override;                                                                                                      \
    KELDOR_Retcode translateIBMDecFloatOutput(const unsigned char* readdata, KELDOR_DecFloat* data,                    \
                                              KELDOR_Length datalength, KELDOR_Length* lengthindicator,                \
                                              ConnectionItem& clink) override;                                         \
    KELDOR_Retcode translateIntelDecFloatOutput(const unsigned char* readdata, KELDOR_DecFloat* data,                  \
                                                KELDOR_Length datalength, KELDOR_Length* lengthindicator,              \
                                                ConnectionItem& clink) override;                                       \
    KELDOR_Retcode translateDecimalOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,          \
                                          KELDOR_Length* lengthindicator, ConnectionItem& citem) override;             \
    void traceReadData(const unsigned char* readdata, ConnectionItem& citem) override;
