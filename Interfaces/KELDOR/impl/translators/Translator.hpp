// The converter of one result column or statement parameter: its value
// metadata and names, the fixed row value readers, and the table of
// conversion operations whose base bodies refuse what a class does not
// support.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Interfaces/KELDOR/Conversion/DataConversion.hpp"
#include "Interfaces/KELDOR/Conversion/OutputFallback.hpp"
#include "Interfaces/KELDOR/impl/translators/DataTypes.hpp"
#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Interfaces/KELDOR/Conversion/ValueMetaData.hpp"
#include "Encoding/ClientRetcode.hpp"
#include "Encoding/EncodedString.hpp"
#include "Encoding/StringEncodingType.hpp"
#include "Encoding/char_encoding.hpp"
#include "api/Communication/Protocol/ParametersPart.hpp"
#include "api/Communication/Protocol/StatementParts.hpp"

namespace Communication::Protocol {
// Defines the interface through which one column or parameter is converted between the server's
// format and host variables. A create function picks the concrete class, and its constructor fixes
// the metadata. Fetching enters at getData on a result part, goes through the host-type dispatcher
// and ends in a virtual output operation; sending enters at translateInput or putData and ends in
// a virtual input operation that fills a request part. What a class does not override is refused
// by the base. Progress through long values is kept in the caller's offsets and LOB objects, which
// have to be passed again for the next piece.
class WriteLOBRequestPart;
class StreamDataPart;
}  // namespace Communication::Protocol

namespace KELDOR {
// These types appear below only as references and pointers, so declarations are enough here; a
// source file that calls into them has to include their headers, as Translator.cpp does for the
// connection.
class ConnectionItem;
class Error;
class HeapResultSetPart;
class Parameter;
class QUIBStreamHandle;
class CodePage;
}  // namespace KELDOR

namespace KELDOR::Conversion {

// Made by createReadLOB and handed back to the append and LOB output operations. The translator
// holds no pointer to it, so it has to be passed on each call.
class ReadLOB;
// Made by createWriteLOB and handed back to the input operations; like ReadLOB it is not
// remembered by the translator.
class WriteLOB;

// The allocator translators and their names live on: the connection's, or
// the item's own when it has no connection.
ubxc::allocator& translatorAllocator(ConnectionItem& citem);

// One translator per result column and per statement parameter. Created by
// the factory on storage from the connection's allocator, owned by a
// translator collection and destroyed through the virtual destructor. All
// members are fixed by the constructor: the operations keep their state in
// the caller's objects (parameters part, host buffers, LOB objects), so one
// translator may serve several threads at once.
class Translator : public ValueMetaData, public OutputFallback {
public:
    using ParametersPart = Communication::Protocol::ParametersPart;
    using WriteLOBRequestPart = Communication::Protocol::WriteLOBRequestPart;
    using StreamDataPart = Communication::Protocol::StreamDataPart;
    using DataTypeCodeEnum = Communication::Protocol::DataTypeCodeEnum;
    using Encoding = KELDOR_StringEncodingType::Encoding;

    // A result column: 1-based index, its description, the statement.
    Translator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata, ConnectionItem& citem);
    // A parameter: 1-based index, 1-based output index, its description.
    Translator(unsigned index, unsigned outputindex, const Communication::Protocol::ParameterMetaData& metadata,
               ConnectionItem& citem);
    // Translators are handled through base pointers, and a copy made through the base would lose
    // the concrete class and its overrides.
    Translator(const Translator&) = delete;
    // Assignment would also change members that other threads may be reading without a lock.
    Translator& operator=(const Translator&) = delete;

    // ---- the factory (TranslatorFactory.cpp) -------------------------------
    // A new translator whose class fits the description's type code and the
    // connection's data format version (and, for parameters, the mode), on
    // storage from the connection's allocator; the caller owns it. Null with
    // error -10333 on `err` when the type has no translator; the allocator's
    // exception passes out unchanged.
    static Translator* create(unsigned int index, const Communication::Protocol::ResultSetMetaData& metadata,
                              ConnectionItem& citem, Error& err);
    static Translator* create(unsigned int index, unsigned int outputindex,
                              const Communication::Protocol::ParameterMetaData& metadata, ConnectionItem& citem,
                              Error& err);
    // The result column tables, one per data format version level.
    static Translator* createResultTranslatorLevel1(unsigned int index,
                                                    const Communication::Protocol::ResultSetMetaData& metadata,
                                                    ConnectionItem& citem, Error& err);
    // Levels 1 and 3 to 7 have a table and there is none for 2, so the level numbers do not form
    // an unbroken run.
    static Translator* createResultTranslatorLevel3(unsigned int index,
                                                    const Communication::Protocol::ResultSetMetaData& metadata,
                                                    ConnectionItem& citem, Error& err);
    static Translator* createResultTranslatorLevel4(unsigned int index,
                                                    const Communication::Protocol::ResultSetMetaData& metadata,
                                                    ConnectionItem& citem, Error& err);
    static Translator* createResultTranslatorLevel5(unsigned int index,
                                                    const Communication::Protocol::ResultSetMetaData& metadata,
                                                    ConnectionItem& citem, Error& err);
    static Translator* createResultTranslatorLevel6(unsigned int index,
                                                    const Communication::Protocol::ResultSetMetaData& metadata,
                                                    ConnectionItem& citem, Error& err);
    static Translator* createResultTranslatorLevel7(unsigned int index,
                                                    const Communication::Protocol::ResultSetMetaData& metadata,
                                                    ConnectionItem& citem, Error& err);
    // The parameter tables: data format version 0; input parameters; in-out
    // and output parameters (and any other mode byte).
    static Translator* createParameterTranslatorLevel0(unsigned int index, unsigned int outputindex,
                                                       const Communication::Protocol::ParameterMetaData& metadata,
                                                       ConnectionItem& citem, Error& err);
    static Translator* createInputParameterTranslator(unsigned int index, unsigned int outputindex,
                                                      const Communication::Protocol::ParameterMetaData& metadata,
                                                      ConnectionItem& citem, Error& err);
    static Translator* createInputOutputParameterTranslator(unsigned int index, unsigned int outputindex,
                                                            const Communication::Protocol::ParameterMetaData& metadata,
                                                            ConnectionItem& citem, Error& err);

    // ---- the operation table, in slot order --------------------------------
    virtual ~Translator();

    // Looks at one value in the row, while the overload that takes a result part finds the column
    // itself and sets the indicator. The order of the virtual declarations from here on determines
    // the layout of the operation table, so inserting or moving one means rebuilding everything
    // that uses this header.
    virtual bool isNull(const unsigned char* data, ConnectionItem& citem);
    // The base returns false and leaves type unwritten, so type has a meaning only after true.
    virtual bool isEmptyDateTimeString(const unsigned char* readdata, ConnectionItem& citem, int& type);

    // The type of data selects the conversion. As it is a non-const reference, no integer
    // conversion takes place: the host variable must have exactly one of the listed types, and a
    // plain char matches neither signed char nor unsigned char. A class that overrides some of
    // these overloads hides the others for calls made through its own type; calls through
    // Translator still find them all.
    virtual KELDOR_Retcode translateOutput(const unsigned char* readdata, signed char& data,
                                           KELDOR_Length* lengthindicator, ConnectionItem& citem);
    // From here on the host type can be narrower than the column: 40000 fits a 4-byte integer
    // column but not a short, so an override has to decide what happens outside the range.
    virtual KELDOR_Retcode translateOutput(const unsigned char* readdata, short& data, KELDOR_Length* lengthindicator,
                                           ConnectionItem& citem);
    virtual KELDOR_Retcode translateOutput(const unsigned char* readdata, int& data, KELDOR_Length* lengthindicator,
                                           ConnectionItem& citem);
    // Matches variables of the platform's std::int64_t; where that is long, a long long variable
    // does not bind although it has the same size.
    virtual KELDOR_Retcode translateOutput(const unsigned char* readdata, std::int64_t& data,
                                           KELDOR_Length* lengthindicator, ConnectionItem& citem);
    // The unsigned overloads differ from the signed ones in range, not in size: 200 fits here but
    // not in signed char, and -1 fits there but not here.
    virtual KELDOR_Retcode translateOutput(const unsigned char* readdata, unsigned char& data,
                                           KELDOR_Length* lengthindicator, ConnectionItem& citem);
    virtual KELDOR_Retcode translateOutput(const unsigned char* readdata, unsigned short& data,
                                           KELDOR_Length* lengthindicator, ConnectionItem& citem);
    virtual KELDOR_Retcode translateOutput(const unsigned char* readdata, unsigned int& data,
                                           KELDOR_Length* lengthindicator, ConnectionItem& citem);
    // Reaches 18446744073709551615, twice the signed range, so a conversion that goes through
    // std::int64_t would lose the upper half.
    virtual KELDOR_Retcode translateOutput(const unsigned char* readdata, std::uint64_t& data,
                                           KELDOR_Length* lengthindicator, ConnectionItem& citem);
    // A float keeps about 7 decimal digits, so 16777217 from an integer column becomes 16777216.
    virtual KELDOR_Retcode translateOutput(const unsigned char* readdata, float& data, KELDOR_Length* lengthindicator,
                                           ConnectionItem& citem);
    // A double represents whole numbers exactly up to 2^53; larger 64-bit integers may be rounded.
    virtual KELDOR_Retcode translateOutput(const unsigned char* readdata, double& data,
                                           KELDOR_Length* lengthindicator, ConnectionItem& citem);
    // The structure has year, month and day alone, so the time of a timestamp column has no place
    // in it.
    virtual KELDOR_Retcode translateOutput(const unsigned char* readdata, tagDATE_STRUCT& data,
                                           KELDOR_Length* lengthindicator, ConnectionItem& citem);
    // Has hour, minute and second but no fraction, so fractional seconds cannot be passed on
    // through this overload.
    virtual KELDOR_Retcode translateOutput(const unsigned char* readdata, tagSQL_TIME_STRUCT& data,
                                           KELDOR_Length* lengthindicator, ConnectionItem& citem);
    // The ODBC structure counts its fraction in nanoseconds: half a second is 500000000, not 5 or
    // 500.
    virtual KELDOR_Retcode translateOutput(const unsigned char* readdata, tagSQL_TIMESTAMP_STRUCT& data,
                                           KELDOR_Length* lengthindicator, ConnectionItem& citem);
    // The ODBC structure holds an unscaled integer in little-endian bytes with a separate scale
    // and sign: 12.34 at scale 2 is 1234, stored as D2 04 followed by zeros.
    virtual KELDOR_Retcode translateOutput(const unsigned char* readdata, SQL_NUMERIC_STRUCT& data,
                                           KELDOR_Length* lengthindicator, ConnectionItem& citem);
    // A GUID is a structure of 4-, 2-, 2- and 8-byte fields, the first three of them integers, so
    // its memory image depends on the host's byte order and need not match the order in which the
    // digits are printed.
    virtual KELDOR_Retcode translateOutput(const unsigned char* readdata, GUID& data, KELDOR_Length* lengthindicator,
                                           ConnectionItem& citem);

    // There is no terminate flag as in the text operations: a zero byte is ordinary data here, so
    // the end of the value can be learned from the length alone.
    virtual KELDOR_Retcode translateBinaryOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                                 KELDOR_Length* lengthindicator, ConnectionItem& citem);
    // The one whole-value output with force7bit and mappedchars; the Unicode outputs below need
    // neither, as their encodings are not limited to a small character set.
    virtual KELDOR_Retcode translateAsciiOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                                KELDOR_Length* lengthindicator, bool terminate, bool force7bit,
                                                ConnectionItem& citem, unsigned int* mappedchars);
    // Byte order is a flag here, while UCS-4 output and all UCS inputs have one method for each
    // order. The buffer is counted in bytes and a terminator takes two of them, so 10 bytes have
    // room for 4 units and the terminator.
    virtual KELDOR_Retcode translateUCS2Output(const unsigned char* readdata, char* data, bool littleendian,
                                               KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                               bool terminate, ConnectionItem& citem);
    // The length can differ from that of the server's text: a character beyond the Basic
    // Multilingual Plane takes 6 bytes in CESU-8 and 4 in UTF-8.
    virtual KELDOR_Retcode translateUTF8Output(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                               KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem);
    // Each character takes four bytes, and so does the terminator: a 12-byte buffer holds two
    // characters when terminated. A surrogate pair of the server's text becomes one unit here.
    virtual KELDOR_Retcode translateUCS4LEOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                                 KELDOR_Length* lengthindicator, bool terminate,
                                                 ConnectionItem& citem);
    // Differs from the LE form in byte order alone: the letter A is 00 00 00 41 here and 41 00 00
    // 00 there.
    virtual KELDOR_Retcode translateUCS4BEOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                                 KELDOR_Length* lengthindicator, bool terminate,
                                                 ConnectionItem& citem);
    // Prints the value as x'...' in upper-case hexadecimal; no class
    // overrides it.
    virtual KELDOR_Retcode translateRawHexOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                                 KELDOR_Length* lengthindicator, bool terminate,
                                                 ConnectionItem& citem);
    // IBM and Intel decimal floats encode the same numbers with different bit patterns. Both
    // operations take a KELDOR_DecFloat pointer, so the compiler does not notice when the wrong
    // one is called.
    virtual KELDOR_Retcode translateIBMDecFloatOutput(const unsigned char* readdata, KELDOR_DecFloat* data,
                                                      KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                      ConnectionItem& citem);
    // The same arguments as the IBM form; the method name is the one thing that tells which
    // encoding is written.
    virtual KELDOR_Retcode translateIntelDecFloatOutput(const unsigned char* readdata, KELDOR_DecFloat* data,
                                                        KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                        ConnectionItem& citem);
    // Writes through a char pointer but has no terminate flag, so the caller must not expect a C
    // string.
    virtual KELDOR_Retcode translateDecimalOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                                  KELDOR_Length* lengthindicator, ConnectionItem& citem);
    virtual KELDOR_Retcode translateOmsTimestampOutput(const unsigned char* readdata, char* data,
                                                       KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                       ConnectionItem& citem);
    // Shares its signature with the 15_3 form, and the buffer is a bare char pointer, so a call to
    // the wrong one of the two compiles without a warning.
    virtual KELDOR_Retcode translateOmsPacked_8_3_Output(const unsigned char* readdata, char* data,
                                                         KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                         ConnectionItem& citem);
    virtual KELDOR_Retcode translateOmsPacked_15_3_Output(const unsigned char* readdata, char* data,
                                                          KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                                          ConnectionItem& citem);

    // The append operations deliver a value in pieces. Both offsets are references that carry the
    // position from call to call, so the caller starts them once for a value and then passes the
    // same variables unchanged. They belong to one value and one reader, which is what lets
    // threads share the translator.
    virtual KELDOR_Retcode appendBinaryOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                              KELDOR_Length* lengthindicator, ConnectionItem& citem,
                                              KELDOR_Length& dataoffset, KELDOR_Length& offset, ReadLOB* readlob);
    // ascii7bit stands where translateAsciiOutput has force7bit. With two flags side by side, a
    // swapped pair still compiles.
    virtual KELDOR_Retcode appendAsciiOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                             KELDOR_Length* lengthindicator, bool terminate, bool ascii7bit,
                                             ConnectionItem& citem, KELDOR_Length& dataoffset, KELDOR_Length& offset,
                                             ReadLOB* readlob, unsigned int* mappedchars);
    // The pieces are cut by bytes of the host buffer while a UTF-8 character takes 1 to 4 of them,
    // so a piece boundary need not fall where a buffer of that size would end.
    virtual KELDOR_Retcode appendUTF8Output(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                            KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem,
                                            KELDOR_Length& dataoffset, KELDOR_Length& offset, ReadLOB* readlob);
    // A buffer size that is not a multiple of 4 cannot be filled completely with whole characters:
    // 10 bytes hold two and leave 2 bytes over.
    virtual KELDOR_Retcode appendUCS4LEOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                              KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem,
                                              KELDOR_Length& dataoffset, KELDOR_Length& offset, ReadLOB* readlob);
    virtual KELDOR_Retcode appendUCS4BEOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                              KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem,
                                              KELDOR_Length& dataoffset, KELDOR_Length& offset, ReadLOB* readlob);
    // The byte order flag comes before datalength, unlike in the other append operations. A bool
    // and a length convert to each other silently, so arguments in the wrong order are not
    // reported.
    virtual KELDOR_Retcode appendUCS2Output(const unsigned char* readdata, char* data, bool littleendian,
                                            KELDOR_Length datalength, KELDOR_Length* lengthindicator, bool terminate,
                                            ConnectionItem& citem, KELDOR_Length& dataoffset, KELDOR_Length& offset,
                                            ReadLOB* readlob);

    // Fills a LOB object instead of a buffer. dataoffset is passed by value here, unlike in the
    // append operations, so the call cannot advance the caller's position.
    virtual KELDOR_Retcode translateBinaryLOBOutput(const unsigned char* readdata, LOBData& lob,
                                                    KELDOR_Length* lengthindicator, ConnectionItem& citem,
                                                    KELDOR_Length dataoffset, ReadLOB* readlob);
    // Has neither the 7-bit flag nor mappedchars of the buffer version, so a caller gets no count
    // of mapped characters this way.
    virtual KELDOR_Retcode translateAsciiLOBOutput(const unsigned char* readdata, LOBData& lob,
                                                   KELDOR_Length* lengthindicator, ConnectionItem& citem,
                                                   KELDOR_Length dataoffset, ReadLOB* readlob);
    // The LOB outputs cover binary, ASCII, UCS-2 and UTF-8; there is none for UCS-4.
    virtual KELDOR_Retcode translateUCS2LOBOutput(const unsigned char* readdata, LOBData& lob, bool littleendian,
                                                  KELDOR_Length* lengthindicator, ConnectionItem& citem,
                                                  KELDOR_Length dataoffset, ReadLOB* readlob);
    virtual KELDOR_Retcode translateUTF8LOBOutput(const unsigned char* readdata, LOBData& lob,
                                                  KELDOR_Length* lengthindicator, ConnectionItem& citem,
                                                  KELDOR_Length dataoffset, ReadLOB* readlob);

    // A DEFAULT value: refused in every class.
    virtual KELDOR_Retcode translateDefaultInput(ParametersPart& datapart, const Parameter& parameter,
                                                 ConnectionItem& citem);
    // As with binary output there is no terminate flag, because a zero byte does not end binary
    // data.
    virtual KELDOR_Retcode translateBinaryInput(ParametersPart& datapart, ConnectionItem& citem,
                                                const unsigned char* data, KELDOR_Length* lengthindicator,
                                                KELDOR_Length datalength);
    // Sends a value in pieces into the statement's parameters. offset is a reference and comes
    // back changed, so it has to be kept for the next piece, together with the same writelob.
    virtual KELDOR_Retcode appendBinaryInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                             KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                             KELDOR_Length& offset, WriteLOB* writelob, bool isDataAtExecute);
    // The type of the first argument selects this overload, which writes into a LOB write request
    // instead of the parameters. It has no isDataAtExecute flag; the offset and writelob carry on
    // from the earlier pieces.
    virtual KELDOR_Retcode appendBinaryInput(WriteLOBRequestPart& datapart, ConnectionItem& citem,
                                             const unsigned char* data, KELDOR_Length* lengthindicator,
                                             KELDOR_Length datalength, KELDOR_Length& offset, WriteLOB* writelob);
    // Text length follows textInputLength with a unit of 1. With an NTS indicator, datalength 8
    // and the bytes of "abc" before a zero, the length is 3; without a zero in those 8 bytes it is
    // 8.
    virtual KELDOR_Retcode translateAsciiInput(ParametersPart& datapart, ConnectionItem& citem,
                                               const unsigned char* data, KELDOR_Length* lengthindicator,
                                               KELDOR_Length datalength, bool terminate, bool force7bit);
    // The last two flags of the whole-value form, terminate and force7bit, are followed here by
    // the position, the LOB object and isDataAtExecute.
    virtual KELDOR_Retcode appendAsciiInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                            KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                            bool force7bit, KELDOR_Length& offset, WriteLOB* writelob,
                                            bool isDataAtExecute);
    // Keeps force7bit, so the flag has to have the same value for the pieces sent here as for
    // those sent with the parameters.
    virtual KELDOR_Retcode appendAsciiInput(WriteLOBRequestPart& datapart, ConnectionItem& citem,
                                            const unsigned char* data, KELDOR_Length* lengthindicator,
                                            KELDOR_Length datalength, bool terminate, bool force7bit,
                                            KELDOR_Length& offset, WriteLOB* writelob);
    // Measured in 2-byte units, with the result in bytes: 00 41 00 00 with an NTS indicator and
    // datalength 4 gives 2. The zero byte inside the first unit does not end the text.
    virtual KELDOR_Retcode translateUCS2BEInput(ParametersPart& datapart, ConnectionItem& citem,
                                                const unsigned char* data, KELDOR_Length* lengthindicator,
                                                KELDOR_Length datalength, bool terminate);
    // The byte order is part of the method name, so one value has to stay with the BE or the LE
    // methods for all its pieces.
    virtual KELDOR_Retcode appendUCS2BEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                             KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                             KELDOR_Length& offset, WriteLOB* writelob, bool isDataAtExecute);
    virtual KELDOR_Retcode appendUCS2BEInput(WriteLOBRequestPart& datapart, ConnectionItem& citem,
                                             const unsigned char* data, KELDOR_Length* lengthindicator,
                                             KELDOR_Length datalength, bool terminate, KELDOR_Length& offset,
                                             WriteLOB* writelob);
    // The terminator is two zero bytes in either byte order, so finding the length works as in the
    // BE form; the units themselves have to be read the other way round.
    virtual KELDOR_Retcode translateUCS2LEInput(ParametersPart& datapart, ConnectionItem& citem,
                                                const unsigned char* data, KELDOR_Length* lengthindicator,
                                                KELDOR_Length datalength, bool terminate);
    virtual KELDOR_Retcode appendUCS2LEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                             KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                             KELDOR_Length& offset, WriteLOB* writelob, bool isDataAtExecute);
    virtual KELDOR_Retcode appendUCS2LEInput(WriteLOBRequestPart& datapart, ConnectionItem& citem,
                                             const unsigned char* data, KELDOR_Length* lengthindicator,
                                             KELDOR_Length datalength, bool terminate, KELDOR_Length& offset,
                                             WriteLOB* writelob);
    // Measured in 4-byte units. If datalength is 10 and no unit is zero, the search looks at
    // offsets 0 and 4, stops because 8 + 4 exceeds 10, and gives the full 10 bytes as the length.
    virtual KELDOR_Retcode translateUCS4LEInput(ParametersPart& datapart, ConnectionItem& citem,
                                                const unsigned char* data, KELDOR_Length* lengthindicator,
                                                KELDOR_Length datalength, bool terminate);
    // Unlike the binary, ASCII, UCS-2 and UTF-8 forms, the UCS-4 append has no isDataAtExecute
    // flag, so an override cannot tell the two cases apart by its arguments.
    virtual KELDOR_Retcode appendUCS4LEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                             KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                             KELDOR_Length& offset, WriteLOB* writelob);
    virtual KELDOR_Retcode appendUCS4LEInput(WriteLOBRequestPart& datapart, ConnectionItem& citem,
                                             const unsigned char* data, KELDOR_Length* lengthindicator,
                                             KELDOR_Length datalength, bool terminate, KELDOR_Length& offset,
                                             WriteLOB* writelob);
    // Only the reading of a unit differs from the LE form; lengths and offsets are bytes in both.
    virtual KELDOR_Retcode translateUCS4BEInput(ParametersPart& datapart, ConnectionItem& citem,
                                                const unsigned char* data, KELDOR_Length* lengthindicator,
                                                KELDOR_Length datalength, bool terminate);
    // Lacks isDataAtExecute like the LE form, so the two UCS-4 signatures have to be changed
    // together.
    virtual KELDOR_Retcode appendUCS4BEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                             KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                             KELDOR_Length& offset, WriteLOB* writelob);
    virtual KELDOR_Retcode appendUCS4BEInput(WriteLOBRequestPart& datapart, ConnectionItem& citem,
                                             const unsigned char* data, KELDOR_Length* lengthindicator,
                                             KELDOR_Length datalength, bool terminate, KELDOR_Length& offset,
                                             WriteLOB* writelob);
    // Measured in single bytes, not characters: the euro sign counts 3. Characters beyond the
    // Basic Multilingual Plane grow from 4 to 6 bytes in the server's CESU-8, so room in the part
    // cannot be judged by the host length.
    virtual KELDOR_Retcode translateUTF8Input(ParametersPart& datapart, ConnectionItem& citem,
                                              const unsigned char* data, KELDOR_Length* lengthindicator,
                                              KELDOR_Length datalength, bool terminate);
    // A piece may end inside a multi-byte character, since the caller cuts by bytes.
    virtual KELDOR_Retcode appendUTF8Input(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                           KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                           KELDOR_Length& offset, WriteLOB* writelob, bool isDataAtExecute);
    virtual KELDOR_Retcode appendUTF8Input(WriteLOBRequestPart& datapart, ConnectionItem& citem,
                                           const unsigned char* data, KELDOR_Length* lengthindicator,
                                           KELDOR_Length datalength, bool terminate, KELDOR_Length& offset,
                                           WriteLOB* writelob);

    // The host value selects the overload, but here it is a const reference, so conversions do
    // apply: a plain char or a bool promotes to int and picks the int overload instead of a
    // one-byte one. Cast to the exact type where that matters.
    virtual KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const signed char& value,
                                          WriteLOB* writelob);
    virtual KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const short& value,
                                          WriteLOB* writelob);
    virtual KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const int& value,
                                          WriteLOB* writelob);
    // The widest signed host integer; an override for a narrower column has to check the range
    // before it writes.
    virtual KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const std::int64_t& value,
                                          WriteLOB* writelob);
    // Kept apart from signed char because the same byte means 200 here and -56 there.
    virtual KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char& value,
                                          WriteLOB* writelob);
    virtual KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem,
                                          const unsigned short& value, WriteLOB* writelob);
    virtual KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned int& value,
                                          WriteLOB* writelob);
    // Values from 2^63 on have no std::int64_t equivalent, so passing them through the signed
    // overload would turn them negative.
    virtual KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem,
                                          const std::uint64_t& value, WriteLOB* writelob);
    // Unlike the output operations, the inputs list double before float; the order is part of the
    // operation table.
    virtual KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const double& value,
                                          WriteLOB* writelob);
    // A separate overload lets a class treat the value as single precision: 0.1f widened to double
    // is 0.100000001490116, which shows digits the caller did not supply.
    virtual KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const float& value,
                                          WriteLOB* writelob);
    // A date alone; a class that targets a timestamp has to choose the time itself.
    virtual KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem,
                                          const tagDATE_STRUCT& value, WriteLOB* writelob);
    // Carries no date, so a target with a date part needs one from elsewhere or has to refuse the
    // value.
    virtual KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem,
                                          const tagSQL_TIME_STRUCT& value, WriteLOB* writelob);
    virtual KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem,
                                          const tagSQL_TIMESTAMP_STRUCT& value, WriteLOB* writelob);
    // The one overload of this family with an extra argument: scale is handed in beside the
    // structure, which has a scale field of its own, so an override has to be clear about which
    // one it uses.
    virtual KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem,
                                          const SQL_NUMERIC_STRUCT& value, unsigned int scale, WriteLOB* writelob);
    virtual KELDOR_Retcode translateInput(ParametersPart& datapart, ConnectionItem& citem, const GUID& value,
                                          WriteLOB* writelob);

    // The bytes come untyped, so their layout has to be known from the host type that led to this
    // call.
    virtual KELDOR_Retcode translateDecimalInput(ParametersPart& datapart, ConnectionItem& citem,
                                                 const unsigned char* data, KELDOR_Length* lengthindicator,
                                                 KELDOR_Length datalength, WriteLOB* writelob);
    // Takes the same pointer type as the Intel form though the bits mean different numbers; the
    // host type has to select the method.
    virtual KELDOR_Retcode translateIBMDecFloatInput(ParametersPart& datapart, ConnectionItem& citem,
                                                     const KELDOR_DecFloat* data, KELDOR_Length* lengthindicator,
                                                     KELDOR_Length datalength, WriteLOB* writelob);
    virtual KELDOR_Retcode translateIntelDecFloatInput(ParametersPart& datapart, ConnectionItem& citem,
                                                       const KELDOR_DecFloat* data, KELDOR_Length* lengthindicator,
                                                       KELDOR_Length datalength, WriteLOB* writelob);
    // Same signature as the 15_3 form, so the compiler cannot tell a mistaken call between them.
    virtual KELDOR_Retcode translateOmsPacked_8_3_Input(ParametersPart& datapart, ConnectionItem& citem,
                                                        const unsigned char* data, KELDOR_Length* lengthindicator,
                                                        KELDOR_Length datalength, WriteLOB* writelob);
    virtual KELDOR_Retcode translateOmsPacked_15_3_Input(ParametersPart& datapart, ConnectionItem& citem,
                                                         const unsigned char* data, KELDOR_Length* lengthindicator,
                                                         KELDOR_Length datalength, WriteLOB* writelob);
    virtual KELDOR_Retcode translateOmsTimestampInput(ParametersPart& datapart, ConnectionItem& citem,
                                                      const unsigned char* data, KELDOR_Length* lengthindicator,
                                                      KELDOR_Length datalength, WriteLOB* writelob);

    // The last argument is arrayoffset where the buffer operations have datalength. Both are
    // KELDOR_Length, so one passed for the other compiles.
    virtual KELDOR_Retcode translateBinaryLOBInput(ParametersPart& datapart, ConnectionItem& citem, LOBData& lob,
                                                   KELDOR_Length* lengthindicator, KELDOR_Length arrayoffset);
    virtual KELDOR_Retcode translateAsciiLOBInput(ParametersPart& datapart, ConnectionItem& citem, LOBData& lob,
                                                  KELDOR_Length* lengthindicator, KELDOR_Length arrayoffset);
    virtual KELDOR_Retcode translateUCS2BELOBInput(ParametersPart& datapart, ConnectionItem& citem, LOBData& lob,
                                                   KELDOR_Length* lengthindicator, KELDOR_Length arrayoffset);
    virtual KELDOR_Retcode translateUCS2LELOBInput(ParametersPart& datapart, ConnectionItem& citem, LOBData& lob,
                                                   KELDOR_Length* lengthindicator, KELDOR_Length arrayoffset);
    // Separate from the CESU-8 operation because the two encodings differ beyond the Basic
    // Multilingual Plane; text without such characters has the same bytes in both.
    virtual KELDOR_Retcode translateUTF8LOBInput(ParametersPart& datapart, ConnectionItem& citem, LOBData& lob,
                                                 KELDOR_Length* lengthindicator, KELDOR_Length arrayoffset);
    // CESU-8 is the encoding the server itself uses for text, so the LOB content is already in the
    // target encoding.
    virtual KELDOR_Retcode translateCESU8LOBInput(ParametersPart& datapart, ConnectionItem& citem, LOBData& lob,
                                                  KELDOR_Length* lengthindicator, KELDOR_Length arrayoffset);
    // UTF-16 joins two surrogates into one character, while UCS-2 treats each 16-bit unit on its
    // own; hence operations beside the UCS-2 ones.
    virtual KELDOR_Retcode translateUTF16BELOBInput(ParametersPart& datapart, ConnectionItem& citem, LOBData& lob,
                                                    KELDOR_Length* lengthindicator, KELDOR_Length arrayoffset);
    virtual KELDOR_Retcode translateUTF16LELOBInput(ParametersPart& datapart, ConnectionItem& citem, LOBData& lob,
                                                    KELDOR_Length* lengthindicator, KELDOR_Length arrayoffset);
    virtual KELDOR_Retcode translateQUIBStreamInput(ParametersPart& datapart, ConnectionItem& citem, void* data,
                                                    KELDOR_Length* lengthindicator, KELDOR_Length datalength);

    // Null in the base, with error 9 ("LOB TYPE").
    virtual ReadLOB* createReadLOB(const HeapResultSetPart& part, ConnectionItem& citem, long row, long rowoffset,
                                   KELDOR_Length bindingtype, bool lobobject);
    // Null in the base, with error 9 on `err`.
    virtual WriteLOB* createWriteLOB(ParametersPart& datapart, Parameter& parameter, ConnectionItem& citem, Error& err,
                                     KELDOR_Length arrayoffset, KELDOR_Length rowsize, bool& bufferfull,
                                     bool hasDataOutside);
    // Returns 0 in the base, so a class with aligned stream rows has to override it.
    virtual std::uint32_t getAlignedStreamRowSize();
    // reserved_size is a plain std::size_t passed by value, so space already set aside in the part
    // is known to the callee but cannot be corrected by it.
    virtual KELDOR_Retcode putQUIBStream(StreamDataPart& datapart, const Parameter& parameter, ConnectionItem& citem,
                                         const QUIBStreamHandle& streamhandle, std::size_t reserved_size);
    // Reports in two ways, the return code and quib_rc, and a caller has to look at both.
    virtual KELDOR_Retcode getQUIBStream(StreamDataPart& datapart, const Parameter& parameter, ConnectionItem& citem,
                                         const QUIBStreamHandle& streamhandle, int& quib_rc);
    // False in the base. It takes no arguments, so the answer holds for the translator as a whole
    // and not for one value.
    virtual bool isNullPointerForOutputParameterHandled();
    // Writes "SOURCE DATA: " and the value as received; every concrete
    // translator supplies it.
    virtual void traceReadData(const unsigned char* readdata, ConnectionItem& citem) = 0;

    // ---- metadata queries (untraced) ---------------------------------------
    bool check(const Communication::Protocol::ResultSetMetaData& metadata) const;
    // Data and data length of a value in a row; null and 0 for a NULL or
    // invalid row value header.
    const unsigned char* getData(const unsigned char* value) const;
    // For the integers the indicator byte is counted: a 4-byte integer that is not NULL gives 5.
    // This matches getData, which returns the address of that same indicator byte.
    KELDOR_Length getDataLength(const unsigned char* value) const;
    // The value can only be read whole, never piecewise.
    bool isIntegralType() const;
    // Not virtual, and the body refuses, so no translator delivers this name.
    KELDOR_Retcode getTableLiteralName(char* buffer, Encoding encoding, KELDOR_Length buffersize,
                                       KELDOR_Length* bufferlength, CodePage* codepage) const;
    KELDOR_Retcode getColumnName(char* buffer, Encoding encoding, KELDOR_Length buffersize,
                                 KELDOR_Length* bufferlength, CodePage* codepage) const;
    // Empty for a parameter, whose description has no label.
    KELDOR_Retcode getColumnLabelName(char* buffer, Encoding encoding, KELDOR_Length buffersize,
                                      KELDOR_Length* bufferlength, CodePage* codepage) const;
    // Filled from a column description alone; a parameter converts an empty name here.
    KELDOR_Retcode getSchemaName(char* buffer, Encoding encoding, KELDOR_Length buffersize,
                                 KELDOR_Length* bufferlength, CodePage* codepage) const;
    KELDOR_Retcode getTableName(char* buffer, Encoding encoding, KELDOR_Length buffersize,
                                KELDOR_Length* bufferlength, CodePage* codepage) const;

    // ---- output translation ------------------------------------------------
    // Reads column m_outputindex of the part's current row into the host
    // variable (whole or from `offset` on).
    KELDOR_Retcode getData(const HeapResultSetPart* part, void* data, KELDOR_Length* lengthindicator,
                           KELDOR_Length datalength, Parameter& parameter, KELDOR_Length& offset,
                           KELDOR_Length& dataoffset, ConnectionItem& citem, ReadLOB* readlob);
    // The host-type dispatcher; throws ubxc::invalid_argument for a host
    // type without an operation.
    KELDOR_Retcode translateOutput(bool integralParameter, bool lobParameter, const unsigned char* readdata,
                                   void* data, KELDOR_Length datalength, KELDOR_Length* lengthindicator,
                                   ConnectionItem& citem, bool parameter_term, KELDOR_HostType parameter_ht,
                                   ReadLOB* readlob, KELDOR_Length& offset, KELDOR_Length& dataoffset);
    // The output conversion's fallback for the pairs it does not convert.
    KELDOR_Retcode translateOutput(const DataConversion::DatabaseValue& databaseValue, KELDOR_HostType hostType,
                                   DataConversion::HostValue& hostValue,
                                   const DataConversion::ConversionOptions& options,
                                   ConnectionItem& citem) override;
    // One output parameter into row `rowoffset` of the binding.
    KELDOR_Retcode translateOutput(const HeapResultSetPart& part, Parameter& parameter, KELDOR_Length rowoffset,
                                   KELDOR_Length rowsize, ConnectionItem& citem);
    // Sets the indicator to NULL when column m_index is NULL; always OK.
    KELDOR_Retcode isNull(const HeapResultSetPart& part, KELDOR_Length* lengthindicator, ConnectionItem& citem);

    // ---- parameter input ---------------------------------------------------
    KELDOR_Retcode translateInput(ParametersPart& datapart, Parameter& parameter, ConnectionItem& citem,
                                  KELDOR_Length arrayoffset, KELDOR_Length rowsize, unsigned int scale,
                                  bool isConvertBinaryToLobType);
    // Takes no indicator or value: the caller has already decided that NULL is to be sent, and
    // nullTypeCode gives the type code for it.
    KELDOR_Retcode translateNullInput(ParametersPart& datapart, const Parameter& parameter, ConnectionItem& citem);
    // Takes the value directly instead of reading a bound host variable, so no indicator or array
    // offset is involved.
    KELDOR_Retcode addIntegerParameter(ParametersPart& datapart, ConnectionItem& citem, int value);
    KELDOR_Retcode addBigIntegerParameter(ParametersPart& datapart, ConnectionItem& citem, long value);
    // The route for a table value, which refusesTable turns away for parameters of another kind.
    KELDOR_Retcode translateQuibItabInput(ParametersPart& datapart, const Parameter& parameter, ConnectionItem& citem);
    // A table (KELDOR_HOSTTYPE_QUIB_ITAB) is the value of a table
    // parameter alone (QUIB_ITAB or TABLE): any other parameter refuses it
    // as a conversion it does not support, whatever the indicator says and
    // by whichever route the value comes. True when refused, with the
    // error set.
    bool refusesTable(int hosttype, ConnectionItem& citem);
    // The null type code written for a host type on this column.
    unsigned char nullTypeCode(KELDOR_HostType hosttype) const;

    // ---- data at execution -------------------------------------------------
    KELDOR_Retcode putData(ParametersPart& datapart, void* data, KELDOR_Length* lengthindicator, Parameter& parameter,
                           KELDOR_Length& offset, bool& nullordefault, bool& integral, ConnectionItem& citem,
                           unsigned int scale, WriteLOB* writelob, bool isDataAtExecute);
    // Lacks the nullordefault and integral results of the other overload, so those questions have
    // to be settled from the earlier call that wrote to the parameters part.
    KELDOR_Retcode putData(WriteLOBRequestPart& datapart, void* data, KELDOR_Length* lengthindicator,
                           Parameter& parameter, KELDOR_Length& offset, ConnectionItem& citem, WriteLOB* writelob);
    // Whether a NULL or DEFAULT piece of this host type can stand for the
    // value: not for a LOB host type, nor for a LOB column, whose
    // descriptor is in the row before the first piece comes.
    bool takesNullOrDefaultPiece(int hosttype) const;

    // ---- character parameter encoding ---------------------------------------
    // Writes the text [begin, end) of encoding N (1, 2, 3, 4, 8, 9) as one
    // CESU-8 field of `type` with its length header; 0, 5 (no room, part
    // unchanged) or 1 with an error.
    template <int N>
    KELDOR_Retcode addCharacterData(ParametersPart& datapart, ConnectionItem& citem, DataTypeCodeEnum type,
                                    support::UC::char_iterator<N> begin, support::UC::char_iterator<N> end,
                                    bool commitfield, bool reusedIndex, bool isDataAtExecute);

    // The refusal family: error 9 naming the host type (source and target
    // ordered by the direction) or, for piecewise reads, error 71.
    KELDOR_Retcode refuseOutput(ConnectionItem& citem, int hosttype, const char* scope);
    // Uses the same error as refuseOutput with source and target exchanged, so calling the wrong
    // one gives a message that reads backwards.
    KELDOR_Retcode refuseInput(ConnectionItem& citem, int hosttype, const char* scope);
    // Needs no host type, because the refusal concerns reading in pieces and not the pair of
    // types.
    KELDOR_Retcode refusePiecewise(ConnectionItem& citem, const char* scope);

    // 1-based position of the column or parameter.
    std::uint32_t index() const { return m_index; }
    // 1-based position among the output parameters (a column's own index).
    std::uint32_t outputIndex() const { return m_outputindex; }
    // A result column reports ParameterMode_output. For a parameter this is the received byte,
    // which may match no enumerator, so a switch over it needs a default.
    Communication::Protocol::ParameterModeEnum mode() const { return m_mode; }
    // Taken from the optional bit of the description when the translator is made.
    bool isNullable() const { return m_nullable; }
    // The value is a LOB locator, read and written through LOB objects.
    bool isLOBType() const { return m_islobtype; }
    // Taken from the autoincrement bit of the description.
    bool isIdentity() const { return m_identity; }
    // The column or parameter name as described (empty when none).
    const EncodedString& name() const { return m_name; }
    // Empty for a parameter; the reference is valid as long as the translator lives.
    const EncodedString& tableName() const { return m_tablename; }
    const EncodedString& schemaName() const { return m_schemaname; }

protected:
    // Field discipline of fixed-size values: header 1, data n bytes; 0, 5
    // without room (part unchanged), 1 with error 19 when a field is open.
    KELDOR_Retcode addFixedField(ParametersPart& datapart, ConnectionItem& citem, unsigned char typecode,
                                 const void* bytes, unsigned n, int hosttype);

private:
    // Called from the constructors. A later call would change a name while other threads may be
    // reading it.
    void setName(EncodedString& name, const unsigned char* bytes, unsigned length);

    // The four names are built on the allocator from translatorAllocator, which therefore has to
    // outlive the translator.
    EncodedString m_name;
    EncodedString m_tablename;
    EncodedString m_schemaname;
    // Has no accessor that returns it directly; getColumnLabelName is the way to read it.
    EncodedString m_label;
    // Position in the statement or result set, used by the isNull overload that takes a result
    // part.
    std::uint32_t m_index;
    // Position in the output row, which getData reads. With an input parameter followed by an
    // output parameter, the second has m_index 2 and m_outputindex 1; confusing the two reads the
    // wrong column.
    std::uint32_t m_outputindex;
    Communication::Protocol::ParameterModeEnum m_mode;
    bool m_nullable;
    // Also true for the null form of a LOB type, so a LOB column is still recognised when its
    // description carries that code.
    bool m_islobtype;
    bool m_identity;
};

// The type code codes that start with a row value header.
bool hasRowValueHeader(unsigned char typecode);

} // namespace KELDOR::Conversion
