// The client's cursor over one server result: construction from an execute
// reply, lifecycle and settings, the fetch commands that bring further
// chunks of rows, navigation, and column binding and value retrieval.
//
// Ownership: a result set belongs to the statement that produced it (which
// outlives it); it owns its fetch information, its current chunk and its
// row set object from the constructor call on, also when the constructor
// throws. It never owns the statement.
//
// Threads: no lock of its own; one caller moves and reads a result set at a
// time. The only locks taken on its behalf are the connection's (the spin
// lock of the physical connection set while the packet-size limit copies
// one map reference, the status lock inside closeCursor).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Interfaces/KELDOR/Conversion/DataConversion.hpp"
#include "Interfaces/KELDOR/Conversion/HostType.hpp"
#include "Interfaces/KELDOR/impl/connection/ConnectionItem.hpp"
#include "Interfaces/KELDOR/impl/translators/Parameter.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSet.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Statement.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeItem.hpp"
#include "Interfaces/KELDOR/impl/connection/StatementID.hpp"
#include "Interfaces/KELDOR/impl/resultset/WorkloadReplayContext.hpp"
#include "api/Communication/Protocol/ProtocolCodes.hpp"
#include "ubx/ext/vector.hpp"
#include "ubx/ostream.hpp"
#include "ubx/string.hpp"

namespace Communication::Protocol {
class Part;
class ReplySegment;
}

namespace KELDOR {

class ResultSetOwner;
class FetchInfo;
class FetchChunk;
class RowSet;
class UpdatableRowSet;
class ResultSetMetaData;
class ReadLOBHost;
class EncodedString;
class TraceController;
class TracedCall;
class ReplyPacket;
class HeapResultSetPart;
class HeapRowSlotData;

namespace Conversion {
class Translator;
class ReadLOB;
}  // namespace Conversion

class ResultSet : public RuntimeItem, public ConnectionItem {
    // The row set reads and fills rows through the result's state.
    friend class RowSet;
    // Sets the position for the tests of this folder.
    friend struct ResultSetPositionTesting;

public:
    enum PositionState {
        POSITION_BEFORE_FIRST = 1,
        POSITION_INSIDE = 2,
        POSITION_AFTER_LAST = 3,
        POSITION_NOT_AVAILABLE = 4,
    };
    enum MaxRowsOutsideResultState {
        MAXROWS_INSIDE_RESULT = 1,
        MAXROWS_OUTSIDE_RESULT_UNKNOWN = 0,
        MAXROWS_OUTSIDE_RESULT = -1,
    };

    // The largest fetch size one request can carry: the fetch size part is
    // a signed 32-bit value.
    static constexpr int64_t MAX_WIRE_FETCHSIZE = 2147483647;
    // The largest fetch size the setter accepts and the statement's default.
    static constexpr int64_t MAX_FETCHSIZE = 32767;

    // Takes over fetchinfo and firstchunk (either may be null; firstchunk
    // is null when the reply found no row). Throws ubxc::exception when the
    // row status array, the row set or the installation of the first chunk
    // fails; both objects are deleted before the exception leaves.
    ResultSet(ResultSetOwner& statement, FetchInfo* fetchinfo, FetchChunk* firstchunk,
              KELDOR_Statement::ResultSetType type, KELDOR_Statement::ConcurrencyType concurrency, int64_t fetchsize,
              int64_t maxrows, bool empty, bool cursorclosed, KELDOR_Statement::HoldabilityType holdability,
              int64_t transactioncount, bool hascachedviewtimestamp, uint32_t cvts_maxage,
              uint64_t cvts_lastrefreshts, bool hasworkloadreplayresulthash, const ubxc::string& wrctx_resulthash);
    // Sends nothing: close or drop a result set first to release the
    // server cursor.
    ~ResultSet() override;
    ResultSet(const ResultSet&) = delete;
    ResultSet& operator=(const ResultSet&) = delete;

    // The read-only row set's LOB host; null without one.
    ReadLOBHost* getGetvalHost() override;

    // ---- Lifecycle ----
    // The public close: clears the error first; a failure stays in it.
    void close();
    // The statement's silent close before it deletes the result set.
    void drop();
    // KELDOR_OK while the connection is open, the result set not closed and
    // still valid in its transaction.
    KELDOR_Retcode assertNotClosed();
    // assertNotClosed for a caller that has just found the connection open:
    // the same result without asking the connection a second time (the row
    // set's value read checks the connection itself on every value).
    KELDOR_Retcode assertNotClosedWhileConnected();
    // KELDOR_OK unless a fetch failed, a reconnect invalidated the result
    // set, it is closed or its transaction ended.
    KELDOR_Retcode assertValid();

    // ---- Settings ----
    KELDOR_Retcode setFetchSize(int64_t fetchsize);
    int64_t getFetchSize();
    // The fetch size from the packet size and the estimated row size.
    void limitFetchSize();
    // Makes the next positioning of a scrollable result send a request.
    void forceFetchCommand();
    KELDOR_Retcode setRowSetSize(uint32_t rowsetsize);
    KELDOR_Retcode setRowSetSizeInternal(uint32_t rowsetsize, Error& error);
    uint32_t getRowSetSize();
    uint32_t getRowSetSizeInternal() const { return m_rowsetsize; }

    // ---- Accessors ----
    ResultSetMetaData* getResultSetMetaData();
    int32_t getColumnCount() const;
    const ResultSetID& getResultSetID() const;
    const EncodedString& getCursorName() const;
    int64_t getResultCount();
    int64_t getServerProcessingTime();
    const WorkloadReplayContext& getWorkloadReplayContext();
    const int* getRowStatus();
    RowSet* getRowSet();
    int64_t getDefaultRow();
    uint32_t getFetchedRows();
    ResultSetOwner& getStatement() const { return m_statement; }
    FetchInfo* getFetchInfo() const { return m_fetchinfo; }
    FetchChunk* getCurrentChunk() const { return m_currentchunk; }
    PositionState getPositionState() const { return m_positionstate; }
    bool isEmpty() const { return m_empty; }
    bool isClosed() const { return m_closed; }
    bool isCursorClosed() const { return m_cursorclosed; }
    const ubxc::string& getWorkloadReplayResultHash() const { return m_wrctx_resulthash; }
    bool hasWorkloadReplayResultHash() const { return m_hasworkloadreplayresulthash; }
    // Forgets the server's result hash of a captured workload.
    void clearWorkloadReplayResultHash() {
        m_wrctx_resulthash.clear();
        m_hasworkloadreplayresulthash = false;
    }
    bool isUpdatable() const { return m_concurrency == KELDOR_Statement::CONCUR_UPDATABLE; }
    KELDOR_ResultSet::RecordFormat getRecordFormat() const { return m_recordFormat; }
    // The row set of a read-only result (null for an updatable one), without
    // the checks and trace of getRowSet: the whole-row reads use it per row.
    RowSet* readOnlyRowSet() const { return m_rowset; }
    // The bound columns (index 0 is column 1), which a row set fill writes
    // through, and the row status array it fills.
    ubxc::vector<Parameter>& columnBindings() { return m_parameters; }
    ubxc::vector<int>& rowStatuses() { return m_rowstatus; }
    // 0: column-wise arrays; otherwise the byte size of one row record.
    size_t getBindingType() const { return m_binding_type; }
    // The row set that hosts the result's LOBs: the read-only or the
    // updatable one, null without either.
    RowSet* lobHostRowSet() const;
    // The absolute row of the row set's first row.
    int64_t getRowSetStartRow() const { return m_rowsetstartrow; }

    // ---- Navigation ----
    KELDOR_Retcode next();
    KELDOR_Retcode previous();
    KELDOR_Retcode first();
    KELDOR_Retcode last();
    KELDOR_Retcode absolute(long row);
    KELDOR_Retcode relative(long relativePos);
    // Puts a scrollable cursor before its first row, as a public move: the
    // error cleared first, the LOBs of the row left behind given up, no
    // request. KELDOR_NO_DATA_FOUND once there, as a move that reaches no
    // row; a forward-only result refuses it (-10503) and keeps its row.
    // (absolute(0) leaves the cursor where it stands.)
    KELDOR_Retcode moveBeforeFirst();
    int64_t getRowNumber();
    // Writes the current row set into the bound columns.
    KELDOR_Retcode fetch();

    KELDOR_Retcode executeFetchFirst();
    KELDOR_Retcode executeFetchNext();
    KELDOR_Retcode executeFetchAbsolute(long row);
    KELDOR_Retcode executeFetchRelative(long relativePos);
    KELDOR_Retcode executeFetchPrevious();
    KELDOR_Retcode executeFetchLast();
    KELDOR_Retcode beforeFirst();
    KELDOR_Retcode afterLast();
    int64_t getInternalRowNumber() const;
    KELDOR_Retcode assertPositionInside();
    KELDOR_Retcode assertNotForwardOnly();

    // ---- Fetch commands and chunk installation ----
    KELDOR_Retcode fetchFirst();
    KELDOR_Retcode fetchNextChunk();
    KELDOR_Retcode fetchAbsolute(long row);
    // Takes ownership of chunk and makes it current.
    KELDOR_Retcode setCurrentFetchChunk(FetchChunk* chunk);
    void clearCurrentFetchChunk();
    void setRowsInResultSet(long rows);
    void updateRowsInResultSet();
    bool isRowsInResultSetKnown() const { return m_rowsinresultset != -1; }
    // No effect; always KELDOR_NOT_OK without an error detail.
    KELDOR_Retcode getRowsInResult();

    // ---- Column binding and value retrieval ----
    KELDOR_Retcode bindColumn(unsigned int paramIndex, KELDOR_HostType paramType, void* paramAddr,
                              KELDOR_Length* paramLengthIndicator, KELDOR_Length* paramPosIndicator,
                              KELDOR_Length paramLen, bool terminate);
    KELDOR_Retcode bindColumn(unsigned int paramIndex, KELDOR_HostType paramType, void* paramAddr,
                              KELDOR_Length* paramLengthIndicator, KELDOR_Length paramLen, bool terminate);
    KELDOR_Retcode clearColumns();
    KELDOR_Retcode setBindingType(size_t size);
    KELDOR_Retcode copyBindInformation(ResultSet& result, Error& error_);
    Conversion::Translator* getColumnTranslator(int columnindex);
    // The translator of column `columnindex` (from 1) or null, without the
    // call trace: looked up on every value a row set reads.
    Conversion::Translator* columnTranslator(int columnindex);
    KELDOR_Retcode getMetaColumnData(int colindex, KELDOR_HostType hosttype, void* buf, KELDOR_Length* ind,
                                     KELDOR_Length collen);
    KELDOR_Retcode getCurrentData(HeapResultSetPart*& data, Error& err);
    KELDOR_Retcode getCurrentData(HeapRowSlotData*& data, Error& err);
    KELDOR_Retcode readAndConvertValue(int index, Communication::Protocol::DataTypeCodeEnum databaseType,
                                       Conversion::DataConversion::DatabaseValue& databaseValue,
                                       KELDOR_Length& readOffset, KELDOR_HostType hostType,
                                       Conversion::DataConversion::HostValue& hostValue,
                                       const Conversion::DataConversion::ConversionOptions& options, Error& error);
    template <class H>
    KELDOR_Retcode readAndConvertValue(H* datapart, unsigned int index,
                                       Communication::Protocol::DataTypeCodeEnum databaseType,
                                       Conversion::DataConversion::DatabaseValue& databaseValue,
                                       KELDOR_Length& readOffset, KELDOR_HostType hostType,
                                       Conversion::DataConversion::HostValue& hostValue,
                                       const Conversion::DataConversion::ConversionOptions& options, Error& error);
    template <class H>
    KELDOR_Retcode readAndConvertValue(H* datapart, unsigned int index,
                                       Communication::Protocol::DataTypeCodeEnum databaseType,
                                       Conversion::DataConversion::DatabaseValue& databaseValue,
                                       KELDOR_HostType hostType, Conversion::DataConversion::HostValue& hostValue,
                                       const Conversion::DataConversion::ConversionOptions& options, Error& error);
    template <class H>
    KELDOR_Retcode getLOBData(Conversion::Translator* t, const H* part, void* data, KELDOR_Length* lengthindicator,
                              KELDOR_Length datalength, Parameter& parameter, KELDOR_Length& offset,
                              KELDOR_Length& dataoffset, ConnectionItem& citem, Conversion::ReadLOB* readlob);
    template <class H>
    Conversion::ReadLOB* createReadLOB(Conversion::Translator* t, const H& part, ConnectionItem& citem, long row,
                                       long rowoffset, long long bindingtype, bool lobobject);
    // The hook for LOBs of a newly current chunk: nothing to register.
    KELDOR_Retcode registerOpenLOBsOfFetchChunk();

    // ---- Filling bound row sets ----
    // Converts count rows of the current chunk from its current row on into
    // the bound columns, from row-set row startrow (from 1).
    KELDOR_Retcode fillRowsWithData(uint32_t startrow, uint32_t count);

    enum class FetchCommand { First, Next, Absolute };

private:
    TraceController& traceController() const;
    bool isValidInTransaction() const;
    // The checks of assertNotClosed after the connection's.
    KELDOR_Retcode assertOpenResult();
    void refreshTraceFlags();

    // Construction steps.
    void initFetchSize();
    void installFirstChunk(FetchChunk* firstchunk);
    void releaseOwnedObjects();

    // The row set object and the LOBs it hosts.
    void createRowSetObject();
    void destroyRowSetObject();
    RowSet* updatableRowSetAsRowSet() const;
    void closeRowSetLOBs();
    void clearRowSetLOBs();
    void closeRowSetReadLOBs();
    void closeAndClearRowSetLOBs();
    void resetRowSetOffset();

    // Close and drop share every step but their reporting.
    void closeResultSet(bool publicClose);
    bool mayServerHoldCursor() const;

    // Navigation helpers.
    bool hasUsableChunk() const;
    bool chunkShortcut(long row);
    void updateRowSetStart();
    KELDOR_Retcode endOfDataSignal();
    void prepareMove(bool keepRowSetSize);
    KELDOR_Retcode stepPastInvalidChunk();
    KELDOR_Retcode nextStep();
    KELDOR_Retcode previousRowSetFromAfterLast();
    KELDOR_Retcode relativeForwardOnly(long relativePos);
    KELDOR_Retcode walkForward(int64_t target);
    uint32_t rowsLeftInChunk(uint32_t wanted) const;

    // SQL trace records.
    ubxc::basic_ostream<char>* sqlTraceStream() const;
    void writeCursorAndAddress(ubxc::basic_ostream<char>& s) const;
    void writeMoveTrace(const char* header, const long* argument);
    void writeSettingTrace(const char* header, const char* valueText, int64_t value, const char* unit);

    // Fetch command helpers.
    int64_t requestFetchSize() const;
    int64_t lastKnownRow() const;
    // One absolute fetch request for the rows from `start` on, traced in
    // the call that sends it.
    KELDOR_Retcode fetchWindow(TracedCall& call, int64_t start, int64_t size);
    KELDOR_Retcode readFetchReply(FetchCommand command, ReplyPacket& reply, long startrow);
    void noRowOutcome(FetchCommand command, long startrow, const Communication::Protocol::Part& rows);

    ResultSetOwner& m_statement;
    KELDOR_Statement::ConcurrencyType m_concurrency;
    KELDOR_Statement::HoldabilityType m_holdability;
    int64_t m_transactioncount;
    size_t m_binding_type;
    ubxc::vector<Parameter> m_parameters;
    bool m_empty;
    int64_t m_fetchsize;
    int64_t m_safe_fetchsize;
    ubxc::vector<int> m_rowstatus;
    uint32_t m_rowsetsize;
    uint32_t m_rowsetsize_old;
    int64_t m_rowsetstartrow;
    RowSet* m_rowset;
    UpdatableRowSet* m_upd_rowset;
    int64_t m_rowsinresultset;
    uint32_t m_fetchedrows;
    int64_t m_largestknownabspos;
    int64_t m_maxrows;
    MaxRowsOutsideResultState m_maxrowsoutsideresult;
    bool m_closed;
    bool m_cursorclosed;
    PositionState m_positionstate;
    PositionState m_positionstateofchunk;
    KELDOR_Statement::ResultSetType m_type;
    FetchInfo* m_fetchinfo;
    bool m_currentchunkvalid;
    FetchChunk* m_currentchunk;
    int64_t m_serverProcessingTime;
    WorkloadReplayContext m_workloadReplayContext;
    bool m_fetcherror;
    KELDOR_ResultSet::RecordFormat m_recordFormat;
    bool m_hascachedviewts;
    uint32_t m_cvts_maxage;
    uint64_t m_cvts_lastrefreshts;
    bool m_hasworkloadreplayresulthash;
    ubxc::string m_wrctx_resulthash;
};

}  // namespace KELDOR
