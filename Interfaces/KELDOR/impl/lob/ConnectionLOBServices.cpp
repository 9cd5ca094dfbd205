// The connection as host of the LOBs kept alive beyond their result set:
// registration, reads with the read-LOB exchange, pattern searches,
// lengths and close, and the deferred drop of their result set.
#include <new>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/lob/LOB.hpp"
#include "Interfaces/KELDOR/impl/lob/LOBSearch.hpp"
#include "Interfaces/KELDOR/impl/lob/ReadLOB.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"
#include "api/Communication/Protocol/LobParts.hpp"

namespace KELDOR {

using namespace Communication::Protocol;
using Conversion::ReadLOB;
using Conversion::TranslatorCall;

namespace {

// The plain host type a LOB handle reads as (the LOB host types map to
// their plain forms).
KELDOR_HostType readHostType(const LOB& lob) {
    if (lob.m_lobhosttype == KELDOR_HOSTTYPE_CESU8_CLOB) return KELDOR_HOSTTYPE_CESU8;
    const KELDOR_HostType plain = lob.getDataHostType();
    return plain != KELDOR_HOSTTYPE_PARAMETER_NOTSET ? plain : lob.m_lobhosttype;
}

}  // namespace

KELDOR_Retcode Connection::registerKeepAliveLOB(ReadLOB* readlob, LOB* lob, const ResultSetID& resultsetid,
                                                Error& error) {
    TranslatorCall call(*this, "Connection::registerKeepAliveLOB");
    MutexScope status(m_runtime, statusLock());
    int step = 0;
    try {
        addReadLOB(readlob);
        step = 1;
        addLOB(lob);
        step = 2;
        auto found = keepAliveResults().find(resultsetid);
        if (found != keepAliveResults().end()) {
            ++found->second.refcount;
        } else {
            KeepAliveResultSetInfo info;
            info.refcount = 1;
            keepAliveResults().insert(resultsetid, info);
        }
    } catch (const ubxc::exception&) {
        if (step >= 2) removeLOB(lob);
        if (step >= 1) removeReadLOB(readlob);
        error.addMemoryAllocationFailed(1);
        return call.result(KELDOR_NOT_OK);
    }
    return call.result(KELDOR_OK);
}

KELDOR_Retcode Connection::setKeepAlive(bool, ConnectionItem**, LOB**, bool) { return KELDOR_NOT_OK; }

void Connection::releaseKeptAliveLOBs() {
    RequestHold hold(*this);
    MutexScope status(m_runtime, statusLock());
    invalidateLOBs();
    clearLOBs();
    clearReadLOBs();
    lastReadLOB() = nullptr;
    // No LOB reads from these result sets any more: one the application has
    // already closed is dropped now, as the close of its last LOB would have.
    while (!keepAliveResults().empty()) {
        auto entry = keepAliveResults().begin();
        const ResultSetID id = entry->first;
        const bool closed = entry->second.closed;
        keepAliveResults().erase(entry);
        if (closed) dropCursor(id, m_error);
    }
}

KELDOR_Length Connection::getReadPosition(LOB* lob) {
    ReadLOB* readlob = checkLOB(lob) ? getReadLOB(1, lob->m_row) : nullptr;
    return readlob != nullptr ? readlob->getReadOffset() : 0;
}

KELDOR_Length Connection::getLength(LOB* lob) {
    TranslatorCall call(*this, "Connection::getLength");
    clearError();
    ReadLOB* readlob = getReadLOB(lob->m_column, lob->m_row);
    if (readlob == nullptr) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_LOB);
        return -1;
    }
    KELDOR_Length length = -1;
    switch (readHostType(*lob)) {
    case KELDOR_HOSTTYPE_BINARY: length = KELDOR_Length(readlob->m_bytesize); break;
    case KELDOR_HOSTTYPE_ASCII:
    case KELDOR_HOSTTYPE_UTF8:
    case KELDOR_HOSTTYPE_UCS2:
    case KELDOR_HOSTTYPE_UCS2_SWAPPED:
    case KELDOR_HOSTTYPE_CESU8: length = KELDOR_Length(readlob->m_charactersize); break;
    default: break;
    }
    if (length < 0) length = -1;
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
        *os << ubxc::endl << "::LOB GETLENGTH (KEEPALIVE)" << ubxc::endl << "INDEX: " << lob->m_row << ubxc::endl
            << "LOCATOR: " << readlob->m_locatorid << ubxc::endl << "LENGTH: " << length << ubxc::endl;
    }
    return length;
}

KELDOR_Retcode Connection::getData(LOB* lob, void* data, KELDOR_Length* lengthindicator, KELDOR_Length size,
                                   KELDOR_Length* posindicator, bool terminate, bool) {
    TranslatorCall call(*this, "Connection::getData");
    if (!checkLOB(lob)) return call.result(KELDOR_NOT_OK);
    ReadLOB* readlob = getReadLOB(1, lob->m_row);
    if (readlob == nullptr) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_LOB);
        return call.result(KELDOR_NOT_OK);
    }
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
        *os << ubxc::endl << "::LOB GETDATA (KEEPALIVE)" << ubxc::endl << "INDEX: " << lob->m_row << ubxc::endl
            << "LOCATOR: " << readlob->m_locatorid << ubxc::endl;
    }
    if (lengthindicator != nullptr) *lengthindicator = 0;
    if (readlob != lastReadLOB()) {
        lastReadLOB() = readlob;
        keptAliveReadOffset() = 1;
        readlob->setReadOffset(1);
    }
    if (posindicator != nullptr) {
        keptAliveReadOffset() = *posindicator == 0 ? 1 : *posindicator;
        readlob->setReadOffset(keptAliveReadOffset());
    }
    const KELDOR_HostType hosttype = readHostType(*lob);
    KELDOR_Length offset = 0;
    bool asked = false;
    Conversion::ReadLOBProgress before{};
    for (;;) {
        KELDOR_Retcode rc;
        switch (hosttype) {
        case KELDOR_HOSTTYPE_BINARY:
            rc = readlob->transferBinaryStream(nullptr, data, size, lengthindicator, offset, *this);
            break;
        case KELDOR_HOSTTYPE_ASCII:
            rc = readlob->transferStream(nullptr, data, size, lengthindicator, offset, KELDOR_StringEncodingType::Ascii,
                                         terminate, false, *this);
            break;
        case KELDOR_HOSTTYPE_UTF8:
            rc = readlob->transferStream(nullptr, data, size, lengthindicator, offset, KELDOR_StringEncodingType::UTF8,
                                         terminate, false, *this);
            break;
        case KELDOR_HOSTTYPE_UCS2:
            rc = readlob->transferStream(nullptr, data, size, lengthindicator, offset, KELDOR_StringEncodingType::UCS2,
                                         terminate, false, *this);
            break;
        case KELDOR_HOSTTYPE_UCS2_SWAPPED:
            rc = readlob->transferStream(nullptr, data, size, lengthindicator, offset,
                                         KELDOR_StringEncodingType::UCS2Swapped, terminate, false, *this);
            break;
        default:
            m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_LOB);
            return call.result(KELDOR_NOT_OK);
        }
        if (asked) rc = checkReadProgress(rc, *readlob, before, *this);
        if (rc != KELDOR_NEED_DATA) {
            keptAliveReadOffset() = readlob->getReadOffset();
            return call.result(rc);
        }
        before = readlob->progress();
        asked = true;
        KELDOR::ReplyPacket reply;
        rc = readLOB(readlob, reply, *this);
        if (rc != KELDOR_OK) {
            readlob->discardChunk();
            return call.result(rc);
        }
        ReplySegment segment(reply.GetFirstSegment());
        int updatecount = 0;
        unsigned long longdata = 0;
        rc = updateReadLOBs(readlob->getClientConnectionID(), segment, *this, updatecount, longdata);
        // A reply without the chunk asked for, or with an empty one before
        // the end of the value, would make the read ask again forever.
        if (rc == KELDOR_OK && (readlob->m_nextchunk_requested || readlob->m_chunksize == 0)) {
            m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REPLYPACKET);
            rc = KELDOR_NOT_OK;
        }
        if (rc != KELDOR_OK) {
            readlob->discardChunk();
            return call.result(rc);
        }
        m_counter_8[LONGDATAREADSIZE_ENV] += readlob->m_chunksize;
    }
}

KELDOR_Retcode Connection::getData(LOB* lob, void* data, KELDOR_Length* lengthindicator, KELDOR_Length size,
                                   KELDOR_Length* posindicator, void* pattern, KELDOR_Length patternLength,
                                   KELDOR_Length* patternPosition, bool terminate, bool calledFromLOB) {
    TranslatorCall call(*this, "Connection::getData(pattern)");
    if (!checkLOB(lob)) return call.result(KELDOR_NOT_OK);
    ReadLOB* readlob = getReadLOB(1, lob->m_row);
    if (readlob == nullptr) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_LOB);
        return call.result(KELDOR_NOT_OK);
    }
    const KELDOR_Length start = posindicator != nullptr ? *posindicator : 1;
    lastReadLOB() = readlob;
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
        *os << ubxc::endl << "::LOB SEARCH(KEEPALIVE) " << ubxc::endl << "INDEX:  " << lob->m_row << ubxc::endl
            << "START POSITION: " << start << ubxc::endl;
    }
    // The search goes to the physical connection that holds the cursor.
    const LOBSearch search{readHostType(*lob), pattern, patternLength, start, size};
    KELDOR_Length position = 0;
    const KELDOR_Retcode rc = KELDOR::findInLOB(*this, *this, m_error, *readlob, readlob->getResultSetID().m_cstamp,
                                                search, LOBSearchErrorReport::AnyCodeFails, position);
    if (rc != KELDOR_OK) return call.result(rc);
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
        *os << "FOUND POSITION: " << position << ubxc::endl;
    }
    if (patternPosition != nullptr) *patternPosition = position;
    if (size < 1) return call.result(KELDOR_OK);
    KELDOR_Length readposition = position;
    return call.result(getData(lob, data, lengthindicator, size, patternPosition != nullptr ? &readposition : nullptr,
                               terminate, calledFromLOB));
}

KELDOR_Retcode Connection::closeLOB(LOB* lob) {
    TranslatorCall call(*this, "Connection::closeLOB");
    if (!checkLOB(lob)) return call.result(KELDOR_NOT_OK);
    MutexScope status(m_runtime, statusLock());
    ResultSetID id;
    if (ReadLOB* readlob = getReadLOB(1, lob->m_row)) {
        id = readlob->getResultSetID();
        if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
            *os << ubxc::endl << "::LOB CLOSE (KEEPALIVE)" << ubxc::endl << "INDEX: " << lob->m_row << ubxc::endl
                << "LOCATOR: " << readlob->m_locatorid << ubxc::endl;
        }
        if (readlob == lastReadLOB()) lastReadLOB() = nullptr;
        removeReadLOB(readlob);
        readlob->~ReadLOB();
        allocator().deallocate(readlob);
    }
    auto found = keepAliveResults().find(id);
    if (found != keepAliveResults().end() && --found->second.refcount <= 0 && found->second.closed) {
        dropCursor(id, m_error);
        keepAliveResults().erase(found);
    }
    return call.result(KELDOR_OK);
}

}  // namespace KELDOR
