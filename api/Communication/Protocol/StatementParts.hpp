// Typed parts of statements and results: ids, table locations, rows, metadata,
// partition information and the small options parts that come with a statement.
#pragma once

#include "api/Communication/Protocol/OptionsPart.hpp"

#include <cstdint>

namespace Communication::Protocol {

class CommandPart : public Part {
public:
    using Part::Part;
    explicit CommandPart(const Part& part) : Part(part) {}
};

// A list of 8-byte ids (statement ids, result-set ids).
class IdListPart : public Part {
public:
    IdListPart() = default;
    explicit IdListPart(const Part& part) : Part(part) {}
    PI_Retcode addID(const unsigned char (&id)[8]);
    PI_Retcode getID(unsigned char (&id)[8]) const;
    int m_index = 0;
};

class StatementIDPart : public IdListPart {
public:
    using IdListPart::IdListPart;
    PI_Retcode addStatementID(const unsigned char (&id)[8]) { return addID(id); }
    PI_Retcode getStatementID(unsigned char (&id)[8]) const { return getID(id); }
};

class ResultSetIDPart : public IdListPart {
public:
    using IdListPart::IdListPart;
    PI_Retcode addResultSetID(const unsigned char (&id)[8]) { return addID(id); }
    PI_Retcode getResultSetID(unsigned char (&id)[8]) const { return getID(id); }
};

class TransactionIDPart : public Part {
public:
    TransactionIDPart() = default;
    explicit TransactionIDPart(const Part& part) : Part(part) {}
};

class RowsAffectedPart : public Part {
public:
    RowsAffectedPart() = default;
    explicit RowsAffectedPart(const Part& part) : Part(part) {}
};

class TableLocationPart : public Part {
public:
    TableLocationPart() = default;
    explicit TableLocationPart(const Part& part) : Part(part) {}
    PI_Retcode addVolumeID(const int& volumeID);
    PI_Retcode getVolumeID(int& volumeID) const;
    int m_index = 0;
};

class FetchSizePart : public Part {
public:
    FetchSizePart() = default;
    explicit FetchSizePart(const Part& part) : Part(part) {}
    PI_Retcode getFetchSize(int& fetchSize) const;
};

class OutputParametersPart : public Part {
public:
    OutputParametersPart() = default;
    explicit OutputParametersPart(const Part& part) : Part(part) {}
    unsigned char* GetBufferPointer(unsigned& maximumLength);
    PI_Retcode SetBytesWritten(unsigned written, unsigned extraBufferBytes);
};

class ResultSetPart : public OutputParametersPart {
public:
    using OutputParametersPart::OutputParametersPart;
    void SetNumberOfRows(int rows) { setArgumentCount(rows); }
    void SetAllRowsFetched() { setAttributes(PartAttr_LastPacket); }
    void SetRowNotFound() { setAttributes(PartAttr_Row_not_found); }
    void SetResultSetClosed() { setAttributes(PartAttr_ResultSetClosed); }
};

// One parameter description; every field is read through the bounds of its part.
struct ParameterMetaData {
    unsigned char options = 0;
    unsigned char datatype = 0;
    unsigned char mode = 0;
    unsigned nameOffset = 0xFFFFFFFFu;
    short length = 0;
    short frac = 0;
    short fieldOffset = 0;
    short idxInGroup = 0;
    // The name, or null when there is none or it lies outside the part.
    const unsigned char* name = nullptr;
    unsigned nameLength = 0;
};

class ParameterMetadataPart : public Part {
public:
    ParameterMetadataPart() = default;
    explicit ParameterMetadataPart(const Part& part) : Part(part) {}
    PI_Retcode addParameterMetaData(ParameterOptionEnum option, DataTypeCodeEnum type, ParameterModeEnum mode,
                                    short frac, short length, const char* name, unsigned nameLength,
                                    short fieldOffset, short idxInGroup);
    // Reads entry `index`: false when it is not a whole entry of the part.
    bool getParameterMetaData(int index, ParameterMetaData& entry) const;
    int m_currentIndex = 0;
    unsigned m_nextParameterOffset = 0;
};

// One result column description, read through the bounds of its part.
struct ResultSetMetaData {
    unsigned char options = 0;
    unsigned char datatype = 0;
    short frac = 0;
    short length = 0;
    short fieldOffset = 0;
    // Table, schema, column and display names: bytes (null when absent or
    // outside the part) and lengths.
    const unsigned char* names[4] = {nullptr, nullptr, nullptr, nullptr};
    unsigned nameLengths[4] = {0, 0, 0, 0};
    // The name offsets as sent; all ones means "no name". An offset whose
    // name is null lies outside the part.
    unsigned nameOffsets[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};

    // Whether every name given lies within the part.
    bool namesLieWithinPart() const {
        for (int k = 0; k < 4; ++k)
            if (nameOffsets[k] != 0xFFFFFFFFu && names[k] == nullptr) return false;
        return true;
    }
};

class ResultSetMetaDataPart : public Part {
public:
    ResultSetMetaDataPart() = default;
    explicit ResultSetMetaDataPart(const Part& part) : Part(part) {}
    PI_Retcode addOutputColumnMetaData(ParameterOptionEnum option, DataTypeCodeEnum type, short frac, short length,
                                       const char* table, unsigned tableLength, const char* schema,
                                       unsigned schemaLength, const char* column, unsigned columnLength,
                                       const char* display, unsigned displayLength, short fieldOffset);
    bool getColumnMetaData(int index, ResultSetMetaData& entry) const;
    int m_currentIndex = 0;
    // The offsets of the names written last; all ones before the first.
    unsigned m_currentTableOffset = 0xFFFFFFFFu;
    unsigned m_currentSchemaOffset = 0xFFFFFFFFu;
    unsigned m_currentColumnOffset = 0xFFFFFFFFu;
    unsigned m_nextIdentiferOffset = 0;

private:
    unsigned setIdentifier(unsigned char* nameArea, const char* name, unsigned length, unsigned previous,
                           PI_Retcode& rc);
};

struct PartitionParameterInfo {
    int parameterIndex = 0;
    unsigned char parameterFunction = PartitionParameterFunction_None;
    unsigned char attributeType = 0;
    unsigned char comparisonFunction = RangeComparisonFunction_None;
    unsigned char reserved = 0;
};

struct PartitionAssignmentInfo {
    int partitionNumber = 0;
    int volumeid = 0;
};

// One range entry, checked to lie wholly within its part before it is handed
// out: volume id, multi-value flag and the lower and upper values.
class PartitionRangeInfo {
public:
    PartitionRangeInfo() = default;
    int volumeid() const { return m_volumeid; }
    unsigned char multiValueRange() const { return m_multiValueRange; }
    // Bytes of a bound (null for NULL or the empty constant range) and length
    // (all ones for NULL).
    const unsigned char* lowerValue(unsigned& length) const {
        length = m_lowerLength;
        return m_lower;
    }
    const unsigned char* upperValue(unsigned& length) const {
        length = m_upperLength;
        return m_upper;
    }
    // True for the constant empty range returned when there is no entry.
    bool isEmpty() const { return m_empty; }

private:
    friend class PartitionInformationPart;
    bool m_empty = true;
    int m_volumeid = 0;
    unsigned char m_multiValueRange = 0;
    const unsigned char* m_lower = nullptr;
    unsigned m_lowerLength = 0;
    const unsigned char* m_upper = nullptr;
    unsigned m_upperLength = 0;
};

class PartitionInformationPart : public Part {
public:
    PartitionInformationPart() = default;
    explicit PartitionInformationPart(const Part& part) : Part(part) {}
    unsigned char getPartitionMethod() const;
    unsigned getNumRanges() const;
    unsigned getNumParameters() const;
    unsigned getNumPartitions() const;
    PartitionParameterInfo getParameter(unsigned index) const;
    PartitionAssignmentInfo getPartition(unsigned index) const;
    // True when every partition entry that the header announces lies within
    // the part; a count that runs past it must not drive a walk.
    bool holdsPartitions() const;
    // The next range entry; the empty constant range when there is none or
    // when an entry does not lie wholly within the part (the walk then ends).
    PartitionRangeInfo getNextPartitionRangeInfo();
    std::uint64_t m_nextRangeInfoOffset = 0;
};

class StatementContextPart : public OptionsPart<StatementContextEnum> {
public:
    using OptionsPart::OptionsPart;
    int getServerProcessingTime(long& time) { return getBigIntOption(StatementContext_ServerProcessingTime, time); }
};

class TransactionFlagPart : public OptionsPart<TransactionFlagEnum> {
public:
    using OptionsPart::OptionsPart;
    bool isNoWriteTransactionStarted() { return getBoolOption(TransactionFlag_NoWriteTransactionStarted); }
};

class ResultSetOptionPart : public OptionsPart<ResultSetOptionEnum> {
public:
    using OptionsPart::OptionsPart;
    int getMaxAge(unsigned& maxAge);
    int getLastRefreshTimestamp(unsigned long& timestamp);
    PI_Retcode setResultSetOption(unsigned maxAge, unsigned long lastRefreshTimestamp);
};

class FetchOptionsPart : public OptionsPart<FetchOptionsEnum> {
public:
    using OptionsPart::OptionsPart;
    int getFetchPosition(long& position);
};

class CommitOptionsPart : public OptionsPart<CommitOptionsEnum> {
public:
    using OptionsPart::OptionsPart;
};

class CommandInfoPart : public OptionsPart<CommandInfoEnum> {
public:
    using OptionsPart::OptionsPart;
    PI_Retcode addCommandInfo(const char* source, unsigned sourceLength, int lineNumber);
    int getCommandInfo(const unsigned char*& source, unsigned& sourceLength, int& lineNumber);
};

}  // namespace Communication::Protocol
