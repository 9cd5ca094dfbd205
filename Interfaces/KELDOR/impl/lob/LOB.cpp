// The LOB handle: status checks, hand-over to the read or write host, the
// position after each read or write, and the keep-alive clone.
#include "Interfaces/KELDOR/impl/lob/LOB.hpp"

#include <new>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/ConnectionItem.hpp"
#include "Interfaces/KELDOR/impl/lob/LOBHost.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

using Conversion::TranslatorCall;
using Conversion::errorOf;

// A handle works in one direction: forReading picks the host to fetch, and the other pointer stays
// null. The read and write methods test these pointers to report a write-only or read-only LOB.
// Positions count from 1.
LOB::LOB(int32_t column, int64_t row, KELDOR_HostType hosttype, bool forReading, const LocatorID& locatorid,
         ConnectionItem& citem)
    : m_column(column), m_row(row), m_locator(locatorid), m_lobhosttype(hosttype), m_citem(&citem),
      m_getvalhost(forReading ? citem.getGetvalHost() : nullptr),
      m_putvalhost(forReading ? nullptr : citem.getPutvalHost()), m_status(STATUS_VALID), m_position(1),
      m_allocator(citem.getAllocator()), m_keepalive(false) {}

// Builds the kept-alive copy, which can only read. It takes over locator, host type, status and
// position from the source, but its hosts and allocator come from the new item. The column is
// fixed at 1 and the row holds the LOB index, the pair by which ConnectionLOBServices finds the
// ReadLOB.
LOB::LOB(int64_t lobindex, const LOB& lob, ConnectionItem& citem)
    : m_column(1), m_row(lobindex), m_locator(lob.m_locator), m_lobhosttype(lob.m_lobhosttype), m_citem(&citem),
      m_getvalhost(citem.getGetvalHost()), m_putvalhost(nullptr), m_status(lob.m_status),
      m_position(lob.m_position), m_allocator(citem.getAllocator()), m_keepalive(true) {}

// The source handle is left unchanged, and the clone lives in memory of the item it is made for.
// When memory runs out the result is null and the reason is in error, not in the item's own error.
LOB* LOB::cloneForKeepAlive(int64_t lobindex, ConnectionItem* citem, Error& error, bool notrace) {
    TranslatorCall call(*citem, "LOB::cloneForKeepAlive");
    if (auto* os = call.arguments()) *os << "lobindex=" << lobindex << ubxc::endl;
    void* block = citem->getAllocator()->allocateNoThrow(sizeof(LOB));
    if (block == nullptr) {
        error.addMemoryAllocationFailed(1);
        return nullptr;
    }
    LOB* clone = new (block) LOB(lobindex, *this, *citem);
    if (!notrace) {
        if (ubxc::basic_ostream<char>* os = get_tracestream(citem, TRACE_SQL)) {
            *os << "LOB CLONE " << *this << " TO " << *clone << ubxc::endl;
        }
    }
    return clone;
}

// The data and length methods call this first. On failure the error is already set on the item, so
// the caller only has to return its own failure value.
bool LOB::assertOpen() {
    if (m_status == STATUS_VALID) return true;
    errorOf(*m_citem).setRuntimeError(*m_citem, notValidErrorCode(), int(m_column));
    return false;
}

// Closed and null or default LOBs have codes of their own; any other status falls through to the
// general invalid code.
ErrorCode LOB::notValidErrorCode() const {
    return m_status == STATUS_CLOSED         ? KELDOR_ERR_LOB_CLOSED_I
           : m_status == STATUS_NULLORDEFAULT ? KELDOR_ERR_LOB_NULLDEFAULT_I
                                              : KELDOR_ERR_LOB_INVALID_I;
}

KELDOR_Retcode LOB::close() {
    TranslatorCall call(*m_citem, "KELDOR_LOB::close");
    KELDOR_Retcode rc = KELDOR_OK;
    // Only a valid handle is passed to its host, so closing a second time does nothing there and
    // returns OK.
    if (m_status == STATUS_VALID) {
        if (m_putvalhost != nullptr) {
            rc = m_putvalhost->closeLOB(this);
        } else if (m_getvalhost != nullptr) {
            rc = m_getvalhost->closeLOB(this);
        }
    }
    // Done whatever the host answered: a handle whose close failed counts as closed too and cannot
    // be closed again. Since members are written here after the call, a host must not destroy the
    // handle inside closeLOB.
    m_position = 0;
    m_status = STATUS_CLOSED;
    return call.result(rc);
}

// Returns -1 for a handle that is not open or has no read host, with the reason set as an error on
// the item.
KELDOR_Length LOB::getLength() {
    TranslatorCall call(*m_citem, "LOB::getLength");
    if (!assertOpen()) return static_cast<KELDOR_Length>(call.result(-1L));
    if (m_getvalhost == nullptr) {
        errorOf(*m_citem).setRuntimeError(*m_citem, KELDOR_ERR_LOB_WRITEONLY_I, int(m_column));
        return static_cast<KELDOR_Length>(call.result(-1L));
    }
    return static_cast<KELDOR_Length>(call.result(static_cast<long>(m_getvalhost->getLength(this))));
}

// Bytes per position: 2 for UCS2 in either byte order, 1 for the rest. It turns byte counts into
// positions and also gives the size of a terminator.
KELDOR_Length LOB::unitSize() const {
    return m_lobhosttype == KELDOR_HOSTTYPE_UCS2_CLOB || m_lobhosttype == KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB ? 2 : 1;
}

// A read that delivered nothing (any result but OK and DATA_TRUNC) keeps
// the position, so that the next read does not start over at the first
// position. After a read into a buffer the host's own read position wins
// when it reports one: it counts what the server counts, also for text
// whose host form has more bytes per character than one, and exactly the
// units written, also when a truncated piece of text ends short of the
// buffer's end (before a pair it has no room for).
void LOB::advanceAfterRead(KELDOR_Retcode rc, KELDOR_Length start, KELDOR_Length bytecount,
                           KELDOR_Length datalength, bool terminate) {
    if (rc != KELDOR_OK && rc != KELDOR_DATA_TRUNC) return;
    // Asked only after a read into a real buffer; for a size of 0 the position is worked out below
    // instead.
    const KELDOR_Length hostposition = datalength > 0 ? m_getvalhost->getReadPosition(this) : 0;
    if (hostposition > 0) {
        m_position = hostposition;
        return;
    }
    // On truncation the indicator need not tell how much was written, so the count comes from the
    // buffer size less the terminator. A terminated UCS2 buffer of 100 bytes holds 98 bytes of
    // text, or 49 units, which moves position 1 to 50. A buffer smaller than the terminator counts
    // as 0.
    if (rc == KELDOR_DATA_TRUNC) {
        bytecount = datalength - (terminate ? unitSize() : 0);
        if (bytecount < 0) bytecount = 0;
    }
    // A negative indicator is a marker and not a length, so it must not move the position
    // backwards.
    if (bytecount < 0) bytecount = 0;
    // A start of 0 means the first position. For UCS2, 20 bytes read from position 5 lead to 5 +
    // 10 = 15.
    m_position = (start == 0 ? 1 : start) + bytecount / unitSize();
}

// A write moves the position by the length its indicator gives. Without
// one, or with an indicator that gives none (terminated text, say), the
// position is no longer known: 0, which later writes keep.
void LOB::advanceAfterWrite(KELDOR_Retcode rc, const KELDOR_Length* lengthindicator) {
    if (rc != KELDOR_OK || m_position == 0) return;
    // From position 1, an indicator of 300 leads to 301. A following write without an indicator
    // sets 0, and the test above then keeps it there.
    m_position = lengthindicator != nullptr && *lengthindicator >= 0 ? m_position + *lengthindicator : 0;
}

// Reads piece by piece when no position is given. With an unterminated ASCII buffer of 100 bytes
// and a value of 150, the first call is truncated and moves the position to 101, the second
// returns OK with the rest, and the third returns KELDOR_NO_DATA_FOUND.
KELDOR_Retcode LOB::getData(void* data, KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                            KELDOR_Length* posindicator, bool terminate) {
    TranslatorCall call(*m_citem, "LOB::getData");
    if (!assertOpen()) return call.result(KELDOR_NOT_OK);
    if (m_getvalhost == nullptr) {
        errorOf(*m_citem).setRuntimeError(*m_citem, KELDOR_ERR_LOB_WRITEONLY_I, int(m_column));
        return call.result(KELDOR_NOT_OK);
    }
    KELDOR_Length localposition = m_position;
    // A given position replaces the handle's own before the read, so it stays even if the read
    // fails. It also allows reading again after the end was reached.
    if (posindicator != nullptr) {
        m_position = *posindicator;
        m_readtoend = false;
    } else if (m_readtoend) {
        // The previous read delivered the rest of the value, so the host is not asked again.
        return call.result(KELDOR_NO_DATA_FOUND);
    } else {
        // The host gets the address of a copy, so m_position changes only in advanceAfterRead.
        posindicator = &localposition;
    }
    // Takes the place of a missing indicator, because the byte count is needed below to move the
    // position.
    KELDOR_Length localindicator = datalength;
    if (lengthindicator == nullptr) lengthindicator = &localindicator;
    const KELDOR_Length start = m_position;
    const KELDOR_Retcode rc =
        m_getvalhost->getData(this, data, lengthindicator, datalength, posindicator, terminate, true);
    advanceAfterRead(rc, start, *lengthindicator, datalength, terminate);
    // OK means the rest of the value fitted the buffer. After a truncation the flag stays false,
    // and the next call goes on from the new position.
    m_readtoend = rc == KELDOR_OK;
    return call.result(rc);
}

// The search does not start at the handle's position: posindicator goes to the host as it is, and
// with none ConnectionLOBServices starts at 1.
KELDOR_Retcode LOB::getData(void* data, KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                            KELDOR_Length* posindicator, void* pattern, KELDOR_Length patternLength,
                            KELDOR_Length* patternPosition, bool terminate) {
    TranslatorCall call(*m_citem, "LOB::getData(pattern)");
    if (!assertOpen()) return call.result(KELDOR_NOT_OK);
    if (m_getvalhost == nullptr) {
        errorOf(*m_citem).setRuntimeError(*m_citem, KELDOR_ERR_LOB_WRITEONLY_I, int(m_column));
        return call.result(KELDOR_NOT_OK);
    }
    const KELDOR_Retcode rc = m_getvalhost->getData(this, data, lengthindicator, datalength, posindicator, pattern,
                                                    patternLength, patternPosition, terminate, true);
    if (m_position != 0 && (rc == KELDOR_OK || rc == KELDOR_DATA_TRUNC)) {
        // The read started where the pattern was found.
        KELDOR_Length start = m_position;
        // Used only when it is positive; otherwise the position from before the call remains the
        // start.
        if (patternPosition != nullptr && *patternPosition > 0) start = *patternPosition;
        if (posindicator != nullptr && patternPosition == nullptr) start = *posindicator;
        // Limits the count to the buffer, as the indicator may be larger than what fitted. With a
        // match at 40, an ASCII buffer of 64 and an indicator of 10, the fallback calculation
        // gives position 50.
        const KELDOR_Length bytes = lengthindicator != nullptr && *lengthindicator < datalength
                                        ? *lengthindicator
                                        : datalength;
        // When only a search was asked for, the count is 0 and the position becomes that of the
        // match, so the next plain read begins at the pattern.
        advanceAfterRead(rc, start, datalength <= 0 ? 0 : bytes, datalength, terminate);
    }
    // A search without a buffer has read nothing, so it must not make the next read report the end
    // of the data.
    m_readtoend = rc == KELDOR_OK && datalength > 0;
    return call.result(rc);
}

// Needs an open handle with a write host. The position moves only after a write that returned OK.
KELDOR_Retcode LOB::putData(const void* data, KELDOR_Length* lengthindicator) {
    TranslatorCall call(*m_citem, "LOB::putData");
    if (!assertOpen()) return call.result(KELDOR_NOT_OK);
    if (m_putvalhost == nullptr) {
        errorOf(*m_citem).setRuntimeError(*m_citem, KELDOR_ERR_LOB_READONLY_I, int(m_column));
        return call.result(KELDOR_NOT_OK);
    }
    const KELDOR_Retcode rc = m_putvalhost->putData(this, data, lengthindicator);
    advanceAfterWrite(rc, lengthindicator);
    return call.result(rc);
}

// Differs from the other overload only in passing the encoding of the text on to the host.
KELDOR_Retcode LOB::putData(const void* data, KELDOR_Length* lengthindicator,
                            KELDOR_StringEncodingType::Encoding encoding) {
    TranslatorCall call(*m_citem, "LOB::putData");
    if (!assertOpen()) return call.result(KELDOR_NOT_OK);
    if (m_putvalhost == nullptr) {
        errorOf(*m_citem).setRuntimeError(*m_citem, KELDOR_ERR_LOB_READONLY_I, int(m_column));
        return call.result(KELDOR_NOT_OK);
    }
    const KELDOR_Retcode rc = m_putvalhost->putData(this, data, lengthindicator, encoding);
    advanceAfterWrite(rc, lengthindicator);
    return call.result(rc);
}

// PARAMETER_NOTSET tells the caller that there is no plain form here, and readHostType in the
// connection's services relies on that to fall back. A new two-byte LOB type would need a case
// here and in unitSize.
KELDOR_HostType LOB::getDataHostType(KELDOR_HostType hosttype) {
    switch (hosttype) {
    case KELDOR_HOSTTYPE_BLOB: return KELDOR_HOSTTYPE_BINARY;
    case KELDOR_HOSTTYPE_ASCII_CLOB: return KELDOR_HOSTTYPE_ASCII;
    case KELDOR_HOSTTYPE_UTF8_CLOB: return KELDOR_HOSTTYPE_UTF8;
    case KELDOR_HOSTTYPE_UCS2_CLOB: return KELDOR_HOSTTYPE_UCS2;
    case KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB: return KELDOR_HOSTTYPE_UCS2_SWAPPED;
    default: return KELDOR_HOSTTYPE_PARAMETER_NOTSET;
    }
}

// Gives -1 for any arguments, the same value getLength uses when it has no length to tell.
KELDOR_Length LOB::getLengthValue(bool, int, bool) const { return -1; }

ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& os, const LOB& lob) {
    // A kept-alive LOB shows only its index, as its column is 1 in every case. The address at the
    // end tells handles with equal coordinates apart.
    if (lob.isKeepAlive()) {
        os << "LOB[index=" << lob.getRow() << "] ";
    } else {
        os << "LOB[column=" << lob.getColumn() << ", row=" << lob.getRow() << "] ";
    }
    return os << "[" << static_cast<const void*>(&lob) << "]";
}

// The host variable holds a handle number, not a pointer, so it is resolved through LOBHost first.
// A number that leads to no LOB is printed as invalid and never dereferenced.
ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& os, const TraceLOBData& data) {
    if (data.lobdata == nullptr || data.lobdata->lobdata == LOBNumber::none) return os << "*** NULL ***";
    const LOB* held = LOBHost::heldLOB(*data.lobdata);
    if (held == nullptr) return os << "*** INVALID ***";
    const LOB& lob = *held;
    if (lob.isKeepAlive()) return os << "INDEX=" << lob.getRow() << " LOCATOR=" << lob.getLocator();
    return os << "COLUMN=" << lob.getColumn() << " ROW=" << lob.getRow() << " LOCATOR=" << lob.getLocator();
}

}  // namespace KELDOR
