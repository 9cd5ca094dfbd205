// Values of the byte-structured TIME type (4 bytes): parameters and, in
// their EvalType form, result columns and output parameters.
#pragma once

#include "Interfaces/KELDOR/impl/TimestampTranslator.hpp"

namespace KELDOR::Conversion {

// TIME parameters: text in and out in the ISO form HH:MM:SS or the
// compact form HHMMSS; the structure and decimal inputs are the
// TIMESTAMP translator's. A TIME value read from the wire is 4 bytes
// (an output parameter under data format version 0 included) and is read
// as such. Stateless after construction.
class TimeTranslator : public TimestampTranslator {
public:
    TimeTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata, ConnectionItem& citem);
    TimeTranslator(unsigned index, unsigned outputindex, const Communication::Protocol::ParameterMetaData& metadata,
                   ConnectionItem& citem);
    ~TimeTranslator() override;

    // NULL when the time flag (bit 7 of byte 0) is clear.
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

// TIME result columns (data format versions 0 to 2 and above 7) and output
// parameters; reads exactly as TimeTranslator, under its own name in
// the trace of read data.
class EvalTypeTimeTranslator : public TimeTranslator {
public:
    EvalTypeTimeTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata,
                           ConnectionItem& citem);
    EvalTypeTimeTranslator(unsigned index, unsigned outputindex,
                           const Communication::Protocol::ParameterMetaData& metadata, ConnectionItem& citem);
    ~EvalTypeTimeTranslator() override;

    void traceReadData(const unsigned char* readdata, ConnectionItem& citem) override;
};

} // namespace KELDOR::Conversion
