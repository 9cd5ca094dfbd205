// The result set handle a statement hands out, with its row set and
// updatable row set handles: cursor moves, column binding, reading column
// values, and the result's metadata.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "KELDOR_Api.hpp"
#include "KELDOR_Connection.hpp"
#include "KELDOR_HostType.hpp"

namespace KELDOR {
class ResultSet;
}  // namespace KELDOR

class KELDOR_ResultSetMetaData;
class KELDOR_ResultSetStorage;
class KELDOR_RowSet;
class KELDOR_UpdatableRowSet;
class KELDOR_WorkloadReplayContext;

// The rows of the current row set, read column by column. A null handle
// returns KELDOR_INVALID_OBJECT, or 0, false or null.
class KELDOR_API KELDOR_RowSet : public KELDOR_ConnectionItem {
public:
    explicit KELDOR_RowSet(KELDOR::ResultSet* resultset);
    ~KELDOR_RowSet();

    KELDOR_Retcode fetch();
    KELDOR_Retcode setPos(unsigned int position);
    KELDOR_Retcode getObject(int column, KELDOR_HostType type, void* buffer, KELDOR_Length* lengthindicator,
                             KELDOR_Length size, bool terminate);
    // Piecewise from a 1-based start position (0 reads as 1), which the call
    // reads and never writes back.
    KELDOR_Retcode getObject(int column, KELDOR_HostType type, void* buffer, KELDOR_Length* lengthindicator,
                             KELDOR_Length size, KELDOR_Length* startPosition, bool terminate);
    const int* getRowStatus();
    unsigned int getRowsAffected();
};

// Changing rows is not supported: its row operations return
// KELDOR_INVALID_OBJECT.
class KELDOR_API KELDOR_UpdatableRowSet : public KELDOR_RowSet {
public:
    explicit KELDOR_UpdatableRowSet(KELDOR::ResultSet* resultset);
    ~KELDOR_UpdatableRowSet();

    KELDOR_Retcode insertRow(unsigned int row);
    KELDOR_Retcode updateRow(unsigned int row);
    KELDOR_Retcode deleteRow(unsigned int row);
    KELDOR_Retcode putData(void* buffer, KELDOR_Length* lengthindicator);
};

// Valid until its statement's next execution. A null handle returns
// KELDOR_INVALID_OBJECT, or 0, false or null.
class KELDOR_API KELDOR_ResultSet : public KELDOR_ConnectionItem {
public:
    enum RecordFormat { ROW_WISE = 1, DIRECT_RECORD_COLUMN_WISE = 2, DIRECT_RECORD_ROW_WISE = 3 };

    // Made only by its statement handle.
    KELDOR_ResultSet(KELDOR_Statement* statement, KELDOR::ResultSet* resultset);
    ~KELDOR_ResultSet();

    KELDOR_Retcode next();
    KELDOR_Retcode previous();
    KELDOR_Retcode first();
    KELDOR_Retcode last();
    KELDOR_Retcode absolute(long row);
    KELDOR_Retcode relative(long offset);

    // A column (1-based) of the current row; column -10 gives the fetch size
    // (4 bytes), the negative meta columns of a cached view their values.
    KELDOR_Retcode getObject(int column, KELDOR_HostType type, void* buffer, KELDOR_Length* lengthindicator,
                             KELDOR_Length size, bool terminate);
    // Piecewise from a 1-based start position (0 reads as 1), which the call
    // reads and never writes back.
    KELDOR_Retcode getObject(int column, KELDOR_HostType type, void* buffer, KELDOR_Length* lengthindicator,
                             KELDOR_Length size, KELDOR_Length* startPosition, bool terminate);
    KELDOR_Retcode bindColumn(unsigned int index, KELDOR_HostType type, void* buffer, KELDOR_Length* lengthindicator,
                              KELDOR_Length size, bool terminate);
    KELDOR_Retcode bindColumn(unsigned int index, KELDOR_HostType type, void* buffer, KELDOR_Length* lengthindicator,
                              KELDOR_Length* positionindicator, KELDOR_Length size, bool terminate);
    KELDOR_Retcode clearColumns();
    KELDOR_Retcode setBindingType(size_t size);
    void setRowSetSize(unsigned int rows);
    unsigned int getRowSetSize();
    void setFetchSize(int rows);
    int64_t getResultCount();
    int64_t getRowNumber();
    void close();
    bool isClosed();
    bool isUpdatable();
    RecordFormat getRecordFormat();
    KELDOR_Statement* getStatement();
    // Null when the result set is closed (the reason in error()).
    KELDOR_RowSet* getRowSet();
    KELDOR_UpdatableRowSet* getUpdatableRowSet();
    KELDOR_ResultSetMetaData* getResultSetMetaData();
    int64_t getServerProcessingTime();
    KELDOR_WorkloadReplayContext* getWorkloadReplayContext();
    bool hasWorkloadReplayResultHash();
    const char* getWorkloadReplayResultHash();
    void clearWorkloadReplayResultHash();

    KELDOR_ResultSetStorage* m_cresult;
    KELDOR_WorkloadReplayContext* m_wrContext;
};
