// Result data holders: the heap copies of received result parts, the walk
// over classic rows and columns, and the record, group and LOB tables of
// the row-slot layout, each length and offset checked against the copy.
#include "Interfaces/KELDOR/impl/translators/ResultDataHolders.hpp"

#include <cstring>

#include "Interfaces/KELDOR/Conversion/DecimalOutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/ValueMetaData.hpp"
#include "api/Communication/Protocol/ByteAccess.hpp"
#include "api/Communication/Protocol/Layout.hpp"
#include "api/Communication/Protocol/TypeCodeFacts.hpp"
#include "api/Communication/Protocol/ValueLengthHeader.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

namespace {

constexpr std::size_t PartHeader = 16;
constexpr std::size_t LOBDescriptorSize = 32;
constexpr std::size_t LOBChunkSizeOffset = 28;
constexpr unsigned char LOBNull = 1u << LOBOptions_NullIndicator;
constexpr unsigned char LOBDataIncluded = 1u << LOBOptions_DataIncluded;

// Size of a value that has a size in the classic layout; 0 when its type
// code has none. `fits` tells whether those bytes lie within `left`.
std::size_t classicSize(unsigned char t, const unsigned char* p, std::size_t left, bool& fits) {
    fits = false;
    if (left == 0) return 0;
    if (isNullForm(t)) return 0;
    const TypeCodeFacts& facts = typeCodeFacts(t);
    std::size_t n = 0;
    switch (facts.resultForm) {
    case ResultForm::Indicated: n = p[0] == 0 ? 1 : facts.resultRowWidth(); break;
    case ResultForm::Fixed: n = facts.resultWidth; break;
    case ResultForm::LengthPrefixed: {
        const ValueLengthHeader header = readValueLengthHeader(p, left);
        if (header.form == ValueLengthHeader::Form::CutShort) return 1;
        n = header.size + std::size_t(header.length);
        break;
    }
    case ResultForm::LOBDescriptor: {
        if (left < 2) return 2;
        if ((p[1] & LOBNull) != 0) {
            n = 2;
        } else if ((p[1] & LOBDataIncluded) != 0) {
            if (left < LOBDescriptorSize) return LOBDescriptorSize;
            n = LOBDescriptorSize + std::size_t(load<std::uint32_t>(p + LOBChunkSizeOffset));
        } else {
            n = LOBDescriptorSize;
        }
        break;
    }
    default:
        return 0;
    }
    fits = n <= left;
    return n;
}

bool isLevel4(DataFormatVersionEnum f) { return f >= DataFormatVersion_Level3 && f <= DataFormatVersion_Level7; }

} // namespace

// ---- classic layout walk ----------------------------------------------------------------------

ResultDataIterator::ResultDataIterator(DataFormatVersionEnum dataformat)
    : m_start(nullptr), m_rowpos(0), m_colpos(0), m_row(0), m_col(0), m_rows(0), m_tbegin(nullptr),
      m_tend(nullptr), m_dataformat(dataformat), m_datasize(0) {}

ResultDataIterator::ResultDataIterator(const unsigned char* start, std::size_t datasize, int rows,
                                       DataFormatVersionEnum dataformat, const DataTypeCodeEnum* dataTypesBegin,
                                       const DataTypeCodeEnum* dataTypesEnd)
    : m_start(start), m_rowpos(0), m_colpos(0), m_row(0), m_col(0), m_rows(rows), m_tbegin(dataTypesBegin),
      m_tend(dataTypesEnd), m_dataformat(dataformat), m_datasize(datasize) {}

std::size_t ResultDataIterator::getColumnSizeLevel1(DataTypeCodeEnum t, const unsigned char* p, std::size_t left) {
    if (t == TypeCode_BOOLEAN) return 0;
    bool fits;
    const std::size_t n = classicSize(t, p, left, fits);
    return fits ? n : 0;
}

std::size_t ResultDataIterator::getColumnSizeLevel4(DataTypeCodeEnum t, const unsigned char* p, std::size_t left) {
    std::size_t n;
    if (t == TypeCode_DATE || t == TypeCode_TIME) n = 4;
    else if (t == TypeCode_BOOLEAN) n = 1;
    else return getColumnSizeLevel1(t, p, left);
    return n <= left ? n : 0;
}

std::size_t ResultDataIterator::getColumnSize(DataTypeCodeEnum t, const unsigned char* p, std::size_t left) const {
    return isLevel4(m_dataformat) ? getColumnSizeLevel4(t, p, left) : getColumnSizeLevel1(t, p, left);
}

bool ResultDataIterator::incrementColumn() {
    if (m_start == nullptr || m_col >= columnCount()) return false;
    const std::size_t at = m_rowpos + m_colpos;
    if (at >= m_datasize) return false;
    const bool sized = m_sizedbytes != 0 && m_sizedvalue == m_start + at && m_sizedcolumn == m_col;
    const std::size_t n = sized ? m_sizedbytes : getColumnSize(m_tbegin[m_col], m_start + at, m_datasize - at);
    if (n == 0) return false;
    m_col += 1;
    m_colpos += n;
    return true;
}

bool ResultDataIterator::incrementRow() {
    if (columnCount() == 0) return false;
    while (m_col < columnCount())
        if (!incrementColumn()) return false;
    m_row += 1;
    m_rowpos += m_colpos;
    m_col = 0;
    m_colpos = 0;
    return true;
}

bool ResultDataIterator::setRow(int row) {
    if (row < 0 || row > m_rows) return false;
    if (row < m_row) {
        m_rowpos = m_colpos = 0;
        m_row = m_col = 0;
    }
    while (m_row < row)
        if (!incrementRow()) return false;
    m_col = 0;
    m_colpos = 0;
    return true;
}

const unsigned char* ResultDataIterator::getColumnData(int column) {
    if (m_start == nullptr || column < 1 || column > columnCount() || m_row >= m_rows) return nullptr;
    if (column - 1 < m_col) {
        m_col = 0;
        m_colpos = 0;
    }
    while (m_col < column - 1)
        if (!incrementColumn()) return nullptr;
    const std::size_t at = m_rowpos + m_colpos;
    if (at >= m_datasize) return nullptr;
    // The value itself must lie within the data, as far as its type tells.
    bool fits = true;
    const DataTypeCodeEnum t = m_tbegin[m_col];
    std::size_t n = 0;
    if (!(isLevel4(m_dataformat) && (t == TypeCode_DATE || t == TypeCode_TIME || t == TypeCode_BOOLEAN))) {
        n = classicSize(t, m_start + at, m_datasize - at, fits);
        if (n == 0) fits = true;  // no size of its own: its translator reads it
    } else {
        n = getColumnSizeLevel4(t, m_start + at, m_datasize - at);
        fits = n != 0;
    }
    if (!fits) return nullptr;
    // A size that fits is the one incrementColumn would find.
    m_sizedvalue = m_start + at;
    m_sizedcolumn = m_col;
    m_sizedbytes = n;
    return m_start + at;
}

int ResultDataIterator::locateRow(const unsigned char** starts, int capacity) {
    if (m_start == nullptr || m_row >= m_rows) return 0;
    // One pass over the row: each value is sized once, with the checks of
    // getColumnData, and stepped over by that size as incrementColumn does.
    m_col = 0;
    m_colpos = 0;
    const bool level4 = isLevel4(m_dataformat);
    const int count = columnCount() < capacity ? columnCount() : capacity;
    int located = 0;
    while (located < count) {
        const std::size_t at = m_rowpos + m_colpos;
        if (at >= m_datasize) break;
        const DataTypeCodeEnum t = m_tbegin[m_col];
        const unsigned char* value = m_start + at;
        const std::size_t left = m_datasize - at;
        std::size_t n = 0;
        if (level4 && (t == TypeCode_DATE || t == TypeCode_TIME || t == TypeCode_BOOLEAN)) {
            n = getColumnSizeLevel4(t, value, left);
            if (n == 0) break;
        } else {
            bool fits = true;
            n = classicSize(t, value, left, fits);
            // No size of its own: its translator reads it, and nothing
            // behind it can be found.
            if (n != 0 && !fits) break;
        }
        starts[located++] = value;
        if (n == 0) break;
        m_col += 1;
        m_colpos += n;
    }
    return located;
}

// ---- classic holder -----------------------------------------------------------------------------

HeapResultSetPart::HeapResultSetPart()
    : m_iterator(DataFormatVersion_Level1), m_allocator(nullptr), m_datasize(0), m_clientconnectionid(0) {}

HeapResultSetPart::~HeapResultSetPart() { release(); }

void HeapResultSetPart::release() {
    if (rawPart == nullptr) return;
    void* copy = rawPart;
    rawPart = nullptr;
    m_allocator->deallocate(copy);
    m_datasize = 0;
    m_iterator = ResultDataIterator(DataFormatVersion_Level1);
}

void HeapResultSetPart::adopt(ClientConnectionID clientconnectionid, const Part& part, void* copy, std::size_t size,
                              DataFormatVersionEnum dataformat, ubxc::allocator& allocator,
                              const DataTypeCodeEnum* dataTypesBegin, const DataTypeCodeEnum* dataTypesEnd) {
    const std::size_t length = part.getBufferLength();
    std::memcpy(copy, part.getRawPart(), PartHeader + length);
    m_clientconnectionid = clientconnectionid;
    release();
    rawPart = static_cast<RawPart*>(copy);
    m_allocator = &allocator;
    m_datasize = size;
    const int rows = part.getArgumentCount();
    m_iterator = ResultDataIterator(static_cast<const unsigned char*>(copy) + PartHeader, length, rows < 0 ? 0 : rows,
                                    dataformat, dataTypesBegin, dataTypesEnd);
}

void HeapResultSetPart::set(ClientConnectionID clientconnectionid, const ResultSetPart& part,
                            DataFormatVersionEnum dataformat, ubxc::allocator& allocator,
                            const DataTypeCodeEnum* dataTypesBegin, const DataTypeCodeEnum* dataTypesEnd) {
    const std::size_t n = std::size_t(part.getBufferLength()) + PartHeader;
    adopt(clientconnectionid, part, allocator.allocate(n), n, dataformat, allocator, dataTypesBegin, dataTypesEnd);
}

void HeapResultSetPart::set(ClientConnectionID clientconnectionid, const OutputParametersPart& part,
                            DataFormatVersionEnum dataformat, ubxc::allocator& allocator,
                            const DataTypeCodeEnum* dataTypesBegin, const DataTypeCodeEnum* dataTypesEnd) {
    const std::size_t n = std::size_t(part.getBufferLength()) + PartHeader;
    adopt(clientconnectionid, part, allocator.allocate(n), n, dataformat, allocator, dataTypesBegin, dataTypesEnd);
}

void HeapResultSetPart::set(ClientConnectionID clientconnectionid, const ResultSetPart& part, void* data,
                            std::size_t datasize, DataFormatVersionEnum dataformat, ubxc::allocator& allocator,
                            const DataTypeCodeEnum* dataTypesBegin, const DataTypeCodeEnum* dataTypesEnd) {
    adopt(clientconnectionid, part, data, datasize, dataformat, allocator, dataTypesBegin, dataTypesEnd);
}

// ---- row-slot holder -------------------------------------------------------------------------------

HeapRowSlotData::HeapRowSlotData(ubxc::allocator& allocator_)
    : allocator(allocator_), clientConnectionId(0), rowOffset(0), colOffset(0), dataTypesBegin(nullptr),
      dataTypesEnd(nullptr), start(nullptr), size(0), rows(0), recordSize(0), vargroupOffsets(nullptr),
      vargroupOffsetCount(0), lobOffsets(nullptr), lobOffsetCount(0), fixedSlot(nullptr), vcolCount(0) {}

HeapRowSlotData::~HeapRowSlotData() { clearData(); }

void HeapRowSlotData::clearData() {
    if (start == nullptr) return;
    allocator.deallocate(start);
    start = nullptr;
    size = 0;
    rows = 0;
    recordSize = 0;
    vargroupOffsets = lobOffsets = fixedSlot = nullptr;
    vargroupOffsetCount = lobOffsetCount = 0;
    vcolCount = 0;
}

bool HeapRowSlotData::within(const unsigned char* p, std::size_t n) const {
    return start != nullptr && p >= start && std::size_t(p - start) <= size && n <= size - std::size_t(p - start);
}

void HeapRowSlotData::set(ClientConnectionID clientconnectionid, const Part& part, DataFormatVersionEnum,
                          const DataTypeCodeEnum* datatypesbegin, const DataTypeCodeEnum* datatypesend) {
    clearData();
    const std::size_t n = part.getBufferLength();
    try {
        start = static_cast<unsigned char*>(allocator.allocate(n == 0 ? 1 : n));
    } catch (...) {
        clearData();
        throw;
    }
    if (n != 0) std::memcpy(start, part.getReadData(), n);
    size = n;
    const int count = part.getArgumentCount();
    rows = count < 0 ? 0 : std::size_t(count);
    clientConnectionId = clientconnectionid;
    rowOffset = colOffset = 0;
    vcolCount = 0;
    dataTypesBegin = datatypesbegin;
    dataTypesEnd = datatypesend;
    if (!parseData(start)) rows = 0;
}

bool HeapRowSlotData::parseData(const unsigned char* p) {
    fixedSlot = nullptr;
    if (!within(p, 8)) return false;
    recordSize = load<std::uint32_t>(p);
    vargroupOffsets = p + 4;
    vargroupOffsetCount = load<std::uint16_t>(vargroupOffsets);
    lobOffsets = vargroupOffsets + 4 + 4 * std::size_t(vargroupOffsetCount);
    if (!within(lobOffsets, 4)) return false;
    lobOffsetCount = load<std::uint16_t>(lobOffsets);
    const unsigned char* slot = lobOffsets + 4 + 4 * std::size_t(lobOffsetCount);
    // The whole record (tables and fixed slot) must lie within the copy.
    if (!within(slot, recordSize)) return false;
    fixedSlot = slot;
    return true;
}

void HeapRowSlotData::setRowOffset(std::size_t offset) {
    if (offset >= rows || offset == rowOffset) return;
    if (offset < rowOffset) {
        parseData(start);
        rowOffset = colOffset = 0;
        vcolCount = 0;
    }
    while (rowOffset < offset && fixedSlot != nullptr) {
        parseData(fixedSlot + recordSize);
        rowOffset += 1;
    }
}

bool HeapRowSlotData::isFixedLength(DataTypeCodeType t) {
    switch (t) {
    case TypeCode_VARCHAR1: case TypeCode_NVARCHAR: case TypeCode_VARBINARY: case TypeCode_STRING:
    case TypeCode_NSTRING: case TypeCode_BSTRING: case TypeCode_VARCHAR2:
        return false;
    default:
        return !isLOBType(t);
    }
}

bool HeapRowSlotData::isLOBType(DataTypeCodeType t) {
    return t == TypeCode_CLOB || t == TypeCode_NCLOB || t == TypeCode_BLOB;
}

long long HeapRowSlotData::getFixedData(const Conversion::ValueMetaData* meta, const void*& data) const {
    const unsigned char* v = fixedSlot + meta->fieldOffset;
    bool outside = false;
    auto inRecord = [&](std::size_t n) {
        outside = std::size_t(meta->fieldOffset) + n > recordSize;
        return !outside;
    };
    std::size_t n = 0;
    bool isnull = true;
    switch (meta->datatype) {
    case TypeCode_SMALLINT:
        if (!inRecord(3)) break;
        n = 2;
        isnull = load<std::int16_t>(v) == 32767 && v[2] == 0;
        break;
    case TypeCode_INT:
        if (!inRecord(5)) break;
        n = 4;
        isnull = load<std::int32_t>(v) == 2147483647 && v[4] == 0;
        break;
    case TypeCode_DECIMAL:
        if (meta->fraction == 32767) {
            if (!inRecord(16)) break;
            n = 16;
            isnull = v[15] == 0x70;
        } else {
            // A fixed-scale decimal is a digit array: a sign byte and the
            // magnitude bytes of the column's precision. Bits 4 to 6 of the
            // sign byte, which carry no sign, mark NULL.
            if (meta->length < 0 || meta->length > 38) {
                outside = true;  // no digit array of that precision exists
                break;
            }
            const std::size_t digits = 1 + std::size_t(Conversion::digitArrayMagnitudeLength(meta->length));
            if (!inRecord(digits)) break;
            n = digits;
            isnull = ((v[0] >> 4) & 0x7) == 1;
        }
        break;
    case TypeCode_REAL:
        if (!inRecord(4)) break;
        n = 4;
        isnull = load<std::uint32_t>(v) == 0xFFFFFFFFu;
        break;
    case TypeCode_DOUBLE:
        if (!inRecord(8)) break;
        n = 8;
        isnull = load<std::uint64_t>(v) == ~std::uint64_t(0);
        break;
    case TypeCode_LONGDATE: {
        if (!inRecord(8)) break;
        n = 8;
        const std::int64_t d = load<std::int64_t>(v);
        isnull = d == 0 || d == 3155380704000000001LL;
        break;
    }
    default:
        break;
    }
    if (outside) return -1;
    data = isnull ? nullptr : v;
    return isnull ? 0 : static_cast<long long>(n);
}

long long HeapRowSlotData::getLOBData(DataTypeCodeType, const void* data) const {
    const auto* d = static_cast<const unsigned char*>(data);
    const unsigned char* recordEnd = fixedSlot + recordSize;
    auto fits = [&](std::size_t n) { return d >= fixedSlot && d <= recordEnd && n <= std::size_t(recordEnd - d); };
    if (!fits(2)) return -1;
    if ((d[1] & LOBNull) != 0) return 0;
    if (!fits(LOBDescriptorSize)) return -1;
    if ((d[1] & LOBDataIncluded) == 0) return LOBDescriptorSize;
    const std::size_t n = LOBDescriptorSize + std::size_t(load<std::uint32_t>(d + LOBChunkSizeOffset));
    return fits(n) ? static_cast<long long>(n) : -1;
}

void HeapRowSlotData::getData(std::size_t index, const void*& data, std::size_t& length,
                              const Conversion::ValueMetaData* meta) {
    if (fixedSlot == nullptr || dataTypesBegin == nullptr) return;
    if (index >= std::size_t(dataTypesEnd - dataTypesBegin)) return;
    if (index < colOffset) {
        colOffset = 0;
        vcolCount = 0;
    }
    for (std::size_t j = colOffset; j < index; ++j)
        if (!isFixedLength(dataTypesBegin[j]) && !isLOBType(dataTypesBegin[j])) ++vcolCount;
    colOffset = index;
    const DataTypeCodeType t = meta->datatype;
    const std::uint16_t F = meta->fieldOffset;
    if (isFixedLength(t)) {
        // A value that does not lie within the record leaves the outputs.
        const void* found = nullptr;
        const long long n = getFixedData(meta, found);
        if (n >= 0) {
            data = found;
            length = std::size_t(n);
        }
        return;
    }
    if (isLOBType(t)) {
        for (std::size_t j = 0; j < lobOffsetCount; ++j) {
            const unsigned char* entry = lobOffsets + 4 + 4 * j;
            if (load<std::uint16_t>(entry) != F) continue;
            const unsigned char* descriptor = fixedSlot + load<std::uint16_t>(entry + 2);
            const long long n = getLOBData(t, descriptor);
            if (n < 0) continue;  // a descriptor outside the record is no value
            data = descriptor;
            length = std::size_t(n);
        }
        return;
    }
    const std::size_t k = std::size_t(vcolCount);
    for (std::size_t i = 0; i < vargroupOffsetCount; ++i) {
        const unsigned char* entry = vargroupOffsets + 4 + 4 * i;
        if (load<std::uint16_t>(entry) != F) continue;
        const unsigned char* H = fixedSlot + F;
        // The group header and the directory up to entry k lie in the record.
        if (std::size_t(F) + 8 + 2 * (k + 1) > recordSize) continue;
        const std::size_t S = load<std::uint16_t>(entry + 2);
        std::size_t next;
        if (i + 1 < vargroupOffsetCount) {
            next = load<std::uint16_t>(entry + 4 + 2);
        } else if (lobOffsetCount != 0) {
            const std::size_t j = vargroupOffsetCount <= lobOffsetCount ? vargroupOffsetCount - 1 : 0;
            next = load<std::uint16_t>(lobOffsets + 4 + 4 * j + 2);
        } else {
            next = recordSize;
        }
        if (next < S || next > recordSize) continue;
        const std::size_t D = next - S;
        std::size_t P = 0;
        for (std::size_t m = k; m-- > 0;) {
            const std::uint16_t e = load<std::uint16_t>(H + 8 + 2 * m);
            if ((e >> 14) != 1) {
                P = e & 0x3FFF;
                break;
            }
        }
        const unsigned char* eat = H + 8 + 2 * k;
        const std::uint16_t e = load<std::uint16_t>(eat);
        switch (e >> 14) {
        case 1:
            data = eat;
            length = 1;
            break;
        case 3: {
            const std::size_t end = e & 0x3FFFu;
            if (end < P || end > D) break;  // outside the group's data: missing
            if (D <= 7 && std::size_t(F) + 1 + D > recordSize) break;
            data = D <= 7 ? H + 1 + P : fixedSlot + S + P;
            length = end - P;
            break;
        }
        case 0:
            data = nullptr;
            length = 0;
            break;
        default:
            break;
        }
    }
}

// ---- columnar stand-in -------------------------------------------------------------------------------

HeapColumnarData::HeapColumnarData(ubxc::allocator& allocator_)
    : allocator(allocator_), data(nullptr), clientConnectionId(0), rowOffset(0) {}

HeapColumnarData::~HeapColumnarData() { clearData(); }

void HeapColumnarData::clearData() {
    if (data != nullptr) allocator.deallocate(data);
    data = nullptr;
}

void HeapColumnarData::set(ClientConnectionID clientconnectionid, const Part&, DataFormatVersionEnum, bool) {
    clearData();
    clientConnectionId = clientconnectionid;
    rowOffset = 0;
    resetColumnIterators();
}

void HeapColumnarData::getData(std::size_t, const void*& value, std::size_t& length) {
    value = nullptr;
    length = 0;
}

} // namespace KELDOR
