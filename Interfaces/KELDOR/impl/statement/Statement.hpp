// One statement of one connection: plain SQL text sent by execute-direct,
// the reading of its reply, the result sets and counts of its last
// execution, its settings, and the per-row status of a row array.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/Conversion/HostType.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/connection/ConnectionItem.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeItem.hpp"
#include "Interfaces/KELDOR/impl/connection/StatementID.hpp"
#include "Interfaces/KELDOR/impl/resultset/WorkloadReplayContext.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetOwner.hpp"
#include "Encoding/EncodedString.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Statement.hpp"
#include "api/Communication/Protocol/ClientReplyPacket.hpp"
#include "api/Communication/Protocol/ClientRequestPacket.hpp"
#include "api/Communication/Protocol/ConnectionParts.hpp"
#include "api/Communication/Protocol/StatementParts.hpp"
#include "ubx/ext/map.hpp"
#include "ubx/ext/vector.hpp"
#include "ubx/ostream.hpp"
#include "ubx/string.hpp"

namespace KELDOR {

// The settings enumerations are the application's own.
using ::KELDOR_Statement;

class ResultSet;
class FetchInfo;

namespace Conversion {
class TranslatorCollection;
}

using FunctionCode = Communication::Protocol::FunctionCodeEnum;

// Created by Connection::createStatement, released by
// Connection::releaseStatement; allocates everything it owns from the
// connection's allocator and must not outlive the connection. Owns the
// result sets of its last execution. One thread at a time.
class Statement : public ResultSetOwner {
public:
    using ResultSetType = KELDOR_Statement::ResultSetType;
    using HoldabilityType = KELDOR_Statement::HoldabilityType;
    using ConcurrencyType = KELDOR_Statement::ConcurrencyType;
    using MultipleResultSetIterationMode = KELDOR_Statement::MultipleResultSetIterationMode;
    using Encoding = KELDOR_StringEncodingType::Encoding;
    using TranslatorCollection = Conversion::TranslatorCollection;
    enum CommandInfoState { COMMANDINFO_SET = 0, COMMANDINFO_NOT_SET = 1 };

    // Result set option and workload replay parts of one reply, by the
    // result set id part they follow.
    using CachedViewPartMap = ubxc::map<ResultSetID, Communication::Protocol::ResultSetOptionPart>;
    using WorkloadReplayPartMap = ubxc::map<ResultSetID, Communication::Protocol::WorkloadReplayContextPart>;

    // The cursor name comes from the connection; one row of status -2.
    explicit Statement(Connection& connection);
    ~Statement() override;

    // ---- hooks the prepared statement overrides -----------------------------
    // Clears the error; true when the last execution left a result set.
    virtual bool isQuery() const;
    virtual void onRollback() {}
    // The first segment of the reply to the segment-level parser.
    virtual KELDOR_Retcode parseResult(ReplyPacket& replypacket, const TranslatorCollection* columnMetaData);
    virtual KELDOR_Retcode parseResult(Communication::Protocol::ReplySegment& segment, int cstamp,
                                       const TranslatorCollection* columnMetaData);
    virtual KELDOR_Retcode resetResults(bool clearResultSet);
    virtual FunctionCode getFunctionCode() const { return m_functioncode; }
    virtual void handleTableLocation(const Communication::Protocol::TableLocationPart&) {}
    virtual void handlePartitionInformation(Communication::Protocol::PartitionInformationPart&, bool) {}
    virtual TranslatorCollection* updateColumnMetaData(TranslatorCollection* columns) { return columns; }

    // ---- direct execution ----------------------------------------------------
    KELDOR_Retcode execute(const EncodedString& sql, bool recycle, bool internal, bool forReconnect);
    KELDOR_Retcode execute(const char* sql, long long sqlLength, Encoding encoding, bool recycleObjects,
                           bool forReconnect);
    KELDOR_Retcode sendSQL(int clientConnectionID, const EncodedString& sql, ReplyPacket& replypacket,
                           Error& executionError, const Connection::ExecutionFlags& flags, bool& receiveFailed,
                           bool forReconnect);
    KELDOR_Retcode sendSQL(const EncodedString& sql, ReplyPacket& replypacket, const Connection::ExecutionFlags& flags,
                           bool& receiveFailed, bool forReconnect);
    KELDOR_Retcode sendCommand(int clientConnectionID, RequestPacket& requestpacket, const EncodedString& sql,
                               const Connection::ExecutionFlags& givenflags, ReplyPacket& replypacket,
                               Error& executionError, bool& receiveFailed, bool forReconnect);
    KELDOR_Retcode setCommandInfo(const char* commandinfo, long long commandinfolength, int linenumber);
    // The size of the request for a command whose text takes textBytes in
    // its travel encoding: 0 (the connection's own size) when the text and
    // the room the other parts keep fit `available`, else the size the
    // text needs; false when no request can carry the text.
    static bool commandPacketSize(uint64_t textBytes, uint64_t available, unsigned& packetSize);
    // Whether a command whose session was re-established may be sent again.
    bool isRepeatableCommand(bool receiveFailed, const EncodedString& sql) const;
    // The text begins, after blanks and "(", with SELECT in any case.
    static bool isQuery(const EncodedString& sql);
    // The most passes one execution makes when every pass ends in a
    // re-established session.
    static constexpr int MAX_EXECUTION_PASSES = 3;

    // ---- batch of SQL texts (StatementBatch.cpp) --------------------------------
    // Queues a text that produces no result set, in the travel encoding.
    virtual KELDOR_Retcode addBatch(const char* sql, long long sqllength, Encoding encoding);
    // Executes every queued text directly, one after another; a status per
    // text in the row status array. 100 when nothing is queued.
    virtual KELDOR_Retcode executeBatch();
    // Forgets the queued texts; the row array size goes back to 1.
    virtual KELDOR_Retcode clearBatch();
    size_t getBatchCount() const { return m_batchelements != nullptr ? m_batchelements->size() : 0; }

    // ---- reply parsing --------------------------------------------------------
    void extractRowsAffected(const Communication::Protocol::RowsAffectedPart& part, int64_t& rowsaffected);
    KELDOR_Retcode parseResultSetMetaData(const Communication::Protocol::ResultSetMetaDataPart& part,
                                          TranslatorCollection& columninfo);

    // ---- results ----------------------------------------------------------------
    KELDOR_Retcode createResultSet(const ResultSetID& resultsetid, TranslatorCollection* translators,
                                   bool sharedtranslators, Communication::Protocol::ResultSetPart& resultdata,
                                   bool rownotfound, bool cursorclosed, bool hascvtimestamp, uint32_t cvts_maxage,
                                   uint64_t cvts_lastrefreshts, bool haswrctxresulthash,
                                   const ubxc::basic_string<char>& wrctx_resulthash);
    KELDOR_Retcode addMetaResultSet(uint32_t cvts_maxage, uint64_t cvts_lastrefreshts);
    bool getCachedViewTimestamp(CachedViewPartMap& rsmap, const ResultSetID& rsid, uint32_t& cvts_maxage,
                                uint64_t& cvts_lrts);
    bool retrieveWorkloadReplayResultHash(WorkloadReplayPartMap& wrmap, const ResultSetID& rsid,
                                          ubxc::basic_string<char>& wrctx_resulthash);
    KELDOR_Retcode getMoreResults(MultipleResultSetIterationMode iterationMode, bool useColumnBindings);
    ResultSet* getResultSet() const;
    int64_t getRowsAffected() const;
    int64_t getServerProcessingTime() const;
    const WorkloadReplayContext& getWorkloadReplayContext() const;
    KELDOR_Retcode getLastInsertedKey(int tag, KELDOR_HostType hosttype, void* paramAddr,
                                      KELDOR_Length* lengthIndicator, KELDOR_Length size, bool terminate);

    // ---- settings and attributes ------------------------------------------------
    // The fixed upper limit of the fetch size.
    static constexpr int MAX_FETCH_SIZE = 0x7FFF;
    static constexpr long long MAX_ROW_ARRAY_SIZE = 4294967295LL;

    KELDOR_Retcode setRowArraySize(KELDOR_Length rowarraysize);
    KELDOR_Retcode setCursorName(const char* name, KELDOR_Length length, Encoding encoding);
    void setResultSetType(ResultSetType resultsettype);
    void setResultSetHoldability(HoldabilityType holdability);
    void setResultSetConcurrencyType(ConcurrencyType concurrency);
    void setFetchSize(int fetchsize);
    void setMaxRows(unsigned int maxrows);
    ResultSetType getResultSetType() const;
    HoldabilityType getResultSetHoldability() const;
    ConcurrencyType getResultSetConcurrencyType() const;
    int getFetchSize() const;
    unsigned int getMaxRows() const;
    // Neither of these two clears the error.
    const int* getRowStatus() const;
    KELDOR_Length getRowArraySize() const;
    KELDOR_Retcode getCursorName(char* buffer, Encoding encoding, KELDOR_Length buffersize,
                                 KELDOR_Length* bufferlength) const;
    KELDOR_Retcode getTableName(char* buffer, Encoding encoding, KELDOR_Length buffersize,
                                KELDOR_Length* bufferlength) const;

    // ---- object ---------------------------------------------------------------
    // Drops, destroys and forgets every result set; the index stays.
    void destroyResultSets();
    // Counts one execution by the function code of the last reply.
    void addExecuteStatistic();
    // Records the status of row index (below the row array size) from a
    // server rows-affected value, whose two special codes are swapped.
    void setRowStatus(long long index, long long rowstatus);
    const EncodedString& getCursorNameString() const override { return m_cursorname; }
    size_t getResultSetIndex() const { return m_resultset_index; }
    size_t getResultSetCount() const { return m_resultsets.size(); }
    // The result set getResultSet gives, without its trace; null when none.
    ResultSet* currentResultSet() const {
        return m_resultset_index < m_resultsets.size() ? m_resultsets[m_resultset_index] : nullptr;
    }
    // The result set type, without the trace and error clearing of
    // getResultSetType.
    ResultSetType resultSetTypeSetting() const { return m_resultsettype; }
    bool isScrollInsensitive() const { return m_resultsettype == KELDOR_Statement::SCROLL_INSENSITIVE; }
    // A request of this statement asks for a scroll-insensitive result: the
    // statement wants one and the server supports them.
    bool requestsScrollInsensitive() const {
        return isScrollInsensitive() && m_connection->isScrollableResultSetSupported();
    }
    ResultSet* resultSetAt(size_t index) const { return m_resultsets[index]; }
    // Whether the last execution ran in autocommit mode.
    bool executedInAutocommit() const { return m_lastexecautocommit; }
    CommandInfoState getCommandInfoState() const { return m_commandinfo_state; }
    const EncodedString& getCommandInfoSource() const { return m_commandinfo_source; }
    int32_t getCommandInfoLine() const { return m_commandinfo_line; }

    // ---- the outcome of an execution, as the executions record it -------------
    // The row status array as the row-wise bookkeeping fills it.
    ubxc::vector<int>& rowStatuses() { return m_rowstatusarray; }
    size_t rowStatusCount() const { return m_rowstatusarray.size(); }
    int rowStatusAt(size_t row) const { return m_rowstatusarray[row]; }
    // Records `status` for row `row` as it is (setRowStatus swaps the
    // server's special codes first).
    void recordRowStatus(size_t row, int status) { m_rowstatusarray[row] = status; }
    // Marks row `row` failed when the row status array holds it.
    void failRow(size_t row) {
        if (row < m_rowstatusarray.size()) m_rowstatusarray[row] = KELDOR_EXECUTE_FAILED;
    }
    void markAllRowsFailed() {
        for (int& status : m_rowstatusarray) status = KELDOR_EXECUTE_FAILED;
    }
    // An empty row status array, or one of `rows` rows, the added ones -2.
    void clearRowStatuses() { m_rowstatusarray.clear(); }
    void growRowStatuses(size_t rows) { m_rowstatusarray.resize(rows, -2); }
    // The count as it stands, without the checks and trace of getRowsAffected.
    int64_t rowsAffectedCount() const { return m_rowsaffected; }
    void recordRowsAffected(int64_t rows) { m_rowsaffected = rows; }
    void addRowsAffected(int64_t rows) { m_rowsaffected += rows; }
    // Adds a row's count; an unknown (negative) total becomes that count.
    void addCountedRows(int64_t rows) { m_rowsaffected = m_rowsaffected < 0 ? rows : m_rowsaffected + rows; }
    void clearWorkloadReplayContext() { m_workloadReplayContext.clear(); }
    // Adds the workload replay figures of one reply segment.
    void addWorkloadReplayFigures(Communication::Protocol::ReplySegment& segment) {
        m_workloadReplayContext.retrieveWorkloadReplayContext(segment, true);
    }
    // Adds figures kept aside, such as those gathered before a reset.
    void addWorkloadReplayFigures(const WorkloadReplayContext& figures) { m_workloadReplayContext += figures; }
    // The figures as they stand, without the trace of getWorkloadReplayContext.
    const WorkloadReplayContext& workloadReplayFigures() const { return m_workloadReplayContext; }
    void clearServerProcessingTime() { m_serverProcessingTime = 0; }
    // Adds one reply's processing time to the total, saturating.
    void addServerProcessingTime(int64_t time);
    // Whether the execution ran in autocommit mode (getRowsAffected then
    // skips its reconnect check).
    void recordAutocommitOfExecution(bool autocommit) { m_lastexecautocommit = autocommit; }
    // The connection's transaction count when the execution ran.
    void recordTransactionCount(int64_t count) { m_transactioncount = count; }
    void recordFunctionCode(FunctionCode functioncode) { m_functioncode = functioncode; }

private:
    // Sets state for the tests of this folder.
    friend struct StatementTesting;

    ubxc::vector<int> m_rowstatusarray;
    int64_t m_rowsaffected;
    bool m_lastexecautocommit;
    int64_t m_serverProcessingTime;
    WorkloadReplayContext m_workloadReplayContext;
    FunctionCode m_functioncode;
    EncodedString m_cursorname;
    ResultSetType m_resultsettype;
    HoldabilityType m_resultsetholdability;
    int64_t m_transactioncount;
    ConcurrencyType m_resultsetconcurrency;
    EncodedString m_commandinfo_source;
    int32_t m_commandinfo_line;
    CommandInfoState m_commandinfo_state;
    int32_t m_fetchsize;
    uint32_t m_maxrows;
    ubxc::vector<ResultSet*> m_resultsets;
    size_t m_resultset_index;
    // The queued texts of addBatch, each owned; null while none is queued.
    ubxc::vector<EncodedString*>* m_batchelements = nullptr;

protected:
    // Records that an application's text came with a length that no text
    // has (negative other than -3, or beyond the longest text), which
    // EncodedString refuses with ubxc::invalid_argument; KELDOR_NOT_OK.
    KELDOR_Retcode refuseTextLength();
    // Appends the application's SQL text (`length` bytes in `encoding`, -3
    // for a terminated text) to `text`; false, with the reason in the
    // statement's error, for a length no text has or a text that does not
    // convert. A failed allocation is thrown.
    bool appendApplicationText(EncodedString& text, const char* sql, long long length, Encoding encoding);
    // The silent close of a result set before it is destroyed.
    void dropResultSet(ResultSet* resultset);
    // The public close of a result set, when it is not closed yet; false
    // when memory ran out (recorded in the statement's error).
    bool closeResultSet(ResultSet* resultset);
    // Destroys one result set and gives its storage back.
    void destroyResultSet(ResultSet* resultset);

private:
    // Destroys the queued texts and their list (clearBatch, destructor).
    void destroyBatch();
    // Steps of the segment-level parser, over its working state.
    struct ReplyScan;
    KELDOR_Retcode scanParts(Communication::Protocol::ReplySegment& segment, ReplyScan& scan);
    // Records KELDOR_ERR_INVALID_REPLYPACKET and returns KELDOR_NOT_OK.
    KELDOR_Retcode refuseReply();
    // The same for a reply whose result parts do not add up, after closing
    // the cursors of the result set ids it announced.
    KELDOR_Retcode refuseResults(ReplyScan& scan);
    // Closes the cursors of the announced result set ids from position
    // `from` on: no result set will close them.
    void closeAnnouncedCursors(const ReplyScan& scan, unsigned from);
    KELDOR_Retcode takeMetaData(const Communication::Protocol::Part& part, ReplyScan& scan);
    KELDOR_Retcode createResultSets(ReplyScan& scan, KELDOR_Retcode rc);
    // The travel encoding of SQL text on this connection.
    Encoding sqlTravelEncoding() const;
    // The execute-direct trace block.
    void traceExecuteDirect(const EncodedString& sql) const;
};

}  // namespace KELDOR
