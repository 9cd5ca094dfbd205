// The exported LOB handle: finds its LOB, by the number it holds, at the
// host it is read or written through, tests that it is open, then forwards
// to the LOB.
#include "Interfaces/KELDOR/impl/lob/LOB.hpp"

#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"
#include "Interfaces/KELDOR/impl/handles/HandleSupport.hpp"
#include "Interfaces/KELDOR/impl/handles/LOBHandleValue.hpp"
#include "Interfaces/KELDOR/impl/lob/LOBHost.hpp"
#include "Interfaces/KELDOR/public/KELDOR_LOB.hpp"

using KELDOR::handles::isNull;

static_assert(sizeof(KELDOR_LOB) == sizeof(KELDOR::LOBData), "a LOB handle is the host variable of a LOB column");

namespace {

using KELDOR::handles::lobNumberOf;

// The preferred piece size of a LOB handle without a connection.
constexpr KELDOR_Length kLOBHandleUnboundPieceSize = 2147483646;

// A live handle that names a LOB and its item. The LOB itself is found
// only through its host, by the number it was registered under: a LOB the
// host has given up is freed, and another may lie in its block.
bool lobHandleBound(const KELDOR_LOB* handle) {
    return !isNull(handle) && lobNumberOf(*handle) != KELDOR::LOBNumber::none && handle->m_citem != nullptr;
}

bool lobOpen(const KELDOR::LOB& lob) { return lob.getStatus() == KELDOR::LOB::STATUS_VALID; }

// Records "Invalid LOB object" on the item.
void reportInvalidLOB(KELDOR_LOB& handle) {
    handle.m_citem->applicationCheckError().setRuntimeError(*handle.m_citem, KELDOR::KELDOR_ERR_INVALID_LOB);
}

// The LOB that host holds under the handle's number; null, with "Invalid
// LOB object" on the item, when there is no host or it has given the LOB up.
KELDOR::LOB* heldBy(KELDOR::LOBHost* host, KELDOR_LOB& handle) {
    KELDOR::LOB* lob = host != nullptr ? host->findLOB(lobNumberOf(handle)) : nullptr;
    if (lob == nullptr) reportInvalidLOB(handle);
    return lob;
}

// The LOB to read: the item's read host must hold it.
KELDOR::LOB* readableLOB(KELDOR_LOB& handle) { return heldBy(handle.m_citem->getGetvalHost(), handle); }

// The LOB to write: the item's write host must hold it (where the item also
// reads, its read and write hosts share one registry).
KELDOR::LOB* writableLOB(KELDOR_LOB& handle) { return heldBy(handle.m_citem->getPutvalHost(), handle); }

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
        KELDOR::LOB* lob = readableLOB(*this);
        if (lob == nullptr) return KELDOR_NOT_OK;
        if (!lobOpen(*lob)) return KELDOR_INVALID_OBJECT;
        return lob->getData(buffer, lengthindicator, size, &position, terminate);
    });
}

KELDOR_Retcode KELDOR_LOB::getData(void* buffer, KELDOR_Length* lengthindicator, KELDOR_Length size, bool terminate) {
    if (!lobHandleBound(this)) return KELDOR_INVALID_OBJECT;
    return guardedLOB(*this, KELDOR_NOT_OK, [&] {
        KELDOR::LOB* lob = readableLOB(*this);
        if (lob == nullptr) return KELDOR_NOT_OK;
        if (!lobOpen(*lob)) return KELDOR_INVALID_OBJECT;
        return lob->getData(buffer, lengthindicator, size, nullptr, terminate);
    });
}

KELDOR_Retcode KELDOR_LOB::getData(void* buffer, KELDOR_Length* lengthindicator, KELDOR_Length size,
                                   KELDOR_Length position, void* pattern, KELDOR_Length patternLength,
                                   KELDOR_Length* patternPosition, bool terminate) {
    if (!lobHandleBound(this)) return KELDOR_INVALID_OBJECT;
    return guardedLOB(*this, KELDOR_NOT_OK, [&] {
        KELDOR::LOB* lob = readableLOB(*this);
        if (lob == nullptr) return KELDOR_NOT_OK;
        if (!lobOpen(*lob)) return KELDOR_INVALID_OBJECT;
        return lob->getData(buffer, lengthindicator, size, &position, pattern, patternLength, patternPosition,
                            terminate);
    });
}

KELDOR_Length KELDOR_LOB::getLength() {
    if (!lobHandleBound(this)) return -1;
    return guardedLOB(*this, KELDOR_Length(-1), [&]() -> KELDOR_Length {
        KELDOR::LOB* lob = readableLOB(*this);
        if (lob == nullptr || !lobOpen(*lob)) return -1;
        return lob->getLength();
    });
}

KELDOR_Length KELDOR_LOB::getPosition() {
    if (!lobHandleBound(this)) return 0;
    return guardedLOB(*this, KELDOR_Length(0), [&]() -> KELDOR_Length {
        KELDOR::LOB* lob = readableLOB(*this);
        if (lob == nullptr || !lobOpen(*lob)) return 0;
        return lob->getPosition();
    });
}

KELDOR_Retcode KELDOR_LOB::putData(void* buffer, KELDOR_Length* lengthindicator) {
    if (!lobHandleBound(this)) return KELDOR_INVALID_OBJECT;
    return guardedLOB(*this, KELDOR_NOT_OK, [&] {
        KELDOR::LOB* lob = writableLOB(*this);
        if (lob == nullptr) return KELDOR_NOT_OK;
        if (!lobOpen(*lob)) return KELDOR_INVALID_OBJECT;
        return lob->putData(buffer, lengthindicator);
    });
}

KELDOR_Retcode KELDOR_LOB::putData(void* buffer, KELDOR_Length* lengthindicator,
                                   KELDOR_StringEncodingType::Encoding encoding) {
    if (!lobHandleBound(this)) return KELDOR_INVALID_OBJECT;
    return guardedLOB(*this, KELDOR_NOT_OK, [&] {
        KELDOR::LOB* lob = writableLOB(*this);
        if (lob == nullptr) return KELDOR_NOT_OK;
        if (!lobOpen(*lob)) return KELDOR_INVALID_OBJECT;
        return lob->putData(buffer, lengthindicator, encoding);
    });
}

KELDOR_Retcode KELDOR_LOB::close() {
    if (!lobHandleBound(this)) return KELDOR_INVALID_OBJECT;
    return guardedLOB(*this, KELDOR_NOT_OK, [&] {
        // The host the LOB is written through, else the one it is read
        // through; a LOB it no longer holds is not this handle's any more.
        KELDOR::LOBHost* host = m_citem->getPutvalHost();
        if (host == nullptr) host = m_citem->getGetvalHost();
        KELDOR::LOB* lob = host != nullptr ? host->findLOB(lobNumberOf(*this)) : nullptr;
        if (lob == nullptr || !lobOpen(*lob)) return KELDOR_INVALID_OBJECT;
        return lob->close();
    });
}

KELDOR_Retcode KELDOR_LOB::setKeepAlive(bool keepalive) {
    if (!lobHandleBound(this)) return KELDOR_INVALID_OBJECT;
    KELDOR::ReadLOBHost* host = m_citem->getGetvalHost();
    if (host == nullptr) return KELDOR_INVALID_OBJECT;
    // The host may move the LOB to the connection: the handle then names
    // the connection and the clone's number there.
    return guardedLOB(*this, KELDOR_NOT_OK, [&] {
        KELDOR::LOB* lob = heldBy(host, *this);
        if (lob == nullptr) return KELDOR_NOT_OK;
        const KELDOR_Retcode rc = host->setKeepAlive(keepalive, &m_citem, &lob, false);
        KELDOR::handles::setLOBNumber(*this, lob->getNumber());
        return rc;
    });
}

KELDOR_Length KELDOR_LOB::getPreferredDataSize() {
    if (isNull(this) || m_citem == nullptr) return kLOBHandleUnboundPieceSize;
    KELDOR::Connection* connection = m_citem->getConnection();
    if (connection == nullptr) return kLOBHandleUnboundPieceSize;
    return connection->getPreferredLOBSize();
}
