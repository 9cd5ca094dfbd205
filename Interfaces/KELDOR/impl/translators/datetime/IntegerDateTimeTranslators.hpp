// The translators of the integer-coded date and time types: LONGDATE (61)
// and SECONDDATE (62), 8-byte counts, and DAYDATE (63) and SECONDTIME (64),
// 4-byte counts, with the connection settings they copy at construction.
// Each converts its wire count into ODBC structures, text and integers and
// back; dates that become day numbers are checked in the calendar of the
// day-number arithmetic (DayNumber).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Interfaces/KELDOR/impl/translators/datetime/TimestampTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

namespace KELDOR::Conversion {

// The compact text forms of the integer types follow "QUIBTIMEFORMAT"
// unless the connection disables them ("DISABLEDATETOCHARACTER").
bool integerQuibTimeFormatOf(const ConnectionItem& citem);

// LONGDATE: 100-nanosecond ticks since 0001-01-01 plus one, 8 bytes.
class LongdateTranslator : public Translator {
public:
    LongdateTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata,
                       ConnectionItem& citem);
    LongdateTranslator(unsigned index, unsigned outputindex,
                       const Communication::Protocol::ParameterMetaData& metadata, ConnectionItem& citem);
    ~LongdateTranslator() override;

    // 0 is the empty value, the first instant of 10000-01-01 NULL.
    bool isNull(const unsigned char* data, ConnectionItem& citem) override;
    bool isEmptyDateTimeString(const unsigned char* readdata, ConnectionItem& citem, int& type) override;

    // The wire integer itself, checked against the host type's range.
    using Translator::translateOutput;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, signed char& data, KELDOR_Length* lengthindicator,
                                   ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, short& data, KELDOR_Length* lengthindicator,
                                   ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, int& data, KELDOR_Length* lengthindicator,
                                   ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, std::int64_t& data, KELDOR_Length* lengthindicator,
                                   ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, unsigned char& data,
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, unsigned short& data,
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, unsigned int& data,
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, std::uint64_t& data,
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, tagDATE_STRUCT& data, KELDOR_Length* lengthindicator,
                                   ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, tagSQL_TIME_STRUCT& data,
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, tagSQL_TIMESTAMP_STRUCT& data,
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;
    KELDOR_DATETIME_TEXT_OUTPUTS
    KELDOR_Retcode translateUTF8Output(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                       KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem) override;

    KELDOR_TEXT_INPUT_DECLARATIONS
    // The host integer sent unchanged as the wire value.
    using Translator::translateInput;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const signed char& value,
                                  WriteLOB* writelob) override;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const short& value,
                                  WriteLOB* writelob) override;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const int& value,
                                  WriteLOB* writelob) override;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const std::int64_t& value,
                                  WriteLOB* writelob) override;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char& value,
                                  WriteLOB* writelob) override;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned short& value,
                                  WriteLOB* writelob) override;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned int& value,
                                  WriteLOB* writelob) override;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const std::uint64_t& value,
                                  WriteLOB* writelob) override;
    // Dates and times are sent as DATE and TIME fields; timestamps are
    // checked in the calendar of the day numbers and against the clock.
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const tagDATE_STRUCT& value,
                                  WriteLOB* writelob) override;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const tagSQL_TIME_STRUCT& value,
                                  WriteLOB* writelob) override;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem,
                                  const tagSQL_TIMESTAMP_STRUCT& value, WriteLOB* writelob) override;
    // A packed decimal of the 14 digits YYYYMMDDHHMMSS, in the application
    // server's SQL mode only.
    KELDOR_Retcode translateDecimalInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                         KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                         WriteLOB* writelob) override;
    void traceReadData(const unsigned char* readdata, ConnectionItem& citem) override;

    // CESU-8 text is read as its bytes, like ASCII.
    virtual KELDOR_Retcode translateCESU8Input(ParametersPart& datapart, ConnectionItem& citem,
                                               const unsigned char* data, KELDOR_Length* lengthindicator,
                                               KELDOR_Length datalength, bool terminate);
    // The ISO text of the ASCII and UTF-8 outputs (with nine fraction
    // digits); returns the full length as snprintf does.
    virtual KELDOR_Length formatTimestamp(char* str, std::size_t strsize, const SQL_TIMESTAMP_STRUCT& ts);

    // One field of the translator's type code with the 8-byte value.
    KELDOR_Retcode addBigIntegerParameter(ParametersPart& datapart, ConnectionItem& citem, std::int64_t value);

    // Text output in the compact digit forms.
    bool quibTimeFormat() const { return m_quibtimeformat; }
    // A packed decimal is taken as input.
    bool acceptsDecimals() const { return m_acceptdecimals; }

protected:
    enum class TextForm { Timestamp };
    // Wire units per second: 10^7 ticks here, 1 for SECONDDATE.
    virtual std::int64_t unitsPerSecond() const { return 10000000; }

private:
    KELDOR_Retcode textOutput(TextForm form, const unsigned char* readdata, char* data, unsigned unit,
                              bool littleendian, KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                              bool terminate, ConnectionItem& citem);
    template <int N>
    KELDOR_Retcode textInput(TextForm form, ParametersPart& datapart, ConnectionItem& citem,
                             const unsigned char* data, const KELDOR_Length* lengthindicator,
                             KELDOR_Length datalength, bool terminate);

    bool m_quibtimeformat;
    bool m_acceptdecimals;
};

// SECONDDATE: seconds since 0001-01-01 plus one; the LONGDATE conversions
// over this class's reading and building of the value.
class SeconddateTranslator : public LongdateTranslator {
public:
    SeconddateTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata,
                         ConnectionItem& citem);
    SeconddateTranslator(unsigned index, unsigned outputindex,
                         const Communication::Protocol::ParameterMetaData& metadata, ConnectionItem& citem);
    ~SeconddateTranslator() override;

    bool isNull(const unsigned char* data, ConnectionItem& citem) override;
    bool isEmptyDateTimeString(const unsigned char* readdata, ConnectionItem& citem, int& type) override;
    // YYYY-MM-DD HH:MM:SS, without fraction.
    KELDOR_Length formatTimestamp(char* str, std::size_t strsize, const SQL_TIMESTAMP_STRUCT& ts) override;

protected:
    std::int64_t unitsPerSecond() const override { return 1; }
};

// The base of the 4-byte integer types.
class IntegerDateTimeTranslator : public Translator {
public:
    IntegerDateTimeTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata,
                              ConnectionItem& citem);
    IntegerDateTimeTranslator(unsigned index, unsigned outputindex,
                              const Communication::Protocol::ParameterMetaData& metadata, ConnectionItem& citem);
    ~IntegerDateTimeTranslator() override;

    // The wire integer itself, checked against the host type's range.
    using Translator::translateOutput;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, signed char& data, KELDOR_Length* lengthindicator,
                                   ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, short& data, KELDOR_Length* lengthindicator,
                                   ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, int& data, KELDOR_Length* lengthindicator,
                                   ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, std::int64_t& data, KELDOR_Length* lengthindicator,
                                   ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, unsigned char& data,
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, unsigned short& data,
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, unsigned int& data,
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, std::uint64_t& data,
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;

    // The host integer sent unchanged as the wire integer (the server judges
    // it); values beyond 32 bits are refused.
    using Translator::translateInput;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const signed char& value,
                                  WriteLOB* writelob) override;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const short& value,
                                  WriteLOB* writelob) override;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const int& value,
                                  WriteLOB* writelob) override;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const std::int64_t& value,
                                  WriteLOB* writelob) override;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char& value,
                                  WriteLOB* writelob) override;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned short& value,
                                  WriteLOB* writelob) override;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned int& value,
                                  WriteLOB* writelob) override;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const std::uint64_t& value,
                                  WriteLOB* writelob) override;

    // One field of the translator's type code with the 4-byte value.
    KELDOR_Retcode addIntegerParameter(ParametersPart& datapart, ConnectionItem& citem, int value);
    void traceReadData(const unsigned char* readdata, ConnectionItem& citem) override;

protected:
    // Which value a derived class's text steps read.
    enum class TextForm { Date, Time };
};

class DaydateTranslator : public IntegerDateTimeTranslator {
public:
    DaydateTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata,
                      ConnectionItem& citem);
    DaydateTranslator(unsigned index, unsigned outputindex, const Communication::Protocol::ParameterMetaData& metadata,
                      ConnectionItem& citem);
    ~DaydateTranslator() override;

    // 0 is the empty date, 3652062 NULL; both are NULL to this test.
    bool isNull(const unsigned char* data, ConnectionItem& citem) override;
    bool isEmptyDateTimeString(const unsigned char* readdata, ConnectionItem& citem, int& type) override;

    using IntegerDateTimeTranslator::translateOutput;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, tagDATE_STRUCT& data, KELDOR_Length* lengthindicator,
                                   ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, tagSQL_TIMESTAMP_STRUCT& data,
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;
    KELDOR_DATETIME_TEXT_OUTPUTS
    KELDOR_Retcode translateUTF8Output(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                       KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem) override;

    // Dates are checked in the calendar of the day numbers (-10411).
    using IntegerDateTimeTranslator::translateInput;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const tagDATE_STRUCT& value,
                                  WriteLOB* writelob) override;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem,
                                  const tagSQL_TIMESTAMP_STRUCT& value, WriteLOB* writelob) override;
    KELDOR_TEXT_INPUT_DECLARATIONS

    // Text output in the compact digit forms.
    bool quibTimeFormat() const { return m_quibtimeformat; }

private:
    bool m_quibtimeformat;

    KELDOR_Retcode textOutput(TextForm form, const unsigned char* readdata, char* data, unsigned unit,
                              bool littleendian, KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                              bool terminate, ConnectionItem& citem);
    template <int N>
    KELDOR_Retcode textInput(TextForm form, ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                             const KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate);
};

class SecondtimeTranslator : public IntegerDateTimeTranslator {
public:
    SecondtimeTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata,
                         ConnectionItem& citem);
    SecondtimeTranslator(unsigned index, unsigned outputindex,
                         const Communication::Protocol::ParameterMetaData& metadata, ConnectionItem& citem);
    ~SecondtimeTranslator() override;

    // 0 is the empty time, 86402 NULL; both are NULL to this test.
    bool isNull(const unsigned char* data, ConnectionItem& citem) override;
    bool isEmptyDateTimeString(const unsigned char* readdata, ConnectionItem& citem, int& type) override;

    using IntegerDateTimeTranslator::translateOutput;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, tagSQL_TIME_STRUCT& data,
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, tagSQL_TIMESTAMP_STRUCT& data,
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;
    KELDOR_DATETIME_TEXT_OUTPUTS
    KELDOR_Retcode translateUTF8Output(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                       KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem) override;

    // Times are checked against the range of every date and time parameter
    // (-10412): 00:00:00 to 23:59:59.
    using IntegerDateTimeTranslator::translateInput;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const tagSQL_TIME_STRUCT& value,
                                  WriteLOB* writelob) override;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem,
                                  const tagSQL_TIMESTAMP_STRUCT& value, WriteLOB* writelob) override;
    KELDOR_TEXT_INPUT_DECLARATIONS

    // Text output in the compact digit forms.
    bool quibTimeFormat() const { return m_quibtimeformat; }

private:
    bool m_quibtimeformat;

    KELDOR_Retcode textOutput(TextForm form, const unsigned char* readdata, char* data, unsigned unit,
                              bool littleendian, KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                              bool terminate, ConnectionItem& citem);
    template <int N>
    KELDOR_Retcode textInput(TextForm form, ParametersPart& datapart, ConnectionItem& citem,
                             const unsigned char* data, const KELDOR_Length* lengthindicator,
                             KELDOR_Length datalength, bool terminate);
};

} // namespace KELDOR::Conversion
