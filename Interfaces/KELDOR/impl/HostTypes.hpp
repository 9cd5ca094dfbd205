// Application-side value types shared by the bindings and the translators:
// host type codes, length/indicator values, the ODBC date, time, timestamp
// and GUID structures, the decimal-float byte buffer and the LOB handle pair.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/impl/DataTypes.hpp"

// The application type of a bound host variable. 3 has no name.
enum KELDOR_HostType {
    KELDOR_HOSTTYPE_PARAMETER_NOTSET = 0,
    KELDOR_HOSTTYPE_BINARY = 1,
    KELDOR_HOSTTYPE_ASCII = 2,
    KELDOR_HOSTTYPE_UTF8 = 4,
    KELDOR_HOSTTYPE_UINT1 = 5,
    KELDOR_HOSTTYPE_INT1 = 6,
    KELDOR_HOSTTYPE_UINT2 = 7,
    KELDOR_HOSTTYPE_INT2 = 8,
    KELDOR_HOSTTYPE_UINT4 = 9,
    KELDOR_HOSTTYPE_INT4 = 10,
    KELDOR_HOSTTYPE_UINT8 = 11,
    KELDOR_HOSTTYPE_INT8 = 12,
    KELDOR_HOSTTYPE_DOUBLE = 13,
    KELDOR_HOSTTYPE_FLOAT = 14,
    KELDOR_HOSTTYPE_ODBCDATE = 15,
    KELDOR_HOSTTYPE_ODBCTIME = 16,
    KELDOR_HOSTTYPE_ODBCTIMESTAMP = 17,
    KELDOR_HOSTTYPE_ODBCNUMERIC = 18,
    KELDOR_HOSTTYPE_GUID = 19,
    KELDOR_HOSTTYPE_UCS2 = 20,
    KELDOR_HOSTTYPE_UCS2_BE = 20,
    KELDOR_HOSTTYPE_UCS2_SWAPPED = 21,
    KELDOR_HOSTTYPE_UCS2_LE = 21,
    KELDOR_HOSTTYPE_UCS2_NATIVE = 21,
    KELDOR_HOSTTYPE_BLOB = 22,
    KELDOR_HOSTTYPE_ASCII_CLOB = 23,
    KELDOR_HOSTTYPE_UTF8_CLOB = 24,
    KELDOR_HOSTTYPE_UCS2_CLOB = 25,
    KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB = 26,
    KELDOR_HOSTTYPE_STREAM = 27,
    KELDOR_HOSTTYPE_RAWHEX = 28,
    KELDOR_HOSTTYPE_DECIMAL = 29,
    KELDOR_HOSTTYPE_OMS_PACKED_8_3 = 30,
    KELDOR_HOSTTYPE_OMS_PACKED_15_3 = 31,
    KELDOR_HOSTTYPE_OMS_TIMESTAMP = 32,
    KELDOR_HOSTTYPE_OMS_ASCII = 33,
    KELDOR_HOSTTYPE_DECFLOAT_IBM = 34,
    KELDOR_HOSTTYPE_UTF16_BE = 35,
    KELDOR_HOSTTYPE_UTF16_LE = 36,
    KELDOR_HOSTTYPE_CESU8 = 37,
    KELDOR_HOSTTYPE_UTF16_BE_CLOB = 38,
    KELDOR_HOSTTYPE_UTF16_LE_CLOB = 39,
    KELDOR_HOSTTYPE_CESU8_CLOB = 40,
    KELDOR_HOSTTYPE_UCS4_BE = 41,
    KELDOR_HOSTTYPE_UCS4_LE = 42,
    KELDOR_HOSTTYPE_DECFLOAT_INTEL = 43,
    KELDOR_HOSTTYPE_QUIB_ITAB = 44,
    KELDOR_HOSTTYPE_USERDEFINED = 100,
};

// A length in bytes (0 or more) or one of the indicator values below.
typedef long long KELDOR_Length;

constexpr KELDOR_Length KELDOR_IND_NULL = -1;
constexpr KELDOR_Length KELDOR_IND_DATA_AT_EXEC = -2;
constexpr KELDOR_Length KELDOR_IND_NTS = -3;
constexpr KELDOR_Length KELDOR_IND_NO_TOTAL = -4;
constexpr KELDOR_Length KELDOR_IND_DEFAULT = -5;
constexpr KELDOR_Length KELDOR_IND_IGNORE = -6;
constexpr KELDOR_Length KELDOR_IND_KEEPALIVE = -7;
constexpr KELDOR_Length KELDOR_IND_LOB_COPY = -8;
// This value and every value below announce data at execution with the
// total length -(value) - 100.
constexpr KELDOR_Length KELDOR_IND_DATA_AT_EXEC_OFFSET = -100;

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

// The application's LOB handle pair: the LOB object and the item it
// belongs to. The host variable of every LOB host type.
struct LOBData {
    LOB* lobdata;
    ConnectionItem* connectionitem;
};
static_assert(sizeof(LOBData) == 16);

// The client connection id of the physical connection that delivered data.
using ClientConnectionID = int;

// True for the eight LOB host types.
inline bool isLOBHostType(int hosttype) {
    return (hosttype >= KELDOR_HOSTTYPE_BLOB && hosttype <= KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB) ||
           (hosttype >= KELDOR_HOSTTYPE_UTF16_BE_CLOB && hosttype <= KELDOR_HOSTTYPE_CESU8_CLOB);
}

// True when an indicator announces data at execution.
inline bool isDataAtExecIndicator(KELDOR_Length indicator) {
    return indicator == KELDOR_IND_DATA_AT_EXEC || indicator <= KELDOR_IND_DATA_AT_EXEC_OFFSET;
}

} // namespace KELDOR
