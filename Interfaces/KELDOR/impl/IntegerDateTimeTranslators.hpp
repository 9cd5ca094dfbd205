// The translators of the integer-coded date and time types: LONGDATE (61)
// and SECONDDATE (62), 8-byte counts, and DAYDATE (63) and SECONDTIME (64),
// 4-byte counts, with the connection settings they copy at construction.
// Their conversions are not built yet: every operation is the base's
// refusal (-10404), and a read value is traced as received.
#pragma once

#include "Interfaces/KELDOR/impl/Translator.hpp"

namespace KELDOR::Conversion {

// The compact text forms of the integer types follow "QUIBTIMEFORMAT"
// unless the connection disables them ("DISABLEDATETOCHARACTER").
bool integerQuibTimeFormatOf(const ConnectionItem& citem);

class LongdateTranslator : public Translator {
public:
    LongdateTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata,
                       ConnectionItem& citem);
    LongdateTranslator(unsigned index, unsigned outputindex,
                       const Communication::Protocol::ParameterMetaData& metadata, ConnectionItem& citem);
    ~LongdateTranslator() override;
    void traceReadData(const unsigned char* readdata, ConnectionItem& citem) override;

    bool m_quibtimeformat;
    bool m_acceptdecimals;
};

class SeconddateTranslator : public LongdateTranslator {
public:
    SeconddateTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata,
                         ConnectionItem& citem);
    SeconddateTranslator(unsigned index, unsigned outputindex,
                         const Communication::Protocol::ParameterMetaData& metadata, ConnectionItem& citem);
    ~SeconddateTranslator() override;
};

// The base of the 4-byte integer types.
class IntegerDateTimeTranslator : public Translator {
public:
    IntegerDateTimeTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata,
                              ConnectionItem& citem);
    IntegerDateTimeTranslator(unsigned index, unsigned outputindex,
                              const Communication::Protocol::ParameterMetaData& metadata, ConnectionItem& citem);
    ~IntegerDateTimeTranslator() override;
    void traceReadData(const unsigned char* readdata, ConnectionItem& citem) override;
};

class DaydateTranslator : public IntegerDateTimeTranslator {
public:
    DaydateTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata,
                      ConnectionItem& citem);
    DaydateTranslator(unsigned index, unsigned outputindex, const Communication::Protocol::ParameterMetaData& metadata,
                      ConnectionItem& citem);
    ~DaydateTranslator() override;

    bool m_quibtimeformat;
};

class SecondtimeTranslator : public IntegerDateTimeTranslator {
public:
    SecondtimeTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata,
                         ConnectionItem& citem);
    SecondtimeTranslator(unsigned index, unsigned outputindex,
                         const Communication::Protocol::ParameterMetaData& metadata, ConnectionItem& citem);
    ~SecondtimeTranslator() override;

    bool m_quibtimeformat;
};

} // namespace KELDOR::Conversion
