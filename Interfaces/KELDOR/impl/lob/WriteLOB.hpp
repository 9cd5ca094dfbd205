// The writing state of one LOB input value (one LOB parameter of one row):
// its descriptor in the execute request's parameters part, the data that
// rides behind the rows there, and the entries of write-LOB requests that
// carry the rest. WriteLOBCopy writes the value of another LOB handle.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Interfaces/KELDOR/impl/lob/LocatorID.hpp"
#include "Encoding/ClientRetcode.hpp"
#include "Encoding/StringEncodingType.hpp"

namespace Communication::Protocol {
class ParametersPart;
class WriteLOBRequestPart;
}  // namespace Communication::Protocol

namespace ubxc {
class allocator;
}

namespace KELDOR {
class ConnectionItem;
class LOB;
struct LOBTesting;
}

namespace KELDOR::Conversion {

class WriteLOB {
public:
    using ParametersPart = Communication::Protocol::ParametersPart;
    using WriteLOBRequestPart = Communication::Protocol::WriteLOBRequestPart;

    // Bytes of the LOB field after its type code: options, length, position.
    static constexpr unsigned DescriptorSize = 9;
    // Bytes of a write-LOB entry before its data.
    static constexpr unsigned EntryHeaderSize = 21;

    WriteLOB(uint32_t column, int64_t row, unsigned char typecode, KELDOR_HostType hosttype,
             const unsigned char* data, KELDOR_Length datalength, KELDOR_Length* lengthindicator, bool terminate,
             ConnectionItem& citem, bool hasDataOutside);
    virtual ~WriteLOB() = default;
    WriteLOB(const WriteLOB&) = delete;
    WriteLOB& operator=(const WriteLOB&) = delete;

    KELDOR_Retcode putExecuteDescriptor(ParametersPart& part, ConnectionItem& citem);
    KELDOR_Retcode setData(const unsigned char* data, KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                           bool terminate, ConnectionItem& citem);
    KELDOR_Retcode setData(const unsigned char* data, KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                           bool terminate, KELDOR_StringEncodingType::Encoding encoding, ConnectionItem& citem);
    KELDOR_Retcode computeDataEnd(const unsigned char* data, KELDOR_Length* lengthindicator,
                                  KELDOR_Length datalength, bool terminate, const unsigned char*& dataend,
                                  ConnectionItem& citem);
    KELDOR_Retcode computeDataEnd(ConnectionItem& citem);

    // Into the execute request's parameters part, behind the rows.
    virtual KELDOR_Retcode transferStream(ParametersPart& part, ConnectionItem& citem, bool closeatend,
                                          bool stmtCtxPresent, bool checkHasDataOutside);
    // Into a write-LOB request part.
    virtual KELDOR_Retcode transferStream(WriteLOBRequestPart& part, ConnectionItem& citem, bool closeonend,
                                          bool fordataoflob, bool* bufferFull);

    KELDOR_Retcode addBinaryStreamData(ParametersPart& part, bool closeatend, ConnectionItem& citem,
                                       bool stmtCtxPresent);
    KELDOR_Retcode addCharacterStreamData(ParametersPart& part, bool closeatend, ConnectionItem& citem,
                                          bool stmtCtxPresent);
    KELDOR_Retcode addBinaryStreamData(WriteLOBRequestPart& part, bool closeonend, ConnectionItem& citem);
    KELDOR_Retcode addCharacterStreamData(WriteLOBRequestPart& part, bool closeonend, ConnectionItem& citem);

    KELDOR_Retcode setLastData(ParametersPart& part);
    KELDOR_Retcode setLastDataForLOBWrite(WriteLOBRequestPart& part);
    KELDOR_Retcode setDataEnd(WriteLOBRequestPart& part, ConnectionItem& citem);

    KELDOR_HostType getDataHostType() const;
    static bool isLOBHostType(KELDOR_HostType hosttype);
    // True when this write-LOB's entry is the last one of the part, so
    // that further pieces of its value can still be appended to it.
    bool endsWriteLOBRequest(WriteLOBRequestPart& part) const;

    uint32_t getColumn() const { return m_column; }
    int64_t getRow() const { return m_row; }
    const LocatorID& getLocatorID() const { return m_locatorid; }
    int64_t getTransactionCount() const { return m_transactioncount; }
    // The transaction this value belongs to moves on to the one the
    // connection counts now (a handle's value after the auto-committed
    // replies of its own requests).
    void setTransactionCount(int64_t count) { m_transactioncount = count; }
    KELDOR_HostType getHostType() const { return m_hosttype; }
    // The application's data: start, end and the next byte to send.
    const unsigned char* getData() const { return m_data; }
    const unsigned char* getDataEnd() const { return m_data_end; }
    const unsigned char* getDataPosition() const { return m_data_pos; }
    unsigned char getTypeCode() const { return m_typecode; }
    // Offset of this value's field in the parameters part.
    KELDOR_Length getParameterLOBFieldOffset() const { return m_parameterLOBFieldOffset; }
    // All data sent, the last piece marked.
    bool isFinished() const { return m_finished; }
    // The data comes piece by piece through the LOB handle.
    bool isDataAtExecute() const { return m_dataatexecute; }
    // The value's entry is in the write-LOB request being built.
    bool isInWriteLOB() const { return m_inwritelob; }
    bool isNull() const { return m_isnull; }
    // The application's length indicator of the value.
    KELDOR_Length* getLengthIndicator() const { return m_lengthindicator; }
    // The statement sends data outside the execute request (write-LOBs).
    bool hasDataOutside() const { return m_hasDataOutside; }
    // The value's field and entry lie in no request part yet (a new
    // request is being built).
    void forgetFieldOffsets() {
        m_parameterLOBFieldOffset = 0;
        m_writeLOBRequestFieldOffset = 0;
    }
    // The value continues in write-LOB requests under its locator.
    void continueInWriteLOB(const LocatorID& locatorid) {
        m_locatorid = locatorid;
        forgetFieldOffsets();
        m_inwritelob = true;
    }

protected:
    friend struct KELDOR::LOBTesting;

    uint32_t m_column;
    int64_t m_row;
    LocatorID m_locatorid;
    int64_t m_transactioncount;
    KELDOR_HostType m_hosttype;
    const unsigned char* m_data;
    const unsigned char* m_data_end;
    const unsigned char* m_data_pos;
    KELDOR_Length m_datalength;
    KELDOR_Length* m_lengthindicator;
    // The length indicator of the last piece given to setData, which
    // m_lengthindicator then points to: the caller's own need not outlive
    // the call, while the piece's entry may still be completed later.
    KELDOR_Length m_piecelength = 0;
    bool m_terminate;
    unsigned char m_typecode;
    KELDOR_Length m_parameterLOBFieldOffset;
    KELDOR_Length m_writeLOBRequestFieldOffset;
    KELDOR_Length m_descriptor_offset;
    bool m_finished;
    bool m_dataatexecute;
    bool m_inwritelob;
    bool m_isnull;
    KELDOR_HostType m_current_datahosttype;
    bool m_hasDataOutside;

private:
    // Free bytes of a parameters part for LOB data (rounded down to 8, less
    // the statement context reserve while that part is still to come); -1
    // when the reserve does not fit.
    int64_t parametersPartRoom(ParametersPart& part, ConnectionItem& citem, bool stmtCtxPresent) const;
    // Records appended bytes in the descriptor of the parameters part.
    void recordIncluded(ParametersPart& part, unsigned appended, unsigned positionBefore, unsigned char options);
    // Rewrites this write-LOB's entry header in a write-LOB request part.
    void writeEntryHeader(WriteLOBRequestPart& part, unsigned char options, int32_t length);
    int32_t entryLength(WriteLOBRequestPart& part) const;
    unsigned char* descriptor(ParametersPart& part) const;
};

class WriteLOBCopy : public WriteLOB {
public:
    WriteLOBCopy(uint32_t column, int64_t row, unsigned char typecode, KELDOR_HostType hosttype, LOBData* lobdata,
                 ConnectionItem& citem, bool hasDataOutside);
    ~WriteLOBCopy() override;

    // Reads the whole source LOB into the copy; every result other than
    // KELDOR_OK is a failure with an error on citem: also a source handle
    // of another type, of another connection, or one its host has given up.
    KELDOR_Retcode readFully(ConnectionItem& citem);
    // The LOB handle whose value is copied.
    LOBData* getSource() const { return m_lobdata; }
    // Bytes of the source read so far.
    KELDOR_Length getCopyLength() const { return m_copylength; }
    KELDOR_Retcode transferStream(ParametersPart& part, ConnectionItem& citem, bool closeatend, bool stmtCtxPresent,
                                  bool checkHasDataOutside) override;
    KELDOR_Retcode transferStream(WriteLOBRequestPart& part, ConnectionItem& citem, bool closeonend,
                                  bool fordataoflob, bool* bufferFull) override;

private:
    LOBData* m_lobdata;
    bool m_read;
    // The source's value once read; null before the read and after a failed one.
    unsigned char* m_copy;
    KELDOR_Length m_copylength;
    ubxc::allocator* m_allocator;

    KELDOR_Retcode prepareCopy(ConnectionItem& citem);
    // The source LOB when it can be read for citem; else null with the
    // cause on citem's error.
    LOB* readableSource(ConnectionItem& citem) const;
    // Records on citem why reading source failed.
    void reportSourceFailure(LOB& source, ConnectionItem& citem) const;
};

}  // namespace KELDOR::Conversion
