// Values of the character wire types (CESU-8 text) between the wire and
// host text of six encodings, raw bytes and ODBC date and time structures.
#pragma once

#include "Interfaces/KELDOR/impl/translators/GenericTranslator.hpp"

// The call trace labels of the reading operations of `Class`, in the order
// of StringTranslator::Reading.
#define KELDOR_READING_LABELS(Class)                                                                                   \
    {                                                                                                                  \
        #Class "::isNull", #Class "::translateAsciiOutput", #Class "::translateUTF8Output",                            \
            #Class "::translateUCS2Output", #Class "::translateUCS4LEOutput", #Class "::translateUCS4BEOutput",        \
            #Class "::appendAsciiOutput", #Class "::appendUTF8Output", #Class "::appendUCS2Output",                    \
            #Class "::appendUCS4LEOutput", #Class "::appendUCS4BEOutput", #Class "::traceReadData"                     \
    }

namespace KELDOR::Conversion {

// The translator of one character column or parameter. Text out whole or
// piecewise from a character position (ASCII, UTF-8, UCS-2, UCS-4, raw
// bytes); text, raw bytes and date/time structures in. The three settings
// are fixed by the constructor; all reading progress lives in the caller's
// `offset`. See Translator for ownership and threads.
class StringTranslator : public GenericTranslator {
public:
    StringTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata, bool chopblanks,
                     ConnectionItem& citem);
    StringTranslator(unsigned index, unsigned outputindex, const Communication::Protocol::ParameterMetaData& metadata,
                     bool chopblanks, bool chopblanks_input, bool spaceoption, ConnectionItem& citem);
    ~StringTranslator() override;

    // Length of a CESU-8 sequence by its first byte (0 for a continuation
    // byte, up to 6 for the old long forms).
    static const unsigned char element_sizes[256];

    bool isNull(const unsigned char* data, ConnectionItem& citem) override;

    // ---- text read as numbers, dates and times -------------------------------
    using GenericTranslator::translateOutput;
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
    KELDOR_Retcode translateOutput(const unsigned char* readdata, unsigned int& data, KELDOR_Length* lengthindicator,
                                   ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, std::uint64_t& data,
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, tagDATE_STRUCT& data,
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, tagSQL_TIME_STRUCT& data,
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;
    KELDOR_Retcode translateOutput(const unsigned char* readdata, SQL_NUMERIC_STRUCT& data,
                                   KELDOR_Length* lengthindicator, ConnectionItem& citem) override;
    KELDOR_Retcode translateDecimalOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                          KELDOR_Length* lengthindicator, ConnectionItem& citem) override;

    // ---- text output -------------------------------------------------------
    KELDOR_Retcode translateBinaryOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                         KELDOR_Length* lengthindicator, ConnectionItem& citem) override;
    KELDOR_Retcode translateAsciiOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                        KELDOR_Length* lengthindicator, bool terminate, bool ascii7bit,
                                        ConnectionItem& citem, unsigned int* mappedchars) override;
    KELDOR_Retcode translateUCS2Output(const unsigned char* readdata, char* data, bool littleendian,
                                       KELDOR_Length datalength, KELDOR_Length* lengthindicator, bool terminate,
                                       ConnectionItem& citem) override;
    KELDOR_Retcode translateUTF8Output(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                       KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem) override;
    KELDOR_Retcode translateUCS4LEOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                         KELDOR_Length* lengthindicator, bool terminate,
                                         ConnectionItem& citem) override;
    KELDOR_Retcode translateUCS4BEOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                         KELDOR_Length* lengthindicator, bool terminate,
                                         ConnectionItem& citem) override;
    KELDOR_Retcode appendBinaryOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                      KELDOR_Length* lengthindicator, ConnectionItem& citem,
                                      KELDOR_Length& dataoffset, KELDOR_Length& offset, ReadLOB* readlob) override;
    KELDOR_Retcode appendAsciiOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                     KELDOR_Length* lengthindicator, bool terminate, bool ascii7bit,
                                     ConnectionItem& citem, KELDOR_Length& dataoffset, KELDOR_Length& offset,
                                     ReadLOB* readlob, unsigned int* mappedchars) override;
    KELDOR_Retcode appendUTF8Output(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                    KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem,
                                    KELDOR_Length& dataoffset, KELDOR_Length& offset, ReadLOB* readlob) override;
    KELDOR_Retcode appendUCS4LEOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                      KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem,
                                      KELDOR_Length& dataoffset, KELDOR_Length& offset, ReadLOB* readlob) override;
    KELDOR_Retcode appendUCS4BEOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                      KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem,
                                      KELDOR_Length& dataoffset, KELDOR_Length& offset, ReadLOB* readlob) override;
    KELDOR_Retcode appendUCS2Output(const unsigned char* readdata, char* data, bool littleendian,
                                    KELDOR_Length datalength, KELDOR_Length* lengthindicator, bool terminate,
                                    ConnectionItem& citem, KELDOR_Length& dataoffset, KELDOR_Length& offset,
                                    ReadLOB* readlob) override;

    // ---- input -------------------------------------------------------------
    KELDOR_Retcode translateBinaryInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                        KELDOR_Length* lengthindicator, KELDOR_Length datalength) override;
    KELDOR_Retcode translateAsciiInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                       KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                       bool force7bit) override;
    using Translator::appendAsciiInput;
    KELDOR_Retcode appendAsciiInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                    KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                    bool force7bit, KELDOR_Length& offset, WriteLOB* writelob,
                                    bool isDataAtExecute) override;
    KELDOR_Retcode translateUCS2BEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                        KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                        bool terminate) override;
    using Translator::appendUCS2BEInput;
    KELDOR_Retcode appendUCS2BEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                     KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                     KELDOR_Length& offset, WriteLOB* writelob, bool isDataAtExecute) override;
    KELDOR_Retcode translateUCS2LEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                        KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                        bool terminate) override;
    using Translator::appendUCS2LEInput;
    KELDOR_Retcode appendUCS2LEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                     KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                     KELDOR_Length& offset, WriteLOB* writelob, bool isDataAtExecute) override;
    KELDOR_Retcode translateUCS4LEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                        KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                        bool terminate) override;
    KELDOR_Retcode translateUCS4BEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                        KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                        bool terminate) override;
    KELDOR_Retcode translateUTF8Input(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                      KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                      bool terminate) override;
    using Translator::appendUTF8Input;
    KELDOR_Retcode appendUTF8Input(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                   KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                   KELDOR_Length& offset, WriteLOB* writelob, bool isDataAtExecute) override;
    using GenericTranslator::translateInput;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const tagDATE_STRUCT& value,
                                  WriteLOB* writelob) override;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const tagSQL_TIME_STRUCT& value,
                                  WriteLOB* writelob) override;
    KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem,
                                  const tagSQL_TIMESTAMP_STRUCT& value, WriteLOB* writelob) override;

    void traceReadData(const unsigned char* readdata, ConnectionItem& citem) override;

    // Reports a failed conversion into UCS-2 (-10427, with `errorcause`
    // when not null); KELDOR_NOT_OK.
    template <bool littleendian>
    KELDOR_Retcode setConversionError(const char* errorcause, ConnectionItem& citem);

    // Trailing blanks are cut from output values.
    bool chopsBlanks() const { return m_chopblanks; }
    // Trailing blanks are cut from input values.
    bool chopsInputBlanks() const { return m_chopblanks_input; }
    bool hasSpaceOption() const { return m_spaceoption; }

protected:
    // The characters of a value as the text outputs read them, and the
    // character count below which a read position lies within the value.
    struct ValueText {
        unsigned char widened[128];  // room for a value widened to its width
        const unsigned char* begin;
        const unsigned char* end;
        KELDOR_Length bound;
    };
    // The value's CESU-8 bytes, bounded by the declared length. False after
    // reporting a conversion error into `hosttype`.
    virtual bool valueText(const unsigned char* readdata, ValueText& text, ConnectionItem& citem, int hosttype);
    // The text of the value from the 1-based character `offset` on (chopped
    // when m_chopblanks is set); 0 with the text, KELDOR_NO_DATA_FOUND when
    // `offset` lies at or beyond the bound, KELDOR_NOT_OK after an error.
    KELDOR_Retcode textFrom(const unsigned char* readdata, KELDOR_Length offset, ValueText& text,
                            ConnectionItem& citem, int hosttype);
    // The source path the text outputs name when they refuse a position in
    // the host buffer.
    virtual const char* sourceName() const;
    // The operations that read a value in the class's own layout, and so
    // trace under the name of the class that reads it.
    enum class Reading {
        isNull,
        translateAsciiOutput,
        translateUTF8Output,
        translateUCS2Output,
        translateUCS4LEOutput,
        translateUCS4BEOutput,
        appendAsciiOutput,
        appendUTF8Output,
        appendUCS2Output,
        appendUCS4LEOutput,
        appendUCS4BEOutput,
        traceReadData,
        Count
    };
    // The call trace label of a reading operation: "StringTranslator::isNull"
    // and so on (KELDOR_READING_LABELS).
    virtual const char* readingLabel(Reading operation) const;
    // -10427 from the SQL type to `hosttype`; KELDOR_NOT_OK.
    KELDOR_Retcode conversionFailed(ConnectionItem& citem, int hosttype);

private:
    bool m_chopblanks;
    bool m_chopblanks_input;
    bool m_spaceoption;

    // The value's text as this class reads it (valueText: an ALPHANUM
    // value without its header byte, a numeric one widened), cut of blanks,
    // tabs, line feeds and carriage returns at both ends, NUL-terminated in
    // `buffer`: TooLong when 64 bytes or more remain, Refused after
    // valueText recorded why the value has no text.
    enum class CutText { Done, TooLong, Refused };
    CutText cutText(const unsigned char* readdata, char (&buffer)[64], ConnectionItem& citem, int hosttype);
    template <class T>
    KELDOR_Retcode integerOutput(const unsigned char* readdata, T& data, KELDOR_Length* lengthindicator,
                                 ConnectionItem& citem, int hosttype);
    template <bool littleendian>
    KELDOR_Retcode appendUCS2Output(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                    KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem,
                                    KELDOR_Length& offset);
    // UTF-8 and UCS-4 outputs through the encoding library's converter.
    KELDOR_Retcode convertedOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                   KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem,
                                   KELDOR_Length& offset, int target, int hosttype);
    template <int N>
    KELDOR_Retcode textInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                             KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                             bool force7bit, bool chop, bool reusedIndex, bool isDataAtExecute);
    template <int N>
    KELDOR_Retcode pieceInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                              KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                              bool force7bit, KELDOR_Length offset, bool isDataAtExecute, int hosttype);
    KELDOR_Retcode sendAsciiText(ParametersPart& datapart, ConnectionItem& citem, const char* text);
};

} // namespace KELDOR::Conversion
