// Whether an Execute request of a prepared statement may be sent again
// after the session under it was re-established.
#pragma once

#include "api/Communication/Protocol/ProtocolCodes.hpp"

namespace KELDOR {

class Connection;

// False in a write transaction or above isolation level 1 (the new session
// cannot see what the lost one held). Otherwise true when the request never
// reached the server (`receiveFailed` false). After a lost reply: false for
// DDL under DDL auto-commit, and under auto-commit true only for queries
// (function codes 5, 6 and 9), whose repetition changes nothing; true in
// every other case, since the server rolled the lost work back.
bool isRepeatablePreparedCommand(const Connection& connection,
                                 Communication::Protocol::FunctionCodeEnum functioncode,
                                 bool receiveFailed);

}  // namespace KELDOR
