// The exported LOB handle: tests that the LOB is still held by the host it
// is read or written through and still open, then forwards to the LOB.
#include "Interfaces/KELDOR/impl/lob/LOB.hpp"

#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"
#include "Interfaces/KELDOR/impl/handles/HandleSupport.hpp"
#include "Interfaces/KELDOR/impl/lob/LOBHost.hpp"
#include "Interfaces/KELDOR/public/KELDOR_LOB.hpp"

using KELDOR::handles::isNull;

static_assert(sizeof(KELDOR_LOB) == sizeof(KELDOR::LOBData), "a LOB handle is the host variable of a LOB column");

namespace {

// The preferred piece size of a LOB handle without a connection.
constexpr KELDOR_Length kLOBHandleUnboundPieceSize = 2147483646;

// A live handle that names a LOB and its item. The LOB itself is read only
// once its host is known to hold it: a LOB its host has given up may be
// freed already.
bool lobHandleBound(const KELDOR_LOB* handle) {
    return !isNull(handle) && handle->m_lobdata != nullptr && handle->m_citem != nullptr;
}

bool lobOpen(const KELDOR_LOB& handle) { return handle.m_lobdata->getStatus() == KELDOR::LOB::STATUS_VALID; }

// Records "Invalid LOB object" on the item.
void reportInvalidLOB(KELDOR_LOB& handle) {
    handle.m_citem->applicationCheckError().setRuntimeError(*handle.m_citem, KELDOR::KELDOR_ERR_INVALID_LOB);
}

// Whether the item's read host still holds the LOB; records "Invalid LOB
// object" on the item when not.
bool readHostHolds(KELDOR_LOB& handle) {
    KELDOR::ReadLOBHost* host = handle.m_citem->getGetvalHost();
    if (host != nullptr && host->checkLOB(handle.m_lobdata)) return true;
    reportInvalidLOB(handle);
    return false;
}

// A write needs the item's write host and, when the item reads too, a LOB
// its read host still holds.
bool writeHostHolds(KELDOR_LOB& handle) {
    KELDOR::ConnectionItem& item = *handle.m_citem;
    KELDOR::ReadLOBHost* reader = item.getGetvalHost();
    if (item.getPutvalHost() != nullptr && (reader == nullptr || reader->checkLOB(handle.m_lobdata))) return true;
    reportInvalidLOB(handle);
    return false;
}

// The check that the host holds the LOB and the call through it run under
// the request mutex of the LOB's connection: LOBs kept alive share the
// connection's host, which other threads' LOBs join, read and leave.
template <class R, class Call>
R guardedLOB(KELDOR_LOB& handle, R failure, Call&& call) {
    KELDOR::RequestHold hold(handle.m_citem->getConnection());
    return KELDOR::handles::guarded(*handle.m_citem, failure, call);
}

} // namespace

KELDOR_Retcode KELDOR_LOB::getData(void* buffer, KELDOR_Length* lengthindicator, KELDOR_Length size,
                                   KELDOR_Length position, bool terminate) {
    if (!lobHandleBound(this)) return KELDOR_INVALID_OBJECT;
    return guardedLOB(*this, KELDOR_NOT_OK, [&] {
        if (!readHostHolds(*this)) return KELDOR_NOT_OK;
        if (!lobOpen(*this)) return KELDOR_INVALID_OBJECT;
        return m_lobdata->getData(buffer, lengthindicator, size, &position, terminate);
    });
}

KELDOR_Retcode KELDOR_LOB::getData(void* buffer, KELDOR_Length* lengthindicator, KELDOR_Length size, bool terminate) {
    if (!lobHandleBound(this)) return KELDOR_INVALID_OBJECT;
    return guardedLOB(*this, KELDOR_NOT_OK, [&] {
        if (!readHostHolds(*this)) return KELDOR_NOT_OK;
        if (!lobOpen(*this)) return KELDOR_INVALID_OBJECT;
        return m_lobdata->getData(buffer, lengthindicator, size, nullptr, terminate);
    });
}

KELDOR_Retcode KELDOR_LOB::getData(void* buffer, KELDOR_Length* lengthindicator, KELDOR_Length size,
                                   KELDOR_Length position, void* pattern, KELDOR_Length patternLength,
                                   KELDOR_Length* patternPosition, bool terminate) {
    if (!lobHandleBound(this)) return KELDOR_INVALID_OBJECT;
    return guardedLOB(*this, KELDOR_NOT_OK, [&] {
        if (!readHostHolds(*this)) return KELDOR_NOT_OK;
        if (!lobOpen(*this)) return KELDOR_INVALID_OBJECT;
        return m_lobdata->getData(buffer, lengthindicator, size, &position, pattern, patternLength, patternPosition,
                                  terminate);
    });
}

KELDOR_Length KELDOR_LOB::getLength() {
    if (!lobHandleBound(this)) return -1;
    return guardedLOB(*this, KELDOR_Length(-1), [&]() -> KELDOR_Length {
        if (!readHostHolds(*this) || !lobOpen(*this)) return -1;
        return m_lobdata->getLength();
    });
}

KELDOR_Length KELDOR_LOB::getPosition() {
    if (!lobHandleBound(this)) return 0;
    return guardedLOB(*this, KELDOR_Length(0), [&]() -> KELDOR_Length {
        if (!readHostHolds(*this) || !lobOpen(*this)) return 0;
        return m_lobdata->getPosition();
    });
}

KELDOR_Retcode KELDOR_LOB::putData(void* buffer, KELDOR_Length* lengthindicator) {
    if (!lobHandleBound(this)) return KELDOR_INVALID_OBJECT;
    return guardedLOB(*this, KELDOR_NOT_OK, [&] {
        if (!writeHostHolds(*this)) return KELDOR_NOT_OK;
        if (!lobOpen(*this)) return KELDOR_INVALID_OBJECT;
        return m_lobdata->putData(buffer, lengthindicator);
    });
}

KELDOR_Retcode KELDOR_LOB::putData(void* buffer, KELDOR_Length* lengthindicator,
                                   KELDOR_StringEncodingType::Encoding encoding) {
    if (!lobHandleBound(this)) return KELDOR_INVALID_OBJECT;
    return guardedLOB(*this, KELDOR_NOT_OK, [&] {
        if (!writeHostHolds(*this)) return KELDOR_NOT_OK;
        if (!lobOpen(*this)) return KELDOR_INVALID_OBJECT;
        return m_lobdata->putData(buffer, lengthindicator, encoding);
    });
}

KELDOR_Retcode KELDOR_LOB::close() {
    if (!lobHandleBound(this)) return KELDOR_INVALID_OBJECT;
    return guardedLOB(*this, KELDOR_NOT_OK, [&] {
        // The host the LOB is written through, else the one it is read
        // through; a LOB it no longer holds is not this handle's any more.
        KELDOR::LOBHost* host = m_citem->getPutvalHost();
        if (host == nullptr) host = m_citem->getGetvalHost();
        if (host == nullptr || !host->checkLOB(m_lobdata) || !lobOpen(*this)) return KELDOR_INVALID_OBJECT;
        return m_lobdata->close();
    });
}

KELDOR_Retcode KELDOR_LOB::setKeepAlive(bool keepalive) {
    if (isNull(this) || m_lobdata == nullptr || m_citem == nullptr) return KELDOR_INVALID_OBJECT;
    KELDOR::ReadLOBHost* host = m_citem->getGetvalHost();
    if (host == nullptr) return KELDOR_INVALID_OBJECT;
    // The host may move the LOB to the connection: both fields change then.
    return guardedLOB(*this, KELDOR_NOT_OK, [&] {
        if (!host->checkLOB(m_lobdata)) {
            reportInvalidLOB(*this);
            return KELDOR_NOT_OK;
        }
        return host->setKeepAlive(keepalive, &m_citem, &m_lobdata, false);
    });
}

KELDOR_Length KELDOR_LOB::getPreferredDataSize() {
    if (isNull(this) || m_citem == nullptr) return kLOBHandleUnboundPieceSize;
    KELDOR::Connection* connection = m_citem->getConnection();
    if (connection == nullptr) return kLOBHandleUnboundPieceSize;
    return connection->getPreferredLOBSize();
}
