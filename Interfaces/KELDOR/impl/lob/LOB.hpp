// The application's handle of one LOB value: which value it stands for, the
// host that serves it, its status and position. Every operation checks the
// status and hands the work to the read or write host.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/impl/errors/ErrorCode.hpp"
#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Interfaces/KELDOR/impl/lob/LocatorID.hpp"
#include "Encoding/ClientRetcode.hpp"
#include "Encoding/StringEncodingType.hpp"
#include "ubx/iosfwd.hpp"

namespace ubxc {
class allocator;
}

namespace KELDOR {

class ConnectionItem;
class Error;
class LOBHost;
class ReadLOBHost;
class WriteLOBHost;
struct LOBTesting;

class LOB {
public:
    enum Status { STATUS_VALID = 0, STATUS_CLOSED = 1, STATUS_INVALID = 2, STATUS_NULLORDEFAULT = 3 };

    // A handle for reading (read host of citem) or writing (write host of citem).
    LOB(int32_t column, int64_t row, KELDOR_HostType hosttype, bool forReading, const LocatorID& locatorid,
        ConnectionItem& citem);
    // The keep-alive clone of lob at the connection citem.
    LOB(int64_t lobindex, const LOB& lob, ConnectionItem& citem);
    LOB(const LOB&) = delete;
    LOB& operator=(const LOB&) = delete;

    // A clone allocated from citem's allocator; null with an allocation
    // failure in error when memory runs out.
    LOB* cloneForKeepAlive(int64_t lobindex, ConnectionItem* citem, Error& error, bool notrace);

    bool assertOpen();
    // The error of a handle that is not valid: closed, NULL or DEFAULT, or
    // invalidated.
    ErrorCode notValidErrorCode() const;
    KELDOR_Retcode close();
    KELDOR_Length getLength();
    KELDOR_Retcode getData(void* data, KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                           KELDOR_Length* posindicator, bool terminate);
    KELDOR_Retcode getData(void* data, KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                           KELDOR_Length* posindicator, void* pattern, KELDOR_Length patternLength,
                           KELDOR_Length* patternPosition, bool terminate);
    KELDOR_Retcode putData(const void* data, KELDOR_Length* lengthindicator);
    KELDOR_Retcode putData(const void* data, KELDOR_Length* lengthindicator,
                           KELDOR_StringEncodingType::Encoding encoding);

    KELDOR_HostType getDataHostType() const { return getDataHostType(m_lobhosttype); }
    static KELDOR_HostType getDataHostType(KELDOR_HostType hosttype);
    KELDOR_Length getLengthValue(bool characterlength, int sqltype, bool bin2hex) const;

    ubxc::allocator& getAllocator() const { return *m_allocator; }

    int32_t getColumn() const { return m_column; }
    int64_t getRow() const { return m_row; }
    const LocatorID& getLocator() const { return m_locator; }
    KELDOR_HostType getHostType() const { return m_lobhosttype; }
    ConnectionItem* getConnectionItem() const { return m_citem; }
    ReadLOBHost* getReadHost() const { return m_getvalhost; }
    WriteLOBHost* getWriteHost() const { return m_putvalhost; }
    Status getStatus() const { return m_status; }
    // The 1-based position the next read or write starts at.
    KELDOR_Length getPosition() const { return m_position; }
    bool isKeepAlive() const { return m_keepalive; }
    // The number its host registered it under; none while unregistered.
    const LOBNumber& getNumber() const { return m_number; }
    // The value behind the handle is gone; every later use fails.
    void invalidate() { m_status = STATUS_INVALID; }

private:
    friend struct LOBTesting;
    friend class LOBHost;

    int32_t m_column;
    int64_t m_row;
    LocatorID m_locator;
    KELDOR_HostType m_lobhosttype;
    ConnectionItem* m_citem;
    ReadLOBHost* m_getvalhost;
    WriteLOBHost* m_putvalhost;
    Status m_status;
    KELDOR_Length m_position;
    // The last read delivered the LOB's end: a read that goes on from
    // there finds no more data.
    bool m_readtoend = false;
    ubxc::allocator* m_allocator;
    bool m_keepalive;
    LOBNumber m_number = LOBNumber::none;

    // Bytes per position unit of a plain or pattern read: 2 for the UCS-2
    // LOB host types, 1 otherwise.
    KELDOR_Length unitSize() const;
    // Moves the position after a read that ended with rc.
    void advanceAfterRead(KELDOR_Retcode rc, KELDOR_Length start, KELDOR_Length bytecount,
                          KELDOR_Length datalength, bool terminate);
    // Moves the position after a write that ended with rc.
    void advanceAfterWrite(KELDOR_Retcode rc, const KELDOR_Length* lengthindicator);
};

// A LOB handle as the parameter trace prints it: the LOB its item's host
// holds under the handle's number.
struct TraceLOBData {
    const LOBData* lobdata;
};

ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& os, const LOB& lob);
ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& os, const TraceLOBData& data);

}  // namespace KELDOR
