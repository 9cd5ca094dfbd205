// Names of SQL types and host types.
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"

namespace KELDOR {

namespace internal {
const char* sharedTypeName(int code) {
    static const char* const first[] = {
        "NULL",      "TINYINT",   "SMALLINT",     "INT",           "BIGINT",      "DECIMAL",
        "REAL",      "DOUBLE",    "CHAR",         "VARCHAR1",      "NCHAR",       "NVARCHAR",
        "BINARY",    "VARBINARY", "DATE",         "TIME",          "TIMESTAMP",   "TIME_TZ",
        "TIME_LTZ",  "TIMESTAMP_TZ", "TIMESTAMP_LTZ", "INTERVAL_YM", "INTERVAL_DS", "ROWID",
        "UROWID",    "CLOB",      "NCLOB",        "BLOB",          "BOOLEAN",     "STRING",
        "NSTRING",   "LOCATOR",   "NLOCATOR",     "BSTRING",       "DECIMAL_DIGIT_ARRAY", "VARCHAR2"};
    if (code >= 0 && code <= 35) return first[code];
    switch (code) {
    case 45: return "TABLE";
    case 51: return "TEXT";
    case 52: return "SHORTTEXT";
    case 53: return "BINTEXT";
    case 55: return "ALPHANUM";
    case 61: return "LONGDATE";
    case 62: return "SECONDDATE";
    case 63: return "DAYDATE";
    case 64: return "SECONDTIME";
    default: return nullptr;
    }
}
} // namespace internal

const char* sqltype_tostr(int t) {
    switch (t) {
    case 8: return "UNKNOWN";  // CHAR has no name of its own here
    case 48: return "QUIBSTREAM";
    case 49: return "QUIBSTRUCT";
    case 74: return "ST_GEOMETRY";
    case 75: return "ST_POINT";
    case 77: return "QUIB_ITAB";
    default: break;
    }
    const char* name = internal::sharedTypeName(t);
    return name != nullptr ? name : "UNKNOWN";
}

const char* hosttype_tostr(int t) {
    static const char* const fromFour[] = {"UTF8",  "UINT1", "INT1",  "UINT2", "INT2",      "UINT4",
                                           "INT4",  "UINT8", "INT8",  "DOUBLE", "FLOAT",    "DATE",
                                           "TIME",  "TIMESTAMP", "NUMERIC", "GUID"};
    static const char* const fromTwenty[] = {"UCS2 (BE)",      "UCS2 (LE)",      "BLOB",         "ASCII CLOB",
                                             "UTF8 CLOB",      "UCS2 CLOB (BE)", "UCS2 CLOB (LE)", "QUIB STREAM",
                                             "RAW HEX",        "DECIMAL",        "PACKED(8,3)",  "PACKED(15,3)",
                                             "OMSTIMESTAMP"};
    static const char* const fromFortyOne[] = {"UCS4 BE", "UCS4 LE", "DECFLOAT(INTEL)", "QUIB ITAB"};
    if (t >= 4 && t <= 19) return fromFour[t - 4];
    if (t >= 20 && t <= 32) return fromTwenty[t - 20];
    if (t >= 41 && t <= 44) return fromFortyOne[t - 41];
    switch (t) {
    case 0: return "*** NOT SET ***";
    case 1: return "BINARY";
    case 2: return "ASCII";
    case 34: return "DECFLOAT(IBM)";
    case 100: return "USERDEFINED";
    default: return "UNKNOWN";
    }
}

} // namespace KELDOR
