// Names of SQL types and host types.
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"

#include "api/Communication/Protocol/TypeCodeFacts.hpp"

namespace KELDOR {

namespace internal {
namespace {
// The codes whose wire name is also the SQL type's name in traces and
// error messages; the others have names of their own there.
constexpr bool isSharedName(int code) {
    return (code >= 0 && code <= 35) || code == 45 || (code >= 51 && code <= 53) || code == 55 ||
           (code >= 61 && code <= 64);
}

constexpr bool everySharedCodeHasAName() {
    for (int code = 0; code < 128; ++code)
        if (isSharedName(code) && Communication::Protocol::typeCodeFacts(static_cast<unsigned char>(code)).name == nullptr)
            return false;
    return true;
}
static_assert(everySharedCodeHasAName(), "the type-code table names every shared code");
} // namespace

const char* sharedTypeName(int code) {
    if (!isSharedName(code)) return nullptr;
    return Communication::Protocol::typeCodeFacts(static_cast<unsigned char>(code)).name;
}
} // namespace internal

const char* sqltype_tostr(int t) {
    switch (t) {
    case 8: return "UNKNOWN";  // CHAR has no name of its own here
    case 48:  // QUIBSTREAM, QUIBSTRUCT, ST_GEOMETRY, ST_POINT, QUIB_ITAB: SQL types only
    case 49:
    case 74:
    case 75:
    case 77: return Communication::Protocol::typeCodeFacts(static_cast<unsigned char>(t)).name;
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
