// One array execution of a prepared statement: its rows spread over batch
// streams (one per physical connection, by round robin or by each row's
// target volume), every request exchanged before the next row is put, and
// at the end every row's status and error written into the statement.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/Conversion/HostType.hpp"
#include "Interfaces/KELDOR/impl/prepared/BatchStream.hpp"
#include "Interfaces/KELDOR/impl/errors/Error.hpp"
#include "Interfaces/KELDOR/impl/prepared/RowStatusCollection.hpp"
#include "ubx/ext/handle.hpp"
#include "ubx/ext/map.hpp"
#include "ubx/ext/vector.hpp"
#include "ubx/string.hpp"

namespace KELDOR {

class Connection;
class PreparedStatement;

// Created by the prepared statement for one array execution; used by the
// thread that runs it. Not copyable.
class StatementExecutionContext {
public:
    enum BatchStrategy { NONE = 0, ROUND_ROBIN = 1, HASH_OR_RANGE = 2 };
    using StreamPtr = ubxc::smart_ptr<BatchStream>;

    explicit StatementExecutionContext(PreparedStatement* statement);
    virtual ~StatementExecutionContext();
    StatementExecutionContext(const StatementExecutionContext&) = delete;
    StatementExecutionContext& operator=(const StatementExecutionContext&) = delete;

    // Runs the rows (the caller passes true: all rows are bound).
    KELDOR_Retcode processData(bool datasetComplete);

    Connection* getConnection() const;
    PreparedStatement* getStatement() const { return m_statement; }
    bool getExecuteLocally() const { return m_stream_strategy == ROUND_ROBIN; }
    // A stream sends a request of rows rows: the running mean of the
    // round-robin turn length.
    void updateChunkLength(uint32_t rows);
    // A row failed on the client: its status and first error.
    void addErrorRow(int64_t row, const Error& error);
    void updateFinalReturnCode(KELDOR_Retcode rc);
    // Warnings of a reply whose rows ran: kept for the statement's error.
    void addWarnings(const Error& warnings);

    BatchStrategy getStrategy() const { return m_stream_strategy; }
    size_t getStreamCount() const { return m_streams.size(); }
    const StreamPtr& getStream(size_t index) const { return m_streams[index]; }
    uint32_t getRoundRobinChunkSize() const { return m_roundrobin_chunksize; }
    KELDOR_Length getStreamRows() const { return m_streamrows; }
    KELDOR_Retcode getFinalReturnCode() const { return m_total_rc; }

protected:
    KELDOR_Retcode checkParameterBinding();
    KELDOR_Retcode getStreamForRow(StreamPtr& stream);
    void initializeBatchStreams();
    void createPartitionBatchStreams();
    virtual void createSingleHostBatchStream();
    // outOfMemory: the batch stopped for lack of memory; rows it did not
    // reach count the shortage rather than a previous row's error.
    KELDOR_Retcode finalizeBatchErrorProcessing(bool outOfMemory = false);
    void addPreviousRowFailedError(ErrorDetailsList& details);
    // Creates a stream for the physical connection and files it.
    void addStream(int clientconnectionid);
    // The rotation's next stream.
    void advanceRotation();

    PreparedStatement* m_statement;
    KELDOR_Length m_totalrows;
    KELDOR_Length m_streamrows;
    size_t m_bindingtype;
    KELDOR_Retcode m_total_rc = KELDOR_OK;
    ubxc::vector<StreamPtr> m_streams;
    ubxc::map<uint32_t, StreamPtr> m_streams_by_volume;
    BatchStrategy m_stream_strategy = NONE;
    uint32_t m_in_current_stream = 0;
    uint32_t m_roundrobin_chunksize = 1;
    uint32_t m_streams_collected = 0;
    uint32_t m_nextstream = 0;
    RowStatusCollection::ErrorMap m_total_errors;
    RowStatusCollection::StatusMap m_total_rowinfo;
    KELDOR_Length m_currentrow = 1;
    ubxc::string m_ppbuf;
    StreamPtr m_rowstream;
    // The errors of m_total_errors that addErrorRow copied (owned here);
    // the others are lent by the streams' collections.
    ubxc::vector<Error*> m_own_errors;
    Error m_warnings;
};

}  // namespace KELDOR
