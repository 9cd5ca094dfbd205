// The connection's LOB services: registration of the LOBs kept alive,
// reads with the read-LOB exchange, pattern searches, lengths and close,
// and the release of them all.
#include "Interfaces/KELDOR/impl/lob/ConnectionLOBServices.hpp"

#include <new>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/lob/LOB.hpp"
#include "Interfaces/KELDOR/impl/lob/LOBSearch.hpp"
#include "Interfaces/KELDOR/impl/lob/ReadLOB.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "Interfaces/KELDOR/impl/trace/TracePrinters.hpp"
#include "Interfaces/KELDOR/impl/translators/Parameter.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"
#include "api/Communication/Protocol/LobParts.hpp"

namespace KELDOR {

using namespace Communication::Protocol;
using Conversion::errorOf;
using Conversion::ReadLOB;
using Conversion::TranslatorCall;

namespace {

// The plain host type a LOB handle reads as (the LOB host types map to
// their plain forms).
KELDOR_HostType readHostType(const LOB& lob) {
    // LOB::getDataHostType has no case for the CESU8 CLOB and would give PARAMETER_NOTSET, so its
    // plain form is chosen here first.
    if (lob.getHostType() == KELDOR_HOSTTYPE_CESU8_CLOB) return KELDOR_HOSTTYPE_CESU8;
    const KELDOR_HostType plain = lob.getDataHostType();
    // PARAMETER_NOTSET means the host type has no plain form; the handle's own type is then used
    // unchanged. A BLOB handle, for example, reads as BINARY.
    return plain != KELDOR_HOSTTYPE_PARAMETER_NOTSET ? plain : lob.getHostType();
}

// The first lines of a kept-alive read's SQL trace, which a search writes
// before its own.
void traceReadHeading(ubxc::basic_ostream<char>& os, const LOB& lob) {
    os << ubxc::endl << "::LOB GETDATA (KEEPALIVE)" << ubxc::endl << "INDEX: " << lob.getRow() << ubxc::endl;
}

}  // namespace

// Places the object in memory from the connection's allocator, so it has to be given back through
// destroyKeptAliveLOBs and not with delete. A null block and a thrown exception both reach the
// caller as a null result.
KeptAliveLOBs* newKeptAliveLOBs(Connection& connection) {
    try {
        void* block = connection.allocator().allocate(sizeof(ConnectionLOBServices));
        if (block == nullptr) return nullptr;
        return new (block) ConnectionLOBServices(connection);
    } catch (const ubxc::exception&) {
        return nullptr;
    }
}

void destroyKeptAliveLOBs(Connection& connection, KeptAliveLOBs* lobs) {
    if (lobs == nullptr) return;
    // newKeptAliveLOBs creates this very class, which makes the downcast valid. It is needed
    // because the class has several bases: the allocator must get back the address of the whole
    // object, and a base pointer need not be that address.
    auto* services = static_cast<ConnectionLOBServices*>(lobs);
    // An object built by placement new needs its destructor called by hand, and this must come
    // before its memory goes back to the allocator.
    services->~ConnectionLOBServices();
    connection.allocator().deallocate(services);
}

ConnectionLOBServices::ConnectionLOBServices(Connection& connection)
    : LOBHost(connection.allocator()), ReadLOBHost(connection.allocator()), m_connection(connection) {}

ConnectionLOBServices::~ConnectionLOBServices() {
    clearLOBs();
    clearReadLOBs();
}

ConnectionLOBServices& ConnectionLOBServices::of(Connection& connection) {
    // The cast is unchecked, so the connection's getval host must already exist and be of this
    // class.
    return static_cast<ConnectionLOBServices&>(*connection.getGetvalHost());
}

KELDOR_Retcode ConnectionLOBServices::registerKeepAliveLOB(ReadLOB* readlob, LOB* lob, const ResultSetID& resultsetid,
                                                           Error& error) {
    TranslatorCall call(m_connection, "Connection::registerKeepAliveLOB");
    // Held until the method returns, so that both lists and the reference count change under one
    // lock. closeLOB takes the same lock to unlink a ReadLOB.
    MutexScope status(m_connection.runtime(), m_connection.statusLock());
    // Counts the registrations already made, so that the handler undoes exactly those. If addLOB
    // throws, step is 1 and only the ReadLOB is taken out again; if addKeepAliveReference throws,
    // step is 2 and both are.
    int step = 0;
    try {
        addReadLOB(readlob);
        step = 1;
        addLOB(lob);
        step = 2;
        m_connection.addKeepAliveReference(resultsetid);
    } catch (const ubxc::exception&) {
        // Undone in the reverse order of registration. removeReadLOB only unlinks the object, as
        // closeLOB shows by destroying it separately, so after a failure the ReadLOB is still the
        // caller's to free.
        if (step >= 2) removeLOB(lob);
        if (step >= 1) removeReadLOB(readlob);
        // The failure goes into the error object passed in, not into the connection's own error.
        error.addMemoryAllocationFailed(1);
        return call.result(KELDOR_NOT_OK);
    }
    return call.result(KELDOR_OK);
}

// A LOB the connection keeps alive stays kept alive until it is closed.
KELDOR_Retcode ConnectionLOBServices::setKeepAlive(bool, ConnectionItem**, LOB**, bool) {
    TranslatorCall call(m_connection, "Connection::setKeepAlive");
    // Refused whatever the arguments are; the output pointers are not written.
    return call.result(KELDOR_NOT_OK);
}

void ConnectionLOBServices::release() {
    // The LOBs are invalidated while they are still listed, because after clearLOBs the host has
    // none left to reach.
    invalidateLOBs();
    clearLOBs();
    clearReadLOBs();
    // Must not outlive the ReadLOBs just cleared: getData compares this pointer to decide whether
    // a read continues or starts over.
    m_lastreadlob = nullptr;
}

KELDOR_Length ConnectionLOBServices::getLength(LOB* lob) {
    TranslatorCall call(m_connection, "Connection::getLength");
    m_connection.clearError();
    // A kept-alive clone has column 1 and its LOB index as the row, so this finds the same ReadLOB
    // as the fixed column 1 in getData and closeLOB.
    ReadLOB* readlob = getReadLOB(lob->getColumn(), lob->getRow());
    if (readlob == nullptr) {
        errorOf(m_connection).setRuntimeError(m_connection, KELDOR_ERR_INVALID_LOB);
        return call.result(-1L);
    }
    // The length depends on the host type the handle reads as, so it is asked for the plain form.
    // Any negative answer is then reduced to -1, the one failure value callers have to test for.
    KELDOR_Length length = Conversion::lengthForHostType(*readlob, readHostType(*lob));
    if (length < 0) length = -1;
    if (ubxc::basic_ostream<char>* os = get_tracestream(&m_connection, TRACE_SQL)) {
        *os << ubxc::endl << "::LOB GETLENGTH (KEEPALIVE)" << ubxc::endl << "INDEX: " << lob->getRow() << ubxc::endl
            << "LOCATOR: " << readlob->getLocatorID() << ubxc::endl << "LENGTH: " << length << ubxc::endl;
    }
    return call.result(static_cast<long>(length));
}

// Alternates between two steps until the transfer stops asking for more: it moves what the ReadLOB
// holds into the buffer, and on KELDOR_NEED_DATA it fetches the next chunk from the server.
// Without a position indicator it continues where the last read of the same LOB ended.
KELDOR_Retcode ConnectionLOBServices::getData(LOB* lob, void* data, KELDOR_Length* lengthindicator, KELDOR_Length size,
                                   KELDOR_Length* posindicator, bool terminate, bool) {
    TranslatorCall call(m_connection, "Connection::getData");
    if (!checkLOB(lob)) return call.result(KELDOR_NOT_OK);
    // The row of a kept-alive handle is its index in this host, and the column is 1 for all of
    // them.
    ReadLOB* readlob = getReadLOB(1, lob->getRow());
    if (readlob == nullptr) {
        errorOf(m_connection).setRuntimeError(m_connection, KELDOR_ERR_INVALID_LOB);
        return call.result(KELDOR_NOT_OK);
    }
    // A value is never written through a null buffer; only an empty one may
    // be null.
    if (data == nullptr && size != 0) {
        errorOf(m_connection).setRuntimeError(m_connection, KELDOR_ERR_NULL_PARAMETERADDR_I, int(lob->getColumn()));
        return call.result(KELDOR_NOT_OK);
    }
    const KELDOR_HostType hosttype = readHostType(*lob);
    // The buffer as the application gave it, for the binding and data
    // tables of the SQL trace.
    const Parameter described(hosttype, terminate, data, lengthindicator, size, Parameter::DEFAULT_SCALE, posindicator);
    if (ubxc::basic_ostream<char>* os = get_tracestream(&m_connection, TRACE_SQL)) {
        traceReadHeading(*os, *lob);
        *os << "LOCATOR: " << readlob->getLocatorID() << ubxc::endl
            << "COLUMN" << ubxc::endl << TraceParameterBindingHeading << ubxc::endl
            << TraceParameterBinding{1, &described} << ubxc::endl;
        if (posindicator != nullptr) *os << "POSITION: " << *posindicator << ubxc::endl;
    }
    // Reset only after the binding has been traced, so that the trace can still show the value the
    // application passed in.
    if (lengthindicator != nullptr) *lengthindicator = 0;
    // Only one LOB at a time is remembered as being read. Reading LOB A, then B, then A again
    // without positions therefore starts A over at 1 the second time.
    if (readlob != m_lastreadlob) {
        m_lastreadlob = readlob;
        m_offset = 1;
        readlob->setReadOffset(1);
    }
    // Comes after the reset above, so a given position wins for a newly chosen LOB too. Position 0
    // counts as 1; 500 is taken as it is.
    if (posindicator != nullptr) {
        m_offset = *posindicator == 0 ? 1 : *posindicator;
        readlob->setReadOffset(m_offset);
    }
    // These three are declared outside the loop because they link its passes: the same offset
    // variable goes to each transfer, and asked and before let a transfer be judged against the
    // state before the last fetch.
    KELDOR_Length offset = 0;
    bool asked = false;
    Conversion::ReadLOBProgress before{};
    for (;;) {
        KELDOR_Retcode rc;
        switch (hosttype) {
        // Binary data has neither an encoding nor a terminator, so terminate plays no part in this
        // case.
        case KELDOR_HOSTTYPE_BINARY:
            rc = readlob->transferBinaryStream(nullptr, data, size, lengthindicator, offset, m_connection);
            break;
        case KELDOR_HOSTTYPE_ASCII:
            rc = readlob->transferStream(nullptr, data, size, lengthindicator, offset, KELDOR_StringEncodingType::Ascii,
                                         terminate, false, m_connection);
            break;
        case KELDOR_HOSTTYPE_UTF8:
            rc = readlob->transferStream(nullptr, data, size, lengthindicator, offset, KELDOR_StringEncodingType::UTF8,
                                         terminate, false, m_connection);
            break;
        case KELDOR_HOSTTYPE_UCS2:
            rc = readlob->transferStream(nullptr, data, size, lengthindicator, offset, KELDOR_StringEncodingType::UCS2,
                                         terminate, false, m_connection);
            break;
        case KELDOR_HOSTTYPE_UCS2_SWAPPED:
            rc = readlob->transferStream(nullptr, data, size, lengthindicator, offset,
                                         KELDOR_StringEncodingType::UCS2Swapped, terminate, false, m_connection);
            break;
        // A host type without a transfer above ends the read with an error before anything is
        // asked of the server.
        default:
            errorOf(m_connection).setRuntimeError(m_connection, KELDOR_ERR_INVALID_LOB);
            return call.result(KELDOR_NOT_OK);
        }
        // Skipped on the first pass, when no chunk has been fetched yet and before holds nothing
        // to compare with. Later the check may replace the result of the transfer.
        if (asked) rc = checkReadProgress(rc, *readlob, before, m_connection);
        // Success, truncation and errors all leave here. The offset is taken from the ReadLOB,
        // which knows how far the transfer got.
        if (rc != KELDOR_NEED_DATA) {
            m_offset = readlob->getReadOffset();
            if (ubxc::basic_ostream<char>* os = get_tracestream(&m_connection, TRACE_SQL)) {
                *os << "DATA" << ubxc::endl << TraceParameterDataHeading << ubxc::endl
                    << TraceParameterData{1, &described, rc, false, lengthindicator, data, 0, 0} << ubxc::endl;
            }
            return call.result(rc);
        }
        // Has to be recorded before the exchange, since the check after the next transfer compares
        // against it.
        before = readlob->progress();
        asked = true;
        KELDOR::ReplyPacket reply;
        rc = readLOB(readlob, reply, m_connection);
        // A reply with warnings only carries its chunk like any other; the
        // warnings stay on the connection's error.
        if (!KELDOR_Succeeded(rc)) {
            // A failed exchange must not leave a chunk behind for a later read to use; the same
            // holds for the failures below.
            readlob->discardChunk();
            return call.result(rc);
        }
        ReplySegment segment(reply.GetFirstSegment());
        int updatecount = 0;
        unsigned long longdata = 0;
        // Hands the reply to the ReadLOBs of this host. The update count and long data values are
        // required outputs that this read does not use.
        rc = updateReadLOBs(readlob->getClientConnectionID(), segment, m_connection, updatecount, longdata);
        // A reply without the chunk asked for, or with an empty one before
        // the end of the value, would make the read ask again forever.
        if (rc == KELDOR_OK && (readlob->isChunkRequested() || readlob->getChunkSize() == 0)) {
            errorOf(m_connection).setRuntimeError(m_connection, KELDOR_ERR_INVALID_REPLYPACKET);
            rc = KELDOR_NOT_OK;
        }
        if (rc != KELDOR_OK) {
            readlob->discardChunk();
            return call.result(rc);
        }
        // Counted once for each successful exchange, before the loop goes back to transfer the new
        // chunk.
        m_connection.addSize(ConnectionProfile::LONGDATAREADSIZE_ENV, readlob->getChunkSize());
    }
}

// Searches first and then leaves the reading to the plain getData, so positions, chunks and the
// data trace are handled in one place. The search writes its own trace after the common heading.
KELDOR_Retcode ConnectionLOBServices::getData(LOB* lob, void* data, KELDOR_Length* lengthindicator, KELDOR_Length size,
                                   KELDOR_Length* posindicator, void* pattern, KELDOR_Length patternLength,
                                   KELDOR_Length* patternPosition, bool terminate, bool calledFromLOB) {
    TranslatorCall call(m_connection, "Connection::getData(pattern)");
    if (!checkLOB(lob)) return call.result(KELDOR_NOT_OK);
    ReadLOB* readlob = getReadLOB(1, lob->getRow());
    if (readlob == nullptr) {
        errorOf(m_connection).setRuntimeError(m_connection, KELDOR_ERR_INVALID_LOB);
        return call.result(KELDOR_NOT_OK);
    }
    // An unacceptable pattern is refused before anything is traced or sent.
    if (!acceptsSearchPattern(pattern, patternLength, int(lob->getColumn()), m_connection, errorOf(m_connection)))
        return call.result(KELDOR_NOT_OK);
    const KELDOR_Length start = posindicator != nullptr ? *posindicator : 1;
    // The plain read at the end then finds its LOB already marked as the last one read and does
    // not reset the offset to 1.
    m_lastreadlob = readlob;
    const KELDOR_HostType hosttype = readHostType(*lob);
    const LOBSearch search{hosttype, pattern, patternLength, start, size};
    if (ubxc::basic_ostream<char>* os = get_tracestream(&m_connection, TRACE_SQL)) {
        traceReadHeading(*os, *lob);
        *os << "::LOB SEARCH(KEEPALIVE) " << ubxc::endl << "INDEX:  " << lob->getRow() << ubxc::endl << "PATTERN: ";
        traceSearchPattern(*os, search);
        *os << ubxc::endl << "START POSITION: " << start << ubxc::endl;
    }
    // The search goes to the physical connection that holds the cursor.
    KELDOR_Length position = 0;
    const KELDOR_Retcode rc = KELDOR::findInLOB(m_connection, m_connection, errorOf(m_connection), *readlob,
                                                readlob->getResultSetID().m_cstamp, search,
                                                LOBSearchErrorReport::AnyErrorFails, position);
    // Returns before the caller's pattern position or buffer is touched, so *patternPosition means
    // something only after a successful search.
    if (rc != KELDOR_OK) return call.result(rc);
    if (ubxc::basic_ostream<char>* os = get_tracestream(&m_connection, TRACE_SQL)) {
        *os << "FOUND POSITION: " << position << ubxc::endl;
    }
    if (patternPosition != nullptr) *patternPosition = position;
    // A size of 0 or less asks for the search alone: the position has been delivered and no data
    // is read.
    if (size < 1) return call.result(KELDOR_OK);
    // A local copy serves as the start of the read. With a match at 120, the plain read sets its
    // offset to 120 and delivers the value from the pattern onwards.
    KELDOR_Length readposition = position;
    return call.result(getData(lob, data, lengthindicator, size, patternPosition != nullptr ? &readposition : nullptr,
                               terminate, calledFromLOB));
}

KELDOR_Retcode ConnectionLOBServices::closeLOB(LOB* lob) {
    TranslatorCall call(m_connection, "Connection::closeLOB");
    if (!checkLOB(lob)) return call.result(KELDOR_NOT_OK);
    // Copied out of the ReadLOB because it is still needed after that object is destroyed.
    ResultSetID id;
    {
        // The lock covers lookup, unlinking and destruction. It ends with this block, so the
        // reference is released without this scope holding it.
        MutexScope status(m_connection.runtime(), m_connection.statusLock());
        if (ReadLOB* readlob = getReadLOB(1, lob->getRow())) {
            id = readlob->getResultSetID();
            if (ubxc::basic_ostream<char>* os = get_tracestream(&m_connection, TRACE_SQL)) {
                *os << ubxc::endl << "::LOB CLOSE (KEEPALIVE)" << ubxc::endl << "INDEX: " << lob->getRow() << ubxc::endl
                    << "LOCATOR: " << readlob->getLocatorID() << ubxc::endl << "RESULT ID: " << id << ubxc::endl;
            }
            // Otherwise a later ReadLOB placed at the same address would pass for the last one
            // read, and its first read would not be set to position 1.
            if (readlob == m_lastreadlob) m_lastreadlob = nullptr;
            // Unlinked first, so that the host never lists a destroyed object; then the destructor
            // runs, and only then is the memory returned.
            removeReadLOB(readlob);
            readlob->~ReadLOB();
            m_connection.allocator().deallocate(readlob);
        }
    }
    // The last LOB of a result set its statement already closed drops it.
    m_connection.releaseKeepAliveReference(id);
    return call.result(KELDOR_OK);
}

}  // namespace KELDOR
