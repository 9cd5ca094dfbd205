// The reading side of one result set: converts column values of the rows
// the last fetch delivered into application buffers, piece by piece when
// asked, and hosts the read-LOBs of the set's LOB columns so that every LOB
// handle a column yields reads, measures, searches, keeps alive and closes
// its value through it. Owned by its result set, which outlives it.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/impl/connection/ConnectionItem.hpp"
#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Interfaces/KELDOR/impl/lob/LOBHost.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeItem.hpp"
#include "Encoding/ClientRetcode.hpp"
#include "ubx/ext/vector.hpp"

namespace KELDOR {

class FetchChunk;
class ResultSet;
namespace Conversion {
class Translator;
}  // namespace Conversion

class RowSet : public ConnectionItem, public RuntimeItem, public ReadLOBHost {
public:
    explicit RowSet(ResultSet& resultset);
    ~RowSet() override;

    ReadLOBHost* getGetvalHost() override { return this; }
    int64_t getDefaultRow();

    // Column `columnindex` (from 1) of `row` (absolute; -1 the current
    // row) into the buffer. Without a start position a repeated call on the
    // same column continues where the last piece ended.
    KELDOR_Retcode getObject(int columnindex, void* buf, KELDOR_Length buflen, KELDOR_HostType datatype,
                             KELDOR_Length* lengthindicator, bool terminate, KELDOR_Length* startpos, int64_t row,
                             bool calledFromLOB);

    // ---- the read host of the LOB handles of this row set ----
    KELDOR_Retcode closeLOB(LOB* lob) override;
    KELDOR_Retcode getData(LOB* lob, void* data, KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                           KELDOR_Length* posindicator, bool terminate, bool calledFromLOB) override;
    KELDOR_Retcode getData(LOB* lob, void* data, KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                           KELDOR_Length* posindicator, void* pattern, KELDOR_Length patternLength,
                           KELDOR_Length* patternPosition, bool terminate, bool calledFromLOB) override;
    KELDOR_Length getLength(LOB* lob) override;
    KELDOR_Retcode setKeepAlive(bool keepalive, ConnectionItem** lobconnectionitem, LOB** lobdata,
                                bool notrace) override;

    KELDOR_Retcode setPos(uint32_t pos);
    KELDOR_Retcode fetch();

    // ---- whole-row reads (RowSetRowRead.cpp) ----
    // Checks once for the current row what getObject checks on every
    // value. True when readRowValue may read the row's non-LOB columns;
    // false while a trace is on, a check fails or the table of the row's
    // value starts finds no memory, getObject then reading and reporting
    // as usual.
    bool beginRowRead();
    // Column `columnindex` (from 1, not a LOB column) of the row that
    // beginRowRead checked, from its start and whole, converted as
    // getObject converts it, without a terminator, the piece bookkeeping
    // or the trace. Leaves no error: on any outcome other than KELDOR_OK
    // the caller reads the value again through getObject.
    KELDOR_Retcode readRowValue(int columnindex, void* buf, KELDOR_Length buflen, KELDOR_HostType datatype,
                                KELDOR_Length* lengthindicator);
    // The bytes of character column `columnindex` of the row beginRowRead
    // checked, as the server sent them (CESU-8), for a caller that decodes
    // them itself: KELDOR_OK with `data` and `length` (KELDOR_IND_NULL for
    // NULL), or KELDOR_NOT_OK where the value is no classic character value
    // or the conversions would chop its blanks; the caller then converts it.
    KELDOR_Retcode readRowText(int columnindex, const unsigned char** data, KELDOR_Length* length);
    // Whether the result set's next() reaches its next row among the rows
    // in memory, with no LOB handle to give up: next() then sends nothing.
    bool nextRowInMemory() const;

    // The error object of this row set, as the public interface reads it.
    Error& error() const { return m_error; }

private:
    // The result set resets the piece offset of its LOB host.
    friend class ResultSet;

    ResultSet* m_resultset;
    int32_t m_lastgetobjectcolumn;
    // The row of the value m_offset reads on in: a value of another row of
    // the row set is read from its start, like one of another column.
    int64_t m_lastgetobjectrow = 0;
    KELDOR_Length m_offset;
    // The last read delivered the end of its value in pieces: a read that
    // goes on from there finds no more data.
    bool m_readtoend = false;
    // What beginRowRead found for its row: the row (absolute), the column
    // translators and their count, the chunk, and in the classic layout
    // where each column's value starts (the first m_rowreadlocated ones).
    int64_t m_rowreadrow = 0;
    Conversion::Translator* const* m_rowreadtranslators = nullptr;
    int m_rowreadcolumns = 0;
    FetchChunk* m_rowreadchunk = nullptr;
    ubxc::vector<const unsigned char*> m_rowreadstarts;
    int m_rowreadlocated = 0;

    // Whether a LOB handle's row lies in the current row set. Rows keep the
    // numbering of the chunk they were read from, which counts from the end
    // (negative) while the result's row count is unknown.
    bool isLOBRowInReach(int64_t row) const;
    // Puts the current chunk's data on `row` for a read; false, with the
    // error set, when the chunk does not hold that row.
    bool positionDataOn(int64_t row);
    // KELDOR_OK while the session is connected and the result set open;
    // otherwise the error says which (the caller has cleared it).
    KELDOR_Retcode assertReadable();
    // The result of a read of a LOB handle: a failure recorded on this row
    // set is handed on to the LOB's item, the error its handle reports.
    KELDOR_Retcode handOnToLOB(const LOB& lob, KELDOR_Retcode rc);
    // The search of a LOB handle's getData with a pattern.
    KELDOR_Retcode findInLOB(LOB* lob, void* data, KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                             KELDOR_Length* posindicator, void* pattern, KELDOR_Length patternLength,
                             KELDOR_Length* patternPosition, bool terminate);
    // t is the column's translator, which getObject has looked up already.
    KELDOR_Retcode getNonLOBObject(Conversion::Translator* t, int columnindex, void* buf, KELDOR_Length buflen,
                                   KELDOR_HostType datatype, KELDOR_Length* lengthindicator, bool terminate,
                                   KELDOR_Length* startpos, int64_t row);
    KELDOR_Retcode getLOBObject(int columnindex, void* buf, KELDOR_Length buflen, KELDOR_HostType datatype,
                                KELDOR_Length* lengthindicator, bool terminate, KELDOR_Length* startpos, int64_t row,
                                bool calledFromLOB);
    // Registers a read-LOB; on allocation failure it is destroyed, the
    // failure recorded and false returned.
    bool registerReadLOB(Conversion::ReadLOB* readlob);
    // A new SQL trace record: the header, the cursor name and the result
    // set id.
    void writeCursorTrace(ubxc::basic_ostream<char>& os, const char* header) const;
    // The SQL trace stream for the records of a value read, or null.
    ubxc::basic_ostream<char>* sqlTraceOnRead();
};

// The row set of a result set that may be changed: no operations of its
// own; the public updatable handle answers its row operations itself.
class UpdatableRowSet : public RowSet {
public:
    explicit UpdatableRowSet(ResultSet& resultset);
};

}  // namespace KELDOR
