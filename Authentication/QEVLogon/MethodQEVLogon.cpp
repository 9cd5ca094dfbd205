// The wire name of the logon-ticket method.
#include "Authentication/QEVLogon/MethodQEVLogon.hpp"

namespace Authentication {

const char MethodNameQEVLogon[] = "QEVLogon";

} // namespace Authentication
