// One array execution of a prepared statement (see
// StatementExecutionContext.hpp): the streams, the row loop under the
// connection's request mutex, and the final row statuses and errors.
#include "Interfaces/KELDOR/impl/prepared/StatementExecutionContext.hpp"

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

namespace {

// Whether a stream operation's result ends the row (the row is done).
bool rowIsDone(KELDOR_Retcode rc) {
    // A failed, truncated or overflowing row counts as done as well, so one bad row does not stop
    // the batch: processData moves on to the next. KELDOR_NEED_DATA and KELDOR_BUFFER_FULL are
    // left out because the same row still has to be continued.
    return rc == KELDOR_OK || rc == KELDOR_NOT_OK || rc == KELDOR_DATA_TRUNC || rc == KELDOR_OVERFLOW;
}

}  // namespace

// m_streamrows starts from m_totalrows, so m_totalrows must stay declared before it in the class:
// members are initialized in declaration order, not in the order of this list.
StatementExecutionContext::StatementExecutionContext(PreparedStatement* statement)
    : m_statement(statement),
      m_totalrows(statement->getRowArraySize()),
      m_streamrows(m_totalrows),
      m_bindingtype(static_cast<size_t>(statement->getBindingType())),
      m_streams(statement->allocator()),
      m_streams_by_volume(statement->allocator()),
      m_total_errors(statement->allocator()),
      m_total_rowinfo(statement->allocator()),
      m_ppbuf(statement->allocator()),
      m_own_errors(statement->allocator()),
      m_warnings(statement->runtime().createSpinlock(statement->allocator()), statement->allocator()) {
    // A shortage while the streams are made does not leave the constructor. It is recorded on the
    // statement instead, so whoever creates a context has to look at the statement's error to
    // learn of it.
    try {
        initializeBatchStreams();
    } catch (const ubxc::bad_alloc&) {
        m_statement->applicationCheckError().addMemoryAllocationFailed(1);
    }
}

StatementExecutionContext::~StatementExecutionContext() {
    // Each stream was built with a reference to this context, so the handles are dropped here,
    // while all members still exist, rather than by the members' own destruction. The current
    // row's handle and the volume map share streams with m_streams and let go of them first.
    m_rowstream = StreamPtr();
    m_streams_by_volume.clear();
    m_streams.clear();
    // The copies made by addErrorRow go back to the same statement allocator they came from.
    // m_total_errors merely points at them, so releasing through that map too would free them
    // twice.
    for (Error* error : m_own_errors) RowStatusCollection::releaseRowError(error, m_statement->allocator());
}

Connection* StatementExecutionContext::getConnection() const { return m_statement->getConnection(); }

// Registers one stream twice: m_streams gives the order used for rotation and for the final sends,
// m_streams_by_volume lets getStreamForRow find it by the volume computed from a row's parameters.
void StatementExecutionContext::addStream(int clientconnectionid) {
    StreamPtr stream;
    new (stream, m_statement->allocator())
        BatchStream(*this, clientconnectionid, getConnection()->isAutoCommit());
    m_streams.push_back(stream);
    m_streams_by_volume.insert(stream->getVolumeID(), stream);
}

void StatementExecutionContext::initializeBatchStreams() {
    ParseInfo* parseinfo = m_statement->getParseInfo();
    // Several streams are considered only if the connection's mode goes beyond plain connection
    // distribution and the parsed statement has more than one location. A statement without parse
    // info gets the single stream.
    if (getConnection()->getDistributionMode() > Communication::Protocol::DistributionMode_Connection &&
        parseinfo != nullptr && parseinfo->getLocationCount() > 1) {
        createPartitionBatchStreams();
    } else {
        createSingleHostBatchStream();
    }
    // Upper limit of rows per stream for the round robin. The added 1 makes up for the integer
    // division: 10 rows on 3 streams give 10 / 3 + 1 = 4, and 3 * 4 = 12 covers all 10 rows, where
    // 3 * 3 would leave one over.
    if (m_streams.size() > 1) m_streamrows = m_totalrows / static_cast<KELDOR_Length>(m_streams.size()) + 1;
}

void StatementExecutionContext::createSingleHostBatchStream() {
    ParseInfo* parseinfo = m_statement->getParseInfo();
    // Without parse info there is nothing to choose a connection by, and id 0 is used.
    const int clientconnectionid =
        parseinfo != nullptr ? parseinfo->selectPhysicalConnection(m_statement->applicationCheckError()) : 0;
    try {
        addStream(clientconnectionid);
    } catch (const ubxc::bad_alloc&) {
        m_statement->applicationCheckError().addMemoryAllocationFailed(1);
        throw;
    }
}

void StatementExecutionContext::createPartitionBatchStreams() {
    ParseInfo& parseinfo = *m_statement->getParseInfo();
    Connection& connection = *getConnection();
    const auto method = parseinfo.getPartitionMethod();
    // Round robin is worth several streams only from the connection's threshold of rows upwards; a
    // smaller batch falls through to the single stream. Hash and range have no such limit, since
    // there the values decide where a row goes.
    const bool roundRobin = method == Communication::Protocol::PartitionMethod_RoundRobin &&
                            m_totalrows >= connection.getSplitBatchThreshold();
    const bool byValue = method == Communication::Protocol::PartitionMethod_Hash ||
                         method == Communication::Protocol::PartitionMethod_Range;
    if (!roundRobin && !byValue) {
        createSingleHostBatchStream();
        return;
    }
    if (roundRobin) m_stream_strategy = ROUND_ROBIN;
    ClientConnectionIDSet ids(m_statement->allocator());
    if (!parseinfo.getAllPhysicalConnections(ids, m_statement->applicationCheckError())) {
        // A session that could not join the open transaction (a refused or
        // failed XA start or join, a shortage of memory) left its error:
        // the execution fails with it, no stream made. One session in
        // their place would run the rows beside a join the record does
        // not know of, or after a failed start rolled the transaction
        // back, and its success would hide that.
        if (m_statement->applicationCheckError()) return;
        createSingleHostBatchStream();
        return;
    }
    for (int id : ids) addStream(id);  // the set is ordered: ascending ids
    // A single stream needs no distribution, so the strategy set above is taken back. For round
    // robin the first chunk is an even share, for example 100 rows on 4 streams give 25;
    // updateChunkLength can adjust it later.
    if (m_streams.size() == 1) {
        m_stream_strategy = NONE;
    } else if (roundRobin) {
        m_roundrobin_chunksize =
            static_cast<uint32_t>(static_cast<uint64_t>(m_totalrows) / static_cast<uint64_t>(m_streams.size()));
    } else {
        m_stream_strategy = HASH_OR_RANGE;
    }
}

// Moves to the next stream, wrapping to the first after the last, and starts its turn with a count
// of zero. m_nextstream therefore stays a valid index as long as there is at least one stream.
void StatementExecutionContext::advanceRotation() {
    ++m_nextstream;
    if (m_nextstream >= m_streams.size()) m_nextstream = 0;
    m_in_current_stream = 0;
}

KELDOR_Retcode StatementExecutionContext::getStreamForRow(StreamPtr& stream) {
    // Tested before the strategy, because createPartitionBatchStreams can fall back to one stream
    // after it has already set ROUND_ROBIN.
    if (m_streams.size() == 1) {
        stream = m_streams[0];
        return KELDOR_OK;
    }
    if (m_streams.empty()) return KELDOR_NOT_OK;
    if (m_stream_strategy == HASH_OR_RANGE) {
        unsigned volume = 0;
        bool localonly = false;
        ParseInfo::Bindings bindings{m_statement->getBoundParameters(), m_statement->getBoundParameterCount()};
        // The row number counts from 1 while the parameter arrays are indexed from 0, hence the
        // minus one: row 1 reads element 0.
        if (m_statement->getParseInfo()->computeVolumeID(volume, bindings, m_currentrow - 1, m_bindingtype, m_ppbuf,
                                                          localonly) == KELDOR_OK) {
            auto found = m_streams_by_volume.find(volume);
            if (found != m_streams_by_volume.end()) {
                stream = found->second;
                return KELDOR_OK;
            }
        }
        // The volume could not be computed, or no stream serves it. The row is still sent, through
        // the next stream in turn, so a routing miss does not fail the row.
        stream = m_streams[m_nextstream];
        advanceRotation();
        return KELDOR_OK;
    }
    if (m_stream_strategy == ROUND_ROBIN) {
        // A stream that has reached its limit of rows is passed over even if its turn is not used
        // up.
        if (static_cast<KELDOR_Length>(m_streams[m_nextstream]->getProcessedRows()) >= m_streamrows)
            advanceRotation();
        ++m_in_current_stream;
        stream = m_streams[m_nextstream];
        // The count is raised before this comparison and the stream is already chosen, so a turn
        // lasts one row longer than the chunk size. With a chunk of 25, the 26th row still goes to
        // this stream and the rotation moves on behind it.
        if (m_in_current_stream > m_roundrobin_chunksize) advanceRotation();
        return KELDOR_OK;
    }
    return KELDOR_NOT_OK;
}

// Adapts the round robin chunk to reported row counts by a running mean. A count above the even
// share is ignored: with 100 rows on 4 streams, 30 exceeds 25 and changes nothing. Without streams
// the share is 0, which also avoids a division by zero.
void StatementExecutionContext::updateChunkLength(uint32_t rows) {
    const uint64_t share = m_streams.empty() ? 0 : static_cast<uint64_t>(m_totalrows) / m_streams.size();
    if (rows > share) return;
    if (m_streams_collected == 0) {
        m_streams_collected = 1;
        m_roundrobin_chunksize = rows;
        return;
    }
    // m_streams_collected is the number of counts already in the mean, so the old mean is weighted
    // by it. The first count replaces the initial chunk; after 10, a count of 20 gives (20 + 10 *
    // 1) / 2 = 15, and a further 24 gives (24 + 15 * 2) / 3 = 18. Fractions are cut off.
    const double n = m_streams_collected;
    m_roundrobin_chunksize = static_cast<uint32_t>((rows + m_roundrobin_chunksize * n) / (n + 1));
    ++m_streams_collected;
}

// The first result other than KELDOR_OK sticks, except that KELDOR_OVERFLOW still gives way to
// KELDOR_NOT_OK. A KELDOR_DATA_TRUNC followed by a failed row stays as it is here;
// finalizeBatchErrorProcessing turns the result into KELDOR_NOT_OK when it meets the failed row's
// status.
void StatementExecutionContext::updateFinalReturnCode(KELDOR_Retcode rc) {
    if (m_total_rc == KELDOR_OK) {
        m_total_rc = rc;
    } else if (m_total_rc == KELDOR_OVERFLOW && rc == KELDOR_NOT_OK) {
        m_total_rc = KELDOR_NOT_OK;
    }
}

void StatementExecutionContext::addErrorRow(int64_t row, const Error& error) {
    m_total_rowinfo.insert(row, RowStatusCollection::ROW_FAILED);
    // The first error of a row is kept and later ones are dropped.
    if (m_total_errors.find(row) != m_total_errors.end()) return;
    Error* copy = RowStatusCollection::createRowError(m_statement->runtime(), m_statement->allocator());
    try {
        copy->assign(error);
        // From here on m_own_errors owns the copy. The insert into m_total_errors stands outside
        // the try block for that reason: if it throws, the destructor releases the copy, and a
        // release in the handler would be a second one.
        m_own_errors.push_back(copy);
    } catch (...) {
        RowStatusCollection::releaseRowError(copy, m_statement->allocator());
        throw;
    }
    m_total_errors.insert(row, copy);
}

void StatementExecutionContext::addWarnings(const Error& warnings) { m_warnings.add(warnings); }

// Stops at the first parameter that was never bound and reports its number, counted from 1.
// Without parse info the count is 0 and the check passes.
KELDOR_Retcode StatementExecutionContext::checkParameterBinding() {
    const unsigned count = m_statement->getParseInfo() != nullptr ? m_statement->getParseInfo()->getInputParameterCount() : 0;
    for (unsigned p = 1; p <= count; ++p) {
        const Parameter& parameter = m_statement->getParameter(p);
        if (parameter.getHostType() != KELDOR_HOSTTYPE_PARAMETER_NOTSET) continue;
        if (ubxc::basic_ostream<char>* os = get_tracestream(m_statement, TRACE_SQL)) {
            *os << TraceParameterData{static_cast<int>(p), &parameter, KELDOR_NOT_OK, true, nullptr, nullptr, 0, 0}
                << ubxc::endl;
        }
        m_statement->applicationCheckError().setRuntimeError(*m_statement, KELDOR_ERR_PARAMETER_NOT_SET_I,
                                                             static_cast<int>(p));
        return KELDOR_NOT_OK;
    }
    return KELDOR_OK;
}

// Feeds rows from m_currentrow onwards to the streams, exchanging a full buffer with the server as
// needed. The position is a member, so a call that returned early can be followed by another that
// resumes at the same row. Results that end the execution go through finalizeBatchErrorProcessing;
// KELDOR_NEED_DATA and an incomplete dataset return without it, leaving the streams open.
KELDOR_Retcode StatementExecutionContext::processData(bool datasetComplete) {
    TracedCall call(getConnection()->getEnvironment(), "StatementExecutionContext::processData");
    if (ubxc::basic_ostream<char>* s = call.arguments()) *s << "datasetComplete=" << datasetComplete << ubxc::endl;
    // The whole execution holds the request mutex; every way out releases it.
    RequestHold hold(getConnection());
    m_statement->clearWorkloadReplayContext();
    m_statement->clearServerProcessingTime();
    if (checkParameterBinding() != KELDOR_OK) return call.result(KELDOR_NOT_OK);
    try {
        KELDOR_Retcode rc = KELDOR_OK;
        // Set on entry and after each exchange, so the trace repeats its heading there. Between
        // headings just a few rows are noted: for 25 rows without an exchange, the heading comes
        // with row 1, then rows 10, 20 and 25 follow.
        bool header = true;
        ubxc::basic_ostream<char>* sqltrace = get_tracestream(m_statement, TRACE_SQL);
        while (m_currentrow <= m_totalrows) {
            rc = getStreamForRow(m_rowstream);
            if (rc != KELDOR_OK) {
                updateFinalReturnCode(rc);
                return call.result(finalizeBatchErrorProcessing());
            }
            bool abort = false;
            if (m_rowstream->isReceivePending()) {
                rc = m_rowstream->receive(abort);
                // An error without abort lets the loop go on; the rows it concerns are judged by
                // the statuses collected at the end.
                if (rc != KELDOR_OK && abort) {
                    updateFinalReturnCode(rc);
                    return call.result(finalizeBatchErrorProcessing());
                }
                header = true;
            }
            if (sqltrace != nullptr) {
                if (header) {
                    *sqltrace << "INPUT PARAMETERS: " << ubxc::endl
                              << "APPLICATION" << ubxc::endl
                              << "INDEX TYPE       AT LENGTH        INDICATOR     DATA" << ubxc::endl
                              << "ROWNO: " << m_currentrow << ubxc::endl;
                } else if (m_currentrow == 1 || m_currentrow % 10 == 0 || m_currentrow == m_totalrows) {
                    *sqltrace << "ROWNO: " << m_currentrow << ubxc::endl;
                }
            }
            rc = m_rowstream->putRow(m_currentrow, 1);
            if (rowIsDone(rc)) {
                ++m_currentrow;
                updateFinalReturnCode(rc);
                header = false;
                continue;
            }
            // m_currentrow is not advanced, so the next call takes up this row again.
            if (rc == KELDOR_NEED_DATA) return call.result(rc);
            if (rc != KELDOR_BUFFER_FULL) {
                // No other result is expected; the row counts as failed.
                ++m_currentrow;
                updateFinalReturnCode(KELDOR_NOT_OK);
                continue;
            }
            // The buffer is full in the middle of the batch: it is sent, its reply is read, and
            // the same row is then continued in the emptied buffer. The row number moves on only
            // once continueRow reports the row as done.
            rc = m_rowstream->send();
            if (!KELDOR_Succeeded(rc)) {
                updateFinalReturnCode(rc);
                return call.result(finalizeBatchErrorProcessing());
            }
            rc = m_rowstream->receive(abort);
            if (rc != KELDOR_OK && abort) {
                updateFinalReturnCode(rc);
                return call.result(finalizeBatchErrorProcessing());
            }
            rc = m_rowstream->continueRow(m_currentrow);
            if (rowIsDone(rc)) {
                ++m_currentrow;
                updateFinalReturnCode(rc);
            } else if (rc == KELDOR_NEED_DATA) {
                return call.result(rc);
            }
            header = true;
        }
        // More data is to come: rows already put into the streams stay there unsent until a later
        // call, and no statuses are settled yet.
        if (!datasetComplete) return call.result(rc);
        for (StreamPtr& stream : m_streams) {
            if (stream->isEmpty()) continue;
            stream->finish();
            // Asked again after finish(), since a stream that was not empty may still have no rows
            // to send.
            if (!stream->hasRows()) continue;
            rc = stream->send();
            if (!KELDOR_Succeeded(rc)) {
                updateFinalReturnCode(rc);
                return call.result(finalizeBatchErrorProcessing());
            }
            bool abort = false;
            rc = stream->receive(abort);
            if (rc != KELDOR_OK && abort) {
                updateFinalReturnCode(rc);
                return call.result(finalizeBatchErrorProcessing());
            }
        }
        updateFinalReturnCode(rc);
        return call.result(finalizeBatchErrorProcessing());
    } catch (const ubxc::bad_alloc&) {
        // The statuses kept so far still count; the shortage is reported.
        updateFinalReturnCode(KELDOR_NOT_OK);
        // Preset to a failure in case the finalizing itself runs out of memory and assigns
        // nothing. The error is added after it, because finalizeBatchErrorProcessing may clear the
        // statement's error.
        KELDOR_Retcode rc = KELDOR_NOT_OK;
        try {
            rc = finalizeBatchErrorProcessing(true);
        } catch (const ubxc::bad_alloc&) {
        }
        m_statement->applicationCheckError().addMemoryAllocationFailed(1);
        return call.result(rc == KELDOR_OK ? KELDOR_NOT_OK : rc);
    }
}

void StatementExecutionContext::addPreviousRowFailedError(ErrorDetailsList& details) {
    // The entry is stored before the counter is touched: if memory runs out here, the caller sees
    // the exception and the row is not counted.
    details.push_back(ErrorDetails(*m_statement, KELDOR_ERR_EXECUTION_ABORTED_PREVIOUS_ERROR));
    Runtime& runtime = m_statement->runtime();
    if (runtime.incrementErrorCounter(-10512)) runtime.stopTraceWriting();
}

// Settles the batch: closes all streams, gathers their row statuses and errors, then writes one
// entry per row into the statement's status array and rebuilds the statement's error from the
// rows' details. The successful path ends here too, so it must cope with streams that have nothing
// left to do.
KELDOR_Retcode StatementExecutionContext::finalizeBatchErrorProcessing(bool outOfMemory) {
    KELDOR_Retcode result = m_total_rc;
    bool oom = outOfMemory;
    bool shortageReported = false;
    for (StreamPtr& stream : m_streams) {
        // A reply still under way is read instead of aborted, as it may hold statuses of rows the
        // server has already executed.
        if (stream->isReceivePending()) {
            bool abort = false;
            stream->receive(abort);
        } else {
            stream->abort();
        }
        stream->collectStatus(m_total_rowinfo, m_total_errors, oom);
    }
    ErrorDetailsList details(m_statement->allocator());
    std::size_t unstoredShortages = 0;
    ubxc::vector<int>& statuses = m_statement->rowStatuses();
    // The row status array may have been resized since the context was made.
    const KELDOR_Length rows =
        m_totalrows < static_cast<KELDOR_Length>(statuses.size()) ? m_totalrows : static_cast<KELDOR_Length>(statuses.size());
    for (KELDOR_Length row = 1; row <= rows; ++row) {
        int& entry = statuses[static_cast<size_t>(row - 1)];
        auto found = m_total_rowinfo.find(row);
        // No stream reported this row, for instance because the loop stopped before reaching it.
        // It is marked as failed, so one unreported row is enough to make the whole result
        // KELDOR_NOT_OK.
        if (found == m_total_rowinfo.end()) {
            result = KELDOR_NOT_OK;
            entry = KELDOR_EXECUTE_FAILED;
            try {
                if (oom) {
                    m_statement->applicationCheckError().addMemoryAllocationFailed(1);
                    shortageReported = true;
                } else {
                    addPreviousRowFailedError(details);
                }
            } catch (const ubxc::bad_alloc&) {
                // The row's entry is missing from the details: they would
                // name the next row's error as the batch's.
                oom = true;
            }
            continue;
        }
        const int32_t status = found->second;
        if (status == RowStatusCollection::ROW_FAILED) {
            entry = KELDOR_EXECUTE_FAILED;
            result = KELDOR_NOT_OK;
            try {
                auto error = m_total_errors.find(row);
                const Error* rowError = error != m_total_errors.end() ? error->second : nullptr;
                ErrorDetailsHandle list = rowError != nullptr ? rowError->getErrorDetails() : ErrorDetailsHandle();
                const std::size_t stored = list ? list->size() : 0;
                // The error counts more entries than it has stored. With 3 counted and 2 stored,
                // the first stored entry is reported and unstoredShortages grows by one for the
                // row; with 1 counted and none stored, the whole batch is treated as out of
                // memory.
                const bool shortage = rowError != nullptr && rowError->getErrorCount() > stored;
                if (stored != 0) {
                    // Entries beyond the stored ones are shortages that had
                    // no memory to be stored (a reply that found none): the
                    // row reports them beside its first error.
                    details.push_back((*list)[0]);
                    if (shortage) ++unstoredShortages;
                } else if (shortage) {
                    // The row's error was counted without its details for
                    // want of memory: the batch fails for the shortage, not
                    // for an abort after a previous row.
                    oom = true;
                } else {
                    addPreviousRowFailedError(details);
                }
            } catch (const ubxc::bad_alloc&) {
                // The row's entry is missing from the details: they would
                // name the next row's error as the batch's.
                oom = true;
            }
        } else if (status == RowStatusCollection::ROW_NO_COUNT) {
            // The row succeeded without a count, so it adds one affected row. A status of 0 or
            // more is itself the count: 4 is written to the entry and added as 4.
            entry = KELDOR_SUCCESS_NO_INFO;
            m_statement->addRowsAffected(1);
        } else if (status >= 0) {
            entry = status;
            m_statement->addCountedRows(status);
        }
    }
    // The collected details replace the statement's earlier error only when they are complete.
    // After a shortage they are discarded and the existing error is kept, with a memory error
    // added unless the row loop has already reported one.
    if (!oom) {
        Error& error = m_statement->applicationCheckError();
        error.clear();
        error.addErrorCollection(details);
        if (m_warnings.getErrorCount() != 0) error.add(m_warnings);
        if (unstoredShortages != 0) error.addMemoryAllocationFailed(unstoredShortages);
    } else if (!shortageReported) {
        // Statuses or errors of rows were lost to a shortage: without its
        // own error the batch would read as rows aborted after a previous
        // error.
        m_statement->applicationCheckError().addMemoryAllocationFailed(1);
    }
    return result;
}

}  // namespace KELDOR
