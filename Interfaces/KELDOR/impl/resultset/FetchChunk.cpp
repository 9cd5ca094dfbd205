// Fetch chunks: building one from a reply's rows part (with the buffer
// hand-over from its predecessor), its window of row numbers, and the
// moves of its current row.
#include "Interfaces/KELDOR/impl/resultset/FetchChunk.hpp"

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/resultset/FetchInfo.hpp"
#include "api/Communication/Protocol/ByteAccess.hpp"
#include "api/Communication/Protocol/Layout.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

namespace {

// The smallest row-slot record: record size, group table header, LOB table header.
constexpr std::size_t RowSlotRecordHeader = 12;
constexpr int ForwardOnly = 1;

// The call trace of a chunk goes through its fetch information's connection.
TraceController* traceOf(const FetchInfo* fetchinfo) {
    return traceControllerOf(static_cast<const ConnectionItem*>(fetchinfo));
}

// Whether a type code gives its values a size in the classic layout (a
// value of a code without one cannot be stepped over; its translator reads
// it when it is the last one read).
bool hasClassicSize(DataTypeCodeEnum typecode, DataFormatVersionEnum dataformat) {
    static const unsigned char zeros[32] = {};
    const ResultDataIterator probe(dataformat);
    return probe.getColumnSize(typecode, zeros, sizeof zeros) != 0;
}

// Whether the rows of a classic part fill its data exactly: every value of
// every row is stepped over and the last row ends where the data ends (a
// row count or a length that disagrees with the data leaves bytes over).
// A walk may stop only at a value whose type code has no size, which the
// holder does not step over either; the end is then not known.
bool classicRowsFit(const Part& part, int rows, const FetchInfo& fetchinfo) {
    const DataFormatVersionEnum dataformat = fetchinfo.getDataFormatVersion();
    const DataTypeCodeEnum* types = fetchinfo.getDataTypesBegin();
    ResultDataIterator walk(part.getReadData(), part.getBufferLength(), rows, dataformat, types,
                            fetchinfo.getDataTypesEnd());
    for (int row = 1; row <= rows; ++row) {
        if (!walk.setRow(row)) {
            const bool dataEnded = walk.rowOffset() + walk.columnOffset() >= walk.dataSize();
            return !dataEnded && !hasClassicSize(types[walk.currentColumn()], dataformat);
        }
    }
    return walk.rowOffset() == walk.dataSize();
}

// Whether the records of a row-slot part, each with its group and LOB
// tables and its fixed slot, fill the part's data exactly.
bool rowSlotRecordsFit(const Part& part, int rows) {
    const std::size_t length = part.getBufferLength();
    const unsigned char* data = part.getReadData();
    std::size_t record = 0;
    for (int r = 0; r < rows; ++r) {
        if (record > length || length - record < RowSlotRecordHeader) return false;
        const unsigned char* p = data + record;
        const std::size_t recordSize = load<std::uint32_t>(p);
        const std::size_t groups = load<std::uint16_t>(p + 4);
        const std::size_t lobTable = 8 + 4 * groups;
        if (lobTable + 4 > length - record) return false;
        const std::size_t lobs = load<std::uint16_t>(p + lobTable);
        const std::size_t fixedSlot = record + lobTable + 4 + 4 * lobs;
        if (fixedSlot > length || recordSize > length - fixedSlot) return false;
        record = fixedSlot + recordSize;
    }
    return record == length;
}

} // namespace

bool FetchChunk::hasConsistentAttributes(const Part& part) {
    if (part.isEmpty()) return true;
    // The last part of a result has no next one; a part that found no row
    // holds none.
    const bool lastAndNext = part.hasAttribute(PartAttr_LastPacket) && part.hasAttribute(PartAttr_NextPacket);
    const bool noRowButRows = part.hasAttribute(PartAttr_Row_not_found) && part.getArgumentCount() != 0;
    return !lastAndNext && !noRowButRows;
}

bool FetchChunk::isAcceptableResultPart(const Part& part, const FetchInfo* fetchinfo) {
    if (part.isEmpty()) return true;
    if (!hasConsistentAttributes(part)) return false;
    const int rows = part.getArgumentCount();
    if (rows < 0) return false;
    // A part without rows holds no data either.
    if (rows == 0) return part.getPartKind() != PartKind_ColumnResultSet && part.getBufferLength() == 0;
    if (fetchinfo == nullptr) return false;
    const std::size_t length = part.getBufferLength();
    switch (part.getPartKind()) {
    case PartKind_ResultSet: {
        // Every value takes at least one byte.
        const std::size_t columns = fetchinfo->getDataTypesEnd() - fetchinfo->getDataTypesBegin();
        return columns != 0 && std::size_t(rows) * columns <= length && classicRowsFit(part, rows, *fetchinfo);
    }
    case PartKind_RowSlotImageResultSet:
        return std::size_t(rows) * RowSlotRecordHeader <= length && rowSlotRecordsFit(part, rows);
    default:
        // The columnar layout is not read by this client: refusing it is
        // better than reading every value as NULL.
        return false;
    }
}

KELDOR_Retcode FetchChunk::checkResultPart(const Part& part, const FetchInfo* fetchinfo, ConnectionItem& citem,
                                           Error& error) {
    if (isAcceptableResultPart(part, fetchinfo)) return KELDOR_OK;
    error.setRuntimeError(citem, KELDOR_ERR_INVALID_REPLYPACKET);
    return KELDOR_NOT_OK;
}

FetchChunk::FetchChunk(RuntimeItem& runtimeitem, Type type, int64_t absolutestartrow, ResultSetPart& resultsetpart,
                       ClientConnectionID clientconnectionid, int64_t maxrows, int64_t rowsinresultset,
                       FetchChunk* previouschunk, unsigned int* fetchrowscounter, uint64_t* datareadsizecounter,
                       FetchInfo* fetchinfo, int resultsettype, PartCheck partcheck)
    : RuntimeItem(runtimeitem), m_type(type), m_rowsinresultset(rowsinresultset), m_chunksize(0), m_startindex(0),
      m_endindex(0), m_currentoffset(0), m_absolutestartrow(absolutestartrow), m_maxrows(maxrows), m_last(false),
      m_first(false), m_cursorclosed(false), m_closeiflast(false), m_columnardata(runtimeitem.allocator()),
      m_rowslotdata(runtimeitem.allocator()), m_fetchinfo(fetchinfo) {
    TracedCall call(traceOf(fetchinfo), "FetchChunk::FetchChunk");
    if (resultsettype == ForwardOnly && fetchinfo != nullptr && !fetchinfo->hasLOBColumn()) m_closeiflast = true;
    if (resultsetpart.isEmpty()) return;
    if (partcheck == PartCheck::Test && !isAcceptableResultPart(resultsetpart, fetchinfo)) {
        // Nothing of the part is held. The chunk stands for the result's
        // end, so that no fetch goes on behind rows that nobody read.
        m_last = true;
        return;
    }
    if (fetchrowscounter != nullptr) *fetchrowscounter += static_cast<unsigned>(resultsetpart.getArgumentCount());
    if (datareadsizecounter != nullptr) *datareadsizecounter += resultsetpart.getBufferLength();
    fillHolder(resultsetpart, clientconnectionid, previouschunk);
    initialize(resultsetpart);
}

FetchChunk::~FetchChunk() = default;

void FetchChunk::fillHolder(const ResultSetPart& part, ClientConnectionID clientconnectionid,
                            FetchChunk* previouschunk) {
    const DataFormatVersionEnum dataformat = m_fetchinfo->getDataFormatVersion();
    const DataTypeCodeEnum* begin = m_fetchinfo->getDataTypesBegin();
    const DataTypeCodeEnum* end = m_fetchinfo->getDataTypesEnd();
    switch (part.getPartKind()) {
    case PartKind_ResultSet: {
        const std::size_t needed = std::size_t(part.getBufferLength()) + layout::PartHeaderSize;
        if (previouschunk != nullptr && previouschunk->getData() != nullptr && previouschunk->getDataSize() >= needed) {
            // The previous chunk's buffer is big enough: reuse it, so that a
            // steady stream of chunks allocates once.
            ubxc::allocator& owner = *previouschunk->m_classicpart.allocator();
            void* buffer = previouschunk->getData();
            const std::size_t capacity = previouschunk->getDataSize();
            previouschunk->invalidate();
            m_classicpart.set(clientconnectionid, part, buffer, capacity, dataformat, owner, begin, end);
        } else {
            m_classicpart.set(clientconnectionid, part, dataformat, allocator(), begin, end);
        }
        break;
    }
    case PartKind_ColumnResultSet:
        m_columnardata.set(clientconnectionid, part, dataformat, m_fetchinfo->isServerBigEndian());
        break;
    default:
        m_rowslotdata.set(clientconnectionid, part, dataformat, begin, end);
        break;
    }
}

void FetchChunk::invalidate() {
    // Forget the buffer without freeing it: its new owner frees it.
    m_classicpart.forgetData();
}

void FetchChunk::initialize(const Part& part) {
    TracedCall call(traceOf(m_fetchinfo), "FetchChunk::initialize");
    const int64_t rows = part.isEmpty() ? 0 : part.getArgumentCount();
    const int64_t R = m_rowsinresultset;
    const int64_t A = m_absolutestartrow;
    m_currentoffset = 0;
    m_chunksize = rows;
    if (A > 0 || R == -1) {
        m_startindex = A;
        m_endindex = A + rows - 1;
    } else if (A < 0) {
        m_startindex = R + 1 + A;
        m_endindex = m_startindex + m_chunksize - 1;
    } else {
        // Start row 0 with a known row count has no settled meaning; the
        // window then lies behind the result's end and holds no row of it.
        m_startindex = R + rows;
        m_endindex = R + 2 * rows - 1;
    }
    if (ubxc::basic_ostream<char>* os = get_tracestream(static_cast<const ConnectionItem*>(m_fetchinfo), TRACE_SQL)) {
        *os << "FETCH BUFFER START: " << m_startindex << ubxc::endl
            << "FETCH BUFFER END  : " << m_endindex << ubxc::endl;
    }
    if (!part.isEmpty()) {
        const unsigned char attributes = part.getAttributes();
        const bool lastPacket = (attributes & (1u << PartAttr_LastPacket)) != 0;
        const bool closed = (attributes & (1u << PartAttr_ResultSetClosed)) != 0;
        if (closed || (lastPacket && m_closeiflast)) m_cursorclosed = true;
        if (lastPacket) {
            if (m_type == TYPE_FIRST || m_type == TYPE_LAST || m_type == TYPE_RELATIVE_DOWN) m_first = true;
            m_last = true;
        }
    }
    if (m_startindex == 1) m_first = true;
    if (m_endindex == -1) m_last = true;
    if (m_maxrows > 0 && isForward() && m_maxrows <= m_endindex) {
        // The rows beyond the limit stay in the holder, out of reach.
        m_endindex = m_maxrows;
        m_last = true;
        m_chunksize = m_maxrows - m_startindex + 1;
    }
}

void FetchChunk::unsafeMove(int64_t relativepos) {
    m_currentoffset += relativepos;
    positionHolder(m_currentoffset);
}

void FetchChunk::positionHolder(int64_t offset) {
    const int row = static_cast<int>(offset);
    if (isRowSlot()) {
        m_rowslotdata.setRowOffset(static_cast<std::size_t>(row));
    } else {
        m_classicpart.setRowOffset(row);
    }
}

bool FetchChunk::positionDataOn(int64_t row) {
    if (row < m_startindex || row > m_endindex) return false;
    const int64_t offset = row - m_startindex;
    if (isRowSlot()) {
        positionHolder(offset);
        return m_rowslotdata.getRowOffset() == static_cast<std::size_t>(offset);
    }
    // A holder already on the row keeps its column position, so that the
    // columns of one row read in order are stepped over once.
    if (m_classicpart.iterator().currentRow() != offset) positionHolder(offset);
    return m_classicpart.iterator().currentRow() == offset;
}

bool FetchChunk::move(int64_t relativepos) {
    TracedCall call(traceOf(m_fetchinfo), "FetchChunk::move");
    if (ubxc::basic_ostream<char>* s = call.arguments()) *s << "relativepos=" << relativepos << ubxc::endl;
    const int64_t target = m_currentoffset + relativepos;
    if (target < 0 || target >= m_chunksize) return false;
    unsafeMove(relativepos);
    return true;
}

bool FetchChunk::setRow(int64_t row) {
    TracedCall call(traceOf(m_fetchinfo), "FetchChunk::setRow");
    const int64_t S = m_startindex, E = m_endindex, C = m_currentoffset, R = m_rowsinresultset;
    if (S <= row && row <= E) {
        unsafeMove(row - S - C);
        return call.result(true);
    }
    if (isForward() && m_last && row < 0 && row >= S - 1 - E) {
        // Counted back from the chunk's last row, the last of the result.
        unsafeMove(E + 1 + row - S - C);
        return call.result(true);
    }
    if (!isForward() && m_first && row > 0 && row <= E + 1 - S) {
        // Counted from the chunk's first row, the first of the result.
        unsafeMove(row - 1 - C);
        return call.result(true);
    }
    // Translate once into the chunk's own numbering. Translating again
    // would walk a row before the first one around to a row of the result.
    if (R == -1) return call.result(false);
    int64_t translated = 0;
    if (S < 0 && row > 0) {
        translated = row - R - 1;
    } else if (S > 0 && row < 0) {
        translated = R + 1 + row;
    } else {
        return call.result(false);
    }
    if (translated < S || translated > E) return call.result(false);
    unsafeMove(translated - S - C);
    return call.result(true);
}

bool FetchChunk::containsRow(int64_t row) const {
    TracedCall call(traceOf(m_fetchinfo), "FetchChunk::containsRow");
    const int64_t S = m_startindex, E = m_endindex, R = m_rowsinresultset;
    if (S <= row && row <= E) return call.result(true);
    if (isForward() && m_last && row < 0) return call.result(row >= S - 1 - E);
    if (!isForward() && m_first && row > 0) return call.result(row <= E + 1 - S);
    if (R == -1) return call.result(false);
    if (S < 0 && row > 0) {
        const int64_t translated = row - R - 1;
        return call.result(S <= translated && translated <= E);
    }
    if (S > 0 && row < 0) {
        const int64_t translated = R + 1 + row;
        return call.result(S <= translated && translated <= E);
    }
    return call.result(false);
}

unsigned int FetchChunk::getFetchedRowSetRows(unsigned int rowsetsize) const {
    const int64_t left = m_chunksize - m_currentoffset;
    return static_cast<int64_t>(rowsetsize) < left ? rowsetsize : static_cast<unsigned int>(left < 0 ? 0 : left);
}

}  // namespace KELDOR
