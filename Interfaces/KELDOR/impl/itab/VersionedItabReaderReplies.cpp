// The table reader's handling of the replies to its requests: the result
// set id, statistics and version of a reply, the chunk laid into the memory
// area, and whether more chunks follow. A chunk header that contradicts
// its reply (the last-chunk flag, the rows it counts against the rows that
// came), and a reply through the connection without a chunk, fail the read
// with the invalid-reply error.
#include <cstring>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/itab/ItabChunkLanding.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/statement/QueryFunctionCode.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetReplyContents.hpp"
#include "Interfaces/KELDOR/impl/itab/VersionedItabReader.hpp"
#include "api/Communication/Protocol/StatementParts.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

namespace {

// Commit and rollback replies end the transaction before they are refused.
void itabRepliesTransactionEnd(Connection& connection, short code) {
    if (code == FunctionCode_Commit) connection.onCommit();
    if (code == FunctionCode_Rollback) connection.onRollback();
}

// Sets the landing's failure on error for citem.
void itabRepliesSetFailure(Error& error, ConnectionItem& citem, const ItabChunkLandingResult& r) {
    // Only this failure kind is reported together with a line number; every other kind goes out
    // under the error code that takes the text alone.
    if (r.error == ItabChunkLanding::AssertionTextAndLine)
        error.setRuntimeError(citem, KELDOR_ERR_ITAB_ASSERTION_ERROR_SI, r.text, r.line);
    else
        error.setRuntimeError(citem, KELDOR_ERR_ITAB_ASSERTION_ERROR_S, r.text);
}

// "NO " is padded to the width of "YES", so what follows either word in the trace starts in the
// same column.
const char* itabRepliesYesNo(bool v) { return v ? "YES" : "NO "; }

// The result of a reply whose chunk metadata is meta.
KELDOR_Retcode itabRepliesOutcome(const ChunkMetadata& meta, bool lastChunk) {
    // The end is tested first, so a chunk without rows that is not the last still yields
    // KELDOR_DATA_TRUNC and the caller reads on. With ten rows read six at a time, the first chunk
    // gives KELDOR_DATA_TRUNC and the second, with four rows, KELDOR_OK.
    if (!lastChunk) return KELDOR_DATA_TRUNC;
    // Only a last chunk that is empty in all three segments counts as no data; box or string data
    // without rows still gives KELDOR_OK.
    if (meta.rowCount == 0 && meta.boxDataLength == 0 && meta.stringDataLength == 0) return KELDOR_NO_DATA_FOUND;
    return KELDOR_OK;
}

// What a reply says beside its chunk header about the chunk's end and
// rows: each piece only where the reply carries it.
struct ChunkEvidence {
    // While this is false, replyLast is just its default and is not compared with the chunk
    // header.
    bool replyFlagSeen = false;   // a reply metadata part with its last-chunk flag
    bool replyLast = false;
    bool rowsDecoded = false;     // the row segment came in the reply
    uint64_t rowBytes = 0;        // and decoded to this many bytes
    // A size of 0 switches off the check of the row count against the row data length.
    uint32_t lineSize = 0;        // of one row image, 0 when unknown
};

// Why the chunk header contradicts the rest of its reply, or null when
// nothing does. A header that claims the end with fewer rows than sent, or
// rows that did not come, would end or fill the read with a wrong table.
const char* itabRepliesContradiction(const ChunkMetadata& meta, const ChunkEvidence& e) {
    // The header's flag is reduced to zero or not zero before the comparison, so a value such as 2
    // also means last.
    if (e.replyFlagSeen && (meta.lastRow != 0) != e.replyLast)
        return "the reply's last-chunk flag differs from the chunk header's";
    // The product is formed in 64 bits: 100,000,000 rows of 56 bytes are 5,600,000,000, which
    // would wrap to 1,305,032,704 in 32 bits and could then match a wrong length. Ten rows of 56
    // bytes need a length of 560; a count of 11 beside that length is refused.
    if (e.lineSize != 0 && meta.rowDataLength != uint64_t{meta.rowCount} * e.lineSize)
        return "the chunk's row count differs from its row data length";
    // This catches a header that agrees with itself but not with the data: 11 rows and 616 bytes
    // pass the check above, yet only 560 bytes were decoded. A chunk the server wrote into the
    // segment itself was not decoded here, so the check is skipped for it.
    if (e.rowsDecoded && e.rowBytes != meta.rowDataLength)
        return "the chunk's row segment differs from its row data length";
    return nullptr;
}

// Fails the read with the invalid-reply error, the debug trace saying why.
void itabRepliesInvalid(const char* why, Error& error, ConnectionItem& citem, ubxc::basic_ostream<char>* dbg) {
    // The reason goes to the debug trace alone; the application gets the same error code whatever
    // the contradiction was.
    if (dbg != nullptr) *dbg << "Invalid result chunk: " << why << ubxc::endl;
    error.setRuntimeError(citem, KELDOR_ERR_INVALID_REPLYPACKET);
}

// Fails the read with the invalid-reply error when the chunk header
// contradicts its reply; true when they agree.
bool itabRepliesAgree(const ChunkMetadata& meta, const ChunkEvidence& e, Error& error, ConnectionItem& citem,
                      ubxc::basic_ostream<char>* dbg) {
    const char* contradiction = itabRepliesContradiction(meta, e);
    if (contradiction == nullptr) return true;
    itabRepliesInvalid(contradiction, error, citem, dbg);
    return false;
}

// Through the connection every reply to a read brings its chunk, also the
// last, empty one; only a server that writes into a shared segment itself
// sends none. Without it the area would still hold the previous chunk, and
// its rows would be handed on a second time.
bool itabRepliesChunkArrived(bool chunkCopied, bool isLocalOperation, Error& error, ConnectionItem& citem,
                             ubxc::basic_ostream<char>* dbg) {
    if (chunkCopied || isLocalOperation) return true;
    itabRepliesInvalid("the reply carries no chunk", error, citem, dbg);
    return false;
}

// The last-chunk flag of a reply metadata part; false when it has none.
bool itabRepliesReadLastFlag(const FdaReplyMetadata& reply, bool& last) {
    // The byte is read into a local, and last is written only on success, so a part without the
    // flag leaves the caller's value as it was.
    unsigned char flag = 0;
    if (reply.readSerializedMetadata(&flag, 1, 0) != PI_OK) return false;
    last = flag != 0;
    return true;
}

// Shared by the catch blocks of both reply paths, so that running out of memory while parsing
// becomes an error on the statement and a failed return instead of an exception that leaves the
// reader.
KELDOR_Retcode itabRepliesAllocationFailed(Error& error, ubxc::basic_ostream<char>* dbg) {
    error.addMemoryAllocationFailed(1);
    if (dbg != nullptr) *dbg << "Error while parsing result" << ubxc::endl;
    return KELDOR_NOT_OK;
}

}  // namespace

// Reads the eight bytes into a local buffer first, so a part that cannot deliver them leaves the
// stored id untouched. The session the id belongs to is not part of these bytes; the callers set
// it separately through setClientConnectionID.
template <typename V>
void VersionedItabReader<V>::readResultSetID(const Part& part) {
    unsigned char id[8];
    if (part.getData(id, 0, sizeof id) != PI_OK) return;
    std::memcpy(m_resultsetid->m_resultsetid, id, sizeof id);
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL))
        *os << "RECEIVED RESULTSET ID:" << *m_resultsetid << ubxc::endl;
}

// Relies on the order of the parts: an option part that comes before the result set id part of its
// segment is traced and dropped, since there is no result set yet to attach it to. That is not an
// error, and the read goes on.
template <typename V>
void VersionedItabReader<V>::handleResultSetOption(const Part& part, bool resultSetIDSeen) {
    if (!resultSetIDSeen) {
        if (ubxc::basic_ostream<char>* dbg = get_tracestream(this, TRACE_DEBUG))
            *dbg << "Missing ResultSetIDPart for ResultSetOptionPart, ignoring" << ubxc::endl;
        return;
    }
    ResultSetOptionPart options(part);
    unsigned maxAge = 0;
    unsigned long timestamp = 0;
    // Both values must be present. If the maximum age is missing the timestamp is not even asked
    // for, and with either one missing nothing is recorded on the statement.
    const bool both = options.getMaxAge(maxAge) == PI_OK && options.getLastRefreshTimestamp(timestamp) == PI_OK;
    ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL);
    if (both) {
        if (os != nullptr)
            *os << "CACHED VIEW TIMESTAMP " << "SET - MAXAGE: " << maxAge << " / LASTREFRESHTS: " << timestamp
                << ubxc::endl;
        m_statement.addMetaResultSet(maxAge, timestamp);
    } else if (os != nullptr) {
        *os << "CACHED VIEW TIMESTAMP " << "NOT SET" << ubxc::endl;
    }
}

// Writes the header fields and then a hex dump of the first dataLength bytes of the area. The
// length stays 0 when the server wrote the chunk into the segment itself, and then only the header
// is shown.
template <typename V>
void VersionedItabReader<V>::traceChunk(const ChunkMetadata& meta, const unsigned char* area,
                                        unsigned long dataLength) const {
    ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL);
    if (os == nullptr) return;
    // A stream's width applies to the next output only, so it has to be set again for each number.
    auto num = [os](uint64_t v) -> ubxc::basic_ostream<char>& {
        os->width(9);
        return *os << v;
    };
    *os << "ITAB RESULT CHUNK:" << static_cast<const void*>(area) << ubxc::endl << "        HEADER: " << ubxc::endl;
    *os << "    ROWCNT:    ";
    num(meta.rowCount) << ubxc::endl;
    *os << "    BOX_COMPL: " << itabRepliesYesNo(meta.boxesComplete) << ubxc::endl
        << "    STR_COMPL: " << itabRepliesYesNo(meta.stringsComplete) << ubxc::endl;
    *os << "    TAB_OFF:   ";
    num(meta.rowDataOffset) << ubxc::endl << "    TAB_LEN:   ";
    num(meta.rowDataLength) << ubxc::endl << "    STR_OFF:   ";
    num(meta.stringDataOffset) << ubxc::endl << "    STR_LEN:   ";
    num(meta.stringDataLength) << ubxc::endl << "    STR_TOTAL: ";
    num(meta.completeStringDataLength) << ubxc::endl << "    BOX OFF:   ";
    num(meta.boxDataOffset) << ubxc::endl << "    BOX_LEN:   ";
    num(meta.boxDataLength) << ubxc::endl;
    *os << "        DATA:" << ubxc::endl;
    static const char itabRepliesHexDigits[] = "0123456789ABCDEF";
    // Each byte gives two digits, the high half first: 0x4A is written as 4A. The dump costs time
    // in proportion to the chunk, which is why the method returns early when the SQL trace is off.
    for (unsigned long i = 0; i < dataLength; ++i) {
        *os << itabRepliesHexDigits[area[i] >> 4] << itabRepliesHexDigits[area[i] & 15];
        // A line ends after 32 bytes and after the last byte. 40 bytes break at i = 31 and i = 39;
        // 64 bytes break at 31 and 63, without an extra empty line.
        if (i % 32 == 31 || i + 1 == dataLength) *os << ubxc::endl;
    }
}

// Entry for replies whose chunk goes into the area named by the parameter data. It checks the
// function code of the first segment and leaves the parts to handleReplySegment, passing on the
// stamp of the packet as the id of the connection that answered.
template <typename V>
KELDOR_Retcode VersionedItabReader<V>::parseResult(ReplyPacket& replypacket) {
    TracedCall call(m_connection->getEnvironment(), "VersionedItabReader::parseResult");
    Communication::Protocol::ReplySegment first = replypacket.GetFirstSegment();
    const short code = first.getFunctionCode();
    // The refusal is told by the return value and the debug trace; no error is set on the
    // statement here.
    if (!isQueryFunctionCode(code)) {
        itabRepliesTransactionEnd(*m_connection, code);
        if (ubxc::basic_ostream<char>* dbg = get_tracestream(this, TRACE_DEBUG))
            *dbg << "Unexpected segment function code: " << code << ubxc::endl;
        return call.result(KELDOR_NOT_OK);
    }
    // Decided at compile time: an instantiation without parameter data has no area to fill on this
    // path and refuses the reply. Such a reader gets its chunks through the overload that takes a
    // memory descriptor.
    if constexpr (HasParamData) {
        return call.result(handleReplySegment(static_cast<KELDOR::ReplyPacket&>(replypacket).m_cstamp, first));
    } else {
        return call.result(KELDOR_NOT_OK);
    }
}

// Works in three steps: the loop lays the chunk and gathers evidence from the parts, the header in
// the area is then checked against that evidence, and only after that do the row counts and the
// state change. A reply refused by these checks therefore leaves m_fetchedSize and m_state as they
// were, although the processing time and the result hashes may already include it.
template <typename V>
KELDOR_Retcode VersionedItabReader<V>::handleReplySegment(int ccid, Communication::Protocol::ReplySegment& s) {
    TracedCall call(m_connection->getEnvironment(),
                    "VersionedItabReader<ExecuteReadParamData_v0_0>::handleReplySegment");
    if (ubxc::basic_ostream<char>* a = call.arguments()) *a << "ccid=" << ccid << ubxc::endl;
    if constexpr (!HasParamData) {
        return call.result(KELDOR_NOT_OK);
    } else {
        Error& stmtError = m_statement.statementError();
        FdaShmDescriptor_v0_0* area = parameterArea();
        if (area == nullptr || area->shmPtr == nullptr) {
            stmtError.setRuntimeError(m_statement, KELDOR_ERR_ITAB_INVALID_PARAMETER_DATA);
            return call.result(KELDOR_NOT_OK);
        }
        ubxc::basic_ostream<char>* dbg = get_tracestream(this, TRACE_DEBUG);
        try {
            // The offset is applied here once, and shmSize is used below as the room counted from
            // dst, not from shmPtr.
            unsigned char* dst = static_cast<unsigned char*>(area->shmPtr) + area->shmOffset;
            m_resultsetid->setClientConnectionID(ccid);
            m_workloadReplayContext.retrieveWorkloadReplayContext(s, true);
            bool resultSetIDSeen = false;
            bool chunkCopied = false;
            unsigned long dataLength = 0;
            ChunkEvidence evidence;
            for (Segment::PartIterator it = s.begin(); !it.atEnd(); ++it) {
                const Part& part = *it;
                switch (part.getPartKind()) {
                case PartKind_ResultSetID:
                    readResultSetID(part);
                    resultSetIDSeen = true;
                    break;
                case PartKind_StatementContext:
                    break;  // summed once per segment below
                case PartKind_Itab_ResultChunk: {
                    const unsigned char* data = part.getReadData();
                    const unsigned long length = part.getBufferLength();
                    if (dbg != nullptr) {
                        ChunkPartItab chunk(part);
                        *dbg << "COPY DATA FROM TCP BUFFER TO SHM SEGMENT" << ubxc::endl
                             << "CHUNK LENGTH OF RESULT: " << chunk.getChunkLength() << ubxc::endl;
                    }
                    // The segments go to the offsets the chunk header names, unlike the packed
                    // layout of the shared-memory overload. The area's size is passed along so
                    // that the landing can refuse a chunk that does not fit.
                    const ItabChunkLandingResult r =
                        ItabChunkLanding::placeAtOffsets(data, length, dst, area->shmSize);
                    if (dbg != nullptr) *dbg << "DATA LENGTH OF RESULT: " << r.dataLength << ubxc::endl;
                    if (!r.ok()) {
                        // The size failure is recognised by its wording, which must match the
                        // landing's text exactly. If the two drift apart only this extra trace is
                        // lost; the error below is set either way. The null test has to come
                        // before strcmp.
                        if (dbg != nullptr && r.text != nullptr &&
                            std::strcmp(r.text, "Data size exceeds shared memory size") == 0)
                            *dbg << "Unexpected result: result data size (" << r.dataLength
                                 << ") exceeds available shm size(" << area->shmSize << ")" << ubxc::endl;
                        itabRepliesSetFailure(stmtError, m_statement, r);
                        return call.result(KELDOR_NOT_OK);
                    }
                    chunkCopied = true;
                    dataLength = r.dataLength;
                    // The number of bytes really decoded is kept so that the header's row data
                    // length can be checked against it once all parts are read.
                    evidence.rowsDecoded = true;
                    evidence.rowBytes = r.rowBytes;
                    break;
                }
                case PartKind_Fda_Reply_Metadata: {
                    FdaReplyMetadata reply(part);
                    FdaVersion version;
                    const VersionId& expected = m_fdaParamData->version;
                    // Major and minor must both equal the version of the parameter data; a newer
                    // minor version is refused as well. The read then fails without an error on
                    // the statement, and parts that came earlier in the segment have already been
                    // handled.
                    if (reply.getProtocolVersionId(version) != PI_OK || version.major != expected.major ||
                        version.minor != expected.minor) {
                        if (dbg != nullptr)
                            *dbg << "Unexpected version in reply: major=" << version.major
                                 << " minor=" << version.minor << ", but expected major=" << expected.major
                                 << " minor=" << expected.minor << ubxc::endl;
                        return call.result(KELDOR_NOT_OK);
                    }
                    evidence.replyFlagSeen = itabRepliesReadLastFlag(reply, evidence.replyLast);
                    break;
                }
                case PartKind_ResultSetOption:
                    handleResultSetOption(part, resultSetIDSeen);
                    break;
                case PartKind_WorkloadReplayContext:
                    break;  // joined once per segment below
                default:
                    // A part of an unknown kind is only traced, so additional parts in a reply do
                    // not fail the read.
                    if (dbg != nullptr) *dbg << "Unexpected part kind: " << int(part.getPartKind()) << ubxc::endl;
                    break;
                }
            }
            if (!itabRepliesChunkArrived(chunkCopied, m_isLocalOperation, stmtError, m_statement, dbg))
                return call.result(KELDOR_NOT_OK);
            // The total over all replies of this reader stops at the largest value instead of
            // overflowing.
            m_serverProcessingTime = addProcessingTime(m_serverProcessingTime, serverProcessingTimeOf(s));
            // appendResultHashes takes the whole segment, so it is called once after the loop; a
            // call for each part would add the same hashes again.
            if (!s.FindPart(PartKind_WorkloadReplayContext).isEmpty()) {
                KELDOR::appendResultHashes(s, m_wrctxResultHash);
                m_hasWorkloadReplayResultHash = true;
            }

            // The area holds the chunk just copied, or the one the server
            // wrote there itself (shared-memory transport).
            ChunkMetadata meta{};
            // When the server wrote the chunk itself, no landing has compared anything with the
            // size of the area, so the room for the header must be checked before it is copied
            // out.
            if (!ItabChunkLanding::holdsChunkMetadata(area->shmSize)) {
                stmtError.setRuntimeError(m_statement, KELDOR_ERR_ITAB_ASSERTION_ERROR_S,
                                          "Data size exceeds shared memory size");
                return call.result(KELDOR_NOT_OK);
            }
            // Copying puts no alignment demand on dst, and it ensures that the values checked
            // below are the very ones counted afterwards, even if the shared area changes in
            // between.
            std::memcpy(&meta, dst, sizeof meta);
            // Without a table descriptor the line size stays 0, and the row count is not checked
            // against the row data length.
            if (const FdaItabDescriptor_v0_0* table = tableDescriptor()) evidence.lineSize = table->lsize;
            if (!itabRepliesAgree(meta, evidence, stmtError, m_statement, dbg)) return call.result(KELDOR_NOT_OK);
            // The end is taken from the reply metadata here, while the shared-memory overload
            // takes it from the chunk header. Where the reply carried a flag, the check above has
            // already made sure that both say the same.
            const bool lastChunk = evidence.replyLast;
            // This total grows over the whole read, while the statement gets the rows of this
            // chunk alone: after chunks of 6 and 4 rows the total is 10 and the statement's count
            // is 4.
            m_fetchedSize += meta.rowCount;
            m_statement.recordRowsAffected(meta.rowCount);
            traceChunk(meta, dst, dataLength);

            // A result that fits in one chunk goes from INITIAL straight to FINISHED; IN_PROCESS
            // is entered only when more chunks are to come.
            if (!lastChunk && m_state == INITIAL) m_state = IN_PROCESS;
            if (lastChunk) m_state = FINISHED;
            return call.result(chunkOutcome(meta, lastChunk));
        } catch (const ubxc::bad_alloc&) {
            return call.result(itabRepliesAllocationFailed(stmtError, dbg));
        }
    }
}

// Bounds the run of chunks that bring no rows and do not end the read. With a bound of n, the
// first n such chunks in a row return KELDOR_DATA_TRUNC and the next one fails; a chunk with rows
// or the last chunk sets the count back to 0.
template <typename V>
KELDOR_Retcode VersionedItabReader<V>::chunkOutcome(const ChunkMetadata& meta, bool lastChunk) {
    if (lastChunk || meta.rowCount != 0) {
        m_chunksWithoutRows = 0;
    } else if (++m_chunksWithoutRows > MaxChunksWithoutRows) {
        m_statement.statementError().setRuntimeError(m_statement, KELDOR_ERR_INVALID_REPLYPACKET);
        return KELDOR_NOT_OK;
    }
    return itabRepliesOutcome(meta, lastChunk);
}

// Handles a reply for the area the caller passes in. Unlike handleReplySegment it packs the
// segments, compares no protocol version and leaves m_state alone; the end of the read is kept in
// m_sharedMemoryEnded.
template <typename V>
KELDOR_Retcode VersionedItabReader<V>::parseResult(FdaShmDescriptor_v0_0& shmDesc, ReplyPacket& replypacket) {
    TracedCall call(m_connection->getEnvironment(), "VersionedItabReader::parseResult");
    ubxc::basic_ostream<char>* dbg = get_tracestream(this, TRACE_DEBUG);
    Error& stmtError = m_statement.statementError();
    try {
        Communication::Protocol::ReplySegment first = replypacket.GetFirstSegment();
        const short code = first.getFunctionCode();
        // Done before the parts are read, so the connection learns of the ended transaction even
        // if the reply is refused further down.
        itabRepliesTransactionEnd(*m_connection, code);
        unsigned char* dst = static_cast<unsigned char*>(shmDesc.shmPtr) + shmDesc.shmOffset;
        // This points into the caller's area and is not a copy: it is valid only while the area
        // stays mapped, and its contents change with each chunk laid there.
        m_resultmetadata = reinterpret_cast<ChunkMetadata*>(dst);
        bool chunkCopied = false;
        ChunkEvidence evidence;
        for (Segment::PartIterator it = first.begin(); !it.atEnd(); ++it) {
            const Part& part = *it;
            switch (part.getPartKind()) {
            case PartKind_Itab_ResultChunk: {
                ChunkPartItab chunk(part);
                const unsigned long length = chunk.getChunkLength();
                if (length > shmDesc.shmSize) {
                    if (dbg != nullptr)
                        *dbg << "Unexpected result: result chunk size (" << length
                             << ") exceeds available shm size(" << shmDesc.shmSize << ")" << ubxc::endl;
                    return call.result(KELDOR_NOT_OK);
                }
                if (dbg != nullptr)
                    *dbg << "COPY DATA FROM TCP BUFFER TO SHM SEGMENT" << ubxc::endl
                         << "RESULT LENGTH OF RESULT: " << length << ubxc::endl;
                // The segments are laid directly behind the metadata, and the offsets the server
                // sent do not decide where the bytes go.
                const ItabChunkLandingResult r =
                    ItabChunkLanding::placePacked(part.getReadData(), part.getBufferLength(), dst, shmDesc.shmSize);
                if (!r.ok()) {
                    itabRepliesSetFailure(stmtError, m_statement, r);
                    return call.result(KELDOR_NOT_OK);
                }
                chunkCopied = true;
                evidence.rowsDecoded = true;
                evidence.rowBytes = r.rowBytes;
                break;
            }
            case PartKind_Fda_Reply_Metadata:
                evidence.replyFlagSeen = itabRepliesReadLastFlag(FdaReplyMetadata(part), evidence.replyLast);
                break;
            case PartKind_WorkloadReplayContext:
                break;  // joined once per segment below
            case PartKind_ResultSetID:
                readResultSetID(part);
                // The cursor lives on the session that answered: the next
                // chunks are asked for there and close() drops it there. A
                // result set id without it names no session, and its cursor
                // would stay open on the server.
                m_resultsetid->setClientConnectionID(static_cast<KELDOR::ReplyPacket&>(replypacket).m_cstamp);
                break;
            default:
                if (dbg != nullptr) *dbg << "Unexpected part kind: " << int(part.getPartKind()) << ubxc::endl;
                break;
            }
        }
        if (!first.FindPart(PartKind_WorkloadReplayContext).isEmpty()) {
            KELDOR::appendResultHashes(first, m_wrctxResultHash);
            m_hasWorkloadReplayResultHash = true;
        }
        // The code is tested only after the parts have been handled, so a result set id in a
        // refused reply is already stored together with its session.
        if (!isQueryFunctionCode(code)) {
            if (dbg != nullptr) *dbg << "Unexpected segment function code: " << code << ubxc::endl;
            return call.result(KELDOR_NOT_OK);
        }
        // The metadata lies at the start of the area, which must hold it.
        if (!ItabChunkLanding::holdsChunkMetadata(shmDesc.shmSize)) {
            stmtError.setRuntimeError(m_statement, KELDOR_ERR_ITAB_ASSERTION_ERROR_S,
                                      "Data size exceeds shared memory size");
            return call.result(KELDOR_NOT_OK);
        }
        if (!itabRepliesChunkArrived(chunkCopied, m_isLocalOperation, stmtError, m_statement, dbg))
            return call.result(KELDOR_NOT_OK);
        ChunkMetadata meta{};
        std::memcpy(&meta, dst, sizeof meta);
        if (const FdaItabDescriptor_v0_0* table = tableDescriptor()) evidence.lineSize = table->lsize;
        if (!itabRepliesAgree(meta, evidence, stmtError, m_statement, dbg)) return call.result(KELDOR_NOT_OK);
        m_fetchedSize += meta.rowCount;
        m_statement.recordRowsAffected(meta.rowCount);
        // Remembers that the server has no more rows, so that a later read can answer without
        // sending a request.
        if (meta.lastRow != 0) m_sharedMemoryEnded = true;
        return call.result(chunkOutcome(meta, meta.lastRow != 0));
    } catch (const ubxc::bad_alloc&) {
        return call.result(itabRepliesAllocationFailed(stmtError, dbg));
    }
}

// The members are defined in this source file and not in the header, so other files can link to
// them only through these explicit instantiations. A member added here needs its own line, with
// exactly the signature of its definition.
#define KELDOR_ITAB_READER_REPLIES(V)                                                                          \
    template void VersionedItabReader<V>::readResultSetID(const Part&);                                        \
    template void VersionedItabReader<V>::handleResultSetOption(const Part&, bool);                            \
    template KELDOR_Retcode VersionedItabReader<V>::chunkOutcome(const ChunkMetadata&, bool);                   \
    template void VersionedItabReader<V>::traceChunk(const ChunkMetadata&, const unsigned char*, unsigned long) \
        const;                                                                                                 \
    template KELDOR_Retcode VersionedItabReader<V>::parseResult(ReplyPacket&);                                 \
    template KELDOR_Retcode VersionedItabReader<V>::handleReplySegment(int, Communication::Protocol::ReplySegment&);                    \
    template KELDOR_Retcode VersionedItabReader<V>::parseResult(FdaShmDescriptor_v0_0&, ReplyPacket&);

// Two kinds of reader are built: int stands for the one that works from a table descriptor, the
// other type for the one that works from parameter data. Another parameter type needs its own line
// here.
KELDOR_ITAB_READER_REPLIES(int)
KELDOR_ITAB_READER_REPLIES(ExecuteReadParamData_v0_0)

#undef KELDOR_ITAB_READER_REPLIES

}  // namespace KELDOR
