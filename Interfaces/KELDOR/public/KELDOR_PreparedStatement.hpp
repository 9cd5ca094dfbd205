// The prepared statement handle (made by
// KELDOR_Connection::createPreparedStatement): prepare once, bind
// parameters, execute once or for a row array, read output parameters,
// and the table transfers of a prepared statement; and the batch prepared
// statement handle, which prepares or executes several texts at once.
#pragma once

#include <stddef.h>

#include "KELDOR_ItabData.hpp"
#include "KELDOR_Statement.hpp"

namespace KELDOR {
class PreparedStatement;
class BatchPreparedStatement;
}  // namespace KELDOR

class KELDOR_ParameterMetaData;
class KELDOR_ResultSetMetaData;
class KELDOR_ItabReader;
class KELDOR_ItabWriter;
class KELDOR_ResultSetShm;
class KELDOR_PreparedStatementStorage;

// Every method of KELDOR_Statement applies too. A null handle returns
// KELDOR_INVALID_OBJECT, or false or null.
class KELDOR_API KELDOR_PreparedStatement : public KELDOR_Statement {
public:
    explicit KELDOR_PreparedStatement(KELDOR::PreparedStatement* statement);
    ~KELDOR_PreparedStatement();

    KELDOR_Retcode prepare(const char* sql, KELDOR_Length sqlLength, KELDOR_StringEncodingType::Encoding encoding);
    KELDOR_Retcode prepare(const char* sql, KELDOR_StringEncodingType::Encoding encoding);
    KELDOR_Retcode prepare(const char* sql);
    // Runs the prepared statement once, or once per row of the bound row
    // array (setBatchSize).
    KELDOR_Retcode execute();
    // The statement's direct execution of a text stays available.
    using KELDOR_Statement::execute;

    KELDOR_Retcode bindParameter(unsigned int index, KELDOR_HostType type, void* buffer,
                                 KELDOR_Length* lengthindicator, KELDOR_Length size, int precision, int scale,
                                 bool terminate);
    // The long form with precision 38 and scale 64. No precision is kept; an
    // ODBC numeric value takes its scale from its structure, except one given
    // at execution, which takes the bound scale (64: the structure's).
    KELDOR_Retcode bindParameter(unsigned int index, KELDOR_HostType type, void* buffer,
                                 KELDOR_Length* lengthindicator, KELDOR_Length size, bool terminate);
    // The buffer is an array of addresses, one per row.
    KELDOR_Retcode bindParameterAddr(unsigned int index, KELDOR_HostType type, void* buffer,
                                     KELDOR_Length* lengthindicator, KELDOR_Length size, bool terminate);
    KELDOR_Retcode bindParameterAddrWorkloadReplay(unsigned int index, KELDOR_HostType type, void* buffer,
                                                   KELDOR_Length* lengthindicator, KELDOR_Length size,
                                                   bool terminate, bool isLastRowLob);
    KELDOR_Retcode clearParameters();
    KELDOR_Retcode setBatchSize(KELDOR_Length rows);
    KELDOR_Retcode setBindingType(size_t size);
    // An output parameter of the last execution.
    KELDOR_Retcode getObject(int index, KELDOR_HostType type, void* buffer, KELDOR_Length* lengthindicator,
                             KELDOR_Length size, bool terminate);
    // Data at execution: the piece of the parameter nextParameter named.
    KELDOR_Retcode putData(void* buffer, KELDOR_Length* lengthindicator);
    KELDOR_Retcode nextParameter(short& index, void*& buffer);
    KELDOR_Retcode nextParameterByIndex(int& index, void*& buffer);
    // Fails with "Invalid parameter index" for an index above 32767.
    KELDOR_Retcode nextParameterByIndex(short& index, void*& buffer);

    KELDOR_ParameterMetaData* getParameterMetaData();
    KELDOR_ResultSetMetaData* getResultSetMetaData();
    bool hasWorkloadReplayOutputParameterHash();
    const char* getWorkloadReplayOutputParameterHash();

    // Table transfers, each discarding the handles of the last results
    // first. A query reads the table (a reader), an insert or update writes
    // it (a writer); the shared-memory form also reads the first chunk and
    // makes the shared-memory result. executeInsertItab is executeItab with
    // the descriptor.
    KELDOR_Retcode executeItab(void* data, bool isLocal);
    KELDOR_Retcode executeItab(KELDOR_ItabDescriptor& descriptor, bool isLocal);
    KELDOR_Retcode executeItab(KELDOR_ShmDescriptor& shm, KELDOR_ItabDescriptor& descriptor, unsigned int maxFetchSize,
                               bool isLocal);
    KELDOR_Retcode executeInsertItab(KELDOR_ItabDescriptor& descriptor, bool isLocal);
    // Not supported: KELDOR_NOT_OK.
    KELDOR_Retcode executeInsertItab(KELDOR_ShmDescriptor& shm, KELDOR_ItabDescriptor& descriptor,
                                     KELDOR_ItabChunkMetadata& chunk, bool isLocal);
    KELDOR_ItabReader* getItabReader();
    KELDOR_ItabWriter* getItabWriter();
    KELDOR_ResultSetShm* getResultSetShm();

    // Not supported: KELDOR_INVALID_OBJECT.
    KELDOR_Retcode startBatch();
    KELDOR_Retcode endBatch();
    KELDOR_Retcode addBatchParameters(KELDOR_Length rows);

    KELDOR_PreparedStatementStorage* m_pcstmt;
};

// Made by KELDOR_Connection::createBatchPreparedStatement and given back
// only through releaseStatement(KELDOR_BatchPreparedStatement*). Must be
// called on a live handle.
class KELDOR_API KELDOR_BatchPreparedStatement {
public:
    KELDOR_BatchPreparedStatement(KELDOR::BatchPreparedStatement* statement, KELDOR_Connection* connection);
    ~KELDOR_BatchPreparedStatement();
    KELDOR_BatchPreparedStatement(const KELDOR_BatchPreparedStatement&) = delete;
    KELDOR_BatchPreparedStatement& operator=(const KELDOR_BatchPreparedStatement&) = delete;

    // Queues a text to be prepared, or prepared and executed, by execute.
    KELDOR_Retcode addForPreparation(const char* sql, KELDOR_Length sqlLength,
                                     KELDOR_StringEncodingType::Encoding encoding);
    KELDOR_Retcode addForExecution(const char* sql, KELDOR_Length sqlLength,
                                   KELDOR_StringEncodingType::Encoding encoding);
    KELDOR_Retcode execute();
    KELDOR_Retcode close();
    // Hands out the statement of entry index (0-based, in the order the texts
    // were added) once, as a handle listed with the connection:
    // getPreparedStatement for a text added for preparation, getStatement
    // for one added for execution. Null before execute, outside the batch,
    // for an entry already taken or of the other kind.
    KELDOR_Statement* getStatement(unsigned int index);
    KELDOR_PreparedStatement* getPreparedStatement(unsigned int index);

    KELDOR::BatchPreparedStatement* m_statement;
    KELDOR_Connection* m_conn;
};
