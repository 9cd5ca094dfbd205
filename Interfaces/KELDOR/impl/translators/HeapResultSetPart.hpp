// A private heap copy of a received classic result part (result sets and
// output parameters) with positioned access to its rows and values, and the
// walk over classic rows and columns.
//
// Every length inside the received data is checked against the copy before
// it is used: a value that reaches past the data cannot be stepped over (it
// reads as missing).
#pragma once

#include <cstddef>

#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "api/Communication/Protocol/ParametersPart.hpp"
#include "api/Communication/Protocol/StatementParts.hpp"
#include "ubx/impl/memory.hpp"

namespace KELDOR {

// Position over the rows and columns of a classic result part. A value
// type; it points into data that someone else owns.
class ResultDataIterator {
public:
    using DataTypeCodeEnum = Communication::Protocol::DataTypeCodeEnum;
    using DataFormatVersionEnum = Communication::Protocol::DataFormatVersionEnum;

    explicit ResultDataIterator(DataFormatVersionEnum dataformat = Communication::Protocol::DataFormatVersion_Level1);
    // `datasize` bytes of rows at `start`; positioned on row 0, column 0.
    ResultDataIterator(const unsigned char* start, std::size_t datasize, int rows, DataFormatVersionEnum dataformat,
                       const DataTypeCodeEnum* dataTypesBegin, const DataTypeCodeEnum* dataTypesEnd);

    // Positions on the first column of row `row` (0-based; m_rows allowed).
    bool setRow(int row);
    // First byte of column `column` (1-based) of the current row; null when
    // it cannot be reached or the value does not lie within the data.
    const unsigned char* getColumnData(int column);
    // The first bytes of the current row's columns at once, as getColumnData
    // finds them, into starts[0 .. capacity); stops before the first column
    // it does not find. Returns the count found. When it found them all, the
    // iterator stands behind the row, so that moving to the next row does
    // not walk this one again.
    int locateRow(const unsigned char** starts, int capacity);
    int columnCount() const { return static_cast<int>(m_tend - m_tbegin); }

    // Size of one value of a type code starting at `data`, of which `left`
    // bytes lie within the data; 0 when it has no size or does not fit.
    static std::size_t getColumnSizeLevel1(DataTypeCodeEnum typecode, const unsigned char* data, std::size_t left);
    static std::size_t getColumnSizeLevel4(DataTypeCodeEnum typecode, const unsigned char* data, std::size_t left);
    std::size_t getColumnSize(DataTypeCodeEnum typecode, const unsigned char* data, std::size_t left) const;
    // Steps over the current column; false (nothing changed) when it cannot.
    bool incrementColumn();
    bool incrementRow();

    int rowCount() const { return m_rows; }
    // The current row and column (both 0-based).
    int currentRow() const { return m_row; }
    int currentColumn() const { return m_col; }
    // Byte offset of the current row in the data, and of the current column
    // within that row.
    std::size_t rowOffset() const { return m_rowpos; }
    std::size_t columnOffset() const { return m_colpos; }
    std::size_t dataSize() const { return m_datasize; }
    const unsigned char* dataStart() const { return m_start; }
    // The size getColumnData found for the value it stands on; 0 when
    // none is known.
    std::size_t knownValueSize() const { return m_sizedbytes; }

private:
    const unsigned char* m_start;
    std::size_t m_rowpos;
    std::size_t m_colpos;
    int m_row;
    int m_col;
    int m_rows;
    const DataTypeCodeEnum* m_tbegin;
    const DataTypeCodeEnum* m_tend;
    DataFormatVersionEnum m_dataformat;
    std::size_t m_datasize;  // bytes of row data at m_start
    // The size getColumnData found for the value at m_sizedvalue, column
    // m_sizedcolumn (0-based), so that stepping over it does not size it
    // again; 0 when none is known.
    const unsigned char* m_sizedvalue = nullptr;
    int m_sizedcolumn = -1;
    std::size_t m_sizedbytes = 0;
};

// A heap copy of a result set or output parameters part (classic layout).
// Not copyable; used by one thread at a time.
class HeapResultSetPart : public Communication::Protocol::ResultSetPart {
public:
    using DataTypeCodeEnum = Communication::Protocol::DataTypeCodeEnum;
    using DataFormatVersionEnum = Communication::Protocol::DataFormatVersionEnum;

    HeapResultSetPart();
    ~HeapResultSetPart() override;
    HeapResultSetPart(const HeapResultSetPart&) = delete;
    HeapResultSetPart& operator=(const HeapResultSetPart&) = delete;

    void set(ClientConnectionID clientconnectionid, const Communication::Protocol::ResultSetPart& part,
             DataFormatVersionEnum dataformat, ubxc::allocator& allocator, const DataTypeCodeEnum* dataTypesBegin,
             const DataTypeCodeEnum* dataTypesEnd);
    void set(ClientConnectionID clientconnectionid, const Communication::Protocol::OutputParametersPart& part,
             DataFormatVersionEnum dataformat, ubxc::allocator& allocator, const DataTypeCodeEnum* dataTypesBegin,
             const DataTypeCodeEnum* dataTypesEnd);
    // Copies into `data` (capacity `datasize`, at least the part's buffer
    // length + 16) and takes ownership of it.
    void set(ClientConnectionID clientconnectionid, const Communication::Protocol::ResultSetPart& part, void* data,
             std::size_t datasize, DataFormatVersionEnum dataformat, ubxc::allocator& allocator,
             const DataTypeCodeEnum* dataTypesBegin, const DataTypeCodeEnum* dataTypesEnd);
    void release();
    void setRowOffset(int row) { m_iterator.setRow(row); }
    // Moves the iterator (a read position, not the held data).
    const unsigned char* getColumnData(int column) const { return m_iterator.getColumnData(column); }
    int locateRow(const unsigned char** starts, int capacity) const { return m_iterator.locateRow(starts, capacity); }
    std::size_t getDataSize() const { return m_datasize; }
    ClientConnectionID getClientConnectionID() const { return m_clientconnectionid; }
    // The walk over the held rows, where the last read left it.
    const ResultDataIterator& iterator() const { return m_iterator; }
    // The allocator the held copy came from; null before the first copy.
    ubxc::allocator* allocator() const { return m_allocator; }
    // Reads the rows `iterator` walks, held by someone else, instead of a
    // copy.
    void setIterator(const ResultDataIterator& iterator) { m_iterator = iterator; }
    void setClientConnectionID(ClientConnectionID clientconnectionid) { m_clientconnectionid = clientconnectionid; }
    // Forgets the held copy without freeing it: its new owner frees it.
    void forgetData();

private:
    mutable ResultDataIterator m_iterator;
    ubxc::allocator* m_allocator;
    std::size_t m_datasize;
    ClientConnectionID m_clientconnectionid;

    void adopt(ClientConnectionID clientconnectionid, const Communication::Protocol::Part& part, void* copy,
               std::size_t size, DataFormatVersionEnum dataformat, ubxc::allocator& allocator,
               const DataTypeCodeEnum* dataTypesBegin, const DataTypeCodeEnum* dataTypesEnd);
};

} // namespace KELDOR
