// The statement handle, made by KELDOR_Connection::createStatement and
// given back through releaseStatement: direct execution, batches of SQL
// texts, the result sets of the last execution, the settings a statement's
// results are made with and the per-row status codes of a statement.
#pragma once

#include <stdint.h>

#include "KELDOR_Api.hpp"
#include "KELDOR_Connection.hpp"
#include "KELDOR_HostType.hpp"

class KELDOR_ResultSet;
class KELDOR_WorkloadReplayContext;

// Per-row status of an execution with a row array; a value of 0 or more is
// a row count.
enum KELDOR_Rowstatus {
    KELDOR_EXECUTE_FAILED = -2,
    KELDOR_SUCCESS_NO_INFO = -3,
    KELDOR_DELETED = -4,
    KELDOR_UPDATED = -5,
    KELDOR_NOROW = -6,
    KELDOR_ADDED = -7,
    KELDOR_ROW_IGNORE = -8,
};

// Every method of a null handle returns KELDOR_INVALID_OBJECT, or 0, false
// or null where it returns no KELDOR_Retcode. Result set handles handed out
// stay valid until the statement's next execution (or its release).
// A statement handle and the handles it hands out (result sets, row sets,
// LOBs, metadata) serve one thread at a time, unguarded: an execution on
// one thread frees the result set handles another thread may be reading.
// Threads that share a connection use a statement handle each.
class KELDOR_API KELDOR_Statement : public KELDOR_ConnectionItem {
public:
    enum ResultSetType { FORWARD_ONLY = 1, SCROLL_SENSITIVE = 2, SCROLL_INSENSITIVE = 3 };
    enum ConcurrencyType { CONCUR_UPDATABLE = 10, CONCUR_READ_ONLY = 11 };
    enum HoldabilityType { CURSOR_HOLD_OVER_COMMIT = 20, CURSOR_CLOSE_ON_COMMIT = 21 };
    // What getMoreResults closes on its way to the next result set.
    enum MultipleResultSetIterationMode { CLOSE_CURRENT_RESULT = 1, KEEP_CURRENT_RESULT = 2, CLOSE_ALL_RESULTSETS = 3 };

    // Made only by the connection handle, which also destroys it; the
    // library statement behind it is released by the connection.
    explicit KELDOR_Statement(KELDOR::Statement* statement);
    ~KELDOR_Statement();

    // Runs the SQL text directly. sqlLength in bytes; the forms without a
    // length take a NUL-terminated text, the form without an encoding ASCII.
    KELDOR_Retcode execute(const char* sql, KELDOR_Length sqlLength, KELDOR_StringEncodingType::Encoding encoding);
    KELDOR_Retcode execute(const char* sql, KELDOR_StringEncodingType::Encoding encoding);
    KELDOR_Retcode execute(const char* sql);

    // A batch of SQL texts, run one after another by executeBatch with one
    // row status per text.
    KELDOR_Retcode addBatch(const char* sql, KELDOR_Length sqlLength, KELDOR_StringEncodingType::Encoding encoding);
    KELDOR_Retcode addBatch(const char* sql, KELDOR_StringEncodingType::Encoding encoding);
    KELDOR_Retcode addBatch(const char* sql);
    void clearBatch();
    KELDOR_Retcode executeBatch();

    // The current result set; the same handle until getMoreResults or the
    // next execution. Null when the last execution left none.
    KELDOR_ResultSet* getResultSet();
    // Steps to the next result set: KELDOR_OK when there is one,
    // KELDOR_NO_DATA_FOUND when none is left. Handles of earlier result sets
    // stay valid until the next execution.
    KELDOR_Retcode getMoreResults(MultipleResultSetIterationMode mode, bool useColumnBindings);
    int64_t getRowsAffected();
    // One status per row of the last execution with a row array.
    const int* getRowStatus();
    KELDOR_Length getBatchSize();
    KELDOR_Retcode getLastInsertedKey(int index, KELDOR_HostType type, void* buffer, KELDOR_Length* lengthindicator,
                                      KELDOR_Length size, bool terminate);
    KELDOR_Retcode getTableName(char* buffer, KELDOR_StringEncodingType::Encoding encoding, KELDOR_Length size,
                                KELDOR_Length* length);
    KELDOR_Retcode getCursorName(char* buffer, KELDOR_StringEncodingType::Encoding encoding, KELDOR_Length size,
                                 KELDOR_Length* length);
    KELDOR_Retcode setCursorName(const char* name, KELDOR_Length length, KELDOR_StringEncodingType::Encoding encoding);
    KELDOR_Retcode setCommandInfo(const char* text, KELDOR_Length length, int lineNumber);

    ResultSetType getResultSetType();
    void setResultSetType(ResultSetType type);
    ConcurrencyType getResultSetConcurrencyType();
    void setResultSetConcurrencyType(ConcurrencyType type);
    HoldabilityType getResultSetHoldability();
    void setResultSetHoldability(HoldabilityType holdability);
    unsigned int getMaxRows();
    void setMaxRows(unsigned int rows);
    void setResultSetFetchSize(int rows);

    // What the last execution was, by the server's function code.
    bool isQuery();
    bool isQUIBStreamRequest();
    bool isDML();
    bool isProcedureCall();
    bool isQueryCall();
    bool isUpdateCall();

    int64_t getServerProcessingTime();
    int getKernelVersion();
    KELDOR_Connection* getConnection();
    KELDOR_WorkloadReplayContext* getWorkloadReplayContext();

    // Discards the handles of this statement's result sets and table
    // transfers; every execution does so first.
    void clearResultSet();

    KELDOR_StatementStorage* m_cstmt;
    KELDOR_WorkloadReplayContext* m_wrContext;

protected:
    // The statement part of a prepared statement handle.
    KELDOR_Statement(KELDOR::Statement* statement, bool prepared);
};
