// Values of the byte-structured DATE type (4 bytes): parameters and, in
// their EvalType form, result columns and output parameters.
#pragma once

#include "Interfaces/KELDOR/impl/TimestampTranslator.hpp"

namespace KELDOR::Conversion {

// DATE parameters: text in and out in the ISO form YYYY-MM-DD or the
// compact form YYYYMMDD; the structure and decimal inputs are the
// TIMESTAMP translator's. A DATE value read from the wire is 4 bytes
// (an output parameter under data format version 0 included) and is read
// as such. Stateless after construction.
class DateTranslator : public TimestampTranslator {
public:
    DateTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata, ConnectionItem& citem);
    DateTranslator(unsigned index, unsigned outputindex, const Communication::Protocol::ParameterMetaData& metadata,
                   ConnectionItem& citem);
    ~DateTranslator() override;

    // NULL when the date flag (bit 7 of byte 1) is clear.
    bool isNull(const unsigned char* data, ConnectionItem& citem) override;
    using TimestampTranslator::translateOutput;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, tagDATE_STRUCT& data,
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, tagSQL_TIME_STRUCT& data,
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, tagSQL_TIMESTAMP_STRUCT& data,
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;
    KELDOR_DATETIME_TEXT_OUTPUTS
    KELDOR_DATETIME_TEXT_INPUTS
    void traceReadData(const unsigned char* readdata, ConnectionItem& citem) override;
};

// DATE result columns (data format versions 0 to 2 and above 7) and output
// parameters; reads exactly as DateTranslator, under its own name in
// the trace of read data.
class EvalTypeDateTranslator : public DateTranslator {
public:
    EvalTypeDateTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata,
                           ConnectionItem& citem);
    EvalTypeDateTranslator(unsigned index, unsigned outputindex,
                           const Communication::Protocol::ParameterMetaData& metadata, ConnectionItem& citem);
    ~EvalTypeDateTranslator() override;

    void traceReadData(const unsigned char* readdata, ConnectionItem& citem) override;
};

} // namespace KELDOR::Conversion
