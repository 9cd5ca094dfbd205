// Application-side value types shared by the bindings and the translators:
// length/indicator values, the ODBC date, time, timestamp and GUID
// structures, the decimal-float byte buffer and the LOB handle pair.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/Conversion/HostType.hpp"
#include "Interfaces/KELDOR/impl/translators/DataTypes.hpp"

// The indicator values come with the public host types.

// A decimal float in the host's interchange format, 8 or 16 bytes.
typedef unsigned char KELDOR_DecFloat;

// ODBC date, time and timestamp structures (6, 6 and 16 bytes).
struct tagDATE_STRUCT {
    short year;
    unsigned short month;
    unsigned short day;
};
typedef tagDATE_STRUCT SQL_DATE_STRUCT;

struct tagSQL_TIME_STRUCT {
    unsigned short hour;
    unsigned short minute;
    unsigned short second;
};
typedef tagSQL_TIME_STRUCT SQL_TIME_STRUCT;

struct tagSQL_TIMESTAMP_STRUCT {
    short year;
    unsigned short month;
    unsigned short day;
    unsigned short hour;
    unsigned short minute;
    unsigned short second;
    unsigned int fraction;  // nanoseconds
};
typedef tagSQL_TIMESTAMP_STRUCT SQL_TIMESTAMP_STRUCT;

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    unsigned char Data4[8];
};

static_assert(sizeof(tagDATE_STRUCT) == 6 && sizeof(tagSQL_TIME_STRUCT) == 6);
static_assert(sizeof(tagSQL_TIMESTAMP_STRUCT) == 16 && sizeof(GUID) == 16);

namespace KELDOR {

class LOB;
class ConnectionItem;

// What the application's LOB handle holds to name its LOB: the number the
// LOB's host registered it under, never its address. A host never gives a
// number twice, so a LOB it has given up stays unknown to it even when
// another LOB now lies in the freed block. none names no LOB.
enum class LOBNumber : uint64_t { none = 0 };

// The application's LOB handle pair: the number of the LOB and the item
// whose host holds it. The host variable of every LOB host type; laid out
// as the public KELDOR_LOB, which keeps the number in its pointer field.
struct LOBData {
    LOBNumber lobdata;
    ConnectionItem* connectionitem;
};
static_assert(sizeof(LOBData) == 16 && sizeof(LOBNumber) == sizeof(LOB*));

// The client connection id of the physical connection that delivered data.
using ClientConnectionID = int;

// True for the eight LOB host types.
inline bool isLOBHostType(int hosttype) {
    return (hosttype >= KELDOR_HOSTTYPE_BLOB && hosttype <= KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB) ||
           (hosttype >= KELDOR_HOSTTYPE_UTF16_BE_CLOB && hosttype <= KELDOR_HOSTTYPE_CESU8_CLOB);
}

// True for the LOB host types whose values are the application's LOB
// handles: BLOB, the ASCII, UTF-8 and UCS-2 CLOBs and the CESU-8 CLOB. The
// UTF-16 CLOB types are not among them: their translators take and give
// their values as text.
inline bool isLOBHandleHostType(int hosttype) {
    return (hosttype >= KELDOR_HOSTTYPE_BLOB && hosttype <= KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB) ||
           hosttype == KELDOR_HOSTTYPE_CESU8_CLOB;
}

// True for the host types read piecewise as text or bytes: BINARY and the
// character types; every other non-LOB host type takes a value whole.
inline bool isCharacterOrBinaryHostType(int hosttype) {
    switch (hosttype) {
    case KELDOR_HOSTTYPE_BINARY: case KELDOR_HOSTTYPE_ASCII: case KELDOR_HOSTTYPE_UTF8: case KELDOR_HOSTTYPE_UCS2:
    case KELDOR_HOSTTYPE_UCS2_SWAPPED: case KELDOR_HOSTTYPE_UTF16_BE: case KELDOR_HOSTTYPE_UTF16_LE:
    case KELDOR_HOSTTYPE_CESU8:
        return true;
    default:
        return false;
    }
}

// True for the host types whose reads go on piece by piece through a
// value: BINARY, the character types and UCS-4. A read that delivered the
// end of a value into one of them leaves nothing for the next read.
inline bool isReadInPiecesHostType(int hosttype) {
    return isCharacterOrBinaryHostType(hosttype) || hosttype == KELDOR_HOSTTYPE_UCS4_BE ||
           hosttype == KELDOR_HOSTTYPE_UCS4_LE;
}

// True when an indicator announces data at execution.
inline bool isDataAtExecIndicator(KELDOR_Length indicator) {
    return indicator == KELDOR_IND_DATA_AT_EXEC || indicator <= KELDOR_IND_DATA_AT_EXEC_OFFSET;
}

} // namespace KELDOR
