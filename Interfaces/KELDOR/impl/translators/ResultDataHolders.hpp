// Private heap copies of received result parts with positioned access to
// their rows and values: the row-slot image layout and the columnar
// stand-in. The classic layout has its own holder (HeapResultSetPart.hpp).
//
// Every offset and table entry inside the received data is checked against
// the copy before it is used: a row-slot record or table that does not fit
// ends the record walk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "api/Communication/Protocol/ParametersPart.hpp"
#include "api/Communication/Protocol/StatementParts.hpp"
#include "ubx/impl/memory.hpp"

namespace KELDOR::Conversion {
struct ValueMetaData;
}

namespace KELDOR {

// A heap copy of a row-slot image result part. Not copyable.
class HeapRowSlotData {
public:
    using DataTypeCodeEnum = Communication::Protocol::DataTypeCodeEnum;
    using DataTypeCodeType = Communication::Protocol::DataTypeCodeType;

    explicit HeapRowSlotData(ubxc::allocator& allocator_);
    ~HeapRowSlotData();
    HeapRowSlotData(const HeapRowSlotData&) = delete;
    HeapRowSlotData& operator=(const HeapRowSlotData&) = delete;

    void set(ClientConnectionID clientconnectionid, const Communication::Protocol::Part& part,
             Communication::Protocol::DataFormatVersionEnum dataformat, const DataTypeCodeEnum* datatypesbegin,
             const DataTypeCodeEnum* datatypesend);
    void setRowOffset(std::size_t offset);
    std::size_t getRowOffset() const { return rowOffset; }
    ClientConnectionID getClientConnectionID() const { return clientConnectionId; }
    // Locates column `index` (0-based) of the current record; a null `data`
    // means NULL. Outputs stay unchanged when the value cannot be found.
    void getData(std::size_t index, const void*& data, std::size_t& length,
                 const Conversion::ValueMetaData* valueMetaData);
    // True when a record was parsed (the part held a complete first record).
    bool hasRecord() const { return fixedSlot != nullptr; }
    // A copy is held.
    bool hasData() const { return start != nullptr; }
    std::size_t rowCount() const { return rows; }

private:
    ubxc::allocator& allocator;
    ClientConnectionID clientConnectionId;
    std::size_t rowOffset;
    std::size_t colOffset;
    const DataTypeCodeEnum* dataTypesBegin;
    const DataTypeCodeEnum* dataTypesEnd;
    unsigned char* start;
    std::size_t size;  // bytes of the copy
    std::size_t rows;
    std::uint32_t recordSize;
    const unsigned char* vargroupOffsets;
    std::uint16_t vargroupOffsetCount;
    const unsigned char* lobOffsets;
    std::uint16_t lobOffsetCount;
    const unsigned char* fixedSlot;
    int vcolCount;

    void clearData();
    // Parses the record at p; false (no record) when its header and tables
    // do not lie within the copy.
    bool parseData(const unsigned char* p);
    // Length of a fixed value (0 for NULL, data null); -1 when it does not
    // lie within the record.
    long long getFixedData(const Conversion::ValueMetaData* valueMetaData, const void*& data) const;
    // Length of the LOB descriptor at data; -1 when it does not fit.
    long long getLOBData(DataTypeCodeType typecode, const void* data) const;
    static bool isFixedLength(DataTypeCodeType typecode);
    static bool isLOBType(DataTypeCodeType typecode);
    // True when n bytes at p lie within the copy.
    bool within(const unsigned char* p, std::size_t n) const;
};

// The columnar layout is not read: every value is NULL. Not copyable.
class HeapColumnarData {
public:
    explicit HeapColumnarData(ubxc::allocator& allocator_);
    ~HeapColumnarData();
    HeapColumnarData(const HeapColumnarData&) = delete;
    HeapColumnarData& operator=(const HeapColumnarData&) = delete;

    void set(ClientConnectionID clientconnectionid, const Communication::Protocol::Part& part,
             Communication::Protocol::DataFormatVersionEnum dataformat, bool isServerBigEndian);
    void setRowOffset(std::size_t offset) { rowOffset = offset; }
    std::size_t getRowOffset() const { return rowOffset; }
    ClientConnectionID getClientConnectionId() const { return clientConnectionId; }
    // A copy is held.
    bool hasData() const { return data != nullptr; }
    void getData(std::size_t index, const void*& data, std::size_t& length);

private:
    ubxc::allocator& allocator;
    unsigned char* data;
    ClientConnectionID clientConnectionId;
    std::size_t rowOffset;

    void clearData();
    void resetColumnIterators() {}
};

} // namespace KELDOR
