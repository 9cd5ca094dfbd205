// Large object columns and parameters (CLOB, NCLOB, BLOB, locators, TEXT,
// BINTEXT): LOB handles and read-LOB objects on output, LOB handles and
// write-LOB objects on input. The translator never converts LOB content
// itself; the read-LOB and write-LOB objects do.
#pragma once

#include "Interfaces/KELDOR/impl/lob/LocatorID.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

namespace KELDOR {
// LOB and LOBHost appear below only as pointers and references, so incomplete types are enough;
// code that creates a LOB or calls its host needs the full definitions. The declarations have to
// stay in KELDOR itself: inside KELDOR::Conversion they would introduce two different, unrelated
// types.
class LOB;
class LOBHost;
}  // namespace KELDOR

namespace KELDOR::Conversion {

// The translator of one LOB column or parameter. It keeps no state of its
// own: piecewise progress lives in the read-LOB and write-LOB objects, the
// handles it creates belong to the hosts they are registered with.
class LOBTranslator : public Translator {
public:
    // For a column of a result set. The metadata type selects the direction: ResultSetMetaData
    // here, ParameterMetaData in the overload below.
    LOBTranslator(unsigned index, const Communication::Protocol::ResultSetMetaData& metadata, ConnectionItem& citem);
    // For a statement parameter, which carries a second position, `outputindex`, that a result
    // column has no use for.
    LOBTranslator(unsigned index, unsigned outputindex, const Communication::Protocol::ParameterMetaData& metadata,
                  ConnectionItem& citem);
    ~LOBTranslator() override;

    // The answer has to come from the field bytes in `data`: no ReadLOB is passed, so a caller can
    // ask before creating one.
    bool isNull(const unsigned char* data, ConnectionItem& citem) override;

    // ---- reading into host buffers, piece by piece (LOBOutput.cpp) ----------
    KELDOR_Retcode appendBinaryOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                      KELDOR_Length* lengthindicator, ConnectionItem& citem,
                                      KELDOR_Length& dataoffset, KELDOR_Length& offset, ReadLOB* readlob) override;
    // The one output with `ascii7bit` and `mappedchars`. transferText takes both, so the outputs
    // for the other encodings have to supply values of their own for them when they go through it.
    KELDOR_Retcode appendAsciiOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                     KELDOR_Length* lengthindicator, bool terminate, bool ascii7bit,
                                     ConnectionItem& citem, KELDOR_Length& dataoffset, KELDOR_Length& offset,
                                     ReadLOB* readlob, unsigned int* mappedchars) override;
    // `dataoffset` and `offset` are references, here as in the sibling outputs, because a value
    // may be fetched over several calls. The caller has to hand the same variables back for the
    // next piece of the same value, or the position is lost.
    KELDOR_Retcode appendUTF8Output(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                    KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem,
                                    KELDOR_Length& dataoffset, KELDOR_Length& offset, ReadLOB* readlob) override;
    // UCS-4 has one method per byte order, while UCS-2 output has a single method with a flag. A
    // change to one of the two UCS-4 methods normally has to be made in the other as well.
    KELDOR_Retcode appendUCS4LEOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                      KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem,
                                      KELDOR_Length& dataoffset, KELDOR_Length& offset, ReadLOB* readlob) override;
    KELDOR_Retcode appendUCS4BEOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                      KELDOR_Length* lengthindicator, bool terminate, ConnectionItem& citem,
                                      KELDOR_Length& dataoffset, KELDOR_Length& offset, ReadLOB* readlob) override;
    // `littleendian` selects the byte order of the host buffer. transferText has no such flag, so
    // the order has to reach it as part of its `encoding` argument.
    KELDOR_Retcode appendUCS2Output(const unsigned char* readdata, char* data, bool littleendian,
                                    KELDOR_Length datalength, KELDOR_Length* lengthindicator, bool terminate,
                                    ConnectionItem& citem, KELDOR_Length& dataoffset, KELDOR_Length& offset,
                                    ReadLOB* readlob) override;

    // ---- LOB handles for reading (LOBOutput.cpp) -----------------------------
    KELDOR_Retcode translateBinaryLOBOutput(const unsigned char* readdata, LOBData& lob,
                                            KELDOR_Length* lengthindicator, ConnectionItem& citem,
                                            KELDOR_Length dataoffset, ReadLOB* readlob) override;
    // In the handle outputs `dataoffset` is passed by value, unlike in the append methods: filling
    // a handle reports no progress to the caller through it.
    KELDOR_Retcode translateAsciiLOBOutput(const unsigned char* readdata, LOBData& lob,
                                           KELDOR_Length* lengthindicator, ConnectionItem& citem,
                                           KELDOR_Length dataoffset, ReadLOB* readlob) override;
    // translateLOBOutput has no byte order parameter, so `littleendian` has to be turned into the
    // host type. In the data-at-execution tests KELDOR_HOSTTYPE_UCS2_CLOB goes with big-endian
    // data and KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB with little-endian data.
    KELDOR_Retcode translateUCS2LOBOutput(const unsigned char* readdata, LOBData& lob, bool littleendian,
                                          KELDOR_Length* lengthindicator, ConnectionItem& citem,
                                          KELDOR_Length dataoffset, ReadLOB* readlob) override;
    KELDOR_Retcode translateUTF8LOBOutput(const unsigned char* readdata, LOBData& lob,
                                          KELDOR_Length* lengthindicator, ConnectionItem& citem,
                                          KELDOR_Length dataoffset, ReadLOB* readlob) override;

    // ---- parameters (LOBInput.cpp) -------------------------------------------
    // Plain host buffers: nothing is written; the write-LOB object of the
    // row reads the buffer.
    KELDOR_Retcode translateBinaryInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                        KELDOR_Length* lengthindicator, KELDOR_Length datalength) override;
    // `terminate` and `force7bit` describe how the host buffer is to be read. As nothing is
    // written to `datapart` here, the row gets its LOB descriptor from createWriteLOB.
    KELDOR_Retcode translateAsciiInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                       KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                       bool force7bit) override;
    // Input has separate methods for big-endian and little-endian UCS-2, where output has one
    // method with a flag.
    KELDOR_Retcode translateUCS2BEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                        KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                        bool terminate) override;
    KELDOR_Retcode translateUCS2LEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                        KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                        bool terminate) override;
    KELDOR_Retcode translateUCS4LEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                        KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                        bool terminate) override;
    // Whole big-endian UCS-4 buffers have an override here, but pieces do not: no
    // appendUCS4BEInput is declared in this class, so the base's version answers such a call.
    KELDOR_Retcode translateUCS4BEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                        KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                        bool terminate) override;
    KELDOR_Retcode translateUTF8Input(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                      KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                      bool terminate) override;

    // Data at execution: the piece goes to the write-LOB object, which moves
    // what fits into the part; `offset` receives the bytes it took.
    KELDOR_Retcode appendBinaryInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                     KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                     KELDOR_Length& offset, WriteLOB* writelob, bool isDataAtExecute) override;
    // Used once the execute request is done and the server has returned a locator. The write-LOB
    // object must have been given that locator with continueInWriteLOB first, since each entry of
    // the request names it. Binary pieces are sent byte for byte. Both overloads are declared in
    // this class because overriding just one would hide the other from calls made on a
    // LOBTranslator.
    KELDOR_Retcode appendBinaryInput(WriteLOBRequestPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                     KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                     KELDOR_Length& offset, WriteLOB* writelob) override;
    // The size sent can exceed the size given, because text travels as CESU-8. The Latin-1 piece
    // "Grüße aus Köln" has 14 host bytes but needs 17 on the wire, as ü, ß and ö take two bytes
    // each. With 9 bytes of room the call returns KELDOR_DATA_TRUNC and the rest has to go into a
    // write-LOB request.
    KELDOR_Retcode appendAsciiInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                    KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                    bool force7bit, KELDOR_Length& offset, WriteLOB* writelob,
                                    bool isDataAtExecute) override;
    // KELDOR_DATA_TRUNC tells the caller that the part is full, not that data is lost. In the
    // tests a piece of 34 Latin-1 bytes grows to 50 bytes, more than the 45 of the part. The
    // caller then takes a new part and lets the write-LOB's transferStream send the remainder,
    // without passing the piece again.
    KELDOR_Retcode appendAsciiInput(WriteLOBRequestPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                    KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                    bool force7bit, KELDOR_Length& offset, WriteLOB* writelob) override;
    // Each UTF-16 unit is encoded by itself, so a surrogate pair becomes two sequences of three
    // bytes: U+1F600 is sent as six bytes, not as the four of standard UTF-8.
    KELDOR_Retcode appendUCS2BEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                     KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                     KELDOR_Length& offset, WriteLOB* writelob, bool isDataAtExecute) override;
    // `offset` counts host bytes, not bytes sent: the piece " am Rhein" is 18 bytes of UTF-16,
    // goes out as 9, and sets `offset` to 18. A caller comparing it with the piece's length must
    // therefore use the host length.
    KELDOR_Retcode appendUCS2BEInput(WriteLOBRequestPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                     KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                     KELDOR_Length& offset, WriteLOB* writelob) override;
    KELDOR_Retcode appendUCS2LEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                     KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                     KELDOR_Length& offset, WriteLOB* writelob, bool isDataAtExecute) override;
    // Order matters when a piece was cut. The remainder has to be sent with transferStream before
    // the next piece is appended, or the value would arrive out of order. When a further request
    // part is started, forgetFieldOffsets comes first, so that the write-LOB begins a new entry
    // there instead of continuing the one in the previous part.
    KELDOR_Retcode appendUCS2LEInput(WriteLOBRequestPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                     KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                     KELDOR_Length& offset, WriteLOB* writelob) override;
    // Unlike the other appends into a ParametersPart, this one has no `isDataAtExecute` argument.
    KELDOR_Retcode appendUCS4LEInput(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                     KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                     KELDOR_Length& offset, WriteLOB* writelob) override;
    // Code points above U+FFFF are split into surrogates on the way. The 12 bytes of "é", U+1F600
    // and "z" become 2 + 3 + 3 + 1 = 9 bytes, and `offset` is 12. The big-endian counterpart ends
    // in KELDOR_NOT_OK with error -10404 and leaves `offset` as it was.
    KELDOR_Retcode appendUCS4LEInput(WriteLOBRequestPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                     KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                     KELDOR_Length& offset, WriteLOB* writelob) override;
    // UTF-8 host data is not simply copied: a character of four bytes has to become a surrogate
    // pair of six. The host length is thus no upper bound for the room needed in the part.
    KELDOR_Retcode appendUTF8Input(ParametersPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                   KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                   KELDOR_Length& offset, WriteLOB* writelob, bool isDataAtExecute) override;
    // Reaching the end of a piece does not end the value, since more pieces may follow. The
    // last-data mark is set separately, by setLastDataForLOBWrite on the write-LOB once the
    // application has finished; in the tests just the final entry carries it.
    KELDOR_Retcode appendUTF8Input(WriteLOBRequestPart& datapart, ConnectionItem& citem, const unsigned char* data,
                                   KELDOR_Length* lengthindicator, KELDOR_Length datalength, bool terminate,
                                   KELDOR_Length& offset, WriteLOB* writelob) override;

    // LOB host types: a LOB handle for writing after the execute call.
    KELDOR_Retcode translateBinaryLOBInput(ParametersPart& datapart, ConnectionItem& citem, LOBData& lob,
                                           KELDOR_Length* lengthindicator, KELDOR_Length arrayoffset) override;
    // `lob` is a reference, so the address of the application's handle must be known to be
    // non-null before the call. For a BLOB handle without an address translateInput returns
    // KELDOR_NOT_OK with error -10305 and leaves the row empty, even when the indicator announces
    // data at execution.
    KELDOR_Retcode translateAsciiLOBInput(ParametersPart& datapart, ConnectionItem& citem, LOBData& lob,
                                          KELDOR_Length* lengthindicator, KELDOR_Length arrayoffset) override;
    // The handle inputs differ in the host type they stand for, which translateLOBInput takes as
    // `lobhosttype`; byte order is part of that type, so big-endian and little-endian need
    // separate methods.
    KELDOR_Retcode translateUCS2BELOBInput(ParametersPart& datapart, ConnectionItem& citem, LOBData& lob,
                                           KELDOR_Length* lengthindicator, KELDOR_Length arrayoffset) override;
    KELDOR_Retcode translateUCS2LELOBInput(ParametersPart& datapart, ConnectionItem& citem, LOBData& lob,
                                           KELDOR_Length* lengthindicator, KELDOR_Length arrayoffset) override;
    KELDOR_Retcode translateUTF8LOBInput(ParametersPart& datapart, ConnectionItem& citem, LOBData& lob,
                                         KELDOR_Length* lengthindicator, KELDOR_Length arrayoffset) override;
    // CESU-8 and UTF-16 handles are overridden for input alone; the handle outputs of this class
    // cover binary, ASCII, UCS-2 and UTF-8.
    KELDOR_Retcode translateCESU8LOBInput(ParametersPart& datapart, ConnectionItem& citem, LOBData& lob,
                                          KELDOR_Length* lengthindicator, KELDOR_Length arrayoffset) override;
    KELDOR_Retcode translateUTF16BELOBInput(ParametersPart& datapart, ConnectionItem& citem, LOBData& lob,
                                            KELDOR_Length* lengthindicator, KELDOR_Length arrayoffset) override;
    KELDOR_Retcode translateUTF16LELOBInput(ParametersPart& datapart, ConnectionItem& citem, LOBData& lob,
                                            KELDOR_Length* lengthindicator, KELDOR_Length arrayoffset) override;
    // The common body of the LOB inputs.
    KELDOR_Retcode translateLOBInput(ParametersPart& datapart, ConnectionItem& citem, KELDOR_HostType lobhosttype,
                                     LOBData& lob, KELDOR_Length* lengthindicator, KELDOR_Length arrayoffset);

    // ---- LOB objects -----------------------------------------------------------
    // The read-LOB of this column's value in the part's current row (the
    // part's iterator walks to it); null with an error on citem.
    ReadLOB* createReadLOB(const HeapResultSetPart& part, ConnectionItem& citem, long row, long rowoffset,
                           KELDOR_Length bindingtype, bool lobobject) override;
    // The write-LOB of row `arrayoffset` with its descriptor in datapart
    // (LOBInput.cpp); null when it could not be written.
    WriteLOB* createWriteLOB(ParametersPart& datapart, Parameter& parameter, ConnectionItem& citem, Error& err,
                             KELDOR_Length arrayoffset, KELDOR_Length rowsize, bool& bufferfull,
                             bool hasDataOutside) override;

    // Receives the raw field bytes and no ReadLOB. With no return code, a caller cannot learn of a
    // failure from the result.
    void traceReadData(const unsigned char* readdata, ConnectionItem& citem) override;

    // The descriptor type code of a LOB parameter of wire type `datatype`
    // bound with `hosttype`.
    static unsigned char descriptorTypeCode(unsigned char datatype, KELDOR_HostType hosttype);

private:
    // A new handle of this column registered with `host`; null with the
    // memory failure on citem's error object (nothing left registered).
    LOB* newRegisteredLOB(LOBHost& host, int64_t row, KELDOR_HostType lobhosttype, bool forReading,
                          const LocatorID& locator, ConnectionItem& citem);
    // The common body of the LOB handle outputs.
    KELDOR_Retcode translateLOBOutput(KELDOR_HostType lobhosttype, LOBData& lob, KELDOR_Length* lengthindicator,
                                      ConnectionItem& citem, KELDOR_Length dataoffset, ReadLOB* readlob);
    // The read-LOB's transfer into a text host encoding, with `offset` kept.
    KELDOR_Retcode transferText(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                KELDOR_Length* lengthindicator, bool terminate, bool ascii7bit,
                                KELDOR_StringEncodingType::Encoding encoding, ConnectionItem& citem,
                                KELDOR_Length& dataoffset, KELDOR_Length& offset, ReadLOB* readlob,
                                unsigned int* mappedchars);
};

} // namespace KELDOR::Conversion
