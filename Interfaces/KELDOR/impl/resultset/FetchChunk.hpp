// One block of a result's rows on the client: a heap copy of the rows part
// of one reply, the window of row numbers it covers, its current row, and
// what the reply said about the result's beginning and end.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/impl/translators/HeapResultSetPart.hpp"
#include "Interfaces/KELDOR/impl/translators/ResultDataHolders.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeItem.hpp"
#include "Encoding/ClientRetcode.hpp"
#include "api/Communication/Protocol/StatementParts.hpp"

namespace KELDOR {

class ConnectionItem;
class Error;
class FetchInfo;

// Row numbers count from 1; a negative number counts from the end (-1 is
// the last row). A chunk keeps the numbering of the fetch that produced it
// (positive for a fetch from a known row, negative for one positioned from
// the end while the row count was unknown) and translates a number of the
// other sign once the result set has told it the row count.
//
// Owned by one result set (or, until it hands it over, the statement that
// built it); used by one thread at a time. A chunk that gave its buffer to
// its successor must not read rows again. Not copyable.
class FetchChunk : public RuntimeItem {
public:
    enum Type {
        TYPE_FIRST = 1,
        TYPE_LAST = 2,
        TYPE_ABSOLUTE_UP = 3,
        TYPE_ABSOLUTE_DOWN = 4,
        TYPE_RELATIVE_UP = 5,
        TYPE_RELATIVE_DOWN = 6,
    };

    // Checks a rows part before a chunk is built from it: the columnar
    // layout (kind 9) cannot be read by this client and is refused, and so
    // is a part whose rows do not fill its data exactly (a negative row
    // count, a length or record size that reaches past the data, bytes
    // left over behind the last row) or whose attributes contradict each
    // other or its rows (see hasConsistentAttributes). Records
    // KELDOR_ERR_INVALID_REPLYPACKET in `error` (on behalf of `citem`) and
    // returns KELDOR_NOT_OK when the part is refused. An empty part passes.
    static KELDOR_Retcode checkResultPart(const Communication::Protocol::Part& part, const FetchInfo* fetchinfo,
                                          ConnectionItem& citem, Error& error);
    // The same test without recording: true when the part may be held.
    static bool isAcceptableResultPart(const Communication::Protocol::Part& part, const FetchInfo* fetchinfo);
    // False for a rows part marked both last and followed by a next part,
    // or marked "row not found" while it holds rows.
    static bool hasConsistentAttributes(const Communication::Protocol::Part& part);

    // Whether the constructor tests its rows part (a walk over every value)
    // or takes it as checkResultPart accepted it just before.
    enum class PartCheck { Test, AlreadyAccepted };

    // Builds the chunk from the rows part of a reply (first part of kind 5,
    // 9 or 66 of its segment). `previouschunk` may be null; when its buffer
    // is large enough the new chunk takes it over. The two counters are the
    // statement's rows-fetched and bytes-read counters. `fetchinfo` must be
    // set whenever the part has data. `resultsettype` is the statement's
    // result set type (1: forward-only). A part that checkResultPart refuses
    // gives an empty chunk that holds the result's end (it is last), so
    // that no fetch continues behind rows nobody read; with
    // PartCheck::AlreadyAccepted the caller has had the very part accepted. Throws ubxc::bad_alloc when the copy cannot be
    // allocated (nothing is kept then).
    FetchChunk(RuntimeItem& runtimeitem, Type type, int64_t absolutestartrow,
               Communication::Protocol::ResultSetPart& resultsetpart, ClientConnectionID clientconnectionid,
               int64_t maxrows, int64_t rowsinresultset, FetchChunk* previouschunk, unsigned int* fetchrowscounter,
               uint64_t* datareadsizecounter, FetchInfo* fetchinfo, int resultsettype,
               PartCheck partcheck = PartCheck::Test);
    ~FetchChunk();
    FetchChunk(const FetchChunk&) = delete;
    FetchChunk& operator=(const FetchChunk&) = delete;

    // Moves the current row by relativepos within the chunk; false (nothing
    // changed) when that leaves the chunk.
    bool move(int64_t relativepos);
    // Makes row number `row` current when the chunk holds it.
    bool setRow(int64_t row);
    // Whether the chunk holds row number `row`; changes nothing.
    bool containsRow(int64_t row) const;
    // Puts the data holder on row number `row` (the chunk's own numbering)
    // for a read of its values, leaving the current row as it is; false
    // when the chunk does not hold the row or its data cannot be walked to it.
    bool positionDataOn(int64_t row);

    int64_t getStart() const { return m_startindex; }
    int64_t getEnd() const { return m_endindex; }
    int64_t getSize() const { return m_chunksize; }
    int64_t getCurrentOffset() const { return m_currentoffset; }
    int64_t getLogicalPos() const { return m_startindex + m_currentoffset; }
    int64_t getRowsInResultSet() const { return m_rowsinresultset; }
    bool isFirst() const { return m_first; }
    bool isLast() const { return m_last; }
    bool isResultSetClosed() const { return m_cursorclosed; }
    bool isForward() const { return m_type == TYPE_FIRST || m_type == TYPE_ABSOLUTE_UP || m_type == TYPE_RELATIVE_UP; }
    Type getType() const { return m_type; }
    HeapResultSetPart* getDataPart() { return &m_classicpart; }
    HeapColumnarData* getColumnarData() { return &m_columnardata; }
    HeapRowSlotData* getRowSlotData() { return &m_rowslotdata; }
    bool isRowSlot() const { return m_rowslotdata.hasData(); }
    // Columnar data are never held (they are refused), so always false.
    bool isColumnar() const { return m_columnardata.hasData(); }
    FetchInfo* getFetchInfo() const { return m_fetchinfo; }

    void setRowsInResultSet(int64_t rows) { m_rowsinresultset = rows; }
    // Rows a row set of rowsetsize rows gets from the current row on.
    unsigned int getFetchedRowSetRows(unsigned int rowsetsize) const;

private:
    Type m_type;
    int64_t m_rowsinresultset;  // -1 while unknown
    int64_t m_chunksize;
    int64_t m_startindex;
    int64_t m_endindex;
    int64_t m_currentoffset;
    int64_t m_absolutestartrow;
    int64_t m_maxrows;  // 0 or less: no limit
    bool m_last;
    bool m_first;
    bool m_cursorclosed;
    bool m_closeiflast;  // the server closes a forward-only result without LOBs at its end
    HeapResultSetPart m_classicpart;
    HeapColumnarData m_columnardata;
    HeapRowSlotData m_rowslotdata;
    FetchInfo* m_fetchinfo;  // not owned

    void initialize(const Communication::Protocol::Part& part);
    void fillHolder(const Communication::Protocol::ResultSetPart& part, ClientConnectionID clientconnectionid,
                    FetchChunk* previouschunk);
    void unsafeMove(int64_t relativepos);
    // Puts the holder that holds the rows on the chunk row at `offset`.
    void positionHolder(int64_t offset);
    // The buffer hand-over between successive chunks.
    std::size_t getDataSize() const { return m_classicpart.getDataSize(); }
    void* getData() const { return m_classicpart.getRawPart(); }
    void invalidate();
};

}  // namespace KELDOR
