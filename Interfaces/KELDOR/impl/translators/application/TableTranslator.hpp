// TABLE parameters: nothing is converted; an output parameter bound with no
// buffer is passed over on connections in the application server's SQL mode.
#pragma once

#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

namespace KELDOR::Conversion {

// Every conversion is the base's refusal, except the text outputs of a
// TABLE output parameter bound with a null buffer of length 0 in the
// KELDOR_QEVK9 SQL mode, which succeed without effect.
class TableTranslator : public Translator {
public:
    TableTranslator(unsigned index, unsigned outputindex, const Communication::Protocol::ParameterMetaData& metadata,
                    ConnectionItem& citem);
    ~TableTranslator() override;

    // True for a null buffer of length 0 on a KELDOR_QEVK9 connection.
    static bool isParameterIgnored(const void* data, KELDOR_Length datalength, ConnectionItem& citem);

    KELDOR_Retcode translateAsciiOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                        KELDOR_Length* lengthindicator, bool terminate, bool force7bit,
                                        ConnectionItem& citem, unsigned int* mappedchars) override;
    KELDOR_Retcode translateUCS2Output(const unsigned char* readdata, char* data, bool littleendian,
                                       KELDOR_Length datalength, KELDOR_Length* lengthindicator, bool terminate,
                                       ConnectionItem& citem) override;
    // Null buffers reach the text outputs, which decide.
    bool isNullPointerForOutputParameterHandled() override;
    void traceReadData(const unsigned char* readdata, ConnectionItem& citem) override;
};

} // namespace KELDOR::Conversion
