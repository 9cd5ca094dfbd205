// Reading one reply segment into statement state: function code, rows
// affected, server processing time, table location and partition
// information, a translator per result column, and one result set per
// result set the reply announces (ids, metadata and data matched by
// position).
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/resultset/FetchChunk.hpp"
#include "Interfaces/KELDOR/impl/statement/QueryFunctionCode.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorCollection.hpp"
#include "ubx/base/construct_in.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

using namespace Communication::Protocol;
using Conversion::Translator;
using Conversion::TranslatorCollection;

namespace {

// The collection is placed in storage from the given allocator and is handed the same allocator
// for its own use. It must be released through destroyCollection with that allocator, not with a
// plain delete.
TranslatorCollection* newCollection(ubxc::allocator& allocator) {
    return ubxc::construct_in<TranslatorCollection>(allocator, allocator);
}

// Takes the pointer by reference and sets it to null, so a second call on the same variable does
// nothing. The scan's destructor relies on the null check for collections it has given away.
void destroyCollection(TranslatorCollection*& collection, ubxc::allocator& allocator) {
    if (collection == nullptr) return;
    collection->~TranslatorCollection();
    allocator.deallocate(collection);
    collection = nullptr;
}

}  // namespace

// The working state of one parse. Every collection it built and that no
// result set took is destroyed with it, on every path.
struct Statement::ReplyScan {
    ReplyScan(ubxc::allocator& a, Communication::Protocol::ReplySegment& reply, int stamp,
              const TranslatorCollection* columns)
        : allocator(a), segment(reply), cstamp(stamp), columnMetaData(columns), resultsetids(a), resultsetparts(a),
          translators(a), cachedViewParts(a), workloadReplayParts(a) {
        // The first id carries the caller's stamp even when no id part arrives, since a single
        // result set is created from resultsetid0 in that case too.
        resultsetid0.m_cstamp = stamp;
        // A reply without metadata reads its first result with the caller's columns.
        translators0 = columns;
    }
    // Only the collections still held here are destroyed. createResultSets sets a pointer to null
    // when it hands the collection over, and the caller's own columns are not touched, as they are
    // reachable only through the const pointers.
    ~ReplyScan() {
        destroyCollection(local_translators0, allocator);
        for (TranslatorCollection*& collection : translators) destroyCollection(collection, allocator);
    }
    // A copy would hold the same collection pointers and destroy them a second time.
    ReplyScan(const ReplyScan&) = delete;
    ReplyScan& operator=(const ReplyScan&) = delete;

    // The id that an option part following now belongs to; null before any.
    const ResultSetID* lastResultSetID() const {
        // The first id lives outside the vector, so with a count of 1 the vector is still empty
        // and back() may not be called. With a count of 3 the vector holds two ids, and back() is
        // the third.
        if (resultsetidcount == 0) return nullptr;
        return resultsetidcount == 1 ? &resultsetid0 : &resultsetids.back();
    }

    ubxc::allocator& allocator;
    Communication::Protocol::ReplySegment& segment;
    int cstamp;
    // The columns the caller already knows, or null if it has none. They are borrowed and are
    // compared with the first metadata part of the reply.
    const TranslatorCollection* columnMetaData;
    ResultSetID resultsetid0;
    // The ids from the second on: the id at position i, counted from 0, is at index i - 1. The
    // vectors of rows parts and translators are laid out the same way.
    ubxc::vector<ResultSetID> resultsetids;
    unsigned resultsetidcount = 0;
    ResultSetPart resultsetpart0;
    ubxc::vector<ResultSetPart> resultsetparts;
    unsigned resultsetpartcount = 0;
    // The columns the first result set is read with. This points either at the caller's collection
    // or at local_translators0, and it does not own what it points at.
    const TranslatorCollection* translators0 = nullptr;
    // Set only when the first metadata part had to be translated anew, and owned by the scan until
    // a result set takes it.
    TranslatorCollection* local_translators0 = nullptr;
    ubxc::vector<TranslatorCollection*> translators;
    unsigned translatorcount = 0;
    unsigned metaDataFoundInReplyCount = 0;
    // True when the caller had columns and the reply's first metadata part disagrees with them.
    // Without caller's columns it stays false, even though a new collection is built.
    bool newResultSetMetaDataFound = false;
    bool partitioninfofound = false;
    int64_t rowsaffected = 0;
    // Option parts are filed under the id that came before them and looked up again when the
    // result set with that id is created.
    CachedViewPartMap cachedViewParts;
    WorkloadReplayPartMap workloadReplayParts;
};

// Only records the error. A caller must see to it that the announced cursors are closed:
// parseResult does so when scanParts fails, and refuseResults when the refusal comes later.
KELDOR_Retcode Statement::refuseReply() {
    m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REPLYPACKET);
    return KELDOR_NOT_OK;
}

// Closes the cursors of the ids at position from and after, counted from 0 in the order of the
// reply. With three ids and a from of 1, the second and third are closed and the first is left to
// whoever has dealt with it.
void Statement::closeAnnouncedCursors(const ReplyScan& scan, unsigned from) {
    // The ids are read from the reply itself, so that a scan cut short
    // still finds every cursor. The statement's error keeps the refusal:
    // closing reports elsewhere.
    unsigned position = 0;
    for (auto part = scan.segment.begin(); !part.atEnd(); ++part) {
        if (part->getPartKind() != PartKind_ResultSetID) continue;
        if (position++ < from) continue;
        ResultSetID id;
        // The id in the part lacks the stamp, so it is added here just as scanParts does, to name
        // the same cursor.
        id.m_cstamp = scan.cstamp;
        ResultSetIDPart(*part).getResultSetID(id.m_resultsetid);
        m_connection->closeCursor(id, m_connection->applicationCheckError());
    }
}

// For refusals after a complete scan but before any result set of this reply exists. Once one
// exists it closes its own cursor, and closing from position 0 would reach that cursor as well.
KELDOR_Retcode Statement::refuseResults(ReplyScan& scan) {
    closeAnnouncedCursors(scan, 0);
    return refuseReply();
}

// Scans all parts first and creates result sets only afterwards, because ids, metadata and rows
// are matched by position across the whole reply. Running out of memory at either stage ends as an
// error in m_error and KELDOR_NOT_OK, not as an exception.
KELDOR_Retcode Statement::parseResult(Communication::Protocol::ReplySegment& segment, int cstamp,
                                      const TranslatorCollection* columnMetaData) {
    TracedCall call(m_connection->getEnvironment(), "Statement::parseResult");
    m_serverProcessingTime = 0;
    // Set before the scan, since extractRowsAffected and createResultSets both decide by the
    // function code of this reply.
    m_functioncode = static_cast<FunctionCode>(segment.getFunctionCode());
    addExecuteStatistic();
    const FunctionCode functioncode = getFunctionCode();
    if (functioncode == FunctionCode_Commit) m_connection->onCommit();
    else if (functioncode == FunctionCode_Rollback) m_connection->onRollback();
    m_workloadReplayContext.retrieveWorkloadReplayContext(segment, false);

    try {
        ReplyScan scan(allocator(), segment, cstamp, columnMetaData);
        // The statement may already hold result sets from before this reply. The difference to
        // this size tells how many were made here, and so how many of the announced ids have an
        // owner.
        const size_t made = m_resultsets.size();
        try {
            // No result set has been made at this point, so every announced cursor is closed,
            // including those whose parts the scan did not reach.
            if (scanParts(segment, scan) != KELDOR_OK) {
                closeAnnouncedCursors(scan, 0);
                return call.result(KELDOR_NOT_OK);
            }
            const KELDOR_Retcode rc = createResultSets(scan, KELDOR_OK);
            if (rc == KELDOR_OK) m_rowsaffected = scan.rowsaffected;
            return call.result(rc);
        } catch (const ubxc::bad_alloc&) {
            // The result sets made so far close their own cursors.
            closeAnnouncedCursors(scan, static_cast<unsigned>(m_resultsets.size() - made));
            // Leaving the block destroys the scan with its remaining collections; the outer
            // handler then records the failure.
            throw;
        }
    } catch (const ubxc::bad_alloc&) {
        m_error.addMemoryAllocationFailed(1);
        return call.result(KELDOR_NOT_OK);
    }
}

// Collects the parts without creating any result set. The order of parts matters in two places:
// option and replay context parts belong to the last id before them, and table locations count
// only until partition information has been seen.
KELDOR_Retcode Statement::scanParts(Communication::Protocol::ReplySegment& segment, ReplyScan& scan) {
    ubxc::basic_ostream<char>* sqltrace = get_tracestream(this, TRACE_SQL);
    ubxc::basic_ostream<char>* debugtrace = get_tracestream(this, TRACE_DEBUG);
    for (auto part = segment.begin(); !part.atEnd(); ++part) {
        const PartKindEnum kind = part->getPartKind();
        switch (kind) {
        case PartKind_ResultSet:
        case PartKind_ColumnResultSet:
        case PartKind_RowSlotImageResultSet:
            // Checked before the part is stored, so createResultSets may rely on the attributes of
            // each rows part it finds in the scan.
            if (!FetchChunk::hasConsistentAttributes(*part)) return refuseReply();
            if (scan.resultsetpartcount == 0) scan.resultsetpart0 = ResultSetPart(*part);
            else scan.resultsetparts.push_back(ResultSetPart(*part));
            ++scan.resultsetpartcount;
            break;
        case PartKind_RowsAffected:
            extractRowsAffected(RowsAffectedPart(*part), scan.rowsaffected);
            break;
        case PartKind_ResultSetID: {
            ResultSetID id;
            id.m_cstamp = scan.cstamp;
            ResultSetIDPart(*part).getResultSetID(id.m_resultsetid);
            if (scan.resultsetidcount == 0) scan.resultsetid0 = id;
            else scan.resultsetids.push_back(id);
            ++scan.resultsetidcount;
            if (sqltrace != nullptr) *sqltrace << "RESULTSET ID:" << id << ubxc::endl;
            break;
        }
        case PartKind_TableLocation:
            // Partition information takes precedence: once it has been handled, later table
            // location parts are passed over.
            if (!scan.partitioninfofound) handleTableLocation(TableLocationPart(*part));
            break;
        case PartKind_WriteLOBReply:
            break;
        case PartKind_StatementContext: {
            long time = 0;
            StatementContextPart(*part).getServerProcessingTime(time);
            m_serverProcessingTime = time;
            if (sqltrace != nullptr)
                *sqltrace << "SERVER PROCESSING TIME: " << m_serverProcessingTime << " USEC" << ubxc::endl;
            break;
        }
        case PartKind_PartitionInformation: {
            PartitionInformationPart information(*part);
            // The second argument is true only for the first such part of the reply, which lets
            // the handler tell a fresh start from a continuation.
            handlePartitionInformation(information, !scan.partitioninfofound);
            scan.partitioninfofound = true;
            break;
        }
        case PartKind_ResultSetMetadata:
            if (takeMetaData(*part, scan) != KELDOR_OK) return KELDOR_NOT_OK;
            break;
        case PartKind_ResultSetOption:
            // Without an id before it the part cannot be assigned to a result set. It is ignored
            // with a trace message, and the reply is still accepted.
            if (const ResultSetID* id = scan.lastResultSetID()) {
                scan.cachedViewParts.insert(*id, ResultSetOptionPart(*part));
            } else if (debugtrace != nullptr) {
                *debugtrace << "Missing ResultSetIDPart for ResultSetOptionPart, ignoring" << ubxc::endl;
            }
            break;
        case PartKind_WorkloadReplayContext:
            if (const ResultSetID* id = scan.lastResultSetID()) {
                scan.workloadReplayParts.insert(*id, WorkloadReplayContextPart(*part));
            } else if (debugtrace != nullptr) {
                *debugtrace << "Missing ResultSetIDPart for WorkloadReplayContextPart, ignoring" << ubxc::endl;
            }
            break;
        default:
            // Unknown kinds are no error: they are traced and skipped.
            if (debugtrace != nullptr) *debugtrace << "Unknown part kind: " << static_cast<int>(kind) << ubxc::endl;
            break;
        }
    }
    return KELDOR_OK;
}

// The first metadata part is compared with the caller's columns and translated only if there are
// none or they differ. Each further part always gets a collection of its own.
KELDOR_Retcode Statement::takeMetaData(const Part& part, ReplyScan& scan) {
    const ResultSetMetaDataPart metadata(part);
    if (scan.translatorcount == 0) {
        bool differs = false;
        if (scan.columnMetaData != nullptr) {
            const int columns = metadata.getArgumentCount();
            // The sizes are compared first, so that the loop below may index the caller's columns
            // with i. A negative argument count is taken as 0 columns.
            differs = scan.columnMetaData->size() != static_cast<size_t>(columns < 0 ? 0 : columns);
            for (int i = 0; !differs && i < columns; ++i) {
                Communication::Protocol::ResultSetMetaData column;
                // A column that cannot be read counts as a difference. The part is then parsed
                // anew, and parseResultSetMetaData refuses it.
                differs = !metadata.getColumnMetaData(i, column) || !(*scan.columnMetaData)[i]->check(column);
            }
            if (!differs) scan.translators0 = scan.columnMetaData;
            scan.newResultSetMetaDataFound = differs;
        }
        if (scan.columnMetaData == nullptr || differs) {
            // Stored in the scan before parsing, so a failure halfway leaves the collection to the
            // scan's destructor.
            scan.local_translators0 = newCollection(allocator());
            scan.translators0 = scan.local_translators0;
            if (parseResultSetMetaData(metadata, *scan.local_translators0) != KELDOR_OK) return KELDOR_NOT_OK;
        }
    } else {
        // The slot is made before the collection: if push_back runs out of memory, there is no
        // collection yet that could be lost.
        scan.translators.push_back(nullptr);
        scan.translators.back() = newCollection(allocator());
        if (parseResultSetMetaData(metadata, *scan.translators.back()) != KELDOR_OK) return KELDOR_NOT_OK;
    }
    ++scan.translatorcount;
    ++scan.metaDataFoundInReplyCount;
    return KELDOR_OK;
}

// Turns the finished scan into result sets. The checks come first and refuse the whole reply; only
// then is the first result set created, followed by the others in the order of their ids.
KELDOR_Retcode Statement::createResultSets(ReplyScan& scan, KELDOR_Retcode rc) {
    ubxc::basic_ostream<char>* sqltrace = get_tracestream(this, TRACE_SQL);
    const bool haveData = scan.resultsetpartcount > 0;
    if (haveData && scan.resultsetpart0.hasAttribute(PartAttr_Row_not_found)) {
        if (sqltrace != nullptr) *sqltrace << "*** ROW NOT FOUND ***" << ubxc::endl;
        rc = KELDOR_NO_DATA_FOUND;
    } else if ((m_functioncode == FunctionCode_Insert || m_functioncode == FunctionCode_Update ||
                m_functioncode == FunctionCode_Delete) &&
               m_connection->isSimulateNoDataFound() && scan.rowsaffected == 0) {
        rc = KELDOR_NO_DATA_FOUND;
    }
    if (!isQueryFunctionCode(m_functioncode)) {
        // Rows under a function code that makes no result set would be
        // dropped unread; only an empty "row not found" part may come.
        const bool rows = haveData && (scan.resultsetpartcount > 1 || scan.resultsetpart0.getArgumentCount() != 0 ||
                                       !scan.resultsetpart0.hasAttribute(PartAttr_Row_not_found));
        return rows ? refuseResults(scan) : rc;
    }
    // Rows parts are matched to result sets by position: one more than the
    // result sets would give a later result set another one's rows.
    const unsigned resultsets = scan.resultsetidcount > 1 ? scan.resultsetidcount : 1;
    // With two ids up to two rows parts are accepted and a third is refused. Without any id one
    // result set is still assumed, so one rows part is accepted.
    if (scan.resultsetpartcount > resultsets) return refuseResults(scan);
    const bool several = scan.resultsetidcount >= 2;
    // With several result sets each needs its own metadata part: three ids with two metadata parts
    // are refused, and the caller's columns do not fill the gap.
    if (several && scan.resultsetidcount != scan.translatorcount) {
        closeAnnouncedCursors(scan, 0);
        m_error.setRuntimeError(*this, KELDOR_ERR_INCOMPLETE_RESULT_INFO);
        return KELDOR_NOT_OK;
    }
    if (!several) {
        if (!haveData) countEvent(NOTSELECTFETCHOPTIMIZED_STMT);
        // A single result set may do without metadata in the reply if the caller supplied columns.
        // With neither, there is nothing to read the rows with.
        if (scan.metaDataFoundInReplyCount == 0 && scan.columnMetaData == nullptr) return refuseResults(scan);
    }

    // The first result set, over the caller's translators or those of the
    // first metadata part.
    TranslatorCollection* translators0 = const_cast<TranslatorCollection*>(scan.translators0);
    bool shared = false;
    if (scan.newResultSetMetaDataFound) {
        // If another collection comes back, that one is passed on as shared, and
        // local_translators0 stays with the scan, which destroys it.
        TranslatorCollection* updated = updateColumnMetaData(translators0);
        shared = updated != translators0;
        translators0 = updated;
    } else {
        // The caller's own columns are in use here, so the result set must not destroy them.
        shared = scan.columnMetaData != nullptr && scan.translators0 == scan.columnMetaData;
    }
    uint32_t maxage = 0;
    uint64_t lastrefresh = 0;
    ubxc::basic_string<char> hash(allocator());
    const bool hascv = getCachedViewTimestamp(scan.cachedViewParts, scan.resultsetid0, maxage, lastrefresh);
    const bool hashash = retrieveWorkloadReplayResultHash(scan.workloadReplayParts, scan.resultsetid0, hash);
    // Given up only now, after the lookups that can throw. From here createResultSet is
    // responsible for the collection, also when it fails.
    if (!shared && translators0 == scan.local_translators0) scan.local_translators0 = nullptr;
    // With several result sets each one goes by the attribute of its own rows part. For a single
    // one the result code set above says the same.
    const bool rownotfound0 =
        several ? scan.resultsetpart0.hasAttribute(PartAttr_Row_not_found) : rc == KELDOR_NO_DATA_FOUND;
    rc = createResultSet(scan.resultsetid0, translators0, shared, scan.resultsetpart0, rownotfound0,
                         scan.resultsetpart0.hasAttribute(PartAttr_ResultSetClosed), hascv, maxage, lastrefresh,
                         hashash, hash);

    // The further result sets, each over its own metadata part. Once one
    // is refused, the cursors of those after it are closed unread.
    if (several && rc != KELDOR_OK) closeAnnouncedCursors(scan, 1);
    for (unsigned i = 1; several && rc == KELDOR_OK && i < scan.resultsetidcount; ++i) {
        const ResultSetID& id = scan.resultsetids[i - 1];
        // Fewer rows parts than ids are allowed: the later result sets then start from an empty
        // part. For i = 2 the id, the rows and the translators are all at index 1 of their
        // vectors.
        ResultSetPart data = i < scan.resultsetpartcount ? scan.resultsetparts[i - 1] : ResultSetPart();
        maxage = 0;
        lastrefresh = 0;
        const bool cv = getCachedViewTimestamp(scan.cachedViewParts, id, maxage, lastrefresh);
        const bool hh = retrieveWorkloadReplayResultHash(scan.workloadReplayParts, id, hash);
        // The lookups may run out of memory: the scan keeps the collection
        // until the result set takes it.
        TranslatorCollection* collection = scan.translators[i - 1];
        scan.translators[i - 1] = nullptr;
        rc = createResultSet(id, collection, false, data, data.hasAttribute(PartAttr_Row_not_found),
                             data.hasAttribute(PartAttr_ResultSetClosed), cv, maxage, lastrefresh, hh, hash);
        // The refused result set's cursor has already been dealt with by createResultSet, so
        // closing starts at the id after it.
        if (rc != KELDOR_OK) closeAnnouncedCursors(scan, i + 1);
    }
    return rc;
}

// Each part overwrites the value, so the last rows affected part of a reply is the one that
// stands.
void Statement::extractRowsAffected(const RowsAffectedPart& part, int64_t& rowsaffected) {
    bool patched = false;
    // A part that is empty, has no argument or is too short for a four-byte number counts as 0
    // rows instead of being refused.
    if (part.isEmpty() || part.getArgumentCount() < 1 || !part.holds(0, 4)) {
        rowsaffected = 0;
    } else {
        rowsaffected = part.getInt4(0);
        // The server reports an insert it could not count as -1.
        if (rowsaffected == -1 && m_functioncode == FunctionCode_Insert) {
            rowsaffected = 1;
            patched = true;
        }
    }
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
        *os << "RESULT COUNT: " << rowsaffected;
        if (patched) *os << " ***CLIENT MODIFIED***";
        *os << ubxc::endl;
    }
}

KELDOR_Retcode Statement::parseResultSetMetaData(const ResultSetMetaDataPart& part, TranslatorCollection& columninfo) {
    const int columns = part.getArgumentCount();
    for (int i = 0; i < columns; ++i) {
        Communication::Protocol::ResultSetMetaData column;
        // A description or a name that does not lie whole within the part.
        if (!part.getColumnMetaData(i, column) || !column.namesLieWithinPart()) return refuseReply();
        // Column numbers start at 1 and follow the size of the collection: the first translator
        // gets 1, and with two already added the next gets 3.
        Translator* translator =
            Translator::create(static_cast<unsigned>(columninfo.size() + 1), column, *this, m_error);
        if (translator == nullptr) return KELDOR_NOT_OK;
        try {
            columninfo.add(translator);
        } catch (...) {
            // The collection does not own the translator until add succeeds, so it is destroyed
            // here before the exception goes on.
            translator->~Translator();
            allocator().deallocate(translator);
            throw;
        }
    }
    return KELDOR_OK;
}

}  // namespace KELDOR
