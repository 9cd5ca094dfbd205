// Steps that every date and time translator shares: the refusal of a value
// with an error that names the parameter, and the connection's leave to
// send decimal numbers as dates and times.
#pragma once

#include "Interfaces/KELDOR/impl/connection/ConnectionItem.hpp"
#include "Interfaces/KELDOR/impl/errors/ErrorCode.hpp"
#include "Encoding/ClientRetcode.hpp"

namespace KELDOR::Conversion::DateTimeSupport {

// Records `error` with the 1-based parameter `index` on citem's error
// object; KELDOR_NOT_OK.
KELDOR_Retcode refuse(ConnectionItem& citem, ErrorCode error, unsigned index);

// True when the item's connection runs in the KELDOR_QEVK9 SQL mode, the
// one mode that accepts decimal input for date and time parameters.
bool acceptDecimalsOf(const ConnectionItem& citem);

}  // namespace KELDOR::Conversion::DateTimeSupport
