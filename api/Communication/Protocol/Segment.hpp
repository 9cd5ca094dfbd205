// Views of one segment (request and reply forms) and the walk over its parts.
#pragma once

#include "api/Communication/Protocol/Part.hpp"

namespace Communication::Protocol {

// A segment is a view over a 24-byte segment header and its parts. It finds
// its packet header by arithmetic (m_SegmentOffset + 32 bytes before it), so
// the offset must be exact in a segment that is being written. At most one
// part of a packet may be open (added, not yet closed) at a time.
class Segment {
public:
    // Gives an empty view. The getters then return 0 and AddPart returns an empty Part.
    Segment() = default;
    // Keeps the pointer and does not own the memory. Copies of a Segment refer to the same header,
    // so a change made through one is seen through the others, and the buffer must outlive them
    // all.
    explicit Segment(RawSegment* raw) : rawSegment(raw) {}

    bool isEmpty() const { return rawSegment == nullptr; }
    RawSegment* getRawSegment() const { return rawSegment; }

    unsigned getSegmentLength() const;
    unsigned getSegmentOffset() const;
    short getNumberOfParts() const;
    short getSegmentNumber() const;
    unsigned char getSegmentKind() const;
    void setSegmentKind(SegmentKindEnum kind);

    // Bytes from the segment's start to the end of the packet buffer.
    unsigned getSize() const;
    // Bytes between the segment's current end and the end of the buffer. While a part is open, its
    // header is already taken off but its body is not.
    unsigned getRemainingBytes() const;
    // Adds n bytes to both the segment length and the packet's used length. Returns PI_NOT_OK for
    // an empty view and PI_BUFFER_FULL, with nothing changed, when the buffer is too small.
    PI_Retcode ExtendLength(unsigned n);
    void SetLength(unsigned length);

    // Check the result with isEmpty() before writing to it, and hand it to ClosePart when its data
    // is complete.
    Part AddPart(PartKindEnum kind, unsigned minimalLength);
    // With a minimum of 0 only the part header is sure to fit; the caller has to watch the room
    // for the data itself.
    Part addPart(PartKindEnum kind) { return AddPart(kind, 0); }
    // Without this call the data written into the part is not included in the segment or packet
    // length.
    PI_Retcode ClosePart(Part& part);

    Part getFirstPart() const { return getFirstPart(false); }
    Part getFirstPart(bool swapped) const;
    Part GetNextPart(const Part& part) const { return GetNextPart(part, false); }
    // Set swapped when the segment was written in the other byte order. It affects only how the
    // header fields are read; the data stays as it is.
    Part GetNextPart(const Part& part, bool swapped) const;
    Part FindPart(const PartKind& kind) const;
    Part findPart(const PartKind& kind) const { return FindPart(kind); }

    PI_Retcode AddStatementIDPart(const unsigned char (&id)[8]);
    PI_Retcode AddResultSetIDPart(const unsigned char (&id)[8]);

    // Walks the parts of a segment: at most m_NumberOfParts of them, and
    // never past the segment's length.
    class PartIterator {
    public:
        // The end state: no segment. The increment operator returns to it after the last part, and
        // incrementing it again changes nothing.
        PartIterator() = default;
        // Keeps a pointer to the Segment object itself, not just to its buffer, so that object
        // must live as long as the iterator.
        PartIterator(const Segment* segment, const Part& part) : m_segment(segment), m_currentpart(part) {}
        const Part& operator*() const { return m_currentpart; }
        const Part* operator->() const { return &m_currentpart; }
        PartIterator& operator++();
        bool atEnd() const { return m_segment == nullptr; }
        // Counts from 0, and is 0 again once the walk has ended, so read it before the last
        // increment.
        short partNumber() const { return m_partno; }

    private:
        const Segment* m_segment = nullptr;
        Part m_currentpart;
        // Compared with the part count before each step: with 3 parts the walk moves on from 0 and
        // 1 and ends at 2.
        short m_partno = 0;
    };
    PartIterator begin() const;

protected:
    unsigned char* header() const { return reinterpret_cast<unsigned char*>(rawSegment); }
    // Only valid for a view that is not empty, as it reads the offset from the header and does
    // pointer arithmetic on it.
    unsigned char* packetHeader() const;
    void setSegmentLength(unsigned length);
    // Header initialisation shared by the request and reply forms.
    void initHeader(unsigned offset, short number, SegmentKindEnum kind);

    RawSegment* rawSegment = nullptr;
};

// Request form of the view. It adds no data members, only access to the header fields that
// requests use. The methods returning a Part leave it open for the caller to fill and close, while
// those returning a PI_Retcode write and close it themselves.
class RequestSegment : public Segment {
public:
    RequestSegment() = default;
    explicit RequestSegment(RawSegment* raw) : Segment(raw) {}

    void Init(MessageTypeEnum type, const SQLModeEnum& mode, bool flag, int offset, int number);
    // Does exactly what Init does, under a second name.
    void MassInit(MessageTypeEnum type, const SQLModeEnum& mode, bool flag, int offset, int number) {
        Init(type, mode, flag, offset, number);
    }

    MessageTypeEnum getMessageType() const;
    bool isCommitImmediately() const;
    void setCommitImmediately(bool commit);
    unsigned char getCommandOptions() const;
    // Turns one option on and leaves the others alone; there is no counterpart here to turn one
    // off.
    void setCommandOption(CommandOptionEnum option);

    Part addClientContextInfoPart() { return addPart(PartKind_ClientContext); }
    Part addSessionContextPart() { return addPart(PartKind_SessionContext); }
    Part addParametersPart() { return addPart(PartKind_Parameters); }
    Part addLOBFlagPart() { return addPart(PartKind_LOBFlags); }
    Part addReadLOBPart() { return addPart(PartKind_ReadLOBRequest); }
    PI_Retcode addStreamResult(int result);
    PI_Retcode addFetchSize(int fetchSize);
    // Writes the offset as a key, a type code and an 8-byte value, which count as one argument.
    PI_Retcode addFetchOffset(long offset);
};

// Reply form of the view, with the same split as the request form: a returned Part is still open,
// a returned PI_Retcode means the part is already closed.
class ReplySegment : public Segment {
public:
    ReplySegment() = default;
    explicit ReplySegment(RawSegment* raw) : Segment(raw) {}

    void Init(unsigned offset, short number, bool isReadTransaction);
    short getFunctionCode() const;
    void setFunctionCode(FunctionCodeEnum code);
    unsigned char getReplySegmentOptions() const;
    // Both arrays must have room for n entries. The result is the number of matching parts, which
    // can be larger than the number of entries filled.
    int FindParts(int n, const PartKind* kinds, Part* parts) const;

    Part addOutputParametersPart() { return addPart(PartKind_OutputParameters); }
    Part addRowSlotImageResultSetPart() { return addPart(PartKind_RowSlotImageResultSet); }
    Part addColumnResultSetPart() { return addPart(PartKind_ColumnResultSet); }
    Part addResultSetPart() { return addPart(PartKind_ResultSet); }
    Part addXATransactionInfoPart() { return addPart(PartKind_XOpen_XATransactionInfo); }
    Part addWorkloadReplayContextPart() { return addPart(PartKind_WorkloadReplayContext); }
    Part addResultSetOptionPart() { return addPart(PartKind_ResultSetOption); }
    Part addRowSlotImageParamMetaDataPart() { return addPart(PartKind_RowSlotImageParamMetaData); }
    Part addParameterMetaDataPart() { return addPart(PartKind_ParameterMetaData); }
    // Sets the argument count to the number of columns in advance; the caller then fills in the
    // column entries and closes the part.
    Part addResultSetMetaDataPart(int columns);
    Part addTransactionIDPart() { return addPart(PartKind_TransactionID); }
    Part addTransactionFlagPart() { return addPart(PartKind_TransactionFlags); }
    Part addTableLocationPart() { return addPart(PartKind_TableLocation); }
    Part addTopologyInformationPart() { return addPart(PartKind_TopologyInformation); }
    Part addConnectOptionsPart() { return addPart(PartKind_ConnectOptions); }
    Part addRowsAffectedPart() { return addPart(PartKind_RowsAffected); }
    // Unlike the overload without arguments, this writes one row count and closes the part.
    PI_Retcode addRowsAffectedPart(int rows);
    // Also turns the whole segment into an error segment, not just the new part.
    Part addErrorPart();
    PI_Retcode addErrorPart(int code, unsigned position, unsigned textLength, ErrorLevelEnum level,
                            const void* sqlState, const void* text);
    Part addFindLOBPart() { return addPart(PartKind_FindLOBReply); }
    Part addWriteLOBPart() { return addPart(PartKind_WriteLOBReply); }
    Part addReadLOBPart() { return addPart(PartKind_ReadLOBReply); }
    Part addPartitionInfoPart() { return addPart(PartKind_PartitionInformation); }
    Part addStreamDataPart() { return addPart(PartKind_StreamData); }
    PI_Retcode addQUIBOStreamPart(int tableId, const void* mask, int maskLength);
    // The rows value goes into the part's argument count, where the output stream form uses a
    // fixed 1.
    PI_Retcode addQUIBIStreamPart(int tableId, const void* mask, int maskLength, int rows);
};

}  // namespace Communication::Protocol
