// The names of SQL types and host types, as error messages and the trace
// show them. Values without a name give "UNKNOWN".
#pragma once

namespace KELDOR {

const char* sqltype_tostr(int sqltype);
const char* hosttype_tostr(int hosttype);

} // namespace KELDOR
