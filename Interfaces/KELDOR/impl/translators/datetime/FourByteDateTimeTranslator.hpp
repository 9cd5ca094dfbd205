// The one implementation of the 4-byte DATE and TIME translators: a class
// and its EvalType twin, told apart by where the 4 bytes sit in the
// TIMESTAMP value, which byte carries the not-NULL flag, and the text form.
#pragma once

#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeWire.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTranslatorSupport.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/TimestampTranslator.hpp"

// The NULL test and the structure outputs, which read the 4 value bytes.
#define KELDOR_FOUR_BYTE_READING_DECLARATIONS                                                                          \
    bool isNull(const unsigned char* data, ConnectionItem& citem) override;                                            \
    KELDOR_Retcode translateOutput(const unsigned char* readdata, tagDATE_STRUCT& data,                                \
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;                    \
    KELDOR_Retcode translateOutput(const unsigned char* readdata, tagSQL_TIME_STRUCT& data,                            \
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;                    \
    KELDOR_Retcode translateOutput(const unsigned char* readdata, tagSQL_TIMESTAMP_STRUCT& data,                       \
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;

// Their definitions for `Owner`, traced under its name.
#define KELDOR_DEFINE_FOUR_BYTE_READING(Owner, ValueOffset, FlagByte, Flag)                                            \
    bool Owner::isNull(const unsigned char* data, ConnectionItem& citem) {                                             \
        TranslatorCall call(citem, #Owner "::isNull");                                                                 \
        return call.result((data[FlagByte] & (Flag)) == 0);                                                            \
    }                                                                                                                  \
    KELDOR_Retcode Owner::translateOutput(const unsigned char* readdata, tagDATE_STRUCT& data,                         \
                                          KELDOR_Length* lengthindicator, ConnectionItem& citem) {                     \
        TranslatorCall call(citem, #Owner "::translateOutput(SQL_DATE_STRUCT)");                                       \
        return call.result(readFourByteValue(readdata, ValueOffset, data, lengthindicator, citem));                    \
    }                                                                                                                  \
    KELDOR_Retcode Owner::translateOutput(const unsigned char* readdata, tagSQL_TIME_STRUCT& data,                     \
                                          KELDOR_Length* lengthindicator, ConnectionItem& citem) {                     \
        TranslatorCall call(citem, #Owner "::translateOutput(SQL_TIME_STRUCT)");                                       \
        return call.result(readFourByteValue(readdata, ValueOffset, data, lengthindicator, citem));                    \
    }                                                                                                                  \
    KELDOR_Retcode Owner::translateOutput(const unsigned char* readdata, tagSQL_TIMESTAMP_STRUCT& data,                \
                                          KELDOR_Length* lengthindicator, ConnectionItem& citem) {                     \
        TranslatorCall call(citem, #Owner "::translateOutput(SQL_TIMESTAMP_STRUCT)");                                  \
        return call.result(readFourByteValue(readdata, ValueOffset, data, lengthindicator, citem));                    \
    }

// The declarations of `Class` (a TimestampTranslator reading 4-byte values)
// and of `EvalTypeClass`, which reads exactly as `Class` and traces its
// reading operations and the read data under its own name.
#define KELDOR_DECLARE_FOUR_BYTE_DATETIME_TRANSLATORS(Class, EvalTypeClass)                                           \
    class Class : public TimestampTranslator {                                                                         \
    public:                                                                                                            \
        Class(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata, ConnectionItem& citem);      \
        Class(unsigned index, unsigned outputindex, const Communication::Protocol::ParameterMetaData& metadata,        \
              ConnectionItem& citem);                                                                                  \
        ~Class() override;                                                                                             \
                                                                                                                       \
        using TimestampTranslator::translateOutput;                                                                    \
        KELDOR_FOUR_BYTE_READING_DECLARATIONS                                                                          \
        KELDOR_DATETIME_TEXT_OUTPUTS                                                                                   \
        KELDOR_TEXT_INPUT_DECLARATIONS                                                                                 \
        void traceReadData(const unsigned char* readdata, ConnectionItem& citem) override;                             \
    };                                                                                                                 \
                                                                                                                       \
    class EvalTypeClass : public Class {                                                                               \
    public:                                                                                                            \
        EvalTypeClass(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata,                      \
                      ConnectionItem& citem);                                                                          \
        EvalTypeClass(unsigned index, unsigned outputindex,                                                            \
                      const Communication::Protocol::ParameterMetaData& metadata, ConnectionItem& citem);              \
        ~EvalTypeClass() override;                                                                                     \
                                                                                                                       \
        using Class::translateOutput;                                                                                  \
        KELDOR_FOUR_BYTE_READING_DECLARATIONS                                                                          \
        void traceReadData(const unsigned char* readdata, ConnectionItem& citem) override;                             \
    };

// The definitions of the two classes declared above: the 4 bytes sit at
// `ValueOffset` (0 or 4) of the TIMESTAMP value they are read as, the value
// is NULL when bit `Flag` of byte `FlagByte` is clear, and `Form` is the
// text form.
#define KELDOR_DEFINE_FOUR_BYTE_DATETIME_TRANSLATORS(Class, EvalTypeClass, ValueOffset, FlagByte, Flag, Form)         \
    Class::Class(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata, ConnectionItem& citem)    \
        : TimestampTranslator(index, metadata, citem) {                                                                \
        TranslatorCall call(citem, #Class "::" #Class "(ResultSetMetaData)");                                          \
    }                                                                                                                  \
    Class::Class(unsigned index, unsigned outputindex, const Communication::Protocol::ParameterMetaData& metadata,      \
                 ConnectionItem& citem)                                                                                \
        : TimestampTranslator(index, outputindex, metadata, citem) {                                                   \
        TranslatorCall call(citem, #Class "::" #Class "(ParameterMetaData)");                                          \
    }                                                                                                                  \
    Class::~Class() = default;                                                                                         \
    KELDOR_DEFINE_FOUR_BYTE_READING(Class, ValueOffset, FlagByte, Flag)                                                \
    KELDOR_DEFINE_DATETIME_TEXT_OUTPUTS(Class, Form)                                                                   \
    KELDOR_DEFINE_DATETIME_TEXT_INPUTS(Class, Form)                                                                    \
    void Class::traceReadData(const unsigned char* readdata, ConnectionItem& citem) {                                  \
        TranslatorCall call(citem, #Class "::traceReadData");                                                          \
        NumericSupport::traceSourceData(citem, readdata, 4);                                                           \
    }                                                                                                                  \
    EvalTypeClass::EvalTypeClass(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata,           \
                                 ConnectionItem& citem)                                                                \
        : Class(index, metadata, citem) {                                                                              \
        TranslatorCall call(citem, #EvalTypeClass "::" #EvalTypeClass "(ResultSetMetaData)");                          \
    }                                                                                                                  \
    EvalTypeClass::EvalTypeClass(unsigned index, unsigned outputindex,                                                 \
                                 const Communication::Protocol::ParameterMetaData& metadata, ConnectionItem& citem)    \
        : Class(index, outputindex, metadata, citem) {                                                                 \
        TranslatorCall call(citem, #EvalTypeClass "::" #EvalTypeClass "(ParameterMetaData)");                          \
    }                                                                                                                  \
    EvalTypeClass::~EvalTypeClass() = default;                                                                         \
    KELDOR_DEFINE_FOUR_BYTE_READING(EvalTypeClass, ValueOffset, FlagByte, Flag)                                        \
    void EvalTypeClass::traceReadData(const unsigned char* readdata, ConnectionItem& citem) {                          \
        TranslatorCall call(citem, #EvalTypeClass "::traceReadData");                                                  \
        NumericSupport::traceSourceData(citem, readdata, 4);                                                           \
    }
