// The names of SQL types and host types, as error messages and the trace
// show them. Values without a name give "UNKNOWN".
#pragma once

namespace KELDOR {

const char* sqltype_tostr(int sqltype);
const char* hosttype_tostr(int hosttype);

namespace internal {
// The names that SQL types and wire type codes share (0 to 35, 45, 51 to
// 53, 55, 61 to 64); null for every other value.
const char* sharedTypeName(int code);
} // namespace internal

} // namespace KELDOR
