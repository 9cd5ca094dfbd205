// Values of wire type BOOLEAN (one byte: 0 false, 1 unknown, 2 true, 0xFF
// NULL) and BOOLEAN parameters given as text or binary data.
#pragma once

#include "Interfaces/KELDOR/impl/translators/GenericTranslator.hpp"

namespace KELDOR::Conversion {

// The translator of one BOOLEAN column or parameter. Outputs are the base
// refusals (the output conversion serves BOOLEAN values); text and binary
// inputs accept TRUE, FALSE, UNKNOWN (any letter case), 1, 0 and the empty
// text. Stateless after construction; see Translator for ownership and
// threads.
class BooleanTranslator : public GenericTranslator {
public:
    BooleanTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata,
                      ConnectionItem& citem);
    BooleanTranslator(unsigned index, unsigned outputindex, const Communication::Protocol::ParameterMetaData& metadata,
                      ConnectionItem& citem);
    ~BooleanTranslator() override;

    bool isNull(const unsigned char* data, ConnectionItem& citem) override;
    KELDOR_Retcode translateBinaryInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                        KELDOR_Length* lengthindicator, KELDOR_Length datalength) override;
    KELDOR_Retcode translateAsciiInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                       KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                       bool force7bit) override;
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
    KELDOR_Retcode translateUTF8Input(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                      KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                      bool terminate) override;
    void traceReadData(const unsigned char* readdata, ConnectionItem& citem) override;

    // Looks up the single-byte text at `data` (*lengthindicator bytes, or up
    // to a zero byte before that) and appends the BOOLEAN field.
    virtual KELDOR_Retcode translateBoolean(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                            KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                            bool force7bit);

private:
    // Measures the host text of `unit`-byte code units (byte order by
    // `bigendian`), narrows it to single bytes and calls translateBoolean.
    KELDOR_Retcode textInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                             KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate, unsigned unit,
                             bool bigendian);
};

} // namespace KELDOR::Conversion
