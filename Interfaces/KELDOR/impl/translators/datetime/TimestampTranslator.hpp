// Values of the byte-structured TIMESTAMP type (8 bytes), and the steps that
// the DATE and TIME translators share with it: the text forms of a value,
// the classification of parameter text into compact and free forms, the
// ODBC structure inputs and the packed-decimal input.
#pragma once

#include "Interfaces/KELDOR/impl/translators/datetime/CompactDateTime.hpp"
#include "Interfaces/KELDOR/impl/translators/TextInputDeclarations.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

namespace KELDOR::Conversion {

// The translator of one TIMESTAMP column or parameter, and the base of the
// DATE and TIME translators. Its two flags are copies of connection
// settings taken once at construction; nothing changes afterwards, so one
// translator may serve several threads (see Translator).
class TimestampTranslator : public Translator {
public:
    TimestampTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata,
                        ConnectionItem& citem);
    TimestampTranslator(unsigned index, unsigned outputindex,
                        const Communication::Protocol::ParameterMetaData& metadata, ConnectionItem& citem);
    ~TimestampTranslator() override;

    bool isNull(const unsigned char* data, ConnectionItem& citem) override;
    using Translator::translateOutput;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, tagDATE_STRUCT& data,
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, tagSQL_TIME_STRUCT& data,
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, tagSQL_TIMESTAMP_STRUCT& data,
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;
    KELDOR_Retcode translateAsciiOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                        KELDOR_Length* lengthindicator, bool terminate, bool force7bit,
                                        ConnectionItem& citem, unsigned int* mappedchars) override;
    KELDOR_Retcode translateUCS2Output(const unsigned char* readdata, char* data, bool littleendian,
                                       KELDOR_Length datalength, KELDOR_Length* lengthindicator, bool terminate,
                                       ConnectionItem& citem) override;
    // The object's own ASCII output: the text is plain ASCII.
    KELDOR_Retcode translateUTF8Output(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                       KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem) override;
    KELDOR_Retcode translateUCS4LEOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                         KELDOR_Length* lengthindicator, bool terminate,
                                         ConnectionItem& citem) override;
    KELDOR_Retcode translateUCS4BEOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                         KELDOR_Length* lengthindicator, bool terminate,
                                         ConnectionItem& citem) override;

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

    // The structure picks the field: DATE (4 bytes), TIME (4 bytes, whole
    // seconds) or TIMESTAMP (8 bytes, milliseconds), whatever the column.
    // Fields outside the calendar or the clock are refused (-10411, -10412,
    // -10413) rather than cut to their byte widths, and so are the days
    // 1582-10-05 to 1582-10-14, which the server's day numbers skip.
    using Translator::translateInput;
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

    // Text output in the compact digit forms instead of the ISO forms
    // ("QUIBTIMEFORMAT").
    bool quibTimeFormat() const { return m_quibtimeformat; }
    // A packed decimal is taken as input (SQL mode of the application
    // server).
    bool acceptsDecimals() const { return m_acceptdecimals; }

protected:
    // Which value the shared text steps work for.
    enum class TextForm { Timestamp, Date, Time };

    // The text output of `form` into `unit`-byte characters (1, 2, 4).
    KELDOR_Retcode textOutput(TextForm form, const unsigned char* readdata, char* data, unsigned unit,
                              bool littleendian, KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                              bool terminate, ConnectionItem& citem);
    // The text input of `form` from text of encoding N.
    template <int N>
    KELDOR_Retcode textInput(TextForm form, ParametersPart& datapart, ConnectionItem& citem,
                             const unsigned char* data, const KELDOR_Length* lengthindicator,
                             KELDOR_Length datalength, bool terminate);
    // Reads a 4-byte DATE (`offset` 0) or TIME (`offset` 4) value as its
    // half of an otherwise zero 8-byte value through this class's readings.
    template <class Structure>
    KELDOR_Retcode readFourByteValue(const unsigned char* readdata, unsigned offset, Structure& data,
                                     KELDOR_Length* lengthindicator, ConnectionItem& citem) {
        unsigned char value[8] = {};
        for (unsigned i = 0; i < 4; ++i) value[offset + i] = readdata[i];
        return TimestampTranslator::translateOutput(value, data, lengthindicator, citem);
    }
    // Writes a compact value as one field, or records its error.
    KELDOR_Retcode addCompactValue(ParametersPart& datapart, ConnectionItem& citem, int hosttype,
                                   const CompactValue& value, const char* scope);

private:
    bool m_quibtimeformat;
    bool m_acceptdecimals;
};

} // namespace KELDOR::Conversion

// The definitions of the six text input overrides (declared in the class
// body by KELDOR_TEXT_INPUT_DECLARATIONS) for one text form.
#define KELDOR_DATETIME_TEXT_INPUT(Class, Operation, N, Form)                                                          \
    KELDOR_Retcode Class::Operation(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,        \
                                    KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate) {        \
        TranslatorCall call(citem, #Class "::" #Operation);                                                            \
        return call.result(textInput<N>(Form, datapart, citem, data, lengthindicator, datalength, terminate));         \
    }

#define KELDOR_DEFINE_DATETIME_TEXT_INPUTS(Class, Form)                                                                \
    KELDOR_Retcode Class::translateAsciiInput(ParametersPart& datapart, ConnectionItem& citem,                         \
                                              const unsigned char* data, KELDOR_Length* lengthindicator,               \
                                              KELDOR_Length datalength, bool terminate, bool) {                        \
        TranslatorCall call(citem, #Class "::translateAsciiInput");                                                    \
        return call.result(textInput<1>(Form, datapart, citem, data, lengthindicator, datalength, terminate));         \
    }                                                                                                                  \
    KELDOR_DATETIME_TEXT_INPUT(Class, translateUCS2BEInput, 2, Form)                                                   \
    KELDOR_DATETIME_TEXT_INPUT(Class, translateUCS2LEInput, 3, Form)                                                   \
    KELDOR_DATETIME_TEXT_INPUT(Class, translateUCS4LEInput, 9, Form)                                                   \
    KELDOR_DATETIME_TEXT_INPUT(Class, translateUCS4BEInput, 8, Form)                                                   \
    KELDOR_DATETIME_TEXT_INPUT(Class, translateUTF8Input, 4, Form)

// The four text output overrides (UTF-8 stays the base's: it runs the
// object's ASCII output) and their definitions for one text form.
#define KELDOR_DATETIME_TEXT_OUTPUTS                                                                                   \
    KELDOR_Retcode translateAsciiOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,           \
                                        KELDOR_Length* lengthindicator, bool terminate, bool force7bit,                \
                                        ConnectionItem& citem, unsigned int* mappedchars) override;                    \
    KELDOR_Retcode translateUCS2Output(const unsigned char* readdata, char* data, bool littleendian,                    \
                                       KELDOR_Length datalength, KELDOR_Length* lengthindicator, bool terminate,       \
                                       ConnectionItem& citem) override;                                                \
    KELDOR_Retcode translateUCS4LEOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,          \
                                         KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem)        \
        override;                                                                                                      \
    KELDOR_Retcode translateUCS4BEOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,          \
                                         KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem)        \
        override;

#define KELDOR_DEFINE_DATETIME_TEXT_OUTPUTS(Class, Form)                                                               \
    KELDOR_Retcode Class::translateAsciiOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,    \
                                               KELDOR_Length* lengthindicator, bool terminate, bool,                   \
                                               ConnectionItem& citem, unsigned int* mappedchars) {                     \
        TranslatorCall call(citem, #Class "::translateAsciiOutput");                                                   \
        const KELDOR_Retcode rc =                                                                                      \
            textOutput(Form, readdata, data, 1, false, datalength, lengthindicator, terminate, citem);                 \
        if (rc != KELDOR_NOT_OK && mappedchars != nullptr) *mappedchars = 0;                                          \
        return call.result(rc);                                                                                        \
    }                                                                                                                  \
    KELDOR_Retcode Class::translateUCS2Output(const unsigned char* readdata, char* data, bool littleendian,            \
                                              KELDOR_Length datalength, KELDOR_Length* lengthindicator,                \
                                              bool terminate, ConnectionItem& citem) {                                 \
        TranslatorCall call(citem, #Class "::translateUCS2Output");                                                    \
        return call.result(                                                                                            \
            textOutput(Form, readdata, data, 2, littleendian, datalength, lengthindicator, terminate, citem));         \
    }                                                                                                                  \
    KELDOR_Retcode Class::translateUCS4LEOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,   \
                                                KELDOR_Length* lengthindicator, bool terminate,                        \
                                                ConnectionItem& citem) {                                               \
        TranslatorCall call(citem, #Class "::translateUCS4LEOutput");                                                  \
        return call.result(textOutput(Form, readdata, data, 4, true, datalength, lengthindicator, terminate, citem));  \
    }                                                                                                                  \
    KELDOR_Retcode Class::translateUCS4BEOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,   \
                                                KELDOR_Length* lengthindicator, bool terminate,                        \
                                                ConnectionItem& citem) {                                               \
        TranslatorCall call(citem, #Class "::translateUCS4BEOutput");                                                  \
        return call.result(textOutput(Form, readdata, data, 4, false, datalength, lengthindicator, terminate, citem)); \
    }
