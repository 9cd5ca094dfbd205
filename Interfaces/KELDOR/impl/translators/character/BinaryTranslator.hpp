// Values of the binary wire types (BINARY, VARBINARY, BSTRING and the
// geometry types sent as VARBINARY) between the wire and binary, hex-text
// and text host variables.
#pragma once

#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

namespace KELDOR::Conversion {

// The translator of one binary column or parameter: bytes out whole or
// piecewise, upper-case hexadecimal text out, bytes in whole or piecewise,
// text in as a STRING value for the server to convert. Stateless after
// construction; see Translator for ownership and threads.
class BinaryTranslator : public Translator {
public:
    // Column form, with a result column index and no output index. The tests build it for column 2
    // and exercise only the output methods on it.
    BinaryTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata,
                     ConnectionItem& citem);
    // Parameter form, with separate input and output indexes. A failed conversion names the
    // parameter by number in its error text, as in "parameter/column (4)".
    BinaryTranslator(unsigned index, unsigned outputindex, const Communication::Protocol::ParameterMetaData& metadata,
                     ConnectionItem& citem);
    ~BinaryTranslator() override;

    // Decided by the first byte of the field alone: 0xFF means NULL, while 0x00 is an empty value
    // and not NULL. A null data pointer also counts as not NULL.
    bool isNull(const unsigned char* data, ConnectionItem& citem) override;
    KELDOR_Retcode translateBinaryOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                         KELDOR_Length* lengthindicator, ConnectionItem& citem) override;
    KELDOR_Retcode translateAsciiOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                        KELDOR_Length* lengthindicator, bool terminate, bool force7bit,
                                        ConnectionItem& citem, unsigned int* mappedchars) override;
    // The read position `offset` counts value bytes from 1 and moves on by the bytes copied, so
    // the caller passes it back unchanged for the next piece. The indicator gets the bytes that
    // were left before the call: 10 bytes into a 4-byte buffer report 10, 6 and 2. A call after
    // the last piece returns KELDOR_NO_DATA_FOUND, and a nonzero `dataoffset` is refused.
    KELDOR_Retcode appendBinaryOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                      KELDOR_Length* lengthindicator, ConnectionItem& citem,
                                      KELDOR_Length& dataoffset, KELDOR_Length& offset, ReadLOB* readlob) override;
    // Here `offset` still counts value bytes while the indicator counts digits, two for each byte
    // left. Only whole digit pairs are written, and a terminator takes its room first: 6
    // characters hold two pairs and the terminator.
    KELDOR_Retcode appendAsciiOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                     KELDOR_Length* lengthindicator, bool terminate, bool ascii7bit,
                                     ConnectionItem& citem, KELDOR_Length& dataoffset, KELDOR_Length& offset,
                                     ReadLOB* readlob, unsigned int* mappedchars) override;
    // The length comes from the indicator, or from `datalength` when the indicator is null.
    // Without room it returns KELDOR_BUFFER_FULL and leaves the part as it was; while a piecewise
    // field is still open it fails with KELDOR_NOT_OK.
    KELDOR_Retcode translateBinaryInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                        KELDOR_Length* lengthindicator, KELDOR_Length datalength) override;
    using Translator::appendBinaryInput;
    // The first piece opens the field with a four-byte length, since the total is not yet known,
    // and the caller closes it with finishField. Missing room is KELDOR_BUFFER_FULL on the first
    // piece but KELDOR_NOT_OK on a later one.
    KELDOR_Retcode appendBinaryInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                     KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                     KELDOR_Length& offset, WriteLOB* writelob, bool isDataAtExecute) override;
    // Trailing blanks are dropped before sending, as in the wide and UTF-8 forms below; leading
    // blanks stay.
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

private:
    // The byte length of binary host data; false (error set) for a
    // negative indicator.
    bool binaryLength(ConnectionItem& citem, const KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                      KELDOR_Length& length);
};

} // namespace KELDOR::Conversion
