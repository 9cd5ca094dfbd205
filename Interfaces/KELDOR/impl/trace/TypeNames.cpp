// Names of SQL types and host types.
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"

#include "Interfaces/KELDOR/Conversion/HostType.hpp"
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
    // Indexed by the host type; null where a value has no name (3, 33).
    static const char* const names[] = {
        "*** NOT SET ***", "BINARY",        "ASCII",          nullptr,           "UTF8",
        "UINT1",           "INT1",          "UINT2",          "INT2",            "UINT4",
        "INT4",            "UINT8",         "INT8",           "DOUBLE",          "FLOAT",
        "DATE",            "TIME",          "TIMESTAMP",      "NUMERIC",         "GUID",
        "UCS2 (BE)",       "UCS2 (LE)",     "BLOB",           "ASCII CLOB",      "UTF8 CLOB",
        "UCS2 CLOB (BE)",  "UCS2 CLOB (LE)", "QUIB STREAM",   "RAW HEX",         "DECIMAL",
        "PACKED(8,3)",     "PACKED(15,3)",  "OMSTIMESTAMP",   nullptr,           "DECFLOAT(IBM)",
        "UTF16 (BE)",      "UTF16 (LE)",    "CESU8",          "UTF16 CLOB (BE)", "UTF16 CLOB (LE)",
        "CESU8 CLOB",      "UCS4 BE",       "UCS4 LE",        "DECFLOAT(INTEL)", "QUIB ITAB"};
    static_assert(sizeof names / sizeof names[0] == KELDOR_HOSTTYPE_QUIB_ITAB + 1, "one name per host type");
    if (t == KELDOR_HOSTTYPE_USERDEFINED) return "USERDEFINED";
    const char* name = t >= 0 && t <= KELDOR_HOSTTYPE_QUIB_ITAB ? names[t] : nullptr;
    return name != nullptr ? name : "UNKNOWN";
}

} // namespace KELDOR
