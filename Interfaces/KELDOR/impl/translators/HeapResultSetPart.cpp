// The classic result part holder: its heap copy and the walk over its rows
// and columns, each length checked against the copy.
#include "Interfaces/KELDOR/impl/translators/HeapResultSetPart.hpp"

#include <cstring>

#include "Interfaces/KELDOR/impl/translators/ResultLOBDescriptor.hpp"
#include "api/Communication/Protocol/ByteAccess.hpp"
#include "api/Communication/Protocol/Layout.hpp"
#include "api/Communication/Protocol/TypeCodeFacts.hpp"
#include "api/Communication/Protocol/ValueLengthHeader.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

namespace {

// Holds a classic result part in one heap block, this header followed by the row data, and finds
// values in it by walking. Rows carry no index, so the iterator keeps a row offset and a column
// offset and moves on by sizing each value from its type code and leading bytes. A value without a
// size, or one that reaches past the data, ends the walk. The holder's set methods end in adopt,
// which fills the block, frees the previous one and starts a new iterator behind the header;
// release and forgetData leave an iterator without data.
constexpr std::size_t PartHeader = 16;

// Size of a value that has a size in the classic layout; 0 when its type
// code has none. `fits` tells whether those bytes lie within `left`.
std::size_t classicSize(unsigned char t, const unsigned char* p, std::size_t left, bool& fits) {
    // The early returns rely on this: 0 means that the type has no size, while a nonzero result
    // with fits still false means that the value is cut off.
    fits = false;
    if (left == 0) return 0;
    if (isNullForm(t)) return 0;
    const TypeCodeFacts& facts = typeCodeFacts(t);
    std::size_t n = 0;
    switch (facts.resultForm) {
    // A leading 0 byte is a NULL and stands alone, so a NULL INT takes 1 byte and any other INT
    // takes 5.
    case ResultForm::Indicated: n = p[0] == 0 ? 1 : facts.resultRowWidth(); break;
    case ResultForm::Fixed: n = facts.resultWidth; break;
    case ResultForm::LengthPrefixed: {
        const ValueLengthHeader header = readValueLengthHeader(p, left);
        // Nonzero although the length is unknown, so that callers see a cut-off value and not a
        // type without a size.
        if (header.form == ValueLengthHeader::Form::CutShort) return 1;
        // 300 bytes of text behind a 3-byte header make 303.
        n = header.size + std::size_t(header.length);
        break;
    }
    case ResultForm::LOBDescriptor: {
        // The option byte p[1] can be read only when two bytes are left.
        if (left < 2) return 2;
        // A NULL LOB ends after these two bytes, with no descriptor behind them.
        if ((p[1] & LOBNull) != 0) {
            n = 2;
        } else if ((p[1] & LOBDataIncluded) != 0) {
            // The chunk size lies inside the descriptor, so the whole descriptor must be there
            // before it is loaded.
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

// Levels 3 to 7 share one set of sizes; any other format is walked with the level 1 sizes.
bool isLevel4(DataFormatVersionEnum f) { return f >= DataFormatVersion_Level3 && f <= DataFormatVersion_Level7; }

} // namespace

// ---- classic layout walk ----------------------------------------------------------------------

ResultDataIterator::ResultDataIterator(DataFormatVersionEnum dataformat)
    : m_start(nullptr), m_rowpos(0), m_colpos(0), m_row(0), m_col(0), m_rows(0), m_tbegin(nullptr),
      m_tend(nullptr), m_dataformat(dataformat), m_datasize(0) {}

// Only the pointers are kept, so both the row data and the type codes must outlive the iterator.
ResultDataIterator::ResultDataIterator(const unsigned char* start, std::size_t datasize, int rows,
                                       DataFormatVersionEnum dataformat, const DataTypeCodeEnum* dataTypesBegin,
                                       const DataTypeCodeEnum* dataTypesEnd)
    : m_start(start), m_rowpos(0), m_colpos(0), m_row(0), m_col(0), m_rows(rows), m_tbegin(dataTypesBegin),
      m_tend(dataTypesEnd), m_dataformat(dataformat), m_datasize(datasize) {}

// Folds "has no size" and "does not fit" into 0, because neither can be stepped over.
std::size_t ResultDataIterator::getColumnSizeLevel1(DataTypeCodeEnum t, const unsigned char* p, std::size_t left) {
    // BOOLEAN has no size at this level, so columns behind one cannot be reached.
    if (t == TypeCode_BOOLEAN) return 0;
    bool fits;
    const std::size_t n = classicSize(t, p, left, fits);
    return fits ? n : 0;
}

std::size_t ResultDataIterator::getColumnSizeLevel4(DataTypeCodeEnum t, const unsigned char* p, std::size_t left) {
    std::size_t n;
    // These types have a fixed size here, whatever their first byte holds; the rest are sized as
    // in level 1.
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
    // A size remembered from another position is ignored here, so moving the iterator need not
    // clear it.
    const bool sized = m_sizedbytes != 0 && m_sizedvalue == m_start + at && m_sizedcolumn == m_col;
    const std::size_t n = sized ? m_sizedbytes : getColumnSize(m_tbegin[m_col], m_start + at, m_datasize - at);
    if (n == 0) return false;
    m_col += 1;
    m_colpos += n;
    return true;
}

bool ResultDataIterator::incrementRow() {
    // Without columns a row has no length, and setRow would count rows without moving through the
    // data.
    if (columnCount() == 0) return false;
    // Continues from the current column, so a row that was already walked to its end costs nothing
    // more. On failure the row stays the same and the column stays where the walk stopped.
    while (m_col < columnCount())
        if (!incrementColumn()) return false;
    m_row += 1;
    // The column offset equals the row's length only now that all columns are passed, so it is
    // added before it is reset.
    m_rowpos += m_colpos;
    m_col = 0;
    m_colpos = 0;
    return true;
}

bool ResultDataIterator::setRow(int row) {
    // row == m_rows is accepted and stands behind the last row, where getColumnData finds nothing.
    if (row < 0 || row > m_rows) return false;
    // Offsets of earlier rows are not kept, so going back means walking again from row 0.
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
    // An earlier column is found again from the start of the row; a later one is reached from the
    // current column.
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
    // Level 4 sizes three types differently, and for them 0 can only mean cut off. For the others
    // 0 means no size of its own, and the start is still returned.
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
    // 0 stands for "none known", so incrementColumn then sizes the value itself.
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
    // With a smaller capacity the iterator stops behind the last column located, and getColumnData
    // can go on from there.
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
        // Stored before the check for size 0, so a value without a size still counts: a level 1
        // BOOLEAN followed by a TINYINT gives 1.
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
    // Nothing is held before the first set or after an earlier release, so the destructor can
    // always call this.
    if (rawPart == nullptr) return;
    void* copy = rawPart;
    rawPart = nullptr;
    m_allocator->deallocate(copy);
    m_datasize = 0;
    m_iterator = ResultDataIterator(DataFormatVersion_Level1);
}

void HeapResultSetPart::forgetData() {
    // Drops the pointer to the block, so that release finds nothing to free.
    static_cast<Part&>(*this) = Part();
    m_datasize = 0;
    m_iterator = ResultDataIterator();
}

void HeapResultSetPart::adopt(ClientConnectionID clientconnectionid, const Part& part, void* copy, std::size_t size,
                              DataFormatVersionEnum dataformat, ubxc::allocator& allocator,
                              const DataTypeCodeEnum* dataTypesBegin, const DataTypeCodeEnum* dataTypesEnd) {
    const std::size_t length = part.getBufferLength();
    // The block must have room for the header and the buffer; the size is not checked here.
    std::memcpy(copy, part.getRawPart(), PartHeader + length);
    m_clientconnectionid = clientconnectionid;
    // Must run before m_allocator changes, because the old block goes back to the allocator it
    // came from.
    release();
    rawPart = static_cast<RawPart*>(copy);
    m_allocator = &allocator;
    // This is the size of the whole block. The iterator gets only the part's own length, so spare
    // room in a larger block is not read as rows.
    m_datasize = size;
    const int rows = part.getArgumentCount();
    // A negative row count is taken as no rows.
    m_iterator = ResultDataIterator(static_cast<const unsigned char*>(copy) + PartHeader, length, rows < 0 ? 0 : rows,
                                    dataformat, dataTypesBegin, dataTypesEnd);
}

void HeapResultSetPart::set(ClientConnectionID clientconnectionid, const ResultSetPart& part,
                            DataFormatVersionEnum dataformat, ubxc::allocator& allocator,
                            const DataTypeCodeEnum* dataTypesBegin, const DataTypeCodeEnum* dataTypesEnd) {
    const std::size_t n = std::size_t(part.getBufferLength()) + PartHeader;
    // Allocation happens before adopt is entered, so when it throws, the holder still has its
    // former copy.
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
    // The block must come from the given allocator, since release returns it there.
    adopt(clientconnectionid, part, data, datasize, dataformat, allocator, dataTypesBegin, dataTypesEnd);
}

} // namespace KELDOR
